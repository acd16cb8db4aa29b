// The network stream's codec and preview, and the unpacking step that unpacks nothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "grabber/devices/ethernet/h_udp_vid.h"
#include "grabber/devices/ethernet/u_memory_zip.h"
#include "platform/bytes.h"
#include "protocol/ulx_header.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;

// The buffer is allocated for the largest possible stream and then cut to the length the encoder
// returns. A refused encode returns 0 and so yields an empty vector.
std::vector<uint8_t> Encode(const std::vector<uint16_t>& pixels, int32_t width, int32_t height) {
    std::vector<uint8_t> stream(static_cast<size_t>(UdpVidMaxEncodedSize(width, height)));
    stream.resize(static_cast<size_t>(
        UdpVidEncode(pixels.data(), stream.data(), stream.size(), width, height)));
    return stream;
}

TEST(UdpVid, ThreeHundredPixelsOfOneHighByteTakeThreeHundredAndFourBytes) {
    std::vector<uint16_t> pixels(300);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint16_t>(0x4200 | (i & 0xFF));
    const std::vector<uint8_t> stream = Encode(pixels, 30, 10);
    // The stream holds one low byte per pixel, then pairs of run length and high byte. The encoder
    // ends a run at 255, so 300 equal high bytes need the pairs 255 and 45: 300 + 2 * 2 = 304
    // bytes.
    ASSERT_EQ(stream.size(), 304u);
    EXPECT_EQ(stream[299], 299 & 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 300, stream.end()),
              (std::vector<uint8_t>{255, 0x42, 45, 0x42}));
}

struct RoundTripCase {
    const char* name;
    int runLength;  // pixels per high byte before it changes
};

class UdpVidRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(UdpVidRoundTrip, DecodeGivesTheFrameBack) {
    constexpr int32_t kWidth = 64, kHeight = 48;
    std::minstd_rand random(7);
    // The generator has a fixed seed, so each run of the test sees the same low bytes.
    std::vector<uint16_t> pixels(kWidth * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The high byte moves on by 37 after every runLength pixels, so neighbouring runs differ
        // and cannot merge. A length of 1 gives each pixel its own pair, 3072 + 2 * 3072 = 9216
        // bytes in all, while 700 has to be split into 255, 255 and 190.
        const auto high =
            static_cast<uint16_t>((i / static_cast<size_t>(GetParam().runLength)) * 37);
        pixels[i] = static_cast<uint16_t>((high & 0xFF) << 8 | (random() & 0xFF));
    }
    const std::vector<uint8_t> stream = Encode(pixels, kWidth, kHeight);
    ASSERT_GT(stream.size(), pixels.size());
    std::vector<uint16_t> decoded(pixels.size());
    EXPECT_EQ(UdpVidDecode(stream.data(), stream.size(), decoded.data(), kWidth, kHeight),
              static_cast<int64_t>(pixels.size()));
    EXPECT_EQ(decoded, pixels);
}

INSTANTIATE_TEST_SUITE_P(Runs, UdpVidRoundTrip,
                         ::testing::Values(RoundTripCase{"EveryPixel", 1},
                                           RoundTripCase{"Short", 5},
                                           RoundTripCase{"LongerThanACount", 700}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdpVid, EncodeRefusesADestinationTooSmall) {
    std::vector<uint16_t> pixels(100, 0x1234);
    // One hundred pixels with the same high byte need 100 + 2 bytes, so 101 is one short. The fill
    // value shows that a refused encode leaves the destination alone.
    std::vector<uint8_t> stream(101, 0xEE);
    EXPECT_EQ(UdpVidEncode(pixels.data(), stream.data(), stream.size(), 10, 10), 0);
    EXPECT_EQ(stream, std::vector<uint8_t>(101, 0xEE));
}

// A stream of 8 pixels: low bytes 0..7, then the runs given.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> runs;
    // A value beyond the stream's length means the whole stream; the test takes the smaller of the
    // two.
    size_t cut;  // bytes of the stream handed over
    // Number of pixels the decoder must report. Pixels from this index on must keep their fill
    // value.
    int64_t written;
};

class UdpVidDecodeEnd : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UdpVidDecodeEnd, StopsAtTheStreamsEndOrTheLastPixel) {
    const DecodeCase& c = GetParam();
    std::vector<uint8_t> stream{0, 1, 2, 3, 4, 5, 6, 7};
    stream.insert(stream.end(), c.runs.begin(), c.runs.end());
    std::vector<uint16_t> out(8, 0xFFFF);
    EXPECT_EQ(UdpVidDecode(stream.data(), std::min(c.cut, stream.size()), out.data(), 4, 2),
              c.written);
    for (int64_t i = 0; i < 8; ++i) {
        const uint16_t expected = i < c.written ? static_cast<uint16_t>(0x0A00 | i) : 0xFFFF;
        EXPECT_EQ(out[static_cast<size_t>(i)], expected) << i;
    }
}

// The cut at 11 leaves the 8 low bytes, the pair for 3 pixels and a lone count without its high
// byte, so 3 pixels come out. A cut at 6 ends before the runs and gives none. A count of 0 stands
// for 256 pixels and is stopped at the eighth.
INSTANTIATE_TEST_SUITE_P(
    Streams, UdpVidDecodeEnd,
    ::testing::Values(DecodeCase{"Whole", {3, 0x0A, 5, 0x0A}, 100, 8},
                      DecodeCase{"CutInsideTheRuns", {3, 0x0A, 5, 0x0A}, 11, 3},
                      DecodeCase{"CutInsideTheLowBytes", {8, 0x0A}, 6, 0},
                      DecodeCase{"CountZeroIsAFullRunStoppedAtTheLastPixel", {0, 0x0A}, 100, 8},
                      DecodeCase{"RunsEndEarly", {2, 0x0A}, 100, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A 1728-byte header whose table gives 223.15 K + raw / 256, with a level and range that map a
// raw value of 256 * v to the preview byte v.
std::vector<uint8_t> PreviewHeader() {
    std::vector<uint8_t> header(corvane::kUlxHeaderSize);
    corvane::SyntheticHeader(header.data(), nullptr);
    ulx::HeaderVersion.Set(header.data(), corvane::kHeaderVersionUlx);
    ulx::Range.Set(header.data(), 239.0f);
    // With a range of 239 one kelvin moves the preview by one step, and the level itself falls on
    // 135.5. A pixel at 223.15 + v kelvin therefore shows as v. The tests below shift the level
    // alone and rely on this scale.
    ulx::Level.Set(header.data(), 223.15f + 135.5f);
    return header;
}

// Lays the pixels out row by row as little-endian words. The callback is a plain function pointer,
// so the lambdas passed in must not capture anything.
std::vector<uint8_t> Frame(int width, int height, uint16_t (*pixel)(int x, int y)) {
    std::vector<uint8_t> frame(static_cast<size_t>(width * height * 2));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            platform::StoreLE16(&frame[static_cast<size_t>(2 * (y * width + x))], pixel(x, y));
    return frame;
}

TEST(UdpVidPreview, SamplesEveryFourthPixelOfEveryFourthRow) {
    const std::vector<uint8_t> header = PreviewHeader();
    const auto frame = Frame(
        320, 240, [](int x, int y) { return static_cast<uint16_t>(((x + 7 * y) & 0xFF) << 8); });
    std::array<uint8_t, 80 * 60> preview{};
    ASSERT_TRUE(UdpVidPreview(header.data(), frame.data(), frame.size(), preview.data()));
    for (int r = 0; r < 60; ++r)
        for (int k = 0; k < 80; ++k)
            ASSERT_EQ(preview[static_cast<size_t>(r * 80 + k)], (4 * k + 28 * r) & 0xFF)
                << r << "," << k;
}

// Level settings whose results leave the display range: the low 8 bits of the nearest integer,
// never undefined behaviour (the sanitizer build watches the conversions).
struct OutOfRangeCase {
    const char* name;
    float level;
    uint8_t expected;  // for raw 0
};

class UdpVidPreviewValues : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(UdpVidPreviewValues, KeepTheLowEightBits) {
    std::vector<uint8_t> header = PreviewHeader();
    ulx::Level.Set(header.data(), GetParam().level);
    // A frame of exactly 80 by 60 is sampled pixel for pixel, so the first and the last preview
    // byte cover both ends of the buffer.
    ulx::Width.Set(header.data(), 80);
    ulx::Height.Set(header.data(), 60);
    const auto frame = Frame(80, 60, [](int, int) { return uint16_t{0}; });
    std::array<uint8_t, 80 * 60> preview{};
    ASSERT_TRUE(UdpVidPreview(header.data(), frame.data(), frame.size(), preview.data()));
    EXPECT_EQ(preview[0], GetParam().expected);
    EXPECT_EQ(preview[80 * 60 - 1], GetParam().expected);
}

// Lowering the level by 300 K lifts raw 0 to 300, which keeps 300 - 256 = 44. Raising it by 10 K
// gives -10, which keeps 246. A huge level and a level that is not a number must both end as 0.
INSTANTIATE_TEST_SUITE_P(
    Levels, UdpVidPreviewValues,
    ::testing::Values(OutOfRangeCase{"InRange", 223.15f + 135.5f - 100.0f, 100},
                      OutOfRangeCase{"Above", 223.15f + 135.5f - 300.0f, 300 - 256},
                      OutOfRangeCase{"Below", 223.15f + 135.5f + 10.0f, 256 - 10},
                      OutOfRangeCase{"Huge", 1e30f, 0},
                      OutOfRangeCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoPreviewCase {
    const char* name;
    // Changes the sound header after width and height are set; null leaves it as it is.
    void (*spoil)(uint8_t* header);
    int width, height;
    // Zero gives the pixel buffer its full length, so that the header is the only reason for the
    // refusal.
    size_t missingBytes;
};

class UdpVidNoPreview : public ::testing::TestWithParam<NoPreviewCase> {};

TEST_P(UdpVidNoPreview, WritesNothing) {
    const NoPreviewCase& c = GetParam();
    std::vector<uint8_t> header = PreviewHeader();
    ulx::Width.Set(header.data(), static_cast<uint16_t>(c.width));
    ulx::Height.Set(header.data(), static_cast<uint16_t>(c.height));
    if (c.spoil) c.spoil(header.data());
    // Exactly the bytes the samples need, less the row's cut.
    const size_t step = static_cast<size_t>(c.height / 30);
    // The step counts bytes: for 240 rows, 4 pixels of 2 bytes make 8. The last sample of a 320 by
    // 240 frame then ends at 59 * 320 * 8 + 79 * 8 + 2 = 151674, so one byte less cuts into it
    // although most of the frame is present.
    const size_t needed = 59 * static_cast<size_t>(c.width) * step + 79 * step + 2;
    const std::vector<uint8_t> pixels(needed - c.missingBytes, 0);
    std::vector<uint8_t> preview(80 * 60, 0xAA);
    EXPECT_FALSE(UdpVidPreview(header.data(), pixels.data(), pixels.size(), preview.data()));
    EXPECT_EQ(preview, std::vector<uint8_t>(80 * 60, 0xAA));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, UdpVidNoPreview,
    ::testing::Values(
        NoPreviewCase{"HeaderOf744Bytes",
                      [](uint8_t* h) { ulx::HeaderVersion.Set(h, corvane::kHeaderVersion744); },
                      320, 240, 0},
        NoPreviewCase{"RangeZero", [](uint8_t* h) { ulx::Range.Set(h, 0.0f); }, 320, 240, 0},
        NoPreviewCase{"NarrowerThan80", nullptr, 79, 240, 0},
        NoPreviewCase{"LowerThan60", nullptr, 320, 59, 0},
        NoPreviewCase{"PixelsOneByteShort", nullptr, 320, 240, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemUnpack, UnpacksNothingWithoutAnUnpackingLibrary) {
    const std::vector<uint8_t> block{4, 0, 0, 0, 1, 2, 3, 4};
    // The pointer starts with a buffer so that the check for null shows the call giving it up.
    auto out = std::make_unique<uint8_t[]>(4);
    EXPECT_EQ(MemUnpack(block.data(), block.size(), out), 0);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace ulxgrab
