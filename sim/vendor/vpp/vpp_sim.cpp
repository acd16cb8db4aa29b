// Stand-in for the VideoPort library vpx32.dll (libvpx32.so). VPX_readIniFile fills the
// configuration record from the conf section: byte 0 "Mode" (1), the 16-bit words 36/42
// "Width0"/"Height0" and 56/62 "Width1"/"Height1" (320 x 240 each), byte 68 "Format" (0).
// VPX_readoutDIB hands out a block (platform/globalmem.h) holding a 40-byte information header
// with the colour count at +32, the colour table, then the rows of a pattern frame (numbered by
// the ring "snap") bottom-up, each the window width times the format's bytes per pixel.
//
// Settings: colours (0), claimed_colours (the count the header states when it differs from
// the table's, unset), short_by (bytes the block lacks, 0), no_block (a success without a
// block). Results: every entry by its name, 0 by default.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bytes.h"
#include "platform/globalmem.h"
#include "platform/profile.h"
#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

constexpr size_t kMode = 0, kWidth0 = 36, kHeight0 = 42, kWidth1 = 56, kHeight1 = 62;
constexpr size_t kFormat = 68;
constexpr size_t kInfoBytes = 40, kColourCount = 32;

int32_t Result32(const char* entry) {
    return static_cast<int32_t>(Result(entry, 0));
}

int32_t BytesPerPixel(uint8_t format) {
    static constexpr int32_t kBytes[] = {1, 1, 1, 1, 2, 2, 3, 3, 4, 3, 3, 2};
    return format < sizeof kBytes / sizeof kBytes[0] ? kBytes[format] : 1;
}

}  // namespace

SIM_EXPORT int32_t VPP_init() {
    Log("VPP_init");
    return Result32("VPP_init");
}

SIM_EXPORT int32_t VPP_closedown(int32_t mode) {
    Log("VPP_closedown", mode);
    return Result32("VPP_closedown");
}

SIM_EXPORT int32_t VPP_finishSnap() {
    Log("VPP_finishSnap");
    return Result32("VPP_finishSnap");
}

SIM_EXPORT int32_t VPX_readIniFile(const char* file, const char* section, uint8_t* config) {
    Log("VPX_readIniFile", file, section);
    const auto ini = platform::ProfileDocument::LoadFile(file ? file : "");
    auto read = [&](const char* key, int32_t def) -> int32_t {
        if (!ini || !section) return def;
        const auto text = ini->Read(section, key);
        return text ? static_cast<int32_t>(std::strtol(text->c_str(), nullptr, 0)) : def;
    };
    std::memset(config, 0, 80);
    config[kMode] = static_cast<uint8_t>(read("Mode", 1));
    platform::StoreLE16(config + kWidth0, static_cast<uint16_t>(read("Width0", 320)));
    platform::StoreLE16(config + kHeight0, static_cast<uint16_t>(read("Height0", 240)));
    platform::StoreLE16(config + kWidth1, static_cast<uint16_t>(read("Width1", 320)));
    platform::StoreLE16(config + kHeight1, static_cast<uint16_t>(read("Height1", 240)));
    config[kFormat] = static_cast<uint8_t>(read("Format", 0));
    return Result32("VPX_readIniFile");
}

SIM_EXPORT int32_t VPX_prepare(uint8_t* /*config*/, int32_t mode) {
    Log("VPX_prepare", mode);
    return Result32("VPX_prepare");
}

SIM_EXPORT int32_t VPX_snap(uint8_t* /*config*/) {
    Log("VPX_snap");
    return Result32("VPX_snap");
}

SIM_EXPORT int32_t VPX_readoutDIB(uint8_t* config, platform::HGlobal* dib) {
    Log("VPX_readoutDIB");
    if (const int32_t result = Result32("VPX_readoutDIB")) return result;
    if (Setting("no_block", 0)) {
        *dib = nullptr;
        return 0;
    }
    const bool mode0 = config[kMode] == 0;
    const size_t width = platform::LoadLE16(config + (mode0 ? kWidth0 : kWidth1));
    const size_t height = platform::LoadLE16(config + (mode0 ? kHeight0 : kHeight1));
    const size_t rowBytes = width * static_cast<size_t>(BytesPerPixel(config[kFormat]));
    const auto colours = static_cast<uint32_t>(Setting("colours", 0));
    const size_t pixels = kInfoBytes + 4 * size_t{colours};
    const size_t full = pixels + rowBytes * height;
    // Only the pixels can come short: the header and the colour table are always whole.
    const size_t lacking = std::min(static_cast<size_t>(Setting("short_by", 0)), full - pixels);
    *dib = platform::GlobalAlloc(full - lacking);
    auto* block = static_cast<uint8_t*>(platform::GlobalLock(*dib));
    uint8_t* end = block + platform::GlobalSize(*dib);
    platform::StoreLE32(block, kInfoBytes);
    platform::StoreLE32(block + 4, static_cast<uint32_t>(width));
    platform::StoreLE32(block + 8, static_cast<uint32_t>(height));
    platform::StoreLE32(block + kColourCount,
                        static_cast<uint32_t>(Setting("claimed_colours", colours)));
    std::memset(block + kInfoBytes, 0xCC, 4 * size_t{colours});
    const int32_t frame = NextNumber("snap");
    for (size_t row = 0; row < height; ++row) {
        uint8_t* at = block + pixels + (height - 1 - row) * rowBytes;
        if (at + rowBytes <= end) FillPattern(at, rowBytes, frame, row * rowBytes);
    }
    platform::GlobalUnlock(*dib);
    return 0;
}
