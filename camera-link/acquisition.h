// Per-camera state of the thermal and display stream exports: the frame ring, the frame counter,
// the header last handed out, the recovery image and the 8-bit conversion.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "camera-link/cam_slots.h"
#include "platform/ui.h"

namespace corvane {

constexpr uint32_t kThermalFrameBytes = 153'608;  // FramePrefix + 320 x 240 pixels
constexpr uint32_t kFramePrefixBytes = 8;
constexpr uint32_t kThermalPixelBytes = 153'600;
constexpr uint32_t kDisplayFrameBytes = 76'800;
constexpr uint32_t kImageRecordBytes = 1728 + kThermalPixelBytes;
constexpr int kMinLoopFrames = 32;
// 91 packets per thermal frame in a 16-bit packet count.
constexpr int kMaxLoopFrames = 0xFFFF / 91;
// 60 packets per display frame.
constexpr int kMaxDisplayLoopFrames = 0xFFFF / 60;

struct Acquisition {
    int ImgAnz = 0;
    int LoopFrames = 0;
    std::unique_ptr<uint8_t[]> LoopBuffer;
    uint32_t LoopBytes = 0;
    int LoopCounter = -1;
    uint16_t LastHeaderIndex = 1000;
    int LastHeaderSlot = -1;
    bool GoodImageValid = false;
    std::unique_ptr<uint8_t[]> GoodImage;  // kThermalPixelBytes
    int32_t Conv8 = 0;
    uint32_t GrabStartTick = 0;
    uint32_t LastValidTick = 0;  // tick of the last frame handed out with its header
    platform::ui::DialogId StaleWarning = 0;
    int LastDisplayFrame = -1;

    // Makes the ring `frames` x `frameBytes` unless it has that size already.
    void EnsureLoop(int frames, uint32_t frameBytes);
};

Acquisition& AcquisitionOf(int slot);
// Frees rings, recovery images and 8-bit conversions (library unload).
void ResetAcquisitions();

// Dialog 103, the stale-image warning, and its items.
constexpr int kStaleDialog = 103;
constexpr int kStaleItemLastImage = 1005;
constexpr int kStaleItemLastData = 1010;
constexpr int kStaleItemTime = 1011;

}  // namespace corvane
