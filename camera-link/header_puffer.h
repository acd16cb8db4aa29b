// The last 50 calibration headers of one camera with the index byte each arrived with.
// Writer and readers share one lock, so a copy never mixes two headers even when the message
// thread overwrites a position while a grab export reads it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "protocol/camera_wire.h"

namespace corvane {

class HeaderPuffer {
  public:
    static constexpr int kCount = 50;
    static constexpr uint16_t kEmpty = 0xFFFF;

    HeaderPuffer();

    // Stores a header at the cursor with its index byte and advances the cursor.
    void Store(uint8_t index, const uint8_t* header);
    // Copies the header at the lowest position whose index equals `index`; -1 when none.
    // `out` may be null to only look.
    int Find(uint16_t index, uint8_t* out) const;
    // Copies the header at `position` when its index still equals `index` (false otherwise).
    bool CopyIfIndex(int position, uint16_t index, uint8_t* out) const;
    uint16_t IndexAt(int position) const;
    // Whether any header arrived since the buffers were made.
    bool AnyStored() const;
    int Cursor() const;

  private:
    mutable std::mutex lock_;
    std::unique_ptr<uint8_t[]> data_;
    std::array<uint16_t, kCount> index_{};
    int cursor_ = 0;
};

}  // namespace corvane
