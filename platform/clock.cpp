/*
 * Runs a millisecond tick clock at an adjustable multiple of real time. Ticks are extrapolated
 * from one shared, locked base, and sleeps shrink by the same scale.
 */
#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

struct TimeBase {
    std::mutex lock;
    Steady::time_point realBase = Steady::now();
    double tickBase = 0.0;  // tick milliseconds at realBase
    double scale = 1.0;
};

TimeBase& Base() {
    static TimeBase base;
    return base;
}

double TicksAt(const TimeBase& b, Steady::time_point now) {
    const double realMs = std::chrono::duration<double, std::milli>(now - b.realBase).count();
    return b.tickBase + realMs * b.scale;
}

}  // namespace

uint32_t TickCount() {
    TimeBase& b = Base();
    std::lock_guard<std::mutex> guard(b.lock);
    // Going through 64 bits makes the count wrap modulo 2^32; converting an oversized double
    // straight to 32 bits is undefined.
    return static_cast<uint32_t>(static_cast<uint64_t>(TicksAt(b, Steady::now())));
}

void SleepMs(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    // Copied out so the lock is not held while sleeping; a later scale change leaves this sleep's
    // length alone.
    double scale;
    {
        TimeBase& b = Base();
        std::lock_guard<std::mutex> guard(b.lock);
        scale = b.scale;
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms / scale));
}

void SetTimeScale(double scale) {
    // The negated test also catches NaN.
    if (!(scale > 0.0)) scale = 1.0;
    TimeBase& b = Base();
    std::lock_guard<std::mutex> guard(b.lock);
    const Steady::time_point now = Steady::now();
    // Rebase with the old scale first, so ticks stay continuous: going from 1 to 10 at tick 1000
    // continues from 1000, not 10000.
    b.tickBase = TicksAt(b, now);
    b.realBase = now;
    b.scale = scale;
}

double TimeScale() {
    TimeBase& b = Base();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.scale;
}

}  // namespace platform
