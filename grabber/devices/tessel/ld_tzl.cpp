/*
 * Binds Tessel.dll at run time into one shared unit; g_loaded is set only once the required
 * entries are bound.
 */
#include "grabber/devices/tessel/ld_tzl.h"

namespace ulxgrab {

namespace {

bool g_loaded = false;

// tzl_Remote is left out because TGrabberTessel::Remote tests that entry itself.
bool Complete(const TesselEntries& e) {
    return e.tzl_InitGrabber && e.tzl_ReInitGrabber && e.tzl_SetErrorBehaviour && e.tzl_SetParam &&
           e.tzl_GetParam && e.tzl_SetFramesPerGrab && e.tzl_SnapFrame && e.tzl_StartGrabber &&
           e.tzl_StopGrabber && e.tzl_GrabFrame && e.tzl_GrabHeader && e.tzl_CloseGrabber &&
           e.tzl_SendCommand;
}

}  // namespace

TesselUnit& TesselLoader() {
    // Deliberately never destroyed, so a grabber destroyed during program exit can still reach the
    // entry table.
    static TesselUnit& unit = *new TesselUnit("Tessel.dll");
    return unit;
}

bool LoadTessel() {
    if (g_loaded) return true;
    TesselUnit& unit = TesselLoader();
    if (!unit.Load()) return false;
    if (!Complete(unit.entries)) {
        unit.Release();
        return false;
    }
    g_loaded = true;
    return true;
}

void UnloadTessel() {
    TesselUnit& unit = TesselLoader();
    if (!unit.entries.tzl_SendCommand) return;
    unit.Release();
    g_loaded = false;
}

}  // namespace ulxgrab
