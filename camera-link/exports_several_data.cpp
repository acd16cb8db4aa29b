// Data blocks that the camera prepares on request ("gd") and hands to the application.
#include <cstdint>

#include "camera-link/cam_slots.h"
#include "camera-link/several_data.h"
#include "corvane.h"

using namespace corvane;

extern "C" {

CRVN_API int32_t CRVN_CALL crvn_getseveraldata_async(int32_t handle, void** data, int32_t kind,
                                                     int32_t timeoutMs, const char* name,
                                                     int32_t* length) {
    // Set before the handle check, so a refused handle also leaves a length of 0. A null length is
    // reported only afterwards, inside the lambda.
    if (length != nullptr) *length = 0;
    return ExportFrame(handle, [&](CameraSlot&, CrvnDev& dev) -> int32_t {
        if (length == nullptr) return LINK_ERR_FAILED;
        return GetSeveralData(dev, handle, data, kind, timeoutMs, name, length);
    });
}

// The handle is ignored: the block is found by its address alone, so no open camera is needed. An
// address that the table does not accept gives LINK_ERR_FAILED.
CRVN_API int32_t CRVN_CALL crvn_getseveraldata_free(int32_t, void* data) {
    return GuardExport(
        [&]() -> int32_t { return TheDataBlockTable().Free(data) ? LINK_OK : LINK_ERR_FAILED; });
}

}  // extern "C"
