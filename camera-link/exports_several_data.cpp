// Data blocks that the camera prepares on request ("gd") and hands to the application.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "camera-link/cam_receiver.h"
#include "camera-link/cam_slots.h"
#include "camera-link/link_ops.h"
#include "camera-link/several_data.h"
#include "corvane.h"
#include "platform/trace.h"

namespace corvane {

namespace {

constexpr int32_t kTransferTimeoutMs = 5000;
constexpr int32_t kRegisterBlock = kTransferTypeRegisterBlock;

int32_t GetSeveralData(CrvnDev& dev, int32_t handle, void** data, int32_t kind, int32_t timeoutMs,
                       const char* name, int32_t* length) {
    DataBlockTable& table = TheDataBlockTable();
    if (data == nullptr || table.Full() || kind < 0 || kind > 2) return LINK_ERR_FAILED;
    if (kind == 2 && (name == nullptr || name[0] == '\0')) return LINK_ERR_FAILED;

    const std::string command =
        kind == 2 ? platform::Format(":gd %d,%s", kind, name) : platform::Format(":gd %d", kind);
    char answer[CamReceiver::kBlockBytes];
    if (OperateCommand(dev, command.c_str(), answer, timeoutMs) != LINK_OK) return LINK_ERR_FAILED;
    int address = 0;
    int bytes = 0;
    if (std::sscanf(answer, "!gd %d,%d", &address, &bytes) != 2 || address == 0 || bytes <= 0) {
        return LINK_ERR_FAILED;
    }

    // The transfer's count leaves out the address quadlet that leads the block.
    const int32_t quadlets = static_cast<int32_t>((static_cast<int64_t>(bytes) + 3) / 4);
    std::vector<uint32_t> block;
    try {
        block.assign(static_cast<size_t>(quadlets) + 1, 0);
    } catch (const std::bad_alloc&) {
        return LINK_ERR_FAILED;
    }
    block[0] = static_cast<uint32_t>(address);
    const int32_t read =
        crvn_read_data(handle, block.data(), quadlets, kRegisterBlock, 0, kTransferTimeoutMs);
    if (read != 0) return read;

    std::unique_ptr<uint32_t[]> memory = AllocateDataBlock(static_cast<size_t>(quadlets) * 4);
    if (!memory) return LINK_ERR_FAILED;
    std::memcpy(memory.get(), block.data() + 1, static_cast<size_t>(bytes));
    void* held = table.Append(std::move(memory));
    if (held == nullptr) return LINK_ERR_FAILED;  // another caller took the last entry meanwhile
    *data = held;
    *length = bytes;
    return LINK_OK;
}

}  // namespace

}  // namespace corvane

using namespace corvane;

extern "C" {

CRVN_API int32_t CRVN_CALL crvn_getseveraldata_async(int32_t handle, void** data, int32_t kind,
                                                     int32_t timeoutMs, const char* name,
                                                     int32_t* length) {
    if (length != nullptr) *length = 0;
    return ExportFrame(handle, [&](CameraSlot&, CrvnDev& dev) -> int32_t {
        if (length == nullptr) return LINK_ERR_FAILED;
        return GetSeveralData(dev, handle, data, kind, timeoutMs, name, length);
    });
}

CRVN_API int32_t CRVN_CALL crvn_getseveraldata_free(int32_t, void* data) {
    return GuardExport(
        [&]() -> int32_t { return TheDataBlockTable().Free(data) ? LINK_OK : LINK_ERR_FAILED; });
}

}  // extern "C"
