// The thermal and display streams of the grab exports: per camera the frame ring, the frame
// counter, the header last handed out, the recovery image and the 8-bit conversion, and the
// operations on them.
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

class CameraSlot;
class CrvnDev;

// Neither stream runs, and the next start begins afresh (frame counter, cached header, display
// frame number, recovery image); the ring and the 8-bit conversion stay. At open and at close.
void ClearStreamState(CameraSlot& slot, CrvnDev& dev);

// The grab operations on a connected slot, run under its lock; each returns a LINK_* code.
// The thermal stream into a ring of at least kMinLoopFrames frames (a running stream only takes
// the new frame count), and its stop.
int32_t StartThermal(CameraSlot& slot, CrvnDev& dev, int32_t imgAnz);
int32_t StopThermal(CameraSlot& slot, CrvnDev& dev);
// The latest complete frame as an image record (its header, then the pixels) at `dst`, with
// the frame counter and whether the header is new since the last call.
int32_t GrabLatest(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t* loopPos,
                   int32_t* newHeader);
// The latest frame as an 8-bit image through the header's Level and Range.
int32_t GrabLatest8(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t* loopPos);
// The image record of the ring frame at `pos`: -201 while that frame is not whole or is being
// filled.
int32_t FrameAtLoopPos(CameraSlot& slot, CrvnDev& dev, void* dst, int32_t pos);
// One image within `timeoutMs`, from the running stream or from one started for it.
int32_t Snapshot(CameraSlot& slot, CrvnDev& dev, void* dst, uint32_t timeoutMs, int32_t* newHeader);
int32_t Snapshot8(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, uint32_t timeoutMs);
// The 8-bit display stream: start, latest frame (restarted after a lost frame), stop.
int32_t StartDisplay(CameraSlot& slot, CrvnDev& dev, int32_t imgAnz);
int32_t DisplayLatest(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t* loopPos);
int32_t StopDisplay(CameraSlot& slot, CrvnDev& dev);

// Dialog 103, the stale-image warning, and its items.
constexpr int kStaleDialog = 103;
constexpr int kStaleItemLastImage = 1005;
constexpr int kStaleItemLastData = 1010;
constexpr int kStaleItemTime = 1011;

}  // namespace corvane
