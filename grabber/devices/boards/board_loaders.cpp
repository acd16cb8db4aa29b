#include "grabber/devices/boards/board_loaders.h"

#include "grabber/devices/boards/fg9800/ld_fg9800.h"
#include "grabber/devices/boards/itex/ld_itex.h"
#include "grabber/devices/boards/pcdig/ld_ifc.h"
#include "grabber/devices/boards/vpp/ld_vpp.h"

namespace ulxgrab {

namespace {

template <class Visit>
void ForEachUnit(Visit&& visit) {
    visit(ItexLoader());
    visit(VppLoader());
    visit(IfcLoader());
    visit(Fg9800Loader());
}

}  // namespace

void AttachBoardLoaders() {
    ForEachUnit([](auto& unit) { unit.Start(); });
}

void DetachBoardLoaders() {
    ForEachUnit([](auto& unit) { unit.Unload(); });
}

}  // namespace ulxgrab
