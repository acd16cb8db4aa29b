/*
 * Creates the library's unit on first use and loads through it.
 */
#include "grabber/devices/boards/vpp/ld_vpp.h"

namespace ulxgrab {

VppUnit& VppLoader() {
    static VppUnit& unit = *new VppUnit("vpx32.dll");
    return unit;
}

bool LoadVPP() {
    return VppLoader().Load();
}

}  // namespace ulxgrab
