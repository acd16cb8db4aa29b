/*
 * Keeps the most recent kCount image headers in a ring, each beside the index it was stored under.
 * Store overwrites the place at the cursor and moves on; lookups go by index or by position. One
 * mutex guards headers, indices and cursor, so a reader never sees a header half written or paired
 * with another's index.
 */
#include "camera-link/header_puffer.h"

#include <cstring>

namespace corvane {

HeaderPuffer::HeaderPuffer() : data_(new uint8_t[static_cast<size_t>(kCount) * kUlxHeaderSize]()) {
    index_.fill(kEmpty);
}

void HeaderPuffer::Store(uint8_t index, const uint8_t* header) {
    std::lock_guard<std::mutex> guard(lock_);
    std::memcpy(data_.get() + static_cast<size_t>(cursor_) * kUlxHeaderSize, header,
                kUlxHeaderSize);
    index_[static_cast<size_t>(cursor_)] = index;
    cursor_ = (cursor_ + 1) % kCount;
}

// Returns the lowest matching position, which need not be the newest if an index occurs twice. A
// null out asks for the position only.
int HeaderPuffer::Find(uint16_t index, uint8_t* out) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (int i = 0; i < kCount; ++i) {
        if (index_[static_cast<size_t>(i)] == index) {
            if (out != nullptr) {
                std::memcpy(out, data_.get() + static_cast<size_t>(i) * kUlxHeaderSize,
                            kUlxHeaderSize);
            }
            return i;
        }
    }
    return -1;
}

// The lock is released between calls, so a position from Find may have been overwritten since.
// Testing the index and copying under one lock prevents returning a different header. Here out
// must not be null.
bool HeaderPuffer::CopyIfIndex(int position, uint16_t index, uint8_t* out) const {
    if (position < 0 || position >= kCount) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (index_[static_cast<size_t>(position)] != index) return false;
    std::memcpy(out, data_.get() + static_cast<size_t>(position) * kUlxHeaderSize, kUlxHeaderSize);
    return true;
}

// A position outside the ring gives the same kEmpty as an unused place.
uint16_t HeaderPuffer::IndexAt(int position) const {
    if (position < 0 || position >= kCount) return kEmpty;
    std::lock_guard<std::mutex> guard(lock_);
    return index_[static_cast<size_t>(position)];
}

bool HeaderPuffer::AnyStored() const {
    std::lock_guard<std::mutex> guard(lock_);
    for (uint16_t index : index_) {
        if (index != kEmpty) return true;
    }
    return false;
}

int HeaderPuffer::Cursor() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cursor_;
}

}  // namespace corvane
