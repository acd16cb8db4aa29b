// Per-camera state of the thermal and display stream exports: the frame ring, the frame counter,
// the header last handed out, the recovery image and the 8-bit conversion.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/ui.h"
#include "protocol/camera_wire.h"

namespace corvane {

constexpr int kMinLoopFrames = 32;
// The packets of all frames of the ring in a 16-bit packet count.
constexpr int kMaxLoopFrames = 0xFFFF / kThermalPackets;
constexpr int kMaxDisplayLoopFrames = 0xFFFF / kDisplayPackets;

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
    // Frees the ring, the recovery image and the 8-bit conversion (library load and unload).
    void Reset();
};

// Dialog 103, the stale-image warning, and its items.
constexpr int kStaleDialog = 103;
constexpr int kStaleItemLastImage = 1005;
constexpr int kStaleItemLastData = 1010;
constexpr int kStaleItemTime = 1011;

}  // namespace corvane
