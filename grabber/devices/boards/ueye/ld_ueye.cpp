/*
 * Creates the library's unit on first use and loads through it.
 */
#include "grabber/devices/boards/ueye/ld_ueye.h"

namespace ulxgrab {

UEyeUnit& UEyeLoader() {
    static UEyeUnit& unit = *new UEyeUnit("ueye_api.dll");
    return unit;
}

bool LoadUEye() {
    return UEyeLoader().Load();
}

}  // namespace ulxgrab
