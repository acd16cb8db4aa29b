/*
 * Builds a bus and plugs in one simulated camera per entry, the entry's flag choosing its line.
 */
#include "sim/sim_environment.h"

namespace sim {

std::shared_ptr<SimBus> MakeSimBus(const std::vector<platform::SimCameraEntry>& cameras) {
    auto bus = std::make_shared<SimBus>();
    for (const platform::SimCameraEntry& c : cameras) {
        bus->Attach(std::make_shared<CorvaneCamera>(
            c.serial, c.lumetra ? CameraLine::Lumetra : CameraLine::Corvane));
    }
    return bus;
}

std::shared_ptr<SimBus> AttachFromEnvironment() {
    const auto cameras = platform::SimCamerasFromEnvironment();
    // A present but empty list would still give a bus.
    if (!cameras) return nullptr;
    return MakeSimBus(*cameras);
}

}  // namespace sim
