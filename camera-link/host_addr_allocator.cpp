/*
 * Places host address ranges by trial: a range is created on the device at a candidate address and
 * deleted at once, and the first address accepted becomes the offset. The cursor then moves just
 * past it, where the next search starts. Each method takes the one lock, since all cameras share
 * the cursor.
 */
#include "camera-link/host_addr_allocator.h"

#include "platform/immortal.h"

namespace corvane {

namespace bus = platform::bus1394;

void HostAddrAllocator::Allocate(bus::RangeSpec& range, bus::Device& handle) {
    std::lock_guard<std::mutex> guard(lock_);
    range.offset = cursor_;
    // A zero length would keep the loop at one address for ever, so the cursor is handed out as it
    // stands.
    if (range.length == 0) return;
    for (uint64_t candidate = cursor_; candidate + range.length - 1 <= kLast;
         candidate += range.length) {
        bus::RangeSpec probe = range;
        probe.offset = candidate;
        const bus::Status status = handle.CreateRange(probe);
        if (status == bus::kOk) {
            handle.DeleteRange();
            range.offset = candidate;
            cursor_ = candidate + range.length;
            return;
        }
        if (status == bus::kHandleBusy || status == bus::kHandleBusyPending ||
            status == bus::kDeviceGone) {
            return;
        }
    }
}

void HostAddrAllocator::GiveBack(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    cursor_ = cursor_ >= kStart + bytes ? cursor_ - bytes : kStart;
}

uint64_t HostAddrAllocator::Cursor() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cursor_;
}

void HostAddrAllocator::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    cursor_ = kStart;
}

HostAddrAllocator& TheHostAddrAllocator() {
    return platform::Immortal<HostAddrAllocator>();
}

}  // namespace corvane
