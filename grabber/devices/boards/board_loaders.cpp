/*
 * Applies one action to the loader unit of each board library listed here, so that attach and
 * detach cover the same units in the same order. A new board library must be added to ForEachUnit
 * to take part in both.
 */
#include "grabber/devices/boards/board_loaders.h"

#include "grabber/devices/boards/bitflow/ld_bitflw.h"
#include "grabber/devices/boards/bitflow/ld_bitflw_wrap.h"
#include "grabber/devices/boards/egrabber/ld_egrabber.h"
#include "grabber/devices/boards/falcon/ld_falcon.h"
#include "grabber/devices/boards/fg9800/ld_fg9800.h"
#include "grabber/devices/boards/itex/ld_itex.h"
#include "grabber/devices/boards/pcdig/ld_ifc.h"
#include "grabber/devices/boards/picasso/ld_pcss.h"
#include "grabber/devices/boards/ueye/ld_ueye.h"
#include "grabber/devices/boards/vpp/ld_vpp.h"

namespace ulxgrab {

namespace {

// The units are of different types, so the visitor must accept each of them, as a lambda taking
// auto& does.
template <class Visit>
void ForEachUnit(Visit&& visit) {
    visit(ItexLoader());
    visit(VppLoader());
    visit(IfcLoader());
    visit(Fg9800Loader());
    visit(FalconLoader());
    visit(UEyeLoader());
    visit(PcssLoader());
    visit(EGrabberLoader());
    visit(BitflwLoader());
    visit(BitflwWrapLoader());
}

}  // namespace

void AttachBoardLoaders() {
    ForEachUnit([](auto& unit) { unit.Start(); });
}

void DetachBoardLoaders() {
    ForEachUnit([](auto& unit) { unit.Unload(); });
}

}  // namespace ulxgrab
