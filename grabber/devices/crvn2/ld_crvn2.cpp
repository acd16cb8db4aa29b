/*
 * Creates the Crvn2.dll loader unit on first use and never deletes it, so destructors that run at
 * exit can still reach it.
 */
#include "grabber/devices/crvn2/ld_crvn2.h"

namespace ulxgrab {

Crvn2Unit& Crvn2Loader() {
    static Crvn2Unit& unit = *new Crvn2Unit("Crvn2.dll");
    return unit;
}

}  // namespace ulxgrab
