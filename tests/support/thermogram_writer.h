// Writes thermogram files for tests: several images with 744- or 1728-byte headers, raw or
// packed pixels, index continuation blocks, and the offsets a test needs to damage a file on
// purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grabber/files/o_ulx_base.h"
#include "grabber/radiometry/o_temp_alg.h"

namespace ulxgrab::test {

struct ThermogramImage {
    uint32_t ident = 0;
    uint16_t subKind = 0;
    // 0 or 100: a 744-byte header; 101: a 1728-byte header; anything else is written as it is.
    uint32_t entryVersion = 100;
    // The header bytes; Build writes the compression word to match `packed`.
    std::vector<uint8_t> header;
    // 16-bit pixels, row after row.
    std::vector<uint16_t> pixels;
    bool packed = false;
    // When not empty: the bytes behind the header exactly as given (other pixel formats,
    // broken data); `pixels` and `packed` are then not used and the header is left as it is.
    std::vector<uint8_t> data;
};

// A built file and where its parts lie.
struct ThermogramFile {
    std::vector<uint8_t> bytes;
    // Per image, in the order added: the file offset of its index entry and of its block.
    std::vector<size_t> entryOffsets;
    std::vector<size_t> blockOffsets;
    // File offsets of the continuation entries, in chain order.
    std::vector<size_t> continuationEntryOffsets;

    bool Write(const std::string& path) const;
};

class ThermogramWriter {
  public:
    // The main index has `mainPlaces` entries; when the images do not fit, its last place holds a
    // continuation to a block of `continuationPlaces` entries, and so on.
    explicit ThermogramWriter(size_t mainPlaces = 14, size_t continuationPlaces = 8);

    void Add(ThermogramImage image);
    ThermogramFile Build() const;

  private:
    size_t mainPlaces_;
    size_t continuationPlaces_;
    std::vector<ThermogramImage> images_;
};

// A 1728-byte header (the made-up header with this geometry and HeaderVersion 101).
std::vector<uint8_t> MakeHeader1728(uint16_t width, uint16_t height);
// A 744-byte header of 16-bit pixels with a point-list calibration (kind 2).
std::vector<uint8_t> MakeHeader744(uint16_t width, uint16_t height,
                                   const std::vector<TCalibPoint>& points, float lambdaUm = 4.0f);
// Low bytes of every pixel, then runs of (count, high byte), count 0 for a run of 256.
std::vector<uint8_t> PackPixels(const std::vector<uint16_t>& pixels);
// A test image whose pixels differ by position and by `seed`, with long runs of equal high
// bytes (so packing has runs of 256 and more).
std::vector<uint16_t> TestPixels(uint16_t width, uint16_t height, uint16_t seed);

}  // namespace ulxgrab::test
