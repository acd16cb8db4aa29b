/*
 * Keeps one process-wide Falcon library unit, built on first use and never destroyed.
 */
#include "grabber/devices/boards/falcon/ld_falcon.h"

namespace ulxgrab {

FalconUnit& FalconLoader() {
    static FalconUnit& unit = *new FalconUnit("falcon.dll");
    return unit;
}

bool LoadFalcon() {
    return FalconLoader().Load();
}

}  // namespace ulxgrab
