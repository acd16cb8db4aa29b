/*
 * Holds the one unit of the ITEX library, built on first use, and the shared module handles.
 */
#include "grabber/devices/boards/itex/ld_itex.h"

namespace ulxgrab {

ItxModule IcpModule = nullptr;
ItxModule AmModule = nullptr;

ItexUnit& ItexLoader() {
    static ItexUnit& unit = *new ItexUnit("itxco10.dll");
    return unit;
}

bool LoadITEX() {
    return ItexLoader().Load();
}

}  // namespace ulxgrab
