#include "grabber/library.h"

#include "grabber/exports.h"
#include "grabber/ld_corvane.h"
#include "grabber/ld_crvn2.h"
#include "grabber/ld_hadrel.h"
#include "grabber/ld_qel.h"
#include "platform/registry.h"

namespace ulxgrab {

void LibraryAttach() {
    ForgetGrabbers();
    StartCorvaneUnit();
    StartHadrelUnit();
    StartCrvn2Unit();
    // The camera drivers' device counts follow the simulated cameras of CORVANE_SIM.
    platform::registry::PublishSimulatedCameraCounts();
}

void LibraryDetach() {
    UnloadQel();
    UnloadCorvane();
    UnloadHadrel();
    UnloadCrvn2();
}

}  // namespace ulxgrab
