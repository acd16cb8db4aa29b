// Stand-in for the BitFlow camera library cid.dll (libcid.so): a camera per camera file.
//
// Settings: camera (what opening writes, 9). Results: every entry by its name, 0 by default.
#include <cstdint>

#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

SIM_EXPORT int32_t CiCamOpen(int32_t board, const char* file, int32_t* camera) {
    Log(__func__, board, file);
    *camera = static_cast<int32_t>(Setting("camera", 9));
    return static_cast<int32_t>(Result(__func__, 0));
}

SIM_EXPORT int32_t CiBrdCamSetCur(int32_t board, int32_t camera, int32_t current) {
    Log(__func__, board, camera, current);
    return static_cast<int32_t>(Result(__func__, 0));
}

SIM_EXPORT int32_t CiCamClose(int32_t board, int32_t camera) {
    Log(__func__, board, camera);
    return static_cast<int32_t>(Result(__func__, 0));
}
