// The image pipeline: one small fixture per step, one combination that only the right step
// order passes, and hostile geometry that must stay inside the buffer (run under the sanitizer
// build: every buffer here is exactly as large as its capacity says).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "grabber/core/o_grabber.h"
#include "platform/bytes.h"

namespace ulxgrab {
namespace {

using Image = std::vector<std::vector<uint32_t>>;  // [line][column]

// 16-bit pixels, little-endian.
std::vector<uint8_t> Pack16(const Image& image) {
    // The result has exactly lines x columns x 2 bytes, with no padding, so it can serve as a
    // buffer whose size is its capacity. The low byte goes first, and bits above the sixteenth are
    // dropped.
    std::vector<uint8_t> bytes;
    for (const auto& line : image)
        for (uint32_t v : line) {
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
    return bytes;
}

// One byte per pixel, which keeps only the low eight bits: a test value above 255 would arrive
// changed.
std::vector<uint8_t> Pack8(const Image& image) {
    std::vector<uint8_t> bytes;
    for (const auto& line : image)
        for (uint32_t v : line) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// Reads width x height pixels from the front and ignores bytes behind them, so it also fits a
// buffer that a cut or a conversion has left partly used. The buffer must hold that many pixels,
// since nothing here checks it. A pixelBytes other than 1 or 2 is read as 4.
Image Unpack(const std::vector<uint8_t>& bytes, int width, int height, int pixelBytes) {
    Image image(static_cast<size_t>(height), std::vector<uint32_t>(static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &bytes[static_cast<size_t>((y * width + x) * pixelBytes)];
            image[y][x] = pixelBytes == 1   ? p[0]
                          : pixelBytes == 2 ? platform::LoadLE16(p)
                                            : platform::LoadLE32(p);
        }
    return image;
}

// Lines of `width` pixels numbered line * 10 + column.
Image Numbered(int width, int height) {
    // Pixel (1,2) becomes 21, so a failed comparison shows where a pixel came from. The numbers
    // are distinct only up to 10 columns, and they fit 8-bit pixels only while they stay below
    // 256.
    Image image(static_cast<size_t>(height), std::vector<uint32_t>(static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image[y][x] = static_cast<uint32_t>(y * 10 + x);
    return image;
}

// A grabber whose image and grabbed frame are both width x height at `bpp` bits.
TGrabber& Configure(TGrabber& g, uint8_t kind, int width, int height, int bpp) {
    // Sets image and frame alike, so a test that needs them to differ must change the single
    // fields after this call; a change made before it is lost.
    g.DeviceKind = kind;
    g.ImgWidth = g.GrabWidth = width;
    g.ImgHeight = g.GrabHeight = height;
    g.ImgBPP = g.GrabBPP = bpp;
    return g;
}

// The capacity is the vector's own size, so a step that goes one byte too far leaves the
// allocation, where the sanitizer sees it.
void Process(TGrabber& g, std::vector<uint8_t>& buffer) {
    g.ProcessImage(buffer.data(), buffer.size());
}

// True when the pipeline leaves the buffer as it was.
bool LeavesUnchanged(TGrabber& g, std::vector<uint8_t> buffer) {
    // The buffer is taken by value, so the caller's bytes stay as they are. The grabber is not
    // copied: state that the pipeline changes in it, such as a dead pixel's Mode, remains changed
    // for the caller.
    const std::vector<uint8_t> before = buffer;
    Process(g, buffer);
    return buffer == before;
}

TEST(Pipeline, AllSwitchesOffChangesNothing) {
    for (uint8_t kind : {0, 2, 4, 5, 11}) {
        for (int bpp : {8, 16}) {
            TGrabber g;
            Configure(g, kind, 7, 5, bpp);
            // ImageSize works from the geometry, so Configure has to come first.
            std::vector<uint8_t> buffer(static_cast<size_t>(g.ImageSize()));
            // The seed depends only on the kind and depth, for example 516 for kind 5 at 16 bits,
            // so a failing pattern comes back on the next run.
            std::mt19937 random(kind * 100 + bpp);
            for (auto& b : buffer) b = static_cast<uint8_t>(random());
            EXPECT_TRUE(LeavesUnchanged(g, buffer)) << int(kind) << "/" << bpp;
        }
    }
    // A null image with a non-zero capacity must be turned away by the pointer check, as the size
    // alone looks usable.
    TGrabber g;
    g.ProcessImage(nullptr, 100);  // nothing to do, nothing to crash
}

TEST(Pipeline, DeadPixelInterpolation16) {
    TGrabber g;
    Configure(g, 4, 320, 8, 16);
    Image frame(8, std::vector<uint32_t>(320, 0));
    // The neighbours add up to 4001, an odd sum, so the result tells cutting off (2000) from
    // rounding up (2001). The 7 between them is the value that must vanish.
    frame[3][4] = 1000;
    frame[3][6] = 3001;
    frame[3][5] = 7;
    std::vector<uint8_t> buffer = Pack16(frame);
    g.DeadPixelCorr = true;
    // An entry is column, line, mode, while the frame is indexed line first: {5, 3, 0} means
    // frame[3][5]. Mode 0 corrects at once.
    g.DeadPixels = {{5, 3, 0}};
    Process(g, buffer);
    EXPECT_EQ(Unpack(buffer, 320, 8, 2)[3][5], 2000u);  // (1000 + 3001) div 2
}

TEST(Pipeline, DeadPixelWaitsAsManyImagesAsItsNegativeMode) {
    TGrabber g;
    Configure(g, 4, 10, 2, 8);
    g.DeadPixelCorr = true;
    // Mode -2 counts up by one per image. Images 0 and 1 keep their 99, and from image 2 on the
    // pixel becomes (10 + 20) / 2 = 15.
    g.DeadPixels = {{5, 1, -2}};
    std::vector<int> seen;
    for (int image = 0; image < 4; ++image) {
        // The frame is built anew for each image because the correction works in place; a reused
        // buffer would carry the repaired 15 forward. The grabber lives outside the loop since it
        // holds the count.
        Image frame(2, std::vector<uint32_t>(10, 0));
        frame[1][4] = 10;
        frame[1][6] = 20;
        frame[1][5] = 99;
        std::vector<uint8_t> buffer = Pack8(frame);
        Process(g, buffer);
        seen.push_back(static_cast<int>(Unpack(buffer, 10, 2, 1)[1][5]));
    }
    EXPECT_EQ(seen, (std::vector<int>{99, 99, 15, 15}));
    // The count stops at 0 and does not run on into positive modes, although a fourth image was
    // processed.
    EXPECT_EQ(g.DeadPixels[0].Mode, 0);
}

TEST(Pipeline, DeadPixelDepthsEdgesAndOutside) {
    struct Case {
        int bpp;
        int x, y;
        uint32_t expected;  // at the dead pixel afterwards (when it is inside the frame)
    };
    // A 4 x 3 frame holding 100 + index at each pixel; index 0 and 11 are the frame's ends.
    const Case cases[] = {
        {8, 1, 1, (104 + 106) / 2},  // inside
        {8, 0, 1, (103 + 105) / 2},  // left edge: the left neighbour is the previous line's last
        {8, 0, 0, 101},              // the frame's first pixel: only its right neighbour
        {16, 3, 2, 110},             // the frame's last pixel: only its left neighbour
        {32, 2, 1, 107 / 2 + 105 / 2},
    };
    for (const auto& c : cases) {
        TGrabber g;
        Configure(g, 4, 4, 3, c.bpp);
        // The same storage rule as the pipeline's: up to 8 bits take one byte, up to 16 take two,
        // and deeper pixels take four.
        const int pb = c.bpp <= 8 ? 1 : c.bpp <= 16 ? 2 : 4;
        std::vector<uint8_t> buffer(static_cast<size_t>(12 * pb));
        for (int i = 0; i < 12; ++i) {
            if (pb == 1) buffer[i] = static_cast<uint8_t>(100 + i);
            if (pb == 2) platform::StoreLE16(&buffer[i * 2], static_cast<uint16_t>(100 + i));
            // The set upper half shows what a 32-bit correction reads: only the low 16 bits of
            // each neighbour count, and each is halved before adding. Pixel (2,1) has index 6, so
            // its neighbours give 107 / 2 + 105 / 2 = 53 + 52 = 105, with the upper half zero.
            if (pb == 4) platform::StoreLE32(&buffer[i * 4], 0x70000u + 100 + i);
        }
        g.DeadPixelCorr = true;
        g.DeadPixels = {{c.x, c.y, 0}};
        Process(g, buffer);
        EXPECT_EQ(Unpack(buffer, 4, 3, pb)[c.y][c.x], c.expected)
            << c.bpp << " " << c.x << "," << c.y;
    }
    // Entries outside the grabbed frame are skipped: nothing changes and nothing is read.
    TGrabber g;
    Configure(g, 4, 4, 3, 16);
    g.DeadPixelCorr = true;
    // Column and line have to be checked separately, because y * 4 + x can land inside the frame
    // for a bad pair: {4, 0} gives index 4, {-1, 1} gives 3 and {5, -1} gives 1. INT32_MAX plus
    // the line offset would overflow a 32-bit index.
    g.DeadPixels = {{4, 0, 0}, {0, 3, 0}, {-1, 1, 0}, {1, -1, 0}, {5, -1, 0}, {INT32_MAX, 2, 0}};
    EXPECT_TRUE(LeavesUnchanged(g, std::vector<uint8_t>(24, 0x11)));
    EXPECT_EQ(g.DeadPixels[0].Mode, 0);
    // In a 1 x 1 frame the pixel is first and last at once, so neither side offers a value and it
    // has to stay.
    TGrabber single;
    Configure(single, 4, 1, 1, 8);
    std::vector<uint8_t> one{42};
    single.DeadPixelCorr = true;
    single.DeadPixels = {{0, 0, 0}};
    Process(single, one);
    EXPECT_EQ(one[0], 42);  // no neighbour at all
}

TEST(Pipeline, BitDepthTo8) {
    struct Case {
        int grabBpp;
        uint16_t in;
        uint8_t out;
    };
    // The result is the top eight of the grabbed bits, a right shift by depth minus 8. At 12 bits
    // 0x0ABC >> 4 is 0xAB, at 14 bits 0x1234 >> 6 is 0x48, and at 9 bits 0x01FF >> 1 is 0xFF.
    const Case cases[] = {{12, 0x0ABC, 0xAB},
                          {14, 0x3FFF, 0xFF},
                          {14, 0x1234, 0x48},
                          {16, 0xBEEF, 0xBE},
                          {9, 0x01FF, 0xFF}};
    for (const auto& c : cases) {
        TGrabber g;
        Configure(g, 4, 2, 1, 8);
        // Only the grabbed depth is raised. The image stays at 8 bits, and this difference is what
        // calls for the conversion.
        g.GrabBPP = c.grabBpp;
        std::vector<uint8_t> buffer(4);
        platform::StoreLE16(&buffer[0], c.in);
        platform::StoreLE16(&buffer[2], 0);
        Process(g, buffer);
        EXPECT_EQ(buffer[0], c.out) << c.grabBpp;
        // The output is packed one byte per pixel, so byte 1 is now the second pixel. Before the
        // step it was the high byte of the first, for example 0x0A.
        EXPECT_EQ(buffer[1], 0);
    }
}

TEST(Pipeline, DoubleHeight) {
    TGrabber g;
    Configure(g, 4, 2, 4, 16);
    g.DoubleHeight = true;
    std::vector<uint8_t> buffer = Pack16(Numbered(2, 4));
    // The doubled image is built in the same buffer, so 16 bytes of pixels need 32 bytes of
    // capacity; the added half starts as zeros.
    buffer.resize(buffer.size() * 2);
    Process(g, buffer);
    const Image result = Unpack(buffer, 2, 8, 2);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(result[y][1], static_cast<uint32_t>(y / 2 * 10 + 1)) << y;
    // The configured height is left alone, so the next image starts again from 4 lines and not
    // from 8.
    EXPECT_EQ(g.ImgHeight, 4);
    // Without room for the doubled image the step is skipped.
    EXPECT_TRUE(LeavesUnchanged(g, Pack16(Numbered(2, 4))));
}

TEST(Pipeline, DoubleLine) {
    TGrabber g;
    Configure(g, 4, 1, 5, 8);
    g.DoubleLine = true;
    std::vector<uint8_t> buffer = Pack8(Numbered(1, 5));
    Process(g, buffer);
    // Each odd line is overwritten by the line above it, 10 by 0 and 30 by 20, and the height
    // stays. The fifth line has no partner and keeps its 40.
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0, 0, 20, 20, 40}));
}

TEST(Pipeline, RectifyVertical) {
    struct Case {
        int v1, v2, height;
        std::vector<uint8_t> lines;
    };
    const Case cases[] = {
        {2, 3, 4, {0, 0, 1, 1}},
        {3, 4, 7, {0, 1, 1, 2, 3, 3, 4}},
        {1, 2, 4, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        TGrabber g;
        Configure(g, 4, 1, c.height, 8);
        g.RectifyVal1 = c.v1;
        g.RectifyVal2 = c.v2;
        std::vector<uint8_t> buffer;
        // Each one-pixel line holds its own number, so the result reads directly as the list of
        // source lines.
        for (int y = 0; y < c.height; ++y) buffer.push_back(static_cast<uint8_t>(y));
        Process(g, buffer);
        EXPECT_EQ(buffer, c.lines) << c.v1 << "/" << c.v2;
    }
}

TEST(Pipeline, RectifyHorizontal) {
    TGrabber g;
    Configure(g, 4, 8, 2, 16);
    // With the first factor larger, the columns are stretched instead of the lines. Here 3 to 2
    // spreads columns 0 to 5 over the 8 columns by repeating 1 and 3.
    g.RectifyVal1 = 3;
    g.RectifyVal2 = 2;
    std::vector<uint8_t> buffer = Pack16(Numbered(8, 2));
    Process(g, buffer);
    const Image result = Unpack(buffer, 8, 2, 2);
    EXPECT_EQ(result[0], (std::vector<uint32_t>{0, 1, 1, 2, 3, 3, 4, 5}));
    // The second line shows the same pattern plus 10: each line is stretched on its own and takes
    // no pixel from its neighbour line.
    EXPECT_EQ(result[1], (std::vector<uint32_t>{10, 11, 11, 12, 13, 13, 14, 15}));
}

TEST(Pipeline, RectifyWithAZeroFactorIsSkipped) {
    // The pairs put the zero in each place where it matters: as the smaller first factor, as the
    // second factor, and as a first factor that is still the larger one because its partner is
    // negative.
    for (auto [v1, v2] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{0, -1}}) {
        TGrabber g;
        Configure(g, 4, 5, 4, 16);
        g.RectifyVal1 = v1;
        g.RectifyVal2 = v2;
        EXPECT_TRUE(LeavesUnchanged(g, Pack16(Numbered(5, 4)))) << v1 << "/" << v2;
    }
}

TEST(Pipeline, CorvaneWindowCut) {
    TGrabber g;
    Configure(g, 5, 320, 240, 16);
    // The window lies inside the grabbed frame, which keeps its 320 x 240 from Configure; only the
    // image fields change.
    g.ImgX0 = 10;
    g.ImgY0 = 20;
    g.ImgWidth = 100;
    g.ImgHeight = 50;
    std::vector<uint8_t> buffer(320 * 240 * 2);
    // Each pixel holds its index in the frame. There are 76800 of them, so late values wrap at
    // 65536, but the window's last pixel has index 69 * 320 + 109 = 22189 and its values stay
    // unique.
    for (int i = 0; i < 320 * 240; ++i)
        platform::StoreLE16(&buffer[i * 2], static_cast<uint16_t>(i));
    Process(g, buffer);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(platform::LoadLE16(&buffer[(y * 100 + x) * 2]),
                      static_cast<uint16_t>((y + 20) * 320 + x + 10))
                << x << "," << y;
}

TEST(Pipeline, WindowLeavingTheFrameIsRefused) {
    struct Case {
        int x0, y0, width, height;
    };
    // Offset and size count together: 300 + 100 passes the width of 320 although each number alone
    // fits, and 200 + 50 passes the height of 240. The last case is too high by a single line.
    const Case cases[] = {{300, 0, 100, 50}, {0, 200, 100, 50}, {-1, 0, 100, 50},
                          {0, -5, 100, 50},  {10, 0, 100, 300}, {0, 0, 100, 241}};
    for (const auto& c : cases) {
        TGrabber g;
        Configure(g, 5, 320, 240, 16);
        g.ImgX0 = c.x0;
        g.ImgY0 = c.y0;
        g.ImgWidth = c.width;
        g.ImgHeight = c.height;
        std::vector<uint8_t> buffer(320 * 240 * 2);
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7);
        // The copy is made before both calls, so one comparison covers the direct cut and the
        // whole pipeline: a refused window must not be moved in part.
        const auto before = buffer;
        // The last argument is true for each of these cases, since none has a height of 240.
        EXPECT_FALSE(g.CutWindow(buffer.data(), buffer.size(), c.height != 240));
        Process(g, buffer);
        EXPECT_EQ(buffer, before) << c.x0 << "," << c.y0 << " " << c.width << "x" << c.height;
    }
}

TEST(Pipeline, ItexCutsVerticallyOnlyBelowTheTop) {
    TGrabber g;
    Configure(g, 1, 4, 6, 16);
    g.ImgHeight = 2;
    g.ImgY0 = 3;
    std::vector<uint8_t> buffer = Pack16(Numbered(4, 6));
    Process(g, buffer);
    EXPECT_EQ(Unpack(buffer, 4, 2, 2), (Image{{30, 31, 32, 33}, {40, 41, 42, 43}}));
    TGrabber top;
    Configure(top, 1, 4, 6, 16);
    // ImgY0 stays 0, so the two wanted lines are in place already. The comparison covers the whole
    // buffer, which means the four lines behind them stay as well.
    top.ImgHeight = 2;
    EXPECT_TRUE(LeavesUnchanged(top, Pack16(Numbered(4, 6))));
}

TEST(Pipeline, HorizontalMirrors) {
    for (uint8_t kind : {0, 2, 5, 1}) {
        for (int bpp : {8, 16}) {
            TGrabber g;
            Configure(g, kind, 3, 2, bpp);
            g.MirrorHoriz = true;
            std::vector<uint8_t> buffer = bpp == 8 ? Pack8(Numbered(3, 2)) : Pack16(Numbered(3, 2));
            Process(g, buffer);
            // Whole pixels change places, not bytes, so the 16-bit values come out intact. With
            // three columns the middle one stays, and each line is reversed within itself.
            EXPECT_EQ(Unpack(buffer, 3, 2, bpp / 8), (Image{{2, 1, 0}, {12, 11, 10}}))
                << int(kind) << "/" << bpp;
        }
    }
}

TEST(Pipeline, Convert32To16) {
    TGrabber g;
    Configure(g, 10, 3, 2, 16);
    g.GrabBPP = 32;
    std::vector<uint8_t> buffer(3 * 2 * 4);
    // The upper half is filled so that its loss shows: the conversion keeps the low 16 bits of
    // each pixel.
    for (int i = 0; i < 6; ++i)
        platform::StoreLE32(&buffer[i * 4], 0xABCD0000u + static_cast<uint32_t>(i));
    // The copy has to be made before the first run, which converts the buffer in place and packs
    // the six results into its first 12 bytes.
    std::vector<uint8_t> mirrored = buffer;
    Process(g, buffer);
    EXPECT_EQ(Unpack(buffer, 3, 2, 2), (Image{{0, 1, 2}, {3, 4, 5}}));
    g.MirrorHoriz = true;
    Process(g, mirrored);
    // The mirrored conversion reverses each line separately, giving 2, 1, 0 and then 5, 4, 3, not
    // the six pixels as one row.
    EXPECT_EQ(Unpack(mirrored, 3, 2, 2), (Image{{2, 1, 0}, {5, 4, 3}}));
}

TEST(Pipeline, FalconWidensBytesWithOffset) {
    TGrabber g;
    Configure(g, 2, 3, 1, 16);
    g.GrabBPP = 8;
    g.ImgOffset = 65530;
    // Three grabbed bytes sit at the front of room for three 16-bit pixels. The widening happens
    // in the same buffer, where storing pixel 0 first would overwrite the source byte of pixel 1,
    // so the order of the work matters.
    std::vector<uint8_t> buffer{1, 2, 10, 0, 0, 0};
    Process(g, buffer);
    // For the third pixel 10 + 65530 = 65540, which leaves 4 after the wrap at 65536.
    EXPECT_EQ(Unpack(buffer, 3, 1, 2), (Image{{65531, 65532, 4}}));  // 16-bit arithmetic wraps
}

TEST(Pipeline, VppFlipsAlways) {
    TGrabber g;
    // MirrorVert is not set here; kind 3 alone brings the flip. With three lines the middle one
    // keeps its place.
    Configure(g, 3, 2, 3, 8);
    std::vector<uint8_t> buffer = Pack8(Numbered(2, 3));
    Process(g, buffer);
    EXPECT_EQ(Unpack(buffer, 2, 3, 1), (Image{{20, 21}, {10, 11}, {0, 1}}));
}

TEST(Pipeline, ShiftInterlaced) {
    struct Case {
        int shift;
        std::vector<uint32_t> odd;  // the second image line made of grabbed line 0
    };
    // Grabbed line 0 holds 0..7: the first half is image line 0, the second half image line 1.
    const Case cases[] = {
        {1, {5, 6, 7, 7}},  // from pixel 5; the pixel past the line repeats its last one
        {3, {7, 7, 7, 7}},   {-2, {2, 3, 4, 5}},
        {-20, {0, 0, 0, 0}},  // before the line's start: its first pixel
        {21, {4, 5, 6, 7}},   // outside -20..20: unchanged
    };
    for (const auto& c : cases) {
        TGrabber g;
        Configure(g, 4, 4, 4, 16);
        // Two grabbed lines of 8 pixels hold four image lines of 4. The odd image line is taken
        // from pixel 4 + shift onward, and each position is held within 0 to 7: shift 3 asks for
        // 7, 8, 9, 10 and gets 7 four times.
        g.GrabWidth = 8;
        g.GrabHeight = 2;
        g.ILShift = c.shift;
        Image frame = {{0, 1, 2, 3, 4, 5, 6, 7}, {10, 11, 12, 13, 14, 15, 16, 17}};
        std::vector<uint8_t> buffer = Pack16(frame);
        Process(g, buffer);
        const Image result = Unpack(buffer, 4, 4, 2);
        EXPECT_EQ(result[0], (std::vector<uint32_t>{0, 1, 2, 3})) << c.shift;
        // Shift -2 overlaps its own target: pixels 4 and 5 are read for the end of the line while
        // its start is written over them. The expected 2, 3, 4, 5 needs their original values.
        EXPECT_EQ(result[1], c.odd) << c.shift;
        if (c.shift == 1) {
            // The second grabbed line is held to its own end, 17, and does not borrow from the
            // line before it.
            EXPECT_EQ(result[3], (std::vector<uint32_t>{15, 16, 17, 17}));
        }
    }
}

TEST(Pipeline, VerticalFlip) {
    TGrabber g;
    Configure(g, 4, 2, 4, 16);
    g.MirrorVert = true;
    std::vector<uint8_t> buffer = Pack16(Numbered(2, 4));
    Process(g, buffer);
    // Lines trade places from the outside in, and the pixels within a line keep their order.
    EXPECT_EQ(Unpack(buffer, 2, 4, 2), (Image{{30, 31}, {20, 21}, {10, 11}, {0, 1}}));
}

TEST(Pipeline, Median) {
    TGrabber g;
    Configure(g, 4, 2, 2, 8);
    g.MedianImage = true;
    // A pixel is compared with one horizontal and one vertical neighbour, three values in all. The
    // last column uses the left neighbour and the last line the one above.
    std::vector<uint8_t> square{3, 9, 5, 0};
    Process(g, square);
    EXPECT_EQ(square[0], 5);  // the median of 3, its right neighbour 9 and the 5 below

    // Single line: there is no pixel below or above, so each pixel stands in for it itself.
    TGrabber flat;
    Configure(flat, 4, 3, 1, 8);
    flat.MedianImage = true;
    std::vector<uint8_t> line{3, 9, 5};
    Process(flat, line);
    // Each median has the pixel's own value twice, as in 3, 9, 3, so the line cannot change.
    EXPECT_EQ(line, (std::vector<uint8_t>{3, 9, 5}));

    TGrabber two;
    Configure(two, 4, 3, 2, 16);
    two.MedianImage = true;
    // The filter works in place, so a left or upper neighbour has already been filtered. It shows
    // at (2,0): with the original 9 on its left the median of 5, 9, 8 would be 8, not 5.
    std::vector<uint8_t> buffer = Pack16(Image{{3, 9, 5}, {4, 1, 8}});
    Process(two, buffer);
    // (0,0): 3, 9, 4 -> 4; (1,0): 9, 5, 1 -> 5; (2,0): 5, left 5 (filtered), 8 -> 5;
    // (0,1): 4, 1, above 4 -> 4; (1,1): 1, 8, above 5 -> 5; (2,1): 8, left 5, above 5 -> 5.
    EXPECT_EQ(Unpack(buffer, 3, 2, 2), (Image{{4, 5, 5}, {4, 5, 5}}));
}

TEST(Pipeline, Rotation) {
    struct Case {
        uint8_t rotate;
        Image expected;
    };
    // Value 1 turns clockwise, so the left column read upward becomes the first line: 10, 0. Value
    // 2 turns the other way, and value 3 leaves the image as it is.
    const Case cases[] = {
        {1, {{10, 0}, {11, 1}}}, {2, {{1, 11}, {0, 10}}}, {3, {{0, 1}, {10, 11}}}};
    for (const auto& c : cases) {
        TGrabber g;
        Configure(g, 4, 2, 2, 16);
        g.Rotate = c.rotate;
        std::vector<uint8_t> buffer = Pack16(Numbered(2, 2));  // a b / c d
        Process(g, buffer);
        EXPECT_EQ(Unpack(buffer, 2, 2, 2), c.expected) << int(c.rotate);
    }
    // A turned 3 x 2 image would be 2 x 3, which no longer matches the configured width and
    // height, so the step passes over images that are not square.
    TGrabber wide;
    Configure(wide, 4, 3, 2, 16);
    wide.Rotate = 1;
    EXPECT_TRUE(LeavesUnchanged(wide, Pack16(Numbered(3, 2))));
}

TEST(Pipeline, RotationOfAnEightBitImageStaysInItsBytes) {
    TGrabber g;
    Configure(g, 4, 3, 3, 8);
    g.Rotate = 1;
    // Handling these pixels as two bytes each would touch 18 bytes, twice what the buffer holds.
    std::vector<uint8_t> buffer = Pack8(Numbered(3, 3));  // exactly 9 bytes
    Process(g, buffer);
    EXPECT_EQ(Unpack(buffer, 3, 3, 1), (Image{{20, 10, 0}, {21, 11, 1}, {22, 12, 2}}));
}

// Reference steps on whole images, applied in a chosen order.
Image MirrorH(Image im) {
    // The image comes in by value, so the source stays available for the other orders that are
    // compared later.
    for (auto& line : im) std::reverse(line.begin(), line.end());
    return im;
}
Image FlipV(Image im) {
    std::reverse(im.begin(), im.end());
    return im;
}
Image DoubleL(Image im) {
    // The bound y + 1 < size leaves the last line alone when the number of lines is odd, as the
    // pipeline does.
    for (size_t y = 0; y + 1 < im.size(); y += 2) im[y + 1] = im[y];
    return im;
}
Image RotR(const Image& im) {
    // The line count serves as the width too, so the image must be square.
    const size_t n = im.size();
    Image out(n, std::vector<uint32_t>(n));
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) out[c][n - 1 - r] = im[r][c];
    return out;
}

TEST(Pipeline, StepOrderMirrorFlipDoubleLineRotate) {
    TGrabber g;
    Configure(g, 0, 4, 4, 16);
    g.MirrorHoriz = true;
    g.MirrorVert = true;
    g.DoubleLine = true;
    g.Rotate = 1;
    const Image source = Numbered(4, 4);
    std::vector<uint8_t> buffer = Pack16(source);
    Process(g, buffer);
    const Image result = Unpack(buffer, 4, 4, 2);
    const Image expected = RotR(DoubleL(FlipV(MirrorH(source))));
    EXPECT_EQ(result, expected);
    // The fixture tells the orders apart.
    EXPECT_NE(expected, RotR(FlipV(DoubleL(MirrorH(source)))));
    // These two move the rotation ahead of the line steps, which would then act on former columns.
    EXPECT_NE(expected, DoubleL(RotR(FlipV(MirrorH(source)))));
    EXPECT_NE(expected, FlipV(DoubleL(RotR(MirrorH(source)))));
}

TEST(Enlarge2x, InterpolatesAndFillsTheEdges) {
    TGrabber g;
    g.ImgWidth = 2;
    g.ImgHeight = 2;
    const std::vector<uint8_t> image = Pack16(Image{{0, 100}, {200, 300}});
    const std::vector<uint8_t> out = g.Enlarge2x(image.data(), image.size());
    // Both sides double, so there are four output pixels of two bytes for each source pixel.
    ASSERT_EQ(out.size(), 2u * 2 * 8);
    // Source pixels land on even lines and columns, and the gaps take averages: 50 lies between 0
    // and 100, and the 100 below the first pixel between 0 and 200. The last column and line have
    // no further neighbour and repeat the one before.
    EXPECT_EQ(Unpack(out, 4, 4, 2), (Image{{0, 50, 100, 100},
                                           {100, 150, 200, 200},
                                           {200, 250, 300, 300},
                                           {200, 250, 300, (300 + 300 + 300) / 3}}));
    // One missing byte is enough for an empty result; the image is not enlarged in part.
    EXPECT_TRUE(g.Enlarge2x(image.data(), image.size() - 1).empty());
    EXPECT_TRUE(g.Enlarge2x(nullptr, 100).empty());
    g.ImgWidth = 1;
    g.ImgHeight = 1;
    const std::vector<uint8_t> one = Pack16(Image{{90}});
    // A single pixel has no neighbours to average, yet still gives 2 x 2 pixels of two bytes.
    EXPECT_EQ(g.Enlarge2x(one.data(), one.size()).size(), 8u);
}

// Every switch on, with geometry that does not fit its buffer or its frame: nothing may be
// read or written outside the buffer, whatever the steps then make of the pixels.
TEST(Pipeline, HostileGeometryStaysInsideTheBuffer) {
    struct Geometry {
        int imgW, imgH, grabW, grabH, x0, y0, imgBpp, grabBpp;
    };
    // The large shapes aim at size arithmetic: 65536 * 65536 is 2^32, which becomes 0 in 32 bits
    // and would then seem to fit. Others use negative sides, depths of 24 and 40 bits, or image
    // and frame sizes that disagree.
    const Geometry shapes[] = {
        {4, 4, 4, 4, 0, 0, 16, 16},
        {100, 100, 4, 4, 0, 0, 16, 16},
        {4, 4, 100, 100, 0, 0, 16, 16},
        {8, 3, 4, 6, 5, 9, 16, 32},
        {-3, 4, 4, 4, 0, 0, 8, 8},
        {4, -3, -4, 4, -1, -1, 16, 16},
        {0, 0, 0, 0, 0, 0, 16, 16},
        {3, 3, 3, 3, 0, 0, 24, 24},
        {2, 2, 2, 2, 0, 0, 40, 40},
        {INT32_MAX, 2, INT32_MAX, 2, 0, 0, 16, 16},
        {65536, 65536, 65536, 65536, 0, 0, 32, 32},
        {5, 5, 10, 2, 0, 0, 16, 16},
        {3, 5, 6, 5, 2, 0, 16, 8},
        {1, 1, 1, 1, 0, 0, 8, 12},
    };
    // Size 7 ends in the middle of a 16-bit pixel. 32 bytes just hold the 4 x 4 image at 16 bits,
    // and 64 hold it with its height doubled.
    const size_t capacities[] = {0, 1, 7, 32, 64, 333};
    for (uint8_t kind : {0, 1, 2, 3, 5, 10, 16}) {
        for (const auto& s : shapes) {
            for (size_t capacity : capacities) {
                // A new grabber for each combination, so no state from one shape or capacity
                // reaches the next.
                TGrabber g;
                g.DeviceKind = kind;
                g.ImgWidth = s.imgW;
                g.ImgHeight = s.imgH;
                g.GrabWidth = s.grabW;
                g.GrabHeight = s.grabH;
                g.ImgX0 = s.x0;
                g.ImgY0 = s.y0;
                g.ImgBPP = s.imgBpp;
                g.GrabBPP = s.grabBpp;
                g.DeadPixelCorr = true;
                g.DeadPixels = {{0, 0, 0}, {3, 3, 0}, {s.grabW, 0, 0}, {1000, 1000, 0}, {5, -1, 0}};
                g.DoubleHeight = g.MirrorHoriz = g.MirrorVert = g.MedianImage = g.DoubleLine = true;
                // 20 is the largest shift still applied; the call further down tries the other
                // end, -20.
                g.ILShift = 20;
                // The zero makes the pipeline skip its own rectifying. The direct calls below then
                // use 3 to 2 for columns and 1 to 2 for lines.
                g.RectifyVal1 = 0;
                g.RectifyVal2 = 2;
                g.Rotate = 2;
                std::vector<uint8_t> buffer(capacity, 0x5A);
                g.ProcessImage(buffer.empty() ? nullptr : buffer.data(), buffer.size());
                g.RectifyVal1 = 3;  // both orders of the factors
                g.Rectify(buffer.data(), buffer.size());
                g.RectifyVal1 = 1;
                g.Rectify(buffer.data(), buffer.size());
                g.ILShift = -20;
                g.ShiftInterlaced(buffer.data(), buffer.size());
                // The conversions are called directly, so they meet these shapes whatever the
                // device kind and depths would select.
                g.Convert32To16(buffer.data(), buffer.size());
                g.Convert32To16Mirrored(buffer.data(), buffer.size());
                g.Widen8To16(buffer.data(), buffer.size());
                g.RotateRight(buffer.data(), buffer.size());
                // The steps receive only a pointer and a capacity and cannot resize the vector.
                // What matters is reaching this line without a sanitizer report.
                EXPECT_EQ(buffer.size(), capacity);
            }
        }
    }
}

}  // namespace
}  // namespace ulxgrab
