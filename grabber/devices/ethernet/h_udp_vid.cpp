/*
 * Splits 16-bit pixels into a plane of low bytes and run-length coded high bytes, which shrinks
 * frames whose high byte seldom changes, and joins them again. The encoder measures before it
 * writes; the decoder pairs each run with the low bytes at the same pixel positions. The preview
 * is independent of that stream: it samples a raw frame, turns each sample into a temperature and
 * scales it to a grey value. Callers reach the routines through one shared table.
 */
#include "grabber/devices/ethernet/h_udp_vid.h"

#include <cmath>

#include "grabber/util/u_processor.h"
#include "platform/bytes.h"
#include "protocol/ulx_header.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab {

namespace {

namespace ulx = corvane::ulx;

// A run's count is stored in one byte, so 300 equal high bytes become runs of 255 and 45.
constexpr int kMaxRun = 255;

int64_t PixelCount(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    // Widened before the multiplication, so large dimensions do not overflow 32 bits.
    return int64_t{width} * height;
}

// The low 8 bits of the nearest integer (ties to even), for any double: a value beyond every
// integer type, an infinity or NaN cannot be converted directly.
uint8_t LowByteOfNearest(double value) {
    if (!std::isfinite(value)) return 0;
    // fmod keeps the sign, hence the correction after it: 300 gives 44, while -3 stays -3 and
    // becomes 253.
    double low = std::fmod(std::nearbyint(value), 256.0);
    if (low < 0) low += 256.0;
    return static_cast<uint8_t>(low);
}

UdpVidRoutines g_routines;

}  // namespace

int64_t UdpVidMaxEncodedSize(int32_t width, int32_t height) {
    // One low byte per pixel plus two bytes for a run of its own.
    return 3 * PixelCount(width, height);
}

int64_t UdpVidEncode(const uint16_t* pixels, uint8_t* destination, size_t capacity, int32_t width,
                     int32_t height) {
    const int64_t n = PixelCount(width, height);
    if (n == 0 || pixels == nullptr || destination == nullptr) return 0;
    // This pass only counts runs. It must split them exactly as the writing pass does, or the
    // capacity test would not cover what is written. Pixels 0x1201, 0x1202, 0x1303 make two runs
    // and 3 + 2 * 2 = 7 bytes: 01 02 03, then 02 12, then 01 13.
    int64_t runs = 1;
    int count = 1;
    for (int64_t i = 1; i < n; ++i) {
        if ((pixels[i] >> 8) == (pixels[i - 1] >> 8) && count < kMaxRun) {
            ++count;
        } else {
            ++runs;
            count = 1;
        }
    }
    const int64_t length = n + 2 * runs;
    if (static_cast<uint64_t>(length) > capacity) return 0;

    for (int64_t i = 0; i < n; ++i) destination[i] = static_cast<uint8_t>(pixels[i]);
    uint8_t* out = destination + n;
    uint8_t value = static_cast<uint8_t>(pixels[0] >> 8);
    count = 1;
    for (int64_t i = 1; i < n; ++i) {
        const auto high = static_cast<uint8_t>(pixels[i] >> 8);
        if (high == value && count < kMaxRun) {
            ++count;
            continue;
        }
        *out++ = static_cast<uint8_t>(count);
        *out++ = value;
        // The last run has no change behind it to trigger its output, so it is written after the
        // loop.
        value = high;
        count = 1;
    }
    *out++ = static_cast<uint8_t>(count);
    *out++ = value;
    return out - destination;
}

int64_t UdpVidDecode(const uint8_t* stream, size_t length, uint16_t* destination, int32_t width,
                     int32_t height) {
    const int64_t n = PixelCount(width, height);
    if (n == 0 || stream == nullptr || destination == nullptr) return 0;
    // The runs begin behind all low bytes: a stream that ends before has no high bytes at all.
    if (length <= static_cast<uint64_t>(n)) return 0;
    // Indexes the output and the low bytes alike, since both are in pixel order.
    int64_t written = 0;
    // A single byte left at the end is no complete pair and is ignored.
    for (size_t at = static_cast<size_t>(n); at + 1 < length && written < n; at += 2) {
        const int count = stream[at] == 0 ? 256 : stream[at];
        const uint16_t high = static_cast<uint16_t>(stream[at + 1] << 8);
        for (int c = 0; c < count && written < n; ++c, ++written)
            destination[written] = static_cast<uint16_t>(high | stream[written]);
    }
    return written;
}

bool UdpVidPreview(const uint8_t* header, const uint8_t* pixels, size_t pixelBytes,
                   uint8_t* destination) {
    if (header == nullptr || pixels == nullptr || destination == nullptr) return false;
    if (ulx::HeaderVersion.Get(header) != corvane::kHeaderVersionUlx) return false;
    const int64_t width = ulx::Width.Get(header);
    const int64_t height = ulx::Height.Get(header);
    const double range = ulx::Range.Get(header);
    if (range == 0 || width < kUdpVidPreviewWidth || height < kUdpVidPreviewHeight) return false;
    // Sample spacing in bytes, as the camera's firmware walks the frame: every (height / 60)-th
    // pixel along a row and every (height / 60)-th row.
    const int64_t step = height / 30;
    // For 640 x 480 pixels the step is 16 bytes (8 pixels) and the row step 10240 bytes, which is
    // 8 rows of 1280.
    const int64_t rowStep = width * step;
    const int64_t lastSample =
        (kUdpVidPreviewHeight - 1) * rowStep + (kUdpVidPreviewWidth - 1) * step;
    // The last sample is read as two bytes. In the 640 x 480 case it starts at 605424, so 605426
    // bytes are enough.
    if (static_cast<uint64_t>(lastSample + 2) > pixelBytes) return false;

    // Maps the bottom of the display range to 16 and its top to 255. With level 30 and range 10
    // the scale is 23.9 and the offset -581.5: 25 degrees gives 16, 35 gives 255, and 36 gives
    // 279, which is stored as 23.
    const double scale = 239.0 / range;
    const double offset = (range / 2 - ulx::Level.Get(header)) * scale + 16;
    for (int64_t row = 0; row < kUdpVidPreviewHeight; ++row) {
        for (int64_t k = 0; k < kUdpVidPreviewWidth; ++k) {
            const uint16_t p = platform::LoadLE16(pixels + row * rowStep + k * step);
            const double t = corvane::LookupTempTable(header, p);
            destination[row * kUdpVidPreviewWidth + k] = LowByteOfNearest(t * scale + offset);
        }
    }
    return true;
}

void SelectUdpVidRoutines() {
    // Only the family differs from the defaults; the routine pointers stay the same. The shared
    // table is replaced without a lock, so this has to run before other threads read it.
    UdpVidRoutines routines;
    if (CpuHasSSE2())
        routines.family = UdpVidRoutines::Family::Sse2;
    else if (CpuHasMMX())
        routines.family = UdpVidRoutines::Family::Mmx;
    g_routines = routines;
}

const UdpVidRoutines& UdpVid() {
    return g_routines;
}

}  // namespace ulxgrab
