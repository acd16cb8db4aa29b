/*
 * Builds the loader unit on first call; being never deleted, it outlasts static destructors.
 */
#include "grabber/devices/hadrel/ld_hadrel.h"

namespace ulxgrab {

HadrelUnit& HadrelLoader() {
    static HadrelUnit& unit = *new HadrelUnit("hdzethcon.dll");
    return unit;
}

}  // namespace ulxgrab
