// The live filter adds 1 to every pixel of the record's width x height image, so a test sees
// how often it ran; everything else is recorded.
#include "sim/vendor/qel/qel_sim.h"

#include <cstring>

#include "platform/bytes.h"

#define QEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

QelSimRecord g_record{};
int32_t g_startResult = 0;
int32_t g_liveResult = 0;

// Width and height are signed 32-bit values at bytes 4 and 8. Zero or negative sizes count as no
// pixels, so callers clear and copy nothing. The product is formed in 64 bits: 65536 x 65536 would
// not fit in 32.
int64_t Pixels(const ulxgrab::QelParamBlock& params) {
    const auto width = static_cast<int32_t>(platform::LoadLE32(params.bytes + 4));
    const auto height = static_cast<int32_t>(platform::LoadLE32(params.bytes + 8));
    return width > 0 && height > 0 ? int64_t{width} * height : 0;
}

}  // namespace

QEL_EXPORT int32_t startprocessLive(ulxgrab::QelParamBlock params, void* image, void* work) {
    ++g_record.startCalls;
    g_record.lastParams = params;
    g_record.lastImage = image;
    g_record.lastWork = work;
    // One byte per pixel is cleared, so 640 x 480 needs a work buffer of at least 307200 bytes.
    // This happens even when the call then returns a failure set by the test.
    if (work) std::memset(work, 0, static_cast<size_t>(Pixels(params)));
    return g_startResult;
}

QEL_EXPORT int32_t processLive(ulxgrab::QelParamBlock params, void* source, void* destination) {
    ++g_record.liveCalls;
    g_record.lastParams = params;
    g_record.lastImage = source;
    g_record.lastDestination = destination;
    // A failure set by the test leaves the destination untouched, though the call is already
    // counted and recorded.
    if (g_liveResult != 0) return g_liveResult;
    auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    // Pixels are 16-bit little-endian, and 65535 wraps to 0. Each pixel is read before the same
    // index is written, so source and destination may be the same buffer.
    for (int64_t i = 0; i < Pixels(params); ++i)
        platform::StoreLE16(out + 2 * i, static_cast<uint16_t>(platform::LoadLE16(in + 2 * i) + 1));
    return 0;
}

QEL_EXPORT int32_t processSingleImage() {
    return 0;
}
QEL_EXPORT int32_t processImageGroup() {
    return 0;
}
QEL_EXPORT int32_t readOffsetMatrix() {
    return 0;
}

QEL_EXPORT const QelSimRecord* qelsim_record() {
    return &g_record;
}

QEL_EXPORT void qelsim_set_results(int32_t start, int32_t live) {
    g_startResult = start;
    g_liveResult = live;
}

QEL_EXPORT void qelsim_reset() {
    g_record = QelSimRecord{};
    g_startResult = 0;
    g_liveResult = 0;
}
