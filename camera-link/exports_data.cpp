// Data-block transfer and raw bus exports.
#include <cstdint>
#include <mutex>

#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "corvane.h"
#include "platform/bus1394.h"

namespace corvane {

namespace {

namespace bus = platform::bus1394;

using DataTransfer = CamStatus (CrvnDev::*)(uint32_t, uint32_t, uint32_t*, int32_t, uint8_t,
                                            uint8_t, int32_t, uint8_t*);

int32_t DataExport(int32_t handle, uint32_t* block, int32_t quadlets, int32_t type,
                   int32_t argument, int32_t timeoutMs, DataTransfer transfer) {
    return ExportFrame(handle, [&](CameraSlot& slot, CrvnDev& dev) -> int32_t {
        // A close or a hot-plug restart must not pull the ranges from under a running transfer.
        auto guard = slot.Locked();
        if (slot.Connected.load() == 0) return LINK_ERR_NOT_CONNECTED;
        uint8_t status = 0;  // the camera's status byte is not passed on
        // The internal status as it stands: these exports do not map it.
        return static_cast<int32_t>((dev.*transfer)(
            slot.GuidHi.load(), slot.GuidLo.load(), block, quadlets, static_cast<uint8_t>(type),
            static_cast<uint8_t>(argument), timeoutMs, &status));
    });
}

// The driver status of one block access on the camera's command handle, kErrorGeneric for a
// handle in no slot or not connected. The frame's own codes cannot be taken for driver
// statuses: those all lie far from -124..-1.
uint32_t RawExport(int32_t handle, const AsyncRequest* request, void* data, uint32_t length,
                   uint32_t* transferred, int32_t timeoutMs, bool write) noexcept {
    if (transferred != nullptr) *transferred = 0;
    const int32_t result = ExportFrame(handle, [&](CameraSlot&, CrvnDev& dev) {
        return dev.BlockAccess(request, data, length, transferred, timeoutMs, write);
    });
    if (result == LINK_ERR_UNKNOWN || result == LINK_ERR_NOT_CONNECTED ||
        result == LINK_ERR_FAILED) {
        return bus::kErrorGeneric;
    }
    return static_cast<uint32_t>(result);
}

}  // namespace

}  // namespace corvane

using namespace corvane;

extern "C" {

CRVN_API int32_t CRVN_CALL crvn_write_data(int32_t handle, uint32_t* block, int32_t quadlets,
                                           int32_t type, int32_t argument, int32_t timeoutMs) {
    return DataExport(handle, block, quadlets, type, argument, timeoutMs, &CrvnDev::WriteData);
}

CRVN_API int32_t CRVN_CALL crvn_read_data(int32_t handle, uint32_t* block, int32_t quadlets,
                                          int32_t type, int32_t argument, int32_t timeoutMs) {
    return DataExport(handle, block, quadlets, type, argument, timeoutMs, &CrvnDev::ReadData);
}

CRVN_API uint32_t CRVN_CALL crvn_async_write(int32_t handle, AsyncRequest* request, void* data,
                                             uint32_t length, uint32_t* transferred,
                                             int32_t timeoutMs) {
    return RawExport(handle, request, data, length, transferred, timeoutMs, true);
}

CRVN_API uint32_t CRVN_CALL crvn_async_read(int32_t handle, AsyncRequest* request, void* data,
                                            uint32_t length, uint32_t* transferred,
                                            int32_t timeoutMs) {
    return RawExport(handle, request, data, length, transferred, timeoutMs, false);
}

CRVN_API uint32_t CRVN_CALL crvn_force_busreset(uint32_t flags) {
    try {
        return ForceBusReset(flags);
    } catch (...) {
        return platform::bus1394::kErrorGeneric;
    }
}

}  // extern "C"
