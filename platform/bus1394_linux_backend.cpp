// The kernel's FireWire stack as a bus backend, with the cameras of both lines as its interface
// classes. Nothing refers to this unit; the shared library that carries the camera link links
// it whole. It offers its bus whenever it is asked, that is, when no backend before it (the
// simulated cameras of CORVANE_SIM) offered one.
#include "platform/bus1394_linux.h"
#include "platform/bus_backends.h"
#include "protocol/camera_ids.h"

namespace platform::bus1394 {

namespace {

std::shared_ptr<Bus> OpenLinuxBus() {
    return std::make_shared<LinuxBus>(
        SystemDeviceFiles(),
        std::vector<InterfaceRule>{
            {corvane::kCorvaneInterface, corvane::kCorvaneProductBits, corvane::kCameraGuidLo},
            {corvane::kLumetraInterface, corvane::kLumetraProductBits, corvane::kCameraGuidLo}});
}

__attribute__((constructor(kBusBackendPriority))) void RegisterLinuxBus() {
    RegisterBusBackend({"linux", 10, &OpenLinuxBus});
}

}  // namespace

}  // namespace platform::bus1394
