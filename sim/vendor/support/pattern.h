// The numbered pattern frames of the stand-ins: every byte depends on the frame's number and its
// offset, so a test can tell which frame arrived and where each byte came from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::vendor {

inline uint8_t PatternByte(int32_t frame, uint64_t offset) {
    return static_cast<uint8_t>(offset * 7 + (offset >> 8) * 13 +
                                static_cast<uint64_t>(frame) * 41);
}

// `bytes` bytes of frame `frame`, from offset `first` on.
inline void FillPattern(uint8_t* dst, size_t bytes, int32_t frame, uint64_t first = 0) {
    for (size_t i = 0; i < bytes; ++i) dst[i] = PatternByte(frame, first + i);
}

}  // namespace sim::vendor
