// The 744-byte camera header of the Hadrel camera and the older thermogram images, and its
// 584-byte calibration record TCalibRecord. Head (bytes 0..47) and tail (the last 112 bytes) are
// the 1728-byte UlxHeader's own fields; only the calibration record in between is laid out here.
// Self-contained like ulx_header.h, so that the grabber library uses the same definition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/ulx_header.h"

namespace corvane {

inline constexpr size_t kHeader744Size = 744;
inline constexpr size_t kCalibRecordOffset = kUlxHeadSize;  // 48
inline constexpr size_t kCalibRecordSize = 584;
inline constexpr size_t kHeader744TailOffset = kCalibRecordOffset + kCalibRecordSize;  // 632
inline constexpr int kCalibPointPlaces = 20;

static_assert(kHeader744TailOffset + kUlxTailSize == kHeader744Size);

// HeaderVersion of the two layouts.
inline constexpr uint32_t kHeaderVersion744 = 100;
inline constexpr uint32_t kHeaderVersionUlx = 101;

// The calibration record as it travels: packed little-endian bytes, read through the fields of
// namespace calib.
using TCalibRecord = std::array<uint8_t, kCalibRecordSize>;

// Offsets within the record (add kCalibRecordOffset for the header).
namespace calib {

inline constexpr platform::HeaderField<float> LambdaSP{0};
inline constexpr platform::HeaderField<float> deltaLambda{4};
inline constexpr platform::HeaderField<uint16_t> CalibKind{8};
inline constexpr platform::HeaderField<uint16_t> CalibCount{10};
// Point i: Raw at 12 + 8 i, TempK right behind it.
constexpr platform::HeaderField<float> PointRaw(int i) {
    return {12 + 8 * static_cast<size_t>(i)};
}
constexpr platform::HeaderField<float> PointTempK(int i) {
    return {16 + 8 * static_cast<size_t>(i)};
}
inline constexpr platform::HeaderField<int16_t> RadianceOffset{172};
inline constexpr platform::HeaderField<float> RangeMin{174};
inline constexpr platform::HeaderField<float> RangeMax{178};
inline constexpr platform::HeaderText DeviceText{182, 22};
inline constexpr platform::HeaderText CameraName{204, 32};
inline constexpr platform::HeaderText CameraType{236, 32};
inline constexpr platform::HeaderText CameraSerial{268, 16};
inline constexpr platform::HeaderText LensName{284, 32};
inline constexpr platform::HeaderText LensText{316, 32};
inline constexpr platform::HeaderText LensSerial{348, 16};
inline constexpr platform::HeaderField<float> LensValue1{364};
inline constexpr platform::HeaderField<float> LensValue2{368};
inline constexpr platform::HeaderText FilterName{372, 32};
inline constexpr platform::HeaderText FilterText{404, 32};
inline constexpr platform::HeaderText FilterSerial{436, 16};
inline constexpr platform::HeaderText ApertureName{452, 32};
inline constexpr platform::HeaderText ApertureText{484, 32};
inline constexpr platform::HeaderText ApertureSerial{516, 16};
inline constexpr platform::HeaderText CalibName{532, 16};
inline constexpr platform::HeaderText CalibVersion{548, 4};
inline constexpr platform::HeaderText CalibDate{552, 16};

// Calibration kinds with a meaning of their own.
inline constexpr uint16_t kKindPointList = 2;
inline constexpr uint16_t kKindStraightLine = 6;
inline constexpr uint16_t kKindNoPoints8 = 8;
inline constexpr uint16_t kKindNoPoints9 = 9;

}  // namespace calib

// Tail fields of the 744-byte layout (the head fields of ulx apply as they stand).
namespace ulx744 {

inline constexpr auto Level = InTail(ulx::Level, kHeader744TailOffset);
inline constexpr auto Range = InTail(ulx::Range, kHeader744TailOffset);
inline constexpr auto DateTime = InTail(ulx::DateTime, kHeader744TailOffset);
inline constexpr auto MakerText = InTail(ulx::MakerText, kHeader744TailOffset);

}  // namespace ulx744

// The calibration record of the 744 bytes at `header744`.
inline TCalibRecord CalibRecordOf(const uint8_t* header744) {
    TCalibRecord record;
    std::memcpy(record.data(), header744 + kCalibRecordOffset, kCalibRecordSize);
    return record;
}

}  // namespace corvane
