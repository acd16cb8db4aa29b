/*
 * Lays out a whole thermogram file in memory. Add collects images, and Build first splits them
 * over a chain of index blocks, then sizes the image blocks behind the indexes, and only then
 * writes entries, because each entry holds offsets known only after that sizing. The header
 * makers, PackPixels and TestPixels produce the input that goes into a ThermogramImage. Write puts
 * the finished bytes on disk.
 */
#include "tests/support/thermogram_writer.h"

#include <cstdio>
#include <stdexcept>

#include "platform/bytes.h"
#include "protocol/ulx_header.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab::test {

namespace ulx = corvane::ulx;
namespace calib = corvane::calib;
namespace ulx744 = corvane::ulx744;
using corvane::kCalibPointPlaces;
using corvane::kCalibRecordOffset;
using corvane::kHeader744Size;
using corvane::kHeaderVersion744;
using corvane::kHeaderVersionUlx;

// Returns true only if every byte was written and the close succeeded, since buffered data may
// fail only when it is flushed. The close stands first in the condition so that the file is closed
// even after a short write.
bool ThermogramFile::Write(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A continuation block needs two places, one for an image and one for the link onward, or a chain
// could grow without taking any image. A main index of one place passes here; Build rejects it
// only when more than one image was added.
ThermogramWriter::ThermogramWriter(size_t mainPlaces, size_t continuationPlaces)
    : mainPlaces_(mainPlaces), continuationPlaces_(continuationPlaces) {
    if (mainPlaces_ < 1 || continuationPlaces_ < 2)
        throw std::invalid_argument("an index block needs room for an image and a continuation");
}

void ThermogramWriter::Add(ThermogramImage image) {
    images_.push_back(std::move(image));
}

// Can be called repeatedly, as the images are only read. With no images it still yields the header
// and one main index of empty entries.
ThermogramFile ThermogramWriter::Build() const {
    // Index blocks: each but the last spends its last place on the continuation.
    struct Block {
        size_t places;
        size_t images;
    };
    std::vector<Block> blocks;
    size_t left = images_.size();
    size_t places = mainPlaces_;
    while (true) {
        // A block that holds all remaining images needs no link, so its last place may hold an
        // image too. With the default 14 and 8 places, 14 images fill the main index alone; 20
        // images give 13 in the main index and 7 in one continuation.
        if (left <= places) {
            blocks.push_back({places, left});
            break;
        }
        if (places < 2) throw std::invalid_argument("main index too small for a continuation");
        blocks.push_back({places, places - 1});
        left -= places - 1;
        places = continuationPlaces_;
    }

    ThermogramFile file;
    std::vector<size_t> blockStart;
    // From here on, at is the running file offset; after both loops it is the total file size.
    size_t at = kUlxMainHeaderSize;
    for (const Block& b : blocks) {
        blockStart.push_back(at);
        at += b.places * kUlxIndexEntrySize;
    }
    // Image blocks follow the index blocks.
    std::vector<std::vector<uint8_t>> imageBlocks;
    for (const ThermogramImage& image : images_) {
        std::vector<uint8_t> block = image.header;
        if (image.data.empty()) {
            // Set here, so the word agrees with how the pixels are stored, whatever the caller's
            // header said. A header shorter than four bytes is left alone.
            if (block.size() >= 4) ulx::Compression.Set(block.data(), image.packed ? 1 : 0);
            if (image.packed) {
                const std::vector<uint8_t> packed = PackPixels(image.pixels);
                block.insert(block.end(), packed.begin(), packed.end());
            } else {
                for (uint16_t p : image.pixels) {
                    // Low byte first, whatever the byte order of the machine.
                    block.push_back(static_cast<uint8_t>(p));
                    block.push_back(static_cast<uint8_t>(p >> 8));
                }
            }
        } else {
            block.insert(block.end(), image.data.begin(), image.data.end());
        }
        file.blockOffsets.push_back(at);
        at += block.size();
        imageBlocks.push_back(std::move(block));
    }

    // The buffer gets its final size before anything is written, so the pointer into it stays
    // valid and the parts can be filled in any order.
    file.bytes.assign(at, 0);
    uint8_t* bytes = file.bytes.data();
    std::copy(kUlxMagic.begin(), kUlxMagic.end(), bytes);
    ulxfile::Creator.Set(bytes, "ULXACS");
    ulxfile::FormatVersion.Set(bytes, kUlxFormatVersion);
    ulxfile::IndexOffset.Set(bytes, static_cast<uint32_t>(blockStart[0]));
    // Counts places, not images: a main index of 14 places with one image still says 14.
    ulxfile::IndexCount.Set(bytes, static_cast<uint32_t>(blocks[0].places));

    // Runs on across the index blocks, so entries, image blocks and the recorded offsets all keep
    // the order of adding.
    size_t image = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        for (size_t place = 0; place < blocks[b].places; ++place) {
            const size_t entryAt = blockStart[b] + place * kUlxIndexEntrySize;
            // Places that get neither an image nor a link are stored as this empty entry.
            UlxIndexEntry e = kUlxEmptyEntry;
            if (place < blocks[b].images) {
                const ThermogramImage& im = images_[image];
                e.Kind = kUlxEntryImage;
                e.SubKind = im.subKind;
                e.EntryVersion = im.entryVersion;
                e.Ident = im.ident;
                e.Offset = static_cast<uint32_t>(file.blockOffsets[image]);
                e.Size = static_cast<uint32_t>(imageBlocks[image].size());
                file.entryOffsets.push_back(entryAt);
                ++image;
            } else if (place == blocks[b].places - 1 && b + 1 < blocks.size()) {
                // Points to the next index block; the size is that block's full length in bytes,
                // including its empty places.
                e.Kind = kUlxEntryContinuation;
                e.Offset = static_cast<uint32_t>(blockStart[b + 1]);
                e.Size = static_cast<uint32_t>(blocks[b + 1].places * kUlxIndexEntrySize);
                file.continuationEntryOffsets.push_back(entryAt);
            }
            e.Store(bytes + entryAt);
        }
    }
    for (size_t i = 0; i < imageBlocks.size(); ++i)
        std::copy(imageBlocks[i].begin(), imageBlocks[i].end(), bytes + file.blockOffsets[i]);
    return file;
}

std::vector<uint8_t> MakeHeader1728(uint16_t width, uint16_t height) {
    std::vector<uint8_t> h(corvane::kUlxHeaderSize);
    corvane::SyntheticHeader(h.data(), nullptr);
    ulx::Width.Set(h.data(), width);
    ulx::Height.Set(h.data(), height);
    // Columns and rows count from zero: a width of 640 gives a last column of 639. A width or
    // height of 0 would wrap to 65535.
    ulx::LastColumn.Set(h.data(), static_cast<uint16_t>(width - 1));
    ulx::LastRow.Set(h.data(), static_cast<uint16_t>(height - 1));
    ulx::HeaderVersion.Set(h.data(), kHeaderVersionUlx);
    return h;
}

std::vector<uint8_t> MakeHeader744(uint16_t width, uint16_t height,
                                   const std::vector<TCalibPoint>& points, float lambdaUm) {
    // The vector starts zeroed, so each field not set below reads as zero.
    std::vector<uint8_t> h(kHeader744Size);
    uint8_t* p = h.data();
    ulx::PixelFormat.Set(p, 2);
    ulx::Width.Set(p, width);
    ulx::Height.Set(p, height);
    ulx::LastColumn.Set(p, static_cast<uint16_t>(width - 1));
    ulx::LastRow.Set(p, static_cast<uint16_t>(height - 1));
    ulx::Emissivity.Set(p, 1.0f);
    ulx::Distance.Set(p, 2.0f);
    ulx::EnvTemp.Set(p, 293.15f);
    ulx::PathTemp.Set(p, 293.15f);
    ulx::HeaderVersion.Set(p, kHeaderVersion744);
    // The calibration fields are addressed from the start of their record, the others from the
    // start of the header.
    uint8_t* r = p + kCalibRecordOffset;
    calib::LambdaSP.Set(r, lambdaUm);
    calib::deltaLambda.Set(r, 2.0f);
    calib::CalibKind.Set(r, calib::kKindPointList);
    calib::CalibCount.Set(r, static_cast<uint16_t>(points.size()));
    for (size_t i = 0; i < points.size() && i < kCalibPointPlaces; ++i) {
        calib::PointRaw(static_cast<int>(i)).Set(r, points[i].Raw);
        calib::PointTempK(static_cast<int>(i)).Set(r, points[i].TempK);
    }
    // The range comes from the first and last points, so the points must be in rising temperature
    // order for the minimum to lie below the maximum.
    if (!points.empty()) {
        calib::RangeMin.Set(r, points.front().TempK);
        calib::RangeMax.Set(r, points.back().TempK);
    }
    calib::CameraName.Set(r, "Hadrel");
    ulx744::Level.Set(p, 300.0f);
    ulx744::Range.Set(p, 40.0f);
    ulx744::MakerText.Set(p, "Brennholt K.V.M.");
    return h;
}

std::vector<uint8_t> PackPixels(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> out;
    out.reserve(pixels.size() + 64);
    for (uint16_t p : pixels) out.push_back(static_cast<uint8_t>(p));
    size_t i = 0;
    while (i < pixels.size()) {
        const uint8_t high = static_cast<uint8_t>(pixels[i] >> 8);
        // A run ends at 256 pixels because its count is one byte, where 256 is stored as 0. For
        // 300 pixels with the same high byte this writes count 0, then count 44.
        size_t n = 1;
        while (n < 256 && i + n < pixels.size() && (pixels[i + n] >> 8) == high) ++n;
        out.push_back(static_cast<uint8_t>(n == 256 ? 0 : n));
        out.push_back(high);
        i += n;
    }
    return out;
}

// The same arguments give the same pixels. With width 100 and seed 1, the pixel at x 5, y 3 has
// index 305: its high byte is 305 / 300 + 1 = 2 and its low byte 35 + 9 + 1 = 45, so its value is
// 557.
std::vector<uint16_t> TestPixels(uint16_t width, uint16_t height, uint16_t seed) {
    // Widened to size_t first, as the product of two large 16-bit sides can overflow int.
    std::vector<uint16_t> pixels(size_t{width} * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            // The high byte changes every 300 pixels of the row order: runs of 256 and a rest.
            pixels[y * width + x] = static_cast<uint16_t>(
                ((((y * width + x) / 300 + seed) & 0xFF) << 8) | ((x * 7 + y * 3 + seed) & 0xFF));
    return pixels;
}

}  // namespace ulxgrab::test
