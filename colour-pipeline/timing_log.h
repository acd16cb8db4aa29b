// Step log of a pipeline run: step number, time of day in milliseconds and a short text per
// entry, so the duration of each step can be read afterwards.
#pragma once

#include <array>
#include <cstdint>

namespace colour {

class TimingLog {
  public:
    static constexpr int kCapacity = 100;
    static constexpr int kTextSize = 80;  // with the terminating zero

    TimingLog() = default;
    virtual ~TimingLog() = default;

    int Reset();
    // A full log keeps overwriting its last entry.
    int Add(int step, const char* text);
    // Takes other's entries unchanged behind the own ones, as many as there is room for.
    int Append(const TimingLog& other);
    // Drops every entry from the n-th on (what the log held when it had n entries).
    void KeepFirst(int n) { count_ = n < 0 ? 0 : (n < count_ ? n : count_); }

    int Capacity() const { return kCapacity; }
    int Count() const { return count_; }
    int Step(int index) const { return steps_[Clip(index)]; }
    double Time(int index) const { return times_[Clip(index)]; }
    const char* Text(int index) const { return texts_[Clip(index)].data(); }

    // Milliseconds since 1970 with the millisecond part, as every entry records it.
    static double Now();

  private:
    static int Clip(int index) {
        return index < 0 ? 0 : (index >= kCapacity ? kCapacity - 1 : index);
    }

    int count_ = 0;
    std::array<int32_t, kCapacity> steps_{};
    std::array<double, kCapacity> times_{};
    std::array<std::array<char, kTextSize>, kCapacity> texts_{};
};

}  // namespace colour
