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
    CorvaneLoader().Start();
    HadrelLoader().Start();
    Crvn2Loader().Start();
    // The camera drivers' device counts follow the simulated cameras of CORVANE_SIM.
    platform::registry::PublishSimulatedCameraCounts();
}

void LibraryDetach() {
    UnloadQel();
    CorvaneLoader().Unload();
    HadrelLoader().Unload();
    Crvn2Loader().Unload();
}

}  // namespace ulxgrab
