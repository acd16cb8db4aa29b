// The simulation setting of the platform layer: CORVANE_SIM lists the serial numbers of the
// simulated cameras (decimal, or hexadecimal with 0x, each optionally prefixed "lumetra:"), all
// attached to one simulated bus.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "sim/corvane_camera.h"
#include "sim/sim_bus.h"

namespace sim {

struct CameraSpec {
    uint16_t serial = 0;
    CameraLine line = CameraLine::Corvane;
    friend bool operator==(const CameraSpec&, const CameraSpec&) = default;
};

// The cameras of a CORVANE_SIM value in their order; entries that are not a serial of 0..65535
// (and repeated cameras) are skipped with a trace line.
std::vector<CameraSpec> ParseCameraList(std::string_view list);

// A bus with one camera per entry attached in order.
std::shared_ptr<SimBus> MakeSimBus(const std::vector<CameraSpec>& cameras);

// The bus of CORVANE_SIM, or null when the setting is absent.
std::shared_ptr<SimBus> AttachFromEnvironment();

}  // namespace sim
