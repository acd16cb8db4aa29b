// Connection, command and message exports.
#include <cstring>

#include "camera-link/cam_slots.h"
#include "camera-link/config.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/link_ops.h"
#include "corvane.h"
#include "platform/ui.h"

using namespace corvane;

extern "C" {

CRVN_API int32_t CRVN_CALL crvn_find_cameras(int32_t* count, int32_t* serials) {
    return GuardExport([&] {
        // Both results are cleared before the search, so the caller finds zeros if it ends early.
        // A serials array therefore needs room for at least one entry, even when no camera is
        // found.
        if (count != nullptr) *count = 0;
        if (serials != nullptr) serials[0] = 0;
        platform::ui::ScopedWaitCursor cursor;
        FindCamerasInto(40'000, 100, count, serials);
        // Finding no camera is no error here; the caller has to look at the count.
        return LINK_OK;
    });
}

CRVN_API int32_t CRVN_CALL crvn_find_cameras_fast(int32_t* count, int32_t* serials) {
    return GuardExport([&] {
        if (count != nullptr) *count = 0;
        if (serials != nullptr) serials[0] = 0;
        // The same search as crvn_find_cameras with smaller limits and without the wait cursor.
        FindCamerasInto(1'000, 10, count, serials);
        return LINK_OK;
    });
}

CRVN_API int32_t CRVN_CALL crvn_get_camguids(uint16_t* count, int32_t* serials) {
    return GuardExport([&] {
        FoundCamList found;
        const FindStatus status = FindCameraDevices(CameraProductBits(), kCameraGuidLo, found);
        // The list counts only with status Found; otherwise the count is 0. The return value is
        // the FindStatus itself, not a LINK code.
        const int n = status == FindStatus::Found ? found.count : 0;
        if (count != nullptr) *count = static_cast<uint16_t>(n);
        CopySerials(found, n, serials);
        return static_cast<int32_t>(status);
    });
}

CRVN_API int32_t CRVN_CALL crvn_open_connect(int32_t serial) {
    return GuardExport([&] { return OpenConnect(serial); });
}

CRVN_API int32_t CRVN_CALL crvn_close_connect(int32_t handle) {
    return ExportFrame(handle,
                       [](CameraSlot& slot, CrvnDev& dev) { return CloseConnect(slot, dev); });
}

CRVN_API int32_t CRVN_CALL crvn_test_connect(int32_t handle) {
    return GuardExport(
        [&] { return IsConnectedHandle(handle) ? LINK_OK : LINK_ERR_NOT_CONNECTED; });
}

CRVN_API int32_t CRVN_CALL crvn_set_autoreconnect(int32_t /*reserved*/, int32_t on) {
    return GuardExport([&] {
        // Values other than 0 and 1 are refused and leave the setting as it was. It sits in
        // Link(), so it applies to the whole library and not to one camera.
        if (on != 0 && on != 1) return LINK_ERR_FAILED;
        Link().AutoReconnect = on;
        return LINK_OK;
    });
}

CRVN_API int32_t CRVN_CALL crvn_send_command(int32_t handle, const char* command) {
    return ExportFrame(handle, [&](CameraSlot&, CrvnDev& dev) -> int32_t {
        // A command of exactly kCommandBlockBytes characters still passes.
        if (command == nullptr || std::strlen(command) > kCommandBlockBytes) return LINK_ERR_FAILED;
        // Held only until the send returns. Nothing then ties a later crvn_recv_answer to this
        // command if other threads use the same camera.
        auto exchange = dev.LockExchange();
        return MapStatus(dev.SendCommand(command));
    });
}

CRVN_API int32_t CRVN_CALL crvn_recv_answer(int32_t handle, char* answer) {
    return ExportFrame(handle, [&](CameraSlot&, CrvnDev& dev) -> int32_t {
        // No buffer size is passed, so the caller must provide room for the longest answer.
        if (answer == nullptr) return LINK_ERR_FAILED;
        // Not in the middle of another thread's exchange, whose answer it would take.
        auto exchange = dev.LockExchange();
        return MapStatus(dev.RecvAnswer(answer));
    });
}

CRVN_API int32_t CRVN_CALL crvn_operate_command(int32_t handle, const char* command, char* answer,
                                                int32_t timeoutMs) {
    return ExportFrame(handle, [&](CameraSlot&, CrvnDev& dev) -> int32_t {
        // Both pointers are checked before anything goes to the camera. The result of
        // OperateCommand is returned as it is, without MapStatus.
        if (command == nullptr || answer == nullptr) return LINK_ERR_FAILED;
        return OperateCommand(dev, command, answer, timeoutMs);
    });
}

CRVN_API int32_t CRVN_CALL crvn_recv_message(int32_t handle, char* message) {
    return ExportFrame(handle, [&](CameraSlot&, CrvnDev& dev) -> int32_t {
        if (message == nullptr) return LINK_ERR_FAILED;
        // Unlike crvn_recv_answer, this does not take the exchange lock, so it does not wait here
        // for another thread's command to finish.
        return MapStatus(dev.RecvMessage(message));
    });
}

}  // extern "C"
