// Thermogram files: the empty container, multi-image files with continuations and both header
// layouts, packed pixels, and hostile files that must give a failure result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grabber/files/o_ulx_acs.h"
#include "platform/bytes.h"
#include "protocol/ulx_header.h"
#include "tests/grabber/test_support.h"
#include "tests/support/thermogram_writer.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
using corvane::kHeader744Size;
using corvane::kHeaderVersion744;
using corvane::kHeaderVersionUlx;
using test::MakeHeader1728;
using test::MakeHeader744;
using test::TempDir;
using test::TestPixels;
using test::ThermogramFile;
using test::ThermogramImage;
using test::ThermogramWriter;

// Copies the characters into unsigned bytes, so that values from 0x80 upwards compare with the
// byte vectors the tests build.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string s = test::ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Gives the pixels as little-endian words, the form in which TUlxAccess holds them in Pixels
// whether or not the file had them packed.
std::vector<uint8_t> PixelBytes(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> out(pixels.size() * 2);
    for (size_t i = 0; i < pixels.size(); ++i) platform::StoreLE16(&out[2 * i], pixels[i]);
    return out;
}

// The middle point, raw 6000 at 313.15 K, is what the multi-image test looks up to see that the
// calibration reached the radiometry object.
const std::vector<TCalibPoint> kPoints = {{1000, 263.15f}, {6000, 313.15f}, {12000, 393.15f}};

// Describes an image with the short header and kPoints as its calibration. The ident also goes
// into TestPixels, so that images of one file differ and a mix-up shows.
ThermogramImage Image744(uint32_t ident, uint16_t w, uint16_t h, bool packed) {
    ThermogramImage im;
    im.ident = ident;
    im.entryVersion = kHeaderVersion744;
    im.header = MakeHeader744(w, h, kPoints);
    im.pixels = TestPixels(w, h, static_cast<uint16_t>(ident));
    im.packed = packed;
    return im;
}

// The counterpart with the long header. It is given no calibration points, so tests that look at
// the file's TAlgoTemp have to use the short form.
ThermogramImage Image1728(uint32_t ident, uint16_t w, uint16_t h, bool packed) {
    ThermogramImage im;
    im.ident = ident;
    im.entryVersion = kHeaderVersionUlx;
    im.header = MakeHeader1728(w, h);
    im.pixels = TestPixels(w, h, static_cast<uint16_t>(ident));
    im.packed = packed;
    return im;
}

// ---- the empty container ----

TEST(UlxEmptyFile, IsByteExactAndReadsBackAsFourteenEmptyEntries) {
    TempDir dir;
    const std::string path = dir.File("new.ulx");
    {
        // Opening a name that does not exist writes the empty container. The inner block ends the
        // object's life before the file is read back.
        TUlxAccess access(path);
        EXPECT_FALSE(access.Selected);
        EXPECT_NE(access.AlgoTemp, nullptr);
        // The object keeps the index it read before the container was written.
        EXPECT_EQ(access.IndexCount, 1);
        EXPECT_EQ(access.ReadImage(nullptr, 0), 0);
    }
    // The size follows from the layout: a main header of 64 bytes and 14 index entries of 32 bytes
    // make 64 + 448 = 512.
    std::vector<uint8_t> expected(512, 0);
    const uint8_t head[] = {0xFF, 'U', 'L', 'X', 0, 'U', 'L', 'X', 'A', 'C', 'S'};
    std::memcpy(expected.data(), head, sizeof head);
    // The numbers in the main header are 32-bit little-endian words at odd positions. Each value
    // here is below 256, so setting the first byte is enough and the other three stay 0.
    expected[21] = 100;                                            // format version
    expected[25] = 64;                                             // index offset
    expected[29] = 14;                                             // index count
    for (int i = 0; i < 14; ++i) expected[64 + 32 * i + 4] = 100;  // EntryVersion
    EXPECT_EQ(ReadBytes(path), expected);

    TUlxBase base(path);
    EXPECT_EQ(base.IndexCount, 14);
    EXPECT_EQ(base.ImageCount, 0);
    EXPECT_FALSE(base.Damaged);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(base.GetIndexEntry(i), kUlxEmptyEntry) << i;
    // Entries run from 0 to 13. An index past either end gets the empty kind instead of a read
    // outside the index.
    EXPECT_EQ(base.GetIndexEntry(14), kUlxEmptyEntry);
    EXPECT_EQ(base.GetIndexEntry(-1), kUlxEmptyEntry);

    TUlxAccess again(path);
    EXPECT_FALSE(again.Selected);
    EXPECT_EQ(again.FirstImageIdent(), 0);
    EXPECT_EQ(ReadBytes(path).size(), 512u);  // opening an existing file writes nothing
}

TEST(UlxEmptyFile, AnUncreatableNameGivesAnObjectWithoutImage) {
    TempDir dir;
    // The folder is missing, so the container cannot be created. The object then has no TAlgoTemp,
    // and callers have to check for that before using it.
    TUlxAccess access(dir.File("no-such-folder/new.ulx"));
    EXPECT_EQ(access.AlgoTemp, nullptr);
    EXPECT_FALSE(access.Selected);
    EXPECT_EQ(access.ReadImage(nullptr, 0), 0);
}

TEST(UlxEmptyFile, AFileShorterThanTheMainHeaderHasNoImages) {
    TempDir dir;
    // The length is passed explicitly because the text contains a zero byte, at which a plain
    // literal would end.
    const std::string path = dir.Write("short.ulx", std::string("\xFFULX\0", 5));
    TUlxAccess access(path);
    EXPECT_EQ(access.IndexCount, 1);
    EXPECT_FALSE(access.Damaged);
    EXPECT_FALSE(access.Selected);
    // The existing file is left as it is: opening must not replace a short file by an empty
    // container.
    EXPECT_EQ(ReadBytes(path).size(), 5u);
}

// ---- multi-image files ----

class UlxMultiImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // Main index of 4 places, continuation blocks of 3: images 1..3 in the main index,
        // 4..5 in the first continuation, 6..7 in the second.
        ThermogramWriter writer(4, 3);
        // The idents follow the order in the file. The set mixes both header layouts with raw and
        // packed pixels, so neighbouring images differ in what has to be loaded. Image 6 is 300
        // pixels wide so that its packed runs exceed one count.
        images = {Image744(1, 64, 48, false),  Image1728(2, 320, 240, false),
                  Image744(3, 40, 30, true),   Image1728(4, 96, 64, true),
                  Image1728(5, 16, 16, false), Image744(6, 300, 2, true),
                  Image744(7, 8, 8, false)};
        for (const ThermogramImage& im : images) writer.Add(im);
        file = writer.Build();
        path = dir.File("multi.ulx");
        ASSERT_TRUE(file.Write(path));
    }

    TempDir dir;
    std::vector<ThermogramImage> images;
    ThermogramFile file;
    std::string path;
};

TEST_F(UlxMultiImage, ReadsBackImageByImageWithTheirHeaders) {
    ASSERT_EQ(file.continuationEntryOffsets.size(), 2u);
    TUlxAccess access(path);
    EXPECT_FALSE(access.Damaged);
    EXPECT_EQ(access.ImageCount, 7);
    EXPECT_TRUE(access.MultiImage);
    // The count covers every place and not just the images: 7 images, 2 continuation entries and 1
    // spare place make 10.
    EXPECT_EQ(access.IndexCount, 4 + 3 + 3);
    EXPECT_EQ(access.SelectedIdent, 1);  // the first image is selected on open

    for (const ThermogramImage& im : images) {
        SCOPED_TRACE(im.ident);
        access.SelectImage(static_cast<int32_t>(im.ident));
        ASSERT_TRUE(access.Selected);
        ASSERT_EQ(access.SelectedIdent, static_cast<int32_t>(im.ident));
        EXPECT_EQ(access.EntryVersion, im.entryVersion);
        std::vector<uint8_t> header = im.header;
        // The compression word depends on how the writer stored the pixels, so the expected header
        // is brought in line before the bytes are compared.
        ulx::Compression.Set(header.data(), im.packed ? 1 : 0);
        const size_t headerSize = header.size();
        ASSERT_EQ(access.GetHeaderSize(), static_cast<int32_t>(headerSize));
        // An image fills the header member of its own layout, and the size tells which one to look
        // at.
        const uint8_t* loaded =
            headerSize == kHeader744Size ? access.Header744.data() : access.HeaderUlx.data();
        EXPECT_EQ(std::memcmp(loaded, header.data(), headerSize), 0);
        // Both layouts share their first 48 bytes, held as two parts of 24, and their last 112.
        // The tail therefore starts at 632 in the short header and at 1616 in the long one.
        EXPECT_EQ(std::memcmp(access.ImageInfo.data(), header.data(), 24), 0);
        EXPECT_EQ(std::memcmp(access.ImageInfo2.data(), header.data() + 24, 24), 0);
        EXPECT_EQ(std::memcmp(access.HeaderTail.data(), header.data() + headerSize - 112, 112), 0);

        const uint16_t w = ulx::Width.Get(header.data());
        const uint16_t h = ulx::Height.Get(header.data());
        EXPECT_EQ(access.GetImageWidth(), w);
        EXPECT_EQ(access.GetImageHeight(), h);
        EXPECT_EQ(access.GetBytesPerPixel(), 2);
        const std::vector<uint8_t> pixels = PixelBytes(im.pixels);
        // Pixels holds the unpacked words for packed images too, so one expectation serves both
        // kinds.
        EXPECT_EQ(access.Pixels, pixels);

        // A null buffer asks for the size alone; the second call then fills a buffer of that size
        // with the header followed by the pixels. Image 1 needs 744 + 2 * 64 * 48 = 6888 bytes.
        const int64_t size = access.ReadImage(nullptr, 0);
        ASSERT_EQ(size, static_cast<int64_t>(headerSize + 2u * w * h));
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        ASSERT_EQ(access.ReadImage(buffer.data(), buffer.size()), size);
        EXPECT_EQ(std::memcmp(buffer.data(), header.data(), headerSize), 0);
        EXPECT_EQ(std::memcmp(buffer.data() + headerSize, pixels.data(), pixels.size()), 0);

        if (headerSize == kHeader744Size) {
            // The calibration of a 744-byte image goes to the file's TAlgoTemp.
            ASSERT_TRUE(access.AlgoTemp->IsCalibrated());
            EXPECT_NEAR(access.AlgoTemp->ValueToTemp(6000), 313.15, 1e-3);
        }
    }
}

TEST_F(UlxMultiImage, ABufferTooSmallGetsNothing) {
    TUlxAccess access(path);
    const int64_t size = access.ReadImage(nullptr, 0);
    // The buffer lacks a single byte. The call must return 0 and leave the fill value everywhere,
    // with no header copied in advance.
    std::vector<uint8_t> buffer(static_cast<size_t>(size) - 1, 0xAB);
    EXPECT_EQ(access.ReadImage(buffer.data(), buffer.size()), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xAB));
}

TEST_F(UlxMultiImage, AnUnknownIdentFallsBackToTheFirstImage) {
    TUlxAccess access(path);
    // Image 5 is selected first so that the return to image 1 is a visible change and not the
    // state left from opening.
    access.SelectImage(5);
    access.SelectImage(4711);
    EXPECT_TRUE(access.Selected);
    EXPECT_EQ(access.SelectedIdent, 1);
    access.SelectImage(0);
    EXPECT_EQ(access.SelectedIdent, 1);
}

TEST(UlxFile, AnImageOfSubKindOneIsNeverSelected) {
    TempDir dir;
    ThermogramWriter writer;
    // The hidden image comes first in the file. FirstImageIdent still reports its 9, while
    // selection passes over it to image 3, both on opening and when 9 is asked for by ident.
    ThermogramImage hidden = Image744(9, 8, 8, false);
    hidden.subKind = 1;
    writer.Add(hidden);
    writer.Add(Image1728(3, 8, 8, false));
    const std::string path = dir.File("sub.ulx");
    ASSERT_TRUE(writer.Build().Write(path));

    TUlxAccess access(path);
    EXPECT_EQ(access.FirstImageIdent(), 9);
    EXPECT_EQ(access.SelectedIdent, 3);
    access.SelectImage(9);
    EXPECT_EQ(access.SelectedIdent, 3);
    EXPECT_EQ(access.GetHeaderSize(), 1728);
}

TEST(UlxFile, SizeQueryOfA1728ByteImage) {
    TempDir dir;
    ThermogramWriter writer;
    writer.Add(Image1728(1, 320, 240, false));
    const std::string path = dir.File("one.ulx");
    ASSERT_TRUE(writer.Build().Write(path));
    TUlxAccess access(path);
    EXPECT_EQ(access.ReadImage(nullptr, 0), 1728 + 320 * 240 * 2);
    // The pixels are stored raw, so the stored size equals the pixel size, 153600 bytes, without
    // the header.
    EXPECT_EQ(access.PackedSize(), 320 * 240 * 2);
    EXPECT_FALSE(access.MultiImage);
}

TEST(UlxFile, AContinuationAtOrPastTheEndOfTheFileIsIgnored) {
    TempDir dir;
    // Two places per block: image 1 and the continuation entry fill the main index, images 2 and 3
    // sit in the block behind it. Once that entry leads nowhere, 2 places and 1 image remain.
    ThermogramWriter writer(2, 2);
    for (uint32_t i = 1; i <= 3; ++i) writer.Add(Image744(i, 4, 4, false));
    ThermogramFile file = writer.Build();
    ASSERT_EQ(file.continuationEntryOffsets.size(), 1u);
    // An offset equal to the file size is the first one with no byte behind it. It counts as
    // having no continuation, not as damage.
    platform::StoreLE32(&file.bytes[file.continuationEntryOffsets[0] + 12],
                        static_cast<uint32_t>(file.bytes.size()));
    const std::string path = dir.File("cont.ulx");
    ASSERT_TRUE(file.Write(path));
    TUlxBase base(path);
    EXPECT_FALSE(base.Damaged);
    EXPECT_EQ(base.IndexCount, 2);
    EXPECT_EQ(base.ImageCount, 1);
    // This offset lies 16 bytes below 4 GiB. A block of two entries added in 32 bits would wrap
    // round to 48 and seem to lie inside the file.
    platform::StoreLE32(&file.bytes[file.continuationEntryOffsets[0] + 12], 0xFFFFFFF0);
    ASSERT_TRUE(file.Write(path));
    // The same object is opened again, so the result must come from the changed file and not from
    // the index read before.
    EXPECT_EQ(base.Open(path), 2);
    EXPECT_FALSE(base.Damaged);
}

TEST(UlxFile, ImageBlockBeyondTwoGibibytes) {
    TempDir dir;
    ThermogramWriter writer;
    writer.Add(Image1728(1, 16, 8, false));
    ThermogramFile file = writer.Build();
    const size_t blockAt = file.blockOffsets[0];
    // The block is copied out before the file is cut at its start; it is written back at the far
    // position later.
    const std::vector<uint8_t> block(file.bytes.begin() + static_cast<std::ptrdiff_t>(blockAt),
                                     file.bytes.end());
    // The offset is 2 GiB plus 4096, which a signed 32-bit number would turn negative. Seeking
    // there needs a wider type.
    const uint64_t farAway = 0x80000000ull + 0x1000;
    platform::StoreLE32(&file.bytes[file.entryOffsets[0] + 12], static_cast<uint32_t>(farAway));
    file.bytes.resize(blockAt);

    const std::string path = dir.File("far.ulx");
    ASSERT_TRUE(file.Write(path));
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Writing far behind the end leaves a hole, so the file takes little disk space where the file
    // system supports sparse files. Elsewhere the write may fail, and the test is skipped.
    const bool written = ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(farAway)) ==
                         static_cast<ssize_t>(block.size());
    ::close(fd);
    if (!written) GTEST_SKIP() << "no room for a sparse file here";

    TUlxAccess access(path);
    ASSERT_TRUE(access.Selected);
    EXPECT_EQ(access.GetImageWidth(), 16);
    EXPECT_EQ(std::memcmp(access.HeaderUlx.data(), block.data(), 1728), 0);
    EXPECT_EQ(access.Pixels.size(), 16u * 8 * 2);
}

// ---- pixel formats and packed data ----

TEST(UlxPixels, FormatWordToBytesPerPixel) {
    // The word is not a plain byte count: 0x8001 to 0x8004 give the same sizes as 1 to 4. A result
    // of 0 marks a format that is not known, and images with such a word must be refused.
    const struct {
        uint16_t format;
        int bytes;
    } cases[] = {{0, 0},      {1, 1},      {2, 2},      {3, 3},      {4, 4},
                 {5, 0},      {0x8001, 1}, {0x8002, 2}, {0x8003, 3}, {0x8004, 4},
                 {0x8005, 0}, {0xF083, 3}, {0xF084, 4}, {0xFC42, 2}, {0xFC43, 0}};
    for (const auto& c : cases) EXPECT_EQ(BytesPerPixelOfFormat(c.format), c.bytes) << c.format;
}

TEST(UlxPixels, ARunCountOfZeroRepeatsItsHighByteOver256Pixels) {
    std::vector<uint8_t> packed(300);
    for (size_t i = 0; i < 300; ++i) packed[i] = static_cast<uint8_t>(i);
    // A count of 0 means 256, so these pairs cover 256 + 44 = 300 pixels. Pixel 255 must read
    // 0x12FF and pixel 256 must read 0x3400.
    const uint8_t runs[] = {0, 0x12, 44, 0x34};
    packed.insert(packed.end(), std::begin(runs), std::end(runs));
    std::vector<uint8_t> out(600);
    ASSERT_TRUE(TUlxAccess::Unpack(packed.data(), packed.size(), out.data(), 300));
    for (size_t i = 0; i < 300; ++i) {
        const uint16_t expected =
            static_cast<uint16_t>(((i < 256 ? 0x12 : 0x34) << 8) | static_cast<uint8_t>(i));
        ASSERT_EQ(platform::LoadLE16(&out[2 * i]), expected) << i;
    }
}

TEST(UlxPixels, RunsAreCutAtThePixelCount) {
    // Runs for 5 pixels over an image of 3: three written, the file refused.
    const uint8_t packed[] = {1, 2, 3, 5, 0x77};
    // The last four bytes lie behind the three pixels and act as a guard: writing the fourth pixel
    // of the run would change them.
    std::vector<uint8_t> out(6 + 4, 0xEE);
    // A false result does not mean an untouched buffer. The pixels up to the limit are written, so
    // a caller has to discard them after a failure.
    EXPECT_FALSE(TUlxAccess::Unpack(packed, sizeof packed, out.data(), 3));
    EXPECT_EQ(platform::LoadLE16(&out[4]), 0x7703);
    EXPECT_EQ(out[6], 0xEE);
    // Runs that end early leave the image short.
    const uint8_t shortRuns[] = {1, 2, 3, 2, 0x77};
    EXPECT_FALSE(TUlxAccess::Unpack(shortRuns, sizeof shortRuns, out.data(), 3));
}

TEST(UlxPixels, PackedImageWithLongRunsReadsBack) {
    TempDir dir;
    ThermogramWriter writer;
    ThermogramImage im = Image1728(1, 320, 240, true);
    writer.Add(im);
    const ThermogramFile file = writer.Build();
    // TestPixels changes the high byte every 300 pixels: one run of 256 (count 0) and one of 44.
    const size_t runsAt = file.blockOffsets[0] + 1728 + 320 * 240;
    ASSERT_EQ(file.bytes[runsAt], 0);
    ASSERT_EQ(file.bytes[runsAt + 2], 44);
    const std::string path = dir.File("packed.ulx");
    ASSERT_TRUE(file.Write(path));
    TUlxAccess access(path);
    EXPECT_EQ(access.Pixels, PixelBytes(im.pixels));
}

// ---- hostile files ----

struct HostileFile {
    const char* name;
    // Damages a sound file of three images (744 raw, 1728 packed, 744 raw; a main index of two
    // places, so that images 2 and 3 sit in a continuation block of four places).
    std::function<void(ThermogramFile&)> damage;
    // The image that must fail to read (0: the index itself is broken, no image may be read).
    uint32_t failingIdent;
};

class HostileFiles : public ::testing::TestWithParam<HostileFile> {};

// Overwrites four bytes in place without a bounds check, so the position must leave room for the
// whole word. Cases that need more room enlarge the byte vector first.
void SetLE32(ThermogramFile& f, size_t at, uint32_t v) {
    platform::StoreLE32(&f.bytes[at], v);
}
void SetLE16(ThermogramFile& f, size_t at, uint16_t v) {
    platform::StoreLE16(&f.bytes[at], v);
}

TEST_P(HostileFiles, GiveAFailureResult) {
    const HostileFile& c = GetParam();
    // The main index holds image 1 and the continuation entry. Of the four places behind it,
    // images 2 and 3 take two, which leaves the place at byte 64 of that block free for the cases
    // that build loops.
    ThermogramWriter writer(2, 4);
    writer.Add(Image744(1, 32, 16, false));
    writer.Add(Image1728(2, 64, 32, true));
    writer.Add(Image744(3, 16, 16, false));
    ThermogramFile file = writer.Build();
    c.damage(file);
    TempDir dir;
    const std::string path = dir.File("hostile.ulx");
    ASSERT_TRUE(file.Write(path));

    TUlxAccess access(path);
    // Damage to the index is noticed on opening, damage to one image only when that image is
    // loaded. The two groups therefore need different checks.
    if (c.failingIdent == 0) {
        EXPECT_TRUE(access.Damaged);
        // Whatever entries survived, none may be read past what the file holds.
        for (const UlxIndexEntry& e : access.Index) {
            if (e.Kind != kUlxEntryImage) continue;
            access.SelectImage(static_cast<int32_t>(e.Ident));
            // The size is queried without a buffer. An answer larger than the file would show that
            // an entry was believed beyond what is stored.
            const int64_t size = access.ReadImage(nullptr, 0);
            ASSERT_LE(size, static_cast<int64_t>(file.bytes.size()));
        }
        return;
    }
    access.SelectImage(static_cast<int32_t>(c.failingIdent));
    // The entry itself can still be selected; these checks make sure the failure below belongs to
    // the damaged image and not to a fallback to image 1.
    ASSERT_TRUE(access.Selected);
    ASSERT_EQ(access.SelectedIdent, static_cast<int32_t>(c.failingIdent));
    EXPECT_FALSE(access.LoadImage());
    // A failed load must not leave pixels or a width from the image that was selected on opening.
    EXPECT_TRUE(access.Pixels.empty());
    EXPECT_EQ(access.GetImageWidth(), 0);
    // Whatever the size query answers, the read itself fails into a buffer of that size.
    const int64_t size = access.ReadImage(nullptr, 0);
    ASSERT_LE(size, static_cast<int64_t>(file.bytes.size()));
    // The size may be 0, and the buffer then gets one byte so that its pointer is not null, which
    // would turn the read into another size query.
    std::vector<uint8_t> buffer(static_cast<size_t>(size > 0 ? size : 1));
    EXPECT_EQ(access.ReadImage(buffer.data(), buffer.size()), 0);
    // The other images stay readable.
    access.SelectImage(1 + c.failingIdent % 3);
    EXPECT_TRUE(access.LoadImage());
}

// Byte positions in the main header, the same ones the empty container is checked against above.
constexpr size_t kCountAt = 29;
constexpr size_t kIndexOffsetAt = 25;
// Positions relative to the start of a 32-byte index entry, to be added to an entry offset.
constexpr size_t kEntryVersion = 4, kEntryOffset = 12, kEntrySize = 16;

// Each case changes a sound file just before it is written. An ident of 0 selects the checks for a
// broken index, any other names the image that must fail while the remaining ones still load.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileFiles,
    ::testing::Values(
        HostileFile{"HugeCount", [](ThermogramFile& f) { SetLE32(f, kCountAt, 0xFFFFFFFF); }, 0},
        HostileFile{"CountOneEntryTooMany",
                    [](ThermogramFile& f) {
                        // This is the number of 32-byte entries that fit between the index at 64
                        // and the end of the file. One more must be noticed, which a mere limit on
                        // absurdly large counts would miss.
                        const uint32_t room = static_cast<uint32_t>((f.bytes.size() - 64) / 32);
                        SetLE32(f, kCountAt, room + 1);
                    },
                    0},
        HostileFile{"IndexPastTheEnd",
                    [](ThermogramFile& f) {
                        // Sixteen bytes remain behind this offset, half an entry, so even the
                        // first one cannot be read in full.
                        SetLE32(f, kIndexOffsetAt, static_cast<uint32_t>(f.bytes.size() - 16));
                    },
                    0},
        HostileFile{"ContinuationLoop",
                    [](ThermogramFile& f) {
                        // The continuation block's spare place leads back to the main index.
                        const size_t at = f.continuationEntryOffsets[0];
                        // Images 2 and 3 fill the first 2 * 32 = 64 bytes of the block, so this is
                        // its first free place. Its new target, offset 64, is the main index, and
                        // a reader that does not remember visited blocks would go round without
                        // end.
                        const size_t spare = platform::LoadLE32(&f.bytes[at + kEntryOffset]) + 64;
                        SetLE16(f, spare, kUlxEntryContinuation);
                        SetLE32(f, spare + kEntryOffset, 64);
                        SetLE32(f, spare + kEntrySize, 3 * 32);
                    },
                    0},
        HostileFile{"ContinuationToItself",
                    [](ThermogramFile& f) {
                        const size_t at = f.continuationEntryOffsets[0];
                        const uint32_t block = platform::LoadLE32(&f.bytes[at + kEntryOffset]);
                        // The shortest loop: the free place of the block names the block that
                        // contains it.
                        SetLE16(f, block + 64, kUlxEntryContinuation);
                        SetLE32(f, block + 64 + kEntryOffset, block);
                        SetLE32(f, block + 64 + kEntrySize, 4 * 32);
                    },
                    0},
        HostileFile{"ContinuationOverlapping",
                    [](ThermogramFile& f) {
                        // A region of continuations, each to a block of eight entries that
                        // begins one entry further on: every block is new, but together they
                        // hold far more entries than the file has room for.
                        const size_t region = f.bytes.size();
                        // The 512 zero bytes at the end keep the last blocks inside the file. The
                        // entry for k = 63 leads to a block from 64 * 32 to 72 * 32 = 2304, and
                        // the region is 2560 bytes long. No block can be turned down for crossing
                        // the end, so the total number of entries has to be the reason.
                        f.bytes.resize(region + 64 * 32 + 512, 0);
                        for (size_t k = 0; k < 64; ++k) {
                            const size_t p = region + 32 * k;
                            SetLE16(f, p, kUlxEntryContinuation);
                            SetLE32(f, p + kEntryOffset, static_cast<uint32_t>(p + 32));
                            SetLE32(f, p + kEntrySize, 8 * 32);
                        }
                        const size_t at = f.continuationEntryOffsets[0];
                        // The existing continuation is redirected into the new region. Offsets are
                        // used throughout, so they stay valid although the resize may have moved
                        // the bytes.
                        SetLE32(f, at + kEntryOffset, static_cast<uint32_t>(region));
                        SetLE32(f, at + kEntrySize, 8 * 32);
                    },
                    0},
        HostileFile{"ContinuationPastTheEnd",
                    [](ThermogramFile& f) {
                        // The block starts at a valid offset but claims 256 MiB, so its end has to
                        // be checked and not just its start.
                        SetLE32(f, f.continuationEntryOffsets[0] + kEntrySize, 0x10000000);
                    },
                    0},
        HostileFile{"PackedRunsPastTheEnd",
                    [](ThermogramFile& f) {
                        // The block ends in the middle of the run list.
                        const size_t at = f.entryOffsets[1] + kEntrySize;
                        // Six bytes hold three pairs, for 256 + 44 + 256 = 556 of the 2048 pixels.
                        // The low bytes are complete, so the shortage shows only while the runs
                        // are read.
                        SetLE32(f, at, 1728 + 64 * 32 + 6);
                    },
                    2},
        HostileFile{"PackedRunsPastTheImage",
                    [](ThermogramFile& f) {
                        const size_t runs = f.blockOffsets[1] + 1728 + 64 * 32;
                        // The first two runs covered 256 + 44 = 300 pixels and now claim 255 + 256
                        // = 511. The list as a whole then describes 211 pixels more than the image
                        // has.
                        f.bytes[runs] = 255;    // first run of 255 where 256 were
                        f.bytes[runs + 2] = 0;  // second run of 256 where fewer were
                    },
                    2},
        HostileFile{"PackedEightBitData",
                    [](ThermogramFile& f) { SetLE16(f, f.blockOffsets[1], 1); }, 2},
        HostileFile{"UnknownCompression",
                    [](ThermogramFile& f) { SetLE16(f, f.blockOffsets[0] + 2, 7); }, 1},
        HostileFile{"UnknownPixelFormat",
                    [](ThermogramFile& f) { SetLE16(f, f.blockOffsets[0], 5); }, 1},
        HostileFile{"SizeSmallerThanTheHeader",
                    [](ThermogramFile& f) { SetLE32(f, f.entryOffsets[0] + kEntrySize, 700); }, 1},
        HostileFile{"SizeSmallerThanThePixels",
                    [](ThermogramFile& f) {
                        // The header and 32 * 16 pixels of 2 bytes need 744 + 1024 = 1768 bytes;
                        // the entry grants 1767.
                        SetLE32(f, f.entryOffsets[0] + kEntrySize, 744 + 32 * 16 * 2 - 1);
                    },
                    1},
        HostileFile{"HugeGeometry",
                    [](ThermogramFile& f) {
                        // Width and height at their maximum with 4 bytes per pixel ask for about
                        // 17 billion bytes. The product does not fit in 32 bits, so it must be
                        // worked out in a wider type before it is compared with the block size.
                        SetLE16(f, f.blockOffsets[0] + 4, 0xFFFF);
                        SetLE16(f, f.blockOffsets[0] + 6, 0xFFFF);
                        SetLE16(f, f.blockOffsets[0], 4);
                    },
                    1},
        HostileFile{"BlockPastTheEnd",
                    [](ThermogramFile& f) {
                        // The block begins inside the file, but the 100 bytes left cannot hold
                        // even the 744-byte header.
                        SetLE32(f, f.entryOffsets[0] + kEntryOffset,
                                static_cast<uint32_t>(f.bytes.size() - 100));
                    },
                    1},
        HostileFile{
            "BlockOffsetNearFourGibibytes",
            [](ThermogramFile& f) { SetLE32(f, f.entryOffsets[0] + kEntryOffset, 0xFFFFFF00); }, 1},
        HostileFile{"UnknownEntryVersion",
                    [](ThermogramFile& f) { SetLE32(f, f.entryOffsets[0] + kEntryVersion, 55); },
                    1},
        HostileFile{"TruncatedFile",
                    [](ThermogramFile& f) {
                        // The bytes cut off belong to image 3, whose block is the last one in the
                        // file. The index and the other two images stay whole. The size test keeps
                        // the subtraction from wrapping round.
                        f.bytes.resize(f.bytes.size() > 10 ? f.bytes.size() - 10 : 0);
                    },
                    3}),
    [](const ::testing::TestParamInfo<HostileFile>& info) { return info.param.name; });

}  // namespace
}  // namespace ulxgrab
