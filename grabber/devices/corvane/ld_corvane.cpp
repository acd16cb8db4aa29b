#include "grabber/devices/corvane/ld_corvane.h"

#include <cstring>

#include "platform/bytes.h"

namespace ulxgrab {

namespace {

// The register block lies at 0xFFFF0EFFFC00 and is read in two halves.
constexpr uint32_t kRegisterBlockHigh = 0xFFFF;
constexpr uint32_t kRegisterBlockLow = 0x0EFFFC00;
constexpr uint32_t kRegisterPartBytes = kCamRegisterBlockBytes / 2;
constexpr uint32_t kAsyncRequestFlags = 16;
constexpr int32_t kRegisterReadTimeoutMs = 500;

}  // namespace

CorvaneUnit& CorvaneLoader() {
    // The camera link of this SDK: an installed runtime has libCorvane.so.N, maybe without the
    // libCorvane.so link.
    static CorvaneUnit& unit = *new CorvaneUnit("Corvane.dll", ULX_SDK_SOVERSION);
    return unit;
}

bool ReadCamRegisterBlock(int32_t cameraHandle, uint8_t* block) {
    if (cameraHandle < 0 || !block) return false;
    const CrvnAsyncFn read = Corvane().crvn_async_read;
    if (!read) return false;
    uint8_t local[kCamRegisterBlockBytes];
    for (uint32_t part = 0; part < 2; ++part) {
        uint8_t* data = local + part * kRegisterPartBytes;
        AsyncRequest request;
        request.OffsetLow = kRegisterBlockLow + part * kRegisterPartBytes;
        request.OffsetHigh = kRegisterBlockHigh;
        request.Length = kRegisterPartBytes;
        request.Flags = kAsyncRequestFlags;
        uint32_t transferred = 0;
        const uint32_t status = read(cameraHandle, &request, data, kRegisterPartBytes, &transferred,
                                     kRegisterReadTimeoutMs);
        if (status != 0 || transferred != kRegisterPartBytes) return false;
        platform::SwapQuadlets(data, data, kRegisterPartBytes);
    }
    std::memcpy(block, local, sizeof local);
    return true;
}

}  // namespace ulxgrab
