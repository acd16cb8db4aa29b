// Premium microscan images: the camera is prepared (the settings a recording changes are saved),
// four thermal frames are taken at its four half-pixel detector positions and interleaved into
// one 640 x 480 image, and the camera is restored.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/camera_wire.h"

namespace corvane {

class CameraSlot;
class CrvnDev;

constexpr int kPremiumWidth = 640;
constexpr int kPremiumHeight = 480;
constexpr uint32_t kPremiumRecordBytes = kUlxHeaderSize + kPremiumWidth * kPremiumHeight * 2;
static_assert(kPremiumRecordBytes == 616'128);
// The longest freeze value that is kept.
constexpr size_t kPremiumFreezeChars = 11;

// One record per camera slot.
struct PremiumState {
    int Prepared = 0;
    int Refresh = -1;
    int Smooth1 = -1;
    int Smooth2 = -1;
    std::string Freeze;  // at most kPremiumFreezeChars characters
    int Dnl = -1;
    int SaveParam = 0;
};
PremiumState& Premium(int slot);
void ResetPremiumStates();

// The exports' bodies on a connected slot (under its lock); LINK_* results.
int32_t PremiumPrepare(CameraSlot& slot, CrvnDev& dev);
int32_t PremiumEnd(CameraSlot& slot, CrvnDev& dev);
int32_t PremiumImage(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t mode, int32_t saveParam,
                     int32_t* done);
int32_t PremiumFull(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t mode, int32_t saveParam,
                    int32_t* done);

// Interleaves the pixels of four 320 x 240 frames (16-bit values as they lie in an image record)
// into a 640 x 480 image: for mode 1 the frame of position 0 goes top-left, 1 top-right, 2
// bottom-right, 3 bottom-left of every 2 x 2 cell; each further mode starts one frame later.
void InterleaveMicroscan(const uint8_t* const frames[4], int mode, uint8_t* out);

}  // namespace corvane
