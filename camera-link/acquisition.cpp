#include "camera-link/acquisition.h"

#include "platform/immortal.h"

#include "corvane.h"

namespace corvane {

namespace {

std::array<Acquisition, kSlotCount>& Table() {
    return platform::Immortal<std::array<Acquisition, kSlotCount>>();
}

}  // namespace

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

Acquisition& AcquisitionOf(int slot) { return Table()[static_cast<size_t>(slot)]; }

void ResetAcquisitions() {
    for (Acquisition& a : Table()) {
        if (a.Conv8 != 0) crvn_tempalg_close_handle(a.Conv8);
        a = Acquisition{};
    }
}

}  // namespace corvane
