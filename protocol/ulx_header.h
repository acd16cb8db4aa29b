// The 1728-byte calibration header of the Corvane thermal stream: field offsets with byte-wise
// accessors, the temperature-table lookup and the made-up header for cameras that send none.
// Self-contained (platform/bytes.h only) so that the grabber library builds the same unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/bytes.h"

namespace corvane {

inline constexpr size_t kUlxHeaderSize = 1728;
inline constexpr int kTempTableEntries = 257;

// One header as it is stored and copied: packed little-endian bytes, read only through the
// field accessors below.
using UlxHeader = std::array<uint8_t, kUlxHeaderSize>;

// A little-endian scalar at a fixed offset of a packed record. The record is packed, so some
// fields are not aligned to their size (`Lastshut` at 1609): every access goes byte-wise.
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
            return platform::LoadLE16(p);
        } else if constexpr (std::is_same_v<T, int16_t>) {
            return static_cast<int16_t>(platform::LoadLE16(p));
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            return platform::LoadLE32(p);
        } else if constexpr (std::is_same_v<T, float>) {
            return platform::LoadLEFloat(p);
        } else {
            return platform::LoadLEDouble(p);
        }
    }

    void Set(uint8_t* record, T value) const {
        uint8_t* p = record + offset;
        if constexpr (std::is_same_v<T, uint8_t>) {
            *p = value;
        } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, int16_t>) {
            platform::StoreLE16(p, static_cast<uint16_t>(value));
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            platform::StoreLE32(p, value);
        } else if constexpr (std::is_same_v<T, float>) {
            platform::StoreLEFloat(p, value);
        } else {
            platform::StoreLEDouble(p, value);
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

// The 744-byte layout of the grabber library repeats bytes 0..47 at the same offsets and bytes
// 1616..1727 at another offset. The head fields apply to both layouts as they stand; a tail field
// is moved to the other layout with `InTail`.
inline constexpr size_t kUlxHeadSize = 48;
inline constexpr size_t kUlxTailOffset = 1616;
inline constexpr size_t kUlxTailSize = 112;

template <class Field>
constexpr Field InTail(Field field, size_t tailOffset) {
    field.offset = field.offset - kUlxTailOffset + tailOffset;
    return field;
}

namespace ulx {

// Head, shared with the 744-byte layout.
inline constexpr HeaderField<uint16_t> PixelFormat{0};
inline constexpr HeaderField<uint16_t> Compression{2};
inline constexpr HeaderField<uint16_t> Width{4};
inline constexpr HeaderField<uint16_t> Height{6};
inline constexpr HeaderField<uint16_t> LastColumn{14};
inline constexpr HeaderField<uint16_t> LastRow{18};
inline constexpr HeaderField<float> Emissivity{24};
inline constexpr HeaderField<float> Distance{28};
inline constexpr HeaderField<float> EnvTemp{32};
inline constexpr HeaderField<float> Absorption{36};
inline constexpr HeaderField<float> PathTemp{40};
inline constexpr HeaderField<uint32_t> HeaderVersion{44};

// Calibration of the 1728-byte layout.
inline constexpr HeaderField<float> LambdaSP{48};
inline constexpr HeaderField<float> deltaLambda{52};
inline constexpr HeaderField<uint16_t> CalibKind{56};
inline constexpr HeaderField<uint16_t> CalibCount{58};
inline constexpr HeaderArray<float, kTempTableEntries> TempTable{60};
inline constexpr HeaderField<float> CamTemp{1140};
inline constexpr HeaderArray<float, 5> InnerTemps{1144};
inline constexpr HeaderField<float> RadianceOffset{1164};
inline constexpr HeaderField<float> RangeMin{1176};
inline constexpr HeaderField<float> RangeMax{1180};
inline constexpr HeaderText DeviceText{1184, 42};
inline constexpr HeaderText CameraName{1226, 22};
inline constexpr HeaderText CameraType{1248, 22};
inline constexpr HeaderText CameraSerial{1270, 16};
inline constexpr HeaderText LensName{1286, 32};
inline constexpr HeaderText LensText{1318, 32};
inline constexpr HeaderText LensSerial{1350, 16};
inline constexpr HeaderField<float> LensValue1{1366};
inline constexpr HeaderField<float> LensValue2{1370};
inline constexpr HeaderText FilterName{1374, 32};
inline constexpr HeaderText FilterText{1406, 32};
inline constexpr HeaderText FilterSerial{1438, 16};
inline constexpr HeaderText ApertureName{1454, 32};
inline constexpr HeaderText ApertureText{1486, 32};
inline constexpr HeaderText ApertureSerial{1518, 16};
inline constexpr HeaderText CalibName{1534, 16};
inline constexpr HeaderText CalibVersion{1550, 4};
inline constexpr HeaderText CalibDate{1554, 16};
inline constexpr HeaderText RangeText{1570, 38};
inline constexpr HeaderField<uint8_t> FrameFlags{1608};
inline constexpr HeaderField<uint16_t> Lastshut{1609};
inline constexpr HeaderText ShutText{1611, 5};

// Tail, shared with the 744-byte layout (see InTail).
inline constexpr HeaderField<float> Level{1616};
inline constexpr HeaderField<float> Range{1620};
inline constexpr HeaderField<double> DateTime{1624};
inline constexpr HeaderText MakerText{1638, 80};

// Bit 7 of `FrameFlags` carries flag bit 8 of the frame's `HeaderInd`.
inline constexpr uint8_t kFrameFlagHeaderBit8 = 0x80;

}  // namespace ulx

// Camera-side temperature between two table entries: linear in the low byte `fraction` (0..255)
// of the raw value. Every reader of a temperature table interpolates through this one rule.
inline double InterpolateTempTable(double lower, double upper, uint32_t fraction) {
    return lower + (upper - lower) * fraction / 256;
}

// Camera-side temperature (K) of a raw value from the header's `TempTable`. Every 16-bit value
// has its two entries: 65535 uses entries 255 and 256.
inline double LookupTempTable(const uint8_t* header, uint16_t raw) {
    const size_t i = raw >> 8;
    return InterpolateTempTable(ulx::TempTable.Get(header, i), ulx::TempTable.Get(header, i + 1),
                                raw & 0xFFu);
}

// Size of the test image that SyntheticHeader can write beside the header.
inline constexpr int kSyntheticImageWidth = 320;
inline constexpr int kSyntheticImageHeight = 240;

// Fills the 1728 bytes at `header` with the fixed values of a made-up header (a linear table of
// 1 K per 256 raw values from 223.15 K) and, when `image` is not null, a 320 x 240 test image
// whose every row runs 20000, 20010, ... 23190. Returns 0, or -1 when `header` is null (then
// nothing is written).
int SyntheticHeader(uint8_t* header, uint16_t* image);

}  // namespace corvane
