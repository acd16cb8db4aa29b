/*
 * Finds one image in a thermogram file's index, checks its block against the file size and its own
 * header, and delivers header and pixels, unpacking 16-bit pixels where needed. LoadImage fills
 * the object's fields, ReadImage rereads the file into a caller's buffer, and ReadSelected does
 * the same work without an object. All three start with ReadImageHeader, which must succeed first
 * because it sets the sizes and leaves the stream at the first pixel byte. The object keeps the
 * index from its construction, but opens the file anew for each read.
 */
#include "grabber/files/o_ulx_acs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "grabber/util/xhlp_div.h"
#include "platform/bytes.h"

namespace ulxgrab {

namespace ulx = corvane::ulx;
using corvane::CalibRecordOf;
using corvane::kHeader744Size;
using corvane::kHeader744TailOffset;
using corvane::kHeaderVersion744;
using corvane::kHeaderVersionUlx;

namespace {

// What an image block holds, as its header describes it and checked against the block.
struct ImageLayout {
    int32_t headerSize = 0;
    uint16_t compression = 0;
    uint64_t pixelCount = 0;
    // Size once unpacked; for packed data it differs from what the block occupies in the file.
    uint64_t pixelBytes = 0;
};

// Reads the header of the image block of `e` into `header` (room for a UlxHeader) and checks
// that the block lies in the file and holds what the header describes. Nothing of a block that
// fails here is used, so no size read from the file reaches an allocation unchecked.
bool ReadImageHeader(UlxStream& stream, const UlxIndexEntry& e, uint8_t* header,
                     ImageLayout& layout) {
    // The index entry's version decides the header length; the header itself is not consulted.
    layout.headerSize = TUlxAccess::HeaderSizeOfVersion(e.EntryVersion);
    if (layout.headerSize == 0) return false;
    const auto headerSize = static_cast<uint64_t>(layout.headerSize);
    // The second test also keeps e.Size - headerSize, here and in the pixel readers, from wrapping
    // below zero.
    if (!stream.Holds(e.Offset, e.Size) || e.Size < headerSize) return false;
    TUlxBase::SeekTo(stream, e.Offset);
    if (!stream.Read(header, headerSize)) return false;

    const int bpp = BytesPerPixelOfFormat(ulx::PixelFormat.Get(header));
    layout.compression = ulx::Compression.Get(header);
    layout.pixelCount = uint64_t{ulx::Width.Get(header)} * ulx::Height.Get(header);
    layout.pixelBytes = layout.pixelCount * static_cast<uint64_t>(bpp);
    const uint64_t data = e.Size - headerSize;
    // An unknown format gives pixelBytes 0, which would pass the raw size test below, so it has to
    // be refused here.
    if (bpp == 0) return false;
    switch (layout.compression) {
        case kUlxRawPixels:
            // A block larger than its pixels is accepted and the surplus is not read.
            return layout.pixelBytes <= data;
        case kUlxPackedPixels:
            // Packed data holds one low byte per pixel before its runs, and only 16-bit pixels
            // are ever packed.
            return bpp == 2 && layout.pixelCount <= data;
        default:
            return false;
    }
}

// Reads the pixels behind the header into `destination` (layout.pixelBytes bytes).
bool ReadImagePixels(UlxStream& stream, const UlxIndexEntry& e, const ImageLayout& layout,
                     uint8_t* destination) {
    // The stream already stands behind the header, since ReadImageHeader read exactly headerSize
    // bytes from the block's start.
    if (layout.compression == kUlxRawPixels) return stream.Read(destination, layout.pixelBytes);
    // Everything behind the header is read as packed data; Unpack stops at pixelCount, so surplus
    // bytes after the last run do no harm.
    const uint64_t packedSize = e.Size - static_cast<uint64_t>(layout.headerSize);
    std::vector<uint8_t> packed(packedSize);
    if (!stream.Read(packed.data(), packed.size())) return false;
    return TUlxAccess::Unpack(packed.data(), packed.size(), destination, layout.pixelCount);
}

}  // namespace

int BytesPerPixelOfFormat(uint16_t format) {
    switch (format) {
        case 1:
        case 2:
        case 3:
        case 4:
            return format;
        case 0x8001:
        case 0x8002:
        case 0x8003:
        case 0x8004:
            // The low four bits are the byte count: 0x8002 & 0x0F gives 2.
            return format & 0x0F;
        case 0xF083:
            return 3;
        case 0xF084:
            return 4;
        case 0xFC42:
            return 2;
        default:
            return 0;
    }
}

TUlxAccess::TUlxAccess(const std::string& fileName) : Creator("ULXACS") {
    if (FileExistsFF(fileName)) {
        CreateFrom(fileName);
        // Must exist before SelectImage, because LoadImage passes the calibration on only when
        // AlgoTemp is set.
        AlgoTemp = std::make_unique<TAlgoTemp>();
        SelectImage(FirstImageIdent());
        return;
    }
    WriteEmptyContainer(fileName);
}

void TUlxAccess::WriteEmptyContainer(const std::string& fileName) {
    std::copy(kUlxMagic.begin(), kUlxMagic.end(), NewHeader.begin());
    ulxfile::Creator.Set(NewHeader.data(), Creator);
    ulxfile::FormatVersion.Set(NewHeader.data(), kUlxFormatVersion);
    ulxfile::IndexOffset.Set(NewHeader.data(), kUlxMainHeaderSize);
    ulxfile::IndexCount.Set(NewHeader.data(), kUlxEmptyIndexCount);
    ulxfile::Reserved33.Set(NewHeader.data(), 0);

    std::array<uint8_t, kUlxEmptyFileSize> bytes{};
    std::copy(NewHeader.begin(), NewHeader.end(), bytes.begin());
    for (size_t i = 0; i < kUlxEmptyIndexCount; ++i)
        kUlxEmptyEntry.Store(bytes.data() + kUlxMainHeaderSize + i * kUlxIndexEntrySize);

    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // The index is read while the file is still empty, so the object keeps one empty entry.
    Open(fileName);
    // write may take fewer bytes than asked for, so the loop continues from where the last call
    // stopped.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    AlgoTemp = std::make_unique<TAlgoTemp>();
    // The index holds a single empty entry here, so no image matches and Selected stays false.
    SelectImage(-2);
}

// Header744 and HeaderUlx are not cleared; each keeps the last header loaded in its layout.
void TUlxAccess::ClearImage() {
    ImageInfo.fill(0);
    ImageInfo2.fill(0);
    HeaderTail.fill(0);
    Pixels.clear();
}

void TUlxAccess::SelectImage(int32_t ident) {
    Selected = false;
    // The search wants subkind 0, so an Ident that belongs only to an image of another subkind
    // also ends in the fallback below.
    int32_t place = ident != 0 ? FindEntryIndex(ident, kUlxEntryImage, 0) : -1;
    if (place < 0) place = FindEntryIndex(0, kUlxEntryImage, 0);
    // Entry, SelectedIdent and EntryVersion still describe the previous selection after this
    // return; only Selected tells that there is none.
    if (place < 0) return;
    Entry = Index[static_cast<size_t>(place)];
    SelectedIdent = static_cast<int32_t>(Entry.Ident);
    EntryVersion = Entry.EntryVersion;
    LoadImage();
    Selected = true;
}

bool TUlxAccess::LoadImage() {
    // Tested before ClearImage, so an image loaded earlier stays in the fields when the file has
    // gone.
    if (!FileExistsFF(FileName)) return true;
    ClearImage();
    UlxStream stream;
    if (!stream.Open(FileName)) return false;

    // Sized for the larger layout; a 744-byte header fills only the front.
    std::array<uint8_t, corvane::kUlxHeaderSize> header{};
    ImageLayout layout;
    if (!ReadImageHeader(stream, Entry, header.data(), layout)) return false;
    // Pixels are built in a local vector and moved into the object last, so a failed read leaves
    // the fields cleared, not half filled.
    std::vector<uint8_t> pixels(layout.pixelBytes);
    if (!ReadImagePixels(stream, Entry, layout, pixels.data())) return false;

    size_t tail;
    if (layout.headerSize == static_cast<int32_t>(kHeader744Size)) {
        std::copy_n(header.begin(), kHeader744Size, Header744.begin());
        tail = kHeader744TailOffset;
        // Only this layout feeds AlgoTemp; loading an image with a UlxHeader does not touch it.
        if (AlgoTemp) AlgoTemp->SetCalibration(CalibRecordOf(Header744.data()));
    } else {
        HeaderUlx = header;
        tail = corvane::kUlxTailOffset;
    }
    std::copy_n(header.begin(), ImageInfo.size(), ImageInfo.begin());
    std::copy_n(header.begin() + ImageInfo.size(), ImageInfo2.size(), ImageInfo2.begin());
    std::copy_n(header.begin() + static_cast<std::ptrdiff_t>(tail), HeaderTail.size(),
                HeaderTail.begin());
    Pixels = std::move(pixels);
    return true;
}

int64_t TUlxAccess::ReadImage(uint8_t* buffer, size_t capacity) {
    if (!Selected) return 0;
    // Looks the entry up again by Ident; where several images of subkind 0 share it, the first one
    // wins, as in SelectImage.
    const int32_t place = FindEntryIndex(SelectedIdent, kUlxEntryImage, 0);
    if (place < 0) return 0;
    const UlxIndexEntry e = Index[static_cast<size_t>(place)];

    UlxStream stream;
    if (!stream.Open(FileName)) return 0;
    std::array<uint8_t, corvane::kUlxHeaderSize> header{};
    ImageLayout layout;
    if (!ReadImageHeader(stream, e, header.data(), layout)) return 0;
    // A 640 x 480 image of 16-bit pixels with a 744-byte header takes 744 + 614400 = 615144 bytes,
    // whether it is stored raw or packed.
    const uint64_t size = static_cast<uint64_t>(layout.headerSize) + layout.pixelBytes;
    if (buffer == nullptr) return static_cast<int64_t>(size);
    if (capacity < size) return 0;
    std::copy_n(header.begin(), layout.headerSize, buffer);
    // A failure here comes after the header was copied, so the buffer's content counts only when
    // the result is not 0.
    if (!ReadImagePixels(stream, e, layout, buffer + layout.headerSize)) return 0;
    return static_cast<int64_t>(size);
}

namespace {

// The index of a file and nothing else: the replay reads it from the stream it reads the image
// from.
class UlxIndexOnly : public TUlxBase {
  public:
    // Uses the protected default constructor, which reads nothing, so the file is opened once and
    // the stream stays open for the caller's image read.
    UlxIndexOnly(const std::string& fileName, UlxStream& stream) {
        FileName = fileName;
        ReadIndex(stream, stream.Open(fileName));
    }
};

}  // namespace

bool TUlxAccess::ReadSelected(const std::string& fileName, int32_t ident, uint8_t* header,
                              uint8_t* pixels, size_t capacity, std::vector<uint8_t>& scratch,
                              int32_t& headerSize, uint64_t& pixelBytes) {
    UlxStream stream;
    const UlxIndexOnly file(fileName, stream);
    // The choice of the constructor (the first image of any subkind) and of SelectImage.
    if (ident <= 0) {
        // The Ident found here may belong to a subkind other than 0; the search below then falls
        // back to the first image of subkind 0.
        const int32_t first = file.FindEntryIndex(0, kUlxEntryImage, -1);
        ident = first < 0 ? 0 : static_cast<int32_t>(file.Index[static_cast<size_t>(first)].Ident);
    }
    int32_t place = ident != 0 ? file.FindEntryIndex(ident, kUlxEntryImage, 0) : -1;
    if (place < 0) place = file.FindEntryIndex(0, kUlxEntryImage, 0);
    if (place < 0) return false;
    const UlxIndexEntry e = file.Index[static_cast<size_t>(place)];
    ImageLayout layout;
    if (!ReadImageHeader(stream, e, header, layout)) return false;
    headerSize = layout.headerSize;
    pixelBytes = layout.pixelBytes;
    // Pixels that fit go straight to their place; packed ones are unpacked there from the
    // packed block.
    uint8_t* destination = pixels;
    // Stream reads and Unpack deliver whole images, so a short target needs a full-sized buffer
    // first.
    if (capacity < layout.pixelBytes) {
        scratch.resize(layout.pixelBytes);
        destination = scratch.data();
    }
    if (layout.compression == kUlxRawPixels) {
        if (!stream.Read(destination, layout.pixelBytes)) return false;
    } else {
        const uint64_t packedSize = e.Size - static_cast<uint64_t>(layout.headerSize);
        std::vector<uint8_t> packed;
        // When scratch already receives the pixels, the packed bytes need a vector of their own:
        // resizing scratch could move the destination, and Unpack's input and output must not
        // overlap.
        std::vector<uint8_t>& block = destination == scratch.data() ? packed : scratch;
        block.resize(packedSize);
        if (!stream.Read(block.data(), block.size()) ||
            !Unpack(block.data(), block.size(), destination, layout.pixelCount))
            return false;
    }
    // Only the first capacity bytes are handed over, while pixelBytes still reports the full size,
    // so the caller can tell that the image was cut.
    if (destination != pixels) std::memcpy(pixels, destination, capacity);
    return true;
}

int32_t TUlxAccess::HeaderSizeOfVersion(uint32_t entryVersion) {
    switch (entryVersion) {
        case 0:
        case kHeaderVersion744:
            return static_cast<int32_t>(kHeader744Size);
        case kHeaderVersionUlx:
            return static_cast<int32_t>(corvane::kUlxHeaderSize);
        default:
            return 0;
    }
}

// Unlike HeaderSizeOfVersion, this answers 744 for an unknown version and never 0.
int32_t TUlxAccess::GetHeaderSize() const {
    return EntryVersion == kHeaderVersionUlx ? static_cast<int32_t>(corvane::kUlxHeaderSize)
                                             : static_cast<int32_t>(kHeader744Size);
}

// 0 while no image is loaded, because ClearImage zeroes ImageInfo.
int32_t TUlxAccess::GetImageWidth() const {
    return ulx::Width.Get(ImageInfo.data());
}

int32_t TUlxAccess::GetImageHeight() const {
    return ulx::Height.Get(ImageInfo.data());
}

int32_t TUlxAccess::GetBytesPerPixel() const {
    return BytesPerPixelOfFormat(ulx::PixelFormat.Get(ImageInfo.data()));
}

// An image whose Ident is 0 gives the same answer as no image; SelectImage treats both as a
// request for the first image of subkind 0.
int32_t TUlxAccess::FirstImageIdent() const {
    const int32_t place = FindEntryIndex(0, kUlxEntryImage, -1);
    return place < 0 ? 0 : static_cast<int32_t>(Index[static_cast<size_t>(place)].Ident);
}

int64_t TUlxAccess::PackedSize() const {
    // Signed 64-bit arithmetic lets the difference go negative and be caught below. An unknown
    // version subtracts 0 and yields the whole block size.
    const int64_t packed = int64_t{Entry.Size} - HeaderSizeOfVersion();
    return packed > 0 ? packed : 0;
}

// Example with 4 pixels: low bytes 10 20 30 40, then runs (3, 01) and (1, 02), all in hex, give
// the values 0110, 0120, 0130 and 0240.
bool TUlxAccess::Unpack(const uint8_t* packed, size_t packedSize, uint8_t* destination,
                        size_t pixelCount) {
    // Guarantees all low bytes and keeps the start of the runs from lying past the end.
    if (packedSize < pixelCount) return false;
    const uint8_t* low = packed;
    const uint8_t* run = packed + pixelCount;
    const uint8_t* end = packed + packedSize;
    size_t done = 0;
    bool exact = true;
    while (done < pixelCount) {
        if (end - run < 2) return false;
        // No run is ever empty, so each turn makes progress and the loop ends.
        const size_t count = run[0] == 0 ? 256 : run[0];
        const uint8_t high = run[1];
        run += 2;
        const size_t n = std::min(count, pixelCount - done);
        // A run of 5 with 2 pixels left writes 2 and makes the result false, although the image is
        // then completely filled.
        if (n < count) exact = false;
        // Little-endian pixels byte by byte, in a loop the compiler can widen.
        uint8_t* __restrict out = destination + 2 * done;
        const uint8_t* __restrict in = low + done;
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = in[i];
            out[2 * i + 1] = high;
        }
        done += n;
    }
    // Bytes left over after the last run needed do not affect the result.
    return exact;
}

}  // namespace ulxgrab
