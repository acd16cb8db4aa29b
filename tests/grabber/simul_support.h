// Thermogram files of the simulation grabber's tests: one-image and multi-image files whose
// pixels are known by a seed, and the bytes a grab of them delivers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "protocol/ulx_header744.h"
#include "tests/support/thermogram_writer.h"

namespace ulxgrab::test {

inline std::vector<uint8_t> PixelBytes(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> out(pixels.size() * 2);
    for (size_t i = 0; i < pixels.size(); ++i) platform::StoreLE16(&out[2 * i], pixels[i]);
    return out;
}

// The 16-bit little-endian pixels of the image made with `seed`.
inline std::vector<uint8_t> SeedPixels(uint16_t seed, uint16_t w, uint16_t h) {
    return PixelBytes(TestPixels(w, h, seed));
}

inline ThermogramImage SeedImage(uint32_t ident, uint16_t seed, uint16_t w, uint16_t h,
                                 uint32_t entryVersion = corvane::kHeaderVersionUlx) {
    ThermogramImage im;
    im.ident = ident;
    im.entryVersion = entryVersion;
    im.header = entryVersion == corvane::kHeaderVersionUlx
                    ? MakeHeader1728(w, h)
                    : MakeHeader744(w, h, {{1000, 263.15f}, {12000, 393.15f}});
    im.pixels = TestPixels(w, h, seed);
    return im;
}

inline bool WriteThermogram(const std::string& path, std::vector<ThermogramImage> images) {
    ThermogramWriter writer;
    for (auto& im : images) writer.Add(std::move(im));
    return writer.Build().Write(path);
}

}  // namespace ulxgrab::test
