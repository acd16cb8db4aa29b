// Run-time binding of the image-filter library Qel.dll, whose live filter the image pipeline
// runs when a grabber's QelUsed is on.
#pragma once

#include <cstdint>

namespace ulxgrab {

constexpr int kQelParamsSize = 392;

// The filter's parameter record, handed by value: 392 bytes of little-endian fields, laid out
// through the byte helpers by TGrabber.
struct QelParamBlock {
    uint8_t bytes[kQelParamsSize];
};

extern "C" {
// Both return 0 on success. `image` holds width x height 16-bit pixels of the record; `work` has
// width x height bytes.
using QelStartProcessLiveFn = int32_t (*)(QelParamBlock params, void* image, void* work);
using QelProcessLiveFn = int32_t (*)(QelParamBlock params, void* source, void* destination);
}

// The entry points bound by the last LoadQel; null while unbound.
struct QelEntries {
    QelStartProcessLiveFn startprocessLive = nullptr;
    QelProcessLiveFn processLive = nullptr;
};
const QelEntries& Qel();

// Loads Qel.dll afresh and binds processSingleImage, processImageGroup, startprocessLive,
// processLive and readOffsetMatrix; True when all five were found. Entries the library lacks,
// and all of them when it cannot be loaded, stay unbound.
bool LoadQel();
// Releases the library (at library unload).
void UnloadQel();

}  // namespace ulxgrab
