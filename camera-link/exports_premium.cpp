// Premium microscan image exports.
#include <cstdint>

#include "camera-link/cam_slots.h"
#include "camera-link/premium.h"
#include "corvane.h"

using namespace corvane;

extern "C" {

// The lock covers this one call only. Between it and a later crvn_image_premium or
// crvn_premiumend, other exports can run on the same slot.
CRVN_API int32_t CRVN_CALL crvn_premiumprepare(int32_t handle) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return PremiumPrepare(slot, dev);
    });
}

// Hands mode, saveParam and done to PremiumImage untested; only dst changes type, from untyped to
// bytes.
CRVN_API int32_t CRVN_CALL crvn_image_premium(int32_t handle, void* dst, int32_t mode,
                                              int32_t saveParam, int32_t* done) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return PremiumImage(slot, dev, static_cast<uint8_t*>(dst), mode, saveParam, done);
    });
}

CRVN_API int32_t CRVN_CALL crvn_premiumend(int32_t handle) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return PremiumEnd(slot, dev);
    });
}

// Takes the same arguments as crvn_image_premium, but PremiumFull does the work, in a single call
// under the slot's lock.
CRVN_API int32_t CRVN_CALL crvn_image_premium_full(int32_t handle, void* dst, int32_t mode,
                                                   int32_t saveParam, int32_t* done) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) {
        auto lock = slot.Locked();
        return PremiumFull(slot, dev, static_cast<uint8_t*>(dst), mode, saveParam, done);
    });
}

}  // extern "C"
