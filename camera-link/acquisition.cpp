#include "camera-link/acquisition.h"

#include "corvane.h"

namespace corvane {

void Acquisition::EnsureLoop(int frames, uint32_t frameBytes) {
    const uint32_t bytes = static_cast<uint32_t>(frames) * frameBytes;
    if (LoopBuffer && LoopBytes != bytes) {
        LoopBuffer.reset();
        LoopBytes = 0;
    }
    if (!LoopBuffer) {
        LoopBuffer.reset(new uint8_t[bytes]());
        LoopBytes = bytes;
    }
    if (!GoodImage) GoodImage.reset(new uint8_t[kThermalPixelBytes]());
}

void Acquisition::Reset() {
    if (Conv8 != 0) crvn_tempalg_close_handle(Conv8);
    *this = Acquisition{};
}

}  // namespace corvane
