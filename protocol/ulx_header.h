// The 1728-byte calibration header of the Corvane thermal stream: field offsets with byte-wise
// accessors, the temperature-table lookup and the made-up header for cameras that send none.
// Self-contained (platform/bytes.h and the wire sizes only) so that the grabber library builds
// the same unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "protocol/camera_wire.h"

namespace corvane {

inline constexpr int kTempTableEntries = 257;

// One header as it is stored and copied: packed little-endian bytes, read only through the
// field accessors below.
using UlxHeader = std::array<uint8_t, kUlxHeaderSize>;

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
inline constexpr platform::HeaderField<uint16_t> PixelFormat{0};
inline constexpr platform::HeaderField<uint16_t> Compression{2};
inline constexpr platform::HeaderField<uint16_t> Width{4};
inline constexpr platform::HeaderField<uint16_t> Height{6};
inline constexpr platform::HeaderField<uint16_t> LastColumn{14};
inline constexpr platform::HeaderField<uint16_t> LastRow{18};
inline constexpr platform::HeaderField<float> Emissivity{24};
inline constexpr platform::HeaderField<float> Distance{28};
inline constexpr platform::HeaderField<float> EnvTemp{32};
inline constexpr platform::HeaderField<float> Absorption{36};
inline constexpr platform::HeaderField<float> PathTemp{40};
inline constexpr platform::HeaderField<uint32_t> HeaderVersion{44};

// Calibration of the 1728-byte layout.
inline constexpr platform::HeaderField<float> LambdaSP{48};
inline constexpr platform::HeaderField<float> deltaLambda{52};
inline constexpr platform::HeaderField<uint16_t> CalibKind{56};
inline constexpr platform::HeaderField<uint16_t> CalibCount{58};
inline constexpr platform::HeaderArray<float, kTempTableEntries> TempTable{60};
inline constexpr platform::HeaderField<float> CamTemp{1140};
inline constexpr platform::HeaderArray<float, 5> InnerTemps{1144};
inline constexpr platform::HeaderField<float> RadianceOffset{1164};
inline constexpr platform::HeaderField<float> RangeMin{1176};
inline constexpr platform::HeaderField<float> RangeMax{1180};
inline constexpr platform::HeaderText DeviceText{1184, 42};
inline constexpr platform::HeaderText CameraName{1226, 22};
inline constexpr platform::HeaderText CameraType{1248, 22};
inline constexpr platform::HeaderText CameraSerial{1270, 16};
inline constexpr platform::HeaderText LensName{1286, 32};
inline constexpr platform::HeaderText LensText{1318, 32};
inline constexpr platform::HeaderText LensSerial{1350, 16};
inline constexpr platform::HeaderField<float> LensValue1{1366};
inline constexpr platform::HeaderField<float> LensValue2{1370};
inline constexpr platform::HeaderText FilterName{1374, 32};
inline constexpr platform::HeaderText FilterText{1406, 32};
inline constexpr platform::HeaderText FilterSerial{1438, 16};
inline constexpr platform::HeaderText ApertureName{1454, 32};
inline constexpr platform::HeaderText ApertureText{1486, 32};
inline constexpr platform::HeaderText ApertureSerial{1518, 16};
inline constexpr platform::HeaderText CalibName{1534, 16};
inline constexpr platform::HeaderText CalibVersion{1550, 4};
inline constexpr platform::HeaderText CalibDate{1554, 16};
inline constexpr platform::HeaderText RangeText{1570, 38};
inline constexpr platform::HeaderField<uint8_t> FrameFlags{1608};
inline constexpr platform::HeaderField<uint16_t> Lastshut{1609};
inline constexpr platform::HeaderText ShutText{1611, 5};

// Tail, shared with the 744-byte layout (see InTail).
inline constexpr platform::HeaderField<float> Level{1616};
inline constexpr platform::HeaderField<float> Range{1620};
inline constexpr platform::HeaderField<double> DateTime{1624};
inline constexpr platform::HeaderText MakerText{1638, 80};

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
