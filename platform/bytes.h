// Little- and big-endian loads and stores over byte buffers, quadlet swapping, and the fields of
// packed records built on them. Every packed wire or file record of the SDK is read and written
// through these helpers, never by casting a struct over a buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

inline uint16_t LoadLE16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadLE32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadLE64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint64_t>(LoadLE32(b)) | (static_cast<uint64_t>(LoadLE32(b + 4)) << 32);
}
inline uint32_t LoadBE32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
inline uint16_t LoadBE16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline float LoadLEFloat(const void* p) {
    return std::bit_cast<float>(LoadLE32(p));
}
inline double LoadLEDouble(const void* p) {
    return std::bit_cast<double>(LoadLE64(p));
}

inline void StoreLE16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLE64(void* p, uint64_t v) {
    StoreLE32(p, static_cast<uint32_t>(v));
    StoreLE32(static_cast<uint8_t*>(p) + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreBE32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void StoreBE16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}
inline void StoreLEFloat(void* p, float v) {
    StoreLE32(p, std::bit_cast<uint32_t>(v));
}
inline void StoreLEDouble(void* p, double v) {
    StoreLE64(p, std::bit_cast<uint64_t>(v));
}

// Reverses the byte order of every quadlet of `bytes` bytes from `src` into `dst`
// (the two may be the same buffer). `bytes` is rounded up to a multiple of four: callers
// size their buffers in whole quadlets, as the bus delivers them.
inline void SwapQuadlets(void* dst, const void* src, size_t bytes) {
    const size_t quads = (bytes + 3) / 4;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < quads; ++i) {
        uint32_t q;
        std::memcpy(&q, s + 4 * i, 4);
        q = __builtin_bswap32(q);
        std::memcpy(d + 4 * i, &q, 4);
    }
}

// A little-endian scalar at a fixed offset of a packed record. The record is packed, so some
// fields are not aligned to their size (the UlxHeader's `Lastshut` at 1609): every access goes
// byte-wise.
template <class T>
struct HeaderField {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> ||
                      std::is_same_v<T, int16_t> || std::is_same_v<T, uint32_t> ||
                      std::is_same_v<T, float> || std::is_same_v<T, double>,
                  "no accessor for this field type");
    size_t offset;

    T Get(const uint8_t* record) const {
        const uint8_t* p = record + offset;
        if constexpr (std::is_same_v<T, uint8_t>) {
            return *p;
        } else if constexpr (std::is_same_v<T, uint16_t>) {
            return LoadLE16(p);
        } else if constexpr (std::is_same_v<T, int16_t>) {
            return static_cast<int16_t>(LoadLE16(p));
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            return LoadLE32(p);
        } else if constexpr (std::is_same_v<T, float>) {
            return LoadLEFloat(p);
        } else {
            return LoadLEDouble(p);
        }
    }

    void Set(uint8_t* record, T value) const {
        uint8_t* p = record + offset;
        if constexpr (std::is_same_v<T, uint8_t>) {
            *p = value;
        } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, int16_t>) {
            StoreLE16(p, static_cast<uint16_t>(value));
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            StoreLE32(p, value);
        } else if constexpr (std::is_same_v<T, float>) {
            StoreLEFloat(p, value);
        } else {
            StoreLEDouble(p, value);
        }
    }

    static constexpr size_t Size() { return sizeof(T); }
};

// N consecutive scalars of one type.
template <class T, size_t N>
struct HeaderArray {
    size_t offset;

    constexpr HeaderField<T> At(size_t i) const { return {offset + i * sizeof(T)}; }
    T Get(const uint8_t* record, size_t i) const { return At(i).Get(record); }
    void Set(uint8_t* record, size_t i, T value) const { At(i).Set(record, value); }

    static constexpr size_t Count() { return N; }
    static constexpr size_t Size() { return N * sizeof(T); }
};

// A zero-terminated 8-bit text inside a fixed field. A text that fills the whole field has no
// terminator; readers stop at the field's end.
struct HeaderText {
    size_t offset;
    size_t size;

    std::string Get(const uint8_t* record) const {
        const char* p = reinterpret_cast<const char*>(record + offset);
        size_t n = 0;
        while (n < size && p[n] != '\0') ++n;
        return std::string(p, n);
    }

    // Clears the field and writes `text` from its start, cut so that a terminator always fits.
    void Set(uint8_t* record, std::string_view text) const {
        if (size == 0) return;
        std::memset(record + offset, 0, size);
        std::memcpy(record + offset, text.data(), text.size() < size ? text.size() : size - 1);
    }

    constexpr size_t Size() const { return size; }
};

}  // namespace platform
