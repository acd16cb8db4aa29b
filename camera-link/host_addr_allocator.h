// The host address cursor from which every host range of every camera is placed.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/bus1394.h"

namespace corvane {

class HostAddrAllocator {
  public:
    static constexpr uint64_t kStart = 0xA000'0000'0000ull;
    static constexpr uint64_t kLast = 0xFFFF'DFFF'FFFFull;  // highest byte a range may use

    // Places `range` at the cursor: probes the address with a range on `handle`, moves past
    // addresses in use, and leaves the offset in `range`. It reports no failure; a failed search
    // shows when the caller then creates the range.
    void Allocate(platform::bus1394::RangeSpec& range, platform::bus1394::Device& handle);
    // A data transfer gives its bytes back by moving the cursor down again.
    void GiveBack(uint32_t bytes);
    uint64_t Cursor() const;
    void Reset();

  private:
    mutable std::mutex lock_;
    uint64_t cursor_ = kStart;
};

// One cursor serves all cameras of the process.
HostAddrAllocator& TheHostAddrAllocator();

}  // namespace corvane
