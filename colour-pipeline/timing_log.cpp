/*
 * Writes timestamped steps into fixed arrays, so logging allocates no memory.
 */
#include "colour-pipeline/timing_log.h"

#include <chrono>
#include <cstring>

namespace colour {

double TimingLog::Now() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(ms);
}

int TimingLog::Reset() {
    count_ = 0;
    return 1;
}

int TimingLog::Add(int step, const char* text) {
    const int index = count_ < kCapacity ? count_ : kCapacity - 1;
    steps_[index] = step;
    times_[index] = Now();
    auto& slot = texts_[index];
    // Leaves room for the terminating zero: a text of 100 characters keeps its first 79, and a
    // null text is stored as an empty one.
    const size_t length = text ? strnlen(text, kTextSize - 1) : 0;
    if (length) std::memcpy(slot.data(), text, length);
    slot[length] = '\0';
    if (++count_ >= kCapacity) count_ = kCapacity - 1;
    return 1;
}

int TimingLog::Append(const TimingLog& other) {
    // Without this a log appended to itself would move its own loop limit along and copy entries
    // until it was full.
    if (&other == this) return 1;
    for (int i = 0; i < other.count_ && count_ < kCapacity; ++i, ++count_) {
        steps_[count_] = other.steps_[i];
        times_[count_] = other.times_[i];
        texts_[count_] = other.texts_[i];
    }
    return 1;
}

}  // namespace colour
