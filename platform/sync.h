// Events with Windows semantics (manual or automatic reset) on a mutex and condition variable.
// Timed waits count tick time, so they follow the test time scale of platform/clock.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
  public:
    explicit Event(bool manualReset, bool initiallySet = false)
        : manual_(manualReset), set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was set within `ms` tick milliseconds (kInfinite: no limit).
    // An automatic-reset event is reset by the wait that sees it.
    bool Wait(uint32_t ms = kInfinite);
    bool IsSet() const;

  private:
    const bool manual_;
    bool set_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace platform
