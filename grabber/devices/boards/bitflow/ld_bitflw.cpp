/*
 * Keeps one BitFlow loader unit, built on first use and never destroyed.
 */
#include "grabber/devices/boards/bitflow/ld_bitflw.h"

namespace ulxgrab {

BitflwUnit& BitflwLoader() {
    static BitflwUnit& unit = *new BitflwUnit("bid.dll");
    return unit;
}

bool LoadBitflw() {
    return BitflwLoader().Load();
}

}  // namespace ulxgrab
