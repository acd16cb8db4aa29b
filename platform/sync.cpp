/*
 * Keeps one flag under a mutex: Set raises it and wakes waiters, and Wait returns at once when it
 * is already raised.
 */
#include "platform/sync.h"

#include <chrono>

#include "platform/clock.h"

namespace platform {

void Event::Set() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        set_ = true;
    }
    if (manual_) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> guard(lock_);
    return set_;
}

bool Event::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    if (ms == kInfinite) {
        changed_.wait(guard, [this] { return set_; });
    } else {
        // At a time scale of 2, 100 tick milliseconds become 50 real ones.
        const auto real = std::chrono::duration<double, std::milli>(ms / TimeScale());
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(real);
        if (!changed_.wait_until(guard, deadline, [this] { return set_; })) return false;
    }
    // Still under the lock, so one Set lets a single waiter through.
    if (!manual_) set_ = false;
    return true;
}

}  // namespace platform
