// Thermal stream and display stream exports: start, stop, latest frame with its header,
// frames by ring position, snapshots and 8-bit images. Each runs under its slot's lock.
#include <cstdint>

#include "camera-link/acquisition.h"
#include "camera-link/cam_slots.h"
#include "corvane.h"

using namespace corvane;

extern "C" {

// The lock is taken inside the lambda, once ExportFrame has supplied the slot, and is held until
// StartThermal has returned. Start, stop and fetch calls on one slot therefore run one after
// another. The value of imgAnz is handed on as the caller gave it.
CRVN_API int32_t CRVN_CALL crvn_image_grab(int32_t handle, int32_t imgAnz) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        // The lock needs a name: an unnamed temporary would be destroyed at the end of this
        // statement and leave the call below unprotected.
        auto lock = slot.Locked();
        return StartThermal(slot, dev, imgAnz);
    });
}

CRVN_API int32_t CRVN_CALL crvn_image_grab_stop(int32_t handle) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return StopThermal(slot, dev);
    });
}

// The destination is untyped for callers and passed on as bytes. The pointers are not tested at
// this level, and the reserved argument has no effect.
CRVN_API int32_t CRVN_CALL crvn_image_grab_latest(int32_t handle, void* dst, int32_t /*reserved*/,
                                                  int32_t* loopPos, int32_t* newHeader) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return GrabLatest(slot, dev, static_cast<uint8_t*>(dst), loopPos, newHeader);
    });
}

CRVN_API int32_t CRVN_CALL crvn_image_grab_latest8(int32_t handle, uint8_t* dst,
                                                   int32_t /*reserved*/, int32_t* loopPos) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return GrabLatest8(slot, dev, dst, loopPos);
    });
}

// The range of pos is not tested here; FrameAtLoopPos receives it unchanged.
CRVN_API int32_t CRVN_CALL crvn_get_imglooppos(int32_t handle, void* dst, int32_t pos) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return FrameAtLoopPos(slot, dev, dst, pos);
    });
}

CRVN_API int32_t CRVN_CALL crvn_image_snap(int32_t handle, void* dst, uint32_t timeoutMs,
                                           int32_t* newHeader) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) -> int32_t {
        // Tested before the lock is requested, so a camera without header support is refused at
        // once, even while another call holds the slot. The explicit int32_t return type of the
        // lambda lets this error constant and the Snapshot result share one type.
        if (slot.HeaderSupport.load() == 0) return LINK_ERR_NO_HEADER;
        auto lock = slot.Locked();
        return Snapshot(slot, dev, dst, timeoutMs, newHeader);
    });
}

CRVN_API int32_t CRVN_CALL crvn_image_snap8(int32_t handle, uint8_t* dst, uint32_t timeoutMs) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return Snapshot8(slot, dev, dst, timeoutMs);
    });
}

// Needs no CrvnDev, so it finds the slot itself instead of going through ExportFrame. It does not
// take the slot's lock and so does not wait for a running grab. Values of on other than 0 and 1
// are refused, leaving SynthState as it was.
CRVN_API int32_t CRVN_CALL crvn_set_synthheader(int32_t handle, int32_t on) {
    return GuardExport([&]() -> int32_t {
        const int slot = FindCamSlot(handle);
        // -1 is the Handle of every free slot, not a handle that is open.
        if (slot < 0 || handle < 0 || (on != 0 && on != 1)) return LINK_ERR_FAILED;
        SlotAt(slot).SynthState = on;
        return LINK_OK;
    });
}

CRVN_API int32_t CRVN_CALL crvn_image_dcam(int32_t handle, int32_t imgAnz) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return StartDisplay(slot, dev, imgAnz);
    });
}

CRVN_API int32_t CRVN_CALL crvn_image_dcam_latest(int32_t handle, uint8_t* dst, int32_t* loopPos) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return DisplayLatest(slot, dev, dst, loopPos);
    });
}

// Uses the same slot lock as the thermal exports, so stopping the display stream cannot overlap a
// thermal start or grab on that slot.
CRVN_API int32_t CRVN_CALL crvn_image_dcam_stop(int32_t handle) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return StopDisplay(slot, dev);
    });
}

}  // extern "C"
