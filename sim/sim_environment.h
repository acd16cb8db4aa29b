// The simulated bus that the platform's CORVANE_SIM setting asks for: one camera per listed
// serial, attached in the listed order.
#pragma once

#include <memory>
#include <vector>

#include "platform/sim_setting.h"
#include "sim/corvane_camera.h"
#include "sim/sim_bus.h"

namespace sim {

// A bus with one camera per entry attached in order. The entries are the parser's: no camera
// among them twice.
std::shared_ptr<SimBus> MakeSimBus(const std::vector<platform::SimCameraEntry>& cameras);

// The bus of CORVANE_SIM, or null when the setting is absent.
std::shared_ptr<SimBus> AttachFromEnvironment();

}  // namespace sim
