// Millisecond tick count and sleeps on a steady clock, with a test-only time scale that speeds
// ticks and sleeps alike, so that 40 s and 10 s waits of the libraries run fast in tests without
// changing any of their constants.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping like a 32-bit tick count. Never goes back.
uint32_t TickCount();

// Sleeps for `ms` milliseconds of tick time; 0 yields the processor.
void SleepMs(uint32_t ms);

// Ticks and sleeps run `scale` times faster than real time (1 = real time). Tests only.
// The tick count stays continuous across a change of scale.
void SetTimeScale(double scale);
double TimeScale();

// Sets the scale for the lifetime of the object and restores the previous one.
class ScopedTimeScale {
  public:
    explicit ScopedTimeScale(double scale) : previous_(TimeScale()) { SetTimeScale(scale); }
    ~ScopedTimeScale() { SetTimeScale(previous_); }
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

  private:
    double previous_;
};

}  // namespace platform
