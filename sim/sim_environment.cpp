#include "sim/sim_environment.h"

#include <algorithm>

#include "platform/trace.h"

namespace sim {

std::shared_ptr<SimBus> MakeSimBus(const std::vector<platform::SimCameraEntry>& cameras) {
    auto bus = std::make_shared<SimBus>();
    for (size_t i = 0; i < cameras.size(); ++i) {
        const platform::SimCameraEntry& c = cameras[i];
        // Two nodes with one unique ID cannot be on one bus.
        if (std::find(cameras.begin(), cameras.begin() + static_cast<long>(i), c) !=
            cameras.begin() + static_cast<long>(i)) {
            platform::DebugOutF("CORVANE_SIM: %scamera %u listed twice, attached once\n",
                                c.lumetra ? "lumetra " : "", static_cast<unsigned>(c.serial));
            continue;
        }
        bus->Attach(std::make_shared<CorvaneCamera>(
            c.serial, c.lumetra ? CameraLine::Lumetra : CameraLine::Corvane));
    }
    return bus;
}

std::shared_ptr<SimBus> AttachFromEnvironment() {
    const auto cameras = platform::SimCamerasFromEnvironment();
    if (!cameras) return nullptr;
    return MakeSimBus(*cameras);
}

}  // namespace sim
