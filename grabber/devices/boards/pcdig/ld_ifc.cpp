/*
 * Creates the ifcapi.dll loader unit on first use and loads it on request.
 */
#include "grabber/devices/boards/pcdig/ld_ifc.h"

namespace ulxgrab {

IfcUnit& IfcLoader() {
    static IfcUnit& unit = *new IfcUnit("ifcapi.dll");
    return unit;
}

bool LoadIFC() {
    return IfcLoader().Load();
}

}  // namespace ulxgrab
