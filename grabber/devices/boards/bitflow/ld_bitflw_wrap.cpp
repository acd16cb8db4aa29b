/*
 * Creates the R2Wrap.dll loader unit on first use and passes load requests to it.
 */
#include "grabber/devices/boards/bitflow/ld_bitflw_wrap.h"

namespace ulxgrab {

BitflwWrapUnit& BitflwWrapLoader() {
    static BitflwWrapUnit& unit = *new BitflwWrapUnit("R2Wrap.dll");
    return unit;
}

bool LoadBitflwWrap() {
    return BitflwWrapLoader().Load();
}

}  // namespace ulxgrab
