// Visible-light image and colour-correction exports.
#include <cstdint>

#include "camera-link/cam_slots.h"
#include "camera-link/visible_image.h"
#include "corvane.h"

using namespace corvane;

// The settings cross the interface as a raw byte block, so padding or a changed field size in the
// struct must stop the build.
static_assert(sizeof(VisColorSettings) == kVisColorSettingsBytes);

extern "C" {

CRVN_API int32_t CRVN_CALL crvn_getvisbild_isochron(int32_t handle, uint8_t* dst, int32_t type,
                                                    uint32_t timeoutMs) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return GetVisibleIsochron(slot, dev, dst, type, timeoutMs);
    });
}

CRVN_API int32_t CRVN_CALL crvn_visibleimage(int32_t handle, int32_t type, int32_t flag,
                                             uint8_t* dst) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return VisibleImageTransfer(slot, dev, type, flag, dst);
    });
}

// Works on the caller's buffers without a camera handle or slot lock. The colour settings come
// from a snapshot taken for this call.
CRVN_API int32_t CRVN_CALL crvn_visibleimage_bhkvminterpolation(const uint8_t* bayer, uint8_t* red,
                                                                uint8_t* green, uint8_t* blue) {
    return GuardExport([&] {
        return InterpolateBayer(bayer, red, green, blue, DemosaicMode::Plain, TakeColourSnapshot());
    });
}

// The handle is ignored, as in crvn_setvisbild_farbkorr, so the settings are shared by all
// cameras.
CRVN_API int32_t CRVN_CALL crvn_getvisbild_farbkorr(int32_t /*reserved*/, VisColorSettings* dst) {
    return GuardExport([&]() -> int32_t {
        if (dst == nullptr) return LINK_ERR_FAILED;
        const VisColorBlock block = EncodeColourSettings(TakeColourSnapshot().settings);
        static_assert(sizeof dst->Bytes == block.size());
        // The assertion above makes block.size() the exact size of Bytes, so this loop fills the
        // destination completely and stays within it.
        for (size_t i = 0; i < block.size(); ++i) dst->Bytes[i] = block[i];
        return LINK_OK;
    });
}

// The struct arrives by value, so there is no pointer to test and the caller's copy is not needed
// after the call. The bytes are decoded before they replace the current settings.
CRVN_API int32_t CRVN_CALL crvn_setvisbild_farbkorr(int32_t /*reserved*/,
                                                    VisColorSettings settings) {
    return GuardExport([&]() -> int32_t {
        SetColourSettings(DecodeColourSettings(settings.Bytes));
        return LINK_OK;
    });
}

}  // extern "C"
