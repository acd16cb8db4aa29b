// The simulated bus as a bus backend: it offers its bus when CORVANE_SIM is set. Nothing refers
// to this unit; the libraries that carry the simulation link it whole.
#include "platform/bus_backends.h"
#include "sim/sim_environment.h"

namespace sim {

namespace {

std::shared_ptr<platform::bus1394::Bus> OpenSimBus() {
    return AttachFromEnvironment();
}

__attribute__((constructor(platform::bus1394::kBusBackendPriority))) void RegisterSimBus() {
    // Rank 0: a process that asks for simulated cameras gets them, whatever else is present.
    platform::bus1394::RegisterBusBackend({"sim", 0, &OpenSimBus});
}

}  // namespace

}  // namespace sim
