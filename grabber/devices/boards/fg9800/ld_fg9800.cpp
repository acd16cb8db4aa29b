/*
 * Keeps one process-wide FG9800 library unit, built on first use and never destroyed.
 */
#include "grabber/devices/boards/fg9800/ld_fg9800.h"

namespace ulxgrab {

Fg9800Unit& Fg9800Loader() {
    static Fg9800Unit& unit = *new Fg9800Unit("FGDll.dll");
    return unit;
}

bool LoadFG9800() {
    return Fg9800Loader().Load();
}

}  // namespace ulxgrab
