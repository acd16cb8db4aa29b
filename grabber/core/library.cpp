#include "grabber/core/library.h"

#include "grabber/core/exports.h"
#include "grabber/core/ld_qel.h"
#include "grabber/devices/boards/board_loaders.h"
#include "grabber/devices/corvane/ld_corvane.h"
#include "grabber/devices/crvn2/ld_crvn2.h"
#include "grabber/devices/ethernet/h_udp_vid.h"
#include "grabber/devices/hadrel/ld_hadrel.h"
#include "grabber/devices/tessel/ld_tzl.h"
#include "platform/net.h"
#include "platform/registry.h"

namespace ulxgrab {

void LibraryAttach() {
    ForgetGrabbers();
    CorvaneLoader().Start();
    HadrelLoader().Start();
    Crvn2Loader().Start();
    AttachBoardLoaders();
    SelectUdpVidRoutines();
    // The camera drivers' device counts follow the simulated cameras of CORVANE_SIM.
    platform::registry::PublishSimulatedCameraCounts();
}

void LibraryDetach() {
    UnloadQel();
    CorvaneLoader().Unload();
    HadrelLoader().Unload();
    Crvn2Loader().Unload();
    DetachBoardLoaders();
    UnloadTessel();
    // A network grabber never closed must not leave its socket threads running our code.
    platform::net::StopEventThreads();
}

}  // namespace ulxgrab
