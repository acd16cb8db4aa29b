// TUlxAccess: selects one image of a thermogram file and loads its header (744 bytes or a
// UlxHeader) and pixels, raw or packed; the calibration of a 744-byte header goes to its own
// TAlgoTemp. A name that does not exist gets an empty 512-byte container.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grabber/files/o_ulx_base.h"
#include "grabber/radiometry/o_temp_alg.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab {

inline constexpr uint16_t kUlxRawPixels = 0;
inline constexpr uint16_t kUlxPackedPixels = 1;

// Bytes per pixel of a pixel format word; 0 for a format this system does not know.
int BytesPerPixelOfFormat(uint16_t format);

class TUlxAccess : public TUlxBase {
  public:
    // An existing file: its index is read and its first image selected. A missing file: the
    // empty container is written there (when it cannot be, the object has no AlgoTemp and no
    // image).
    explicit TUlxAccess(const std::string& fileName);
    ~TUlxAccess() override = default;

    // ---- fields, in declaration order ----
    UlxIndexEntry Entry;
    std::unique_ptr<TAlgoTemp> AlgoTemp;
    std::array<uint8_t, corvane::kHeader744Size> Header744{};
    std::array<uint8_t, corvane::kUlxHeaderSize> HeaderUlx{};
    uint32_t EntryVersion = 0;
    bool Selected = false;
    int32_t SelectedIdent = 0;
    // Bytes 0..23 of the loaded header: format, compression, width, height, window words.
    std::array<uint8_t, 24> ImageInfo{};
    // The tail both layouts share (bytes 632..743 of a 744-byte header, 1616..1727 of a UlxHeader).
    std::array<uint8_t, corvane::kUlxTailSize> HeaderTail{};
    std::array<uint8_t, kUlxMainHeaderSize> NewHeader{};
    // Bytes 24..47 of the loaded header: emissivity, distance, temperatures, absorption, version.
    std::array<uint8_t, 24> ImageInfo2{};
    std::string Creator;
    // The loaded image: width x height x bytes per pixel, little-endian as in the file.
    std::vector<uint8_t> Pixels;

    // Selects the image with that Ident (kind 1, subkind 0) and loads it; an Ident that is not
    // in the file, and 0, select the first image of subkind 0. Selected stays False when the
    // file has none. Selected is True even when the image could not be loaded (see LoadImage).
    void SelectImage(int32_t ident);

    // Loads header and pixels of the selected entry. False, with nothing loaded, when the entry's
    // version is unknown, its block does not lie in the file or is smaller than what its header
    // describes, the format or compression is not one this system reads, packed data is not of
    // 16-bit pixels, or its runs do not add up to the image. True when the file has gone.
    bool LoadImage();

    // Header and pixels of the selected image, read afresh from the file: the size they take
    // (header size + bytes per pixel x width x height), or 0 when no image is selected or it
    // cannot be read. A null buffer only asks for the size. With a buffer the data is copied when
    // `capacity` holds it (else 0, nothing copied); packed pixels arrive unpacked as 16-bit
    // little-endian values. A size answered for a null buffer can still fail on the read, when
    // packed runs turn out not to add up: check the second result too.
    int64_t ReadImage(uint8_t* buffer, size_t capacity);

    // What ReadImage gives of the image that an object of `fileName` selects (with
    // SelectImage(ident) where ident > 0), with one open of the file and one read of the image:
    // its header to `header` (room for a UlxHeader), then its pixels, unpacked where packed, to
    // `pixels`, the first `capacity` bytes of them; `scratch` holds packed data and pixels past
    // `capacity` and keeps its storage for the next call. Sets the header and pixel sizes;
    // false when no image is selected or it cannot be read, as ReadImage then answers 0.
    static bool ReadSelected(const std::string& fileName, int32_t ident, uint8_t* header,
                             uint8_t* pixels, size_t capacity, std::vector<uint8_t>& scratch,
                             int32_t& headerSize, uint64_t& pixelBytes);

    // The UlxHeader size when EntryVersion is 101, else 744.
    int32_t GetHeaderSize() const;
    int32_t GetImageWidth() const;
    int32_t GetImageHeight() const;
    int32_t GetBytesPerPixel() const;
    // Ident of the first image entry of any subkind; 0 when there is none.
    int32_t FirstImageIdent() const;
    // 744 for EntryVersion 0 or 100, the UlxHeader size for 101, 0 for any other.
    int32_t HeaderSizeOfVersion() const { return HeaderSizeOfVersion(EntryVersion); }
    static int32_t HeaderSizeOfVersion(uint32_t entryVersion);
    // The selected entry's Size minus its header size (0 when the block is smaller).
    int64_t PackedSize() const;

    // Decodes packed 16-bit pixels: `packed` holds `packedSize` bytes, the low bytes of the
    // `pixelCount` pixels first, then runs of (count, high byte), a count of 0 standing for 256.
    // Writes exactly pixelCount little-endian values to `destination` and never more, even when
    // a run passes the end of the image. True when the runs add up to pixelCount exactly.
    static bool Unpack(const uint8_t* packed, size_t packedSize, uint8_t* destination,
                       size_t pixelCount);

  private:
    void WriteEmptyContainer(const std::string& fileName);
    void ClearImage();
};

}  // namespace ulxgrab
