// The simulation grabber as an application meets it: through initgrabber, grabpicture and the
// other exports, with a grabber ini file, a sequence list and thermogram files on disk.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "grabber/core/ld_qel.h"
#include "protocol/ulx_header.h"
#include "tests/grabber/simul_support.h"
#include "tests/grabber/test_support.h"
#include "ulxgrab.h"

namespace ulxgrab {
namespace {

using test::SeedImage;
using test::SeedPixels;

constexpr uint16_t kW = 8, kH = 4;
constexpr size_t kGuard = 64;
constexpr uint8_t kFill = 0x5A;

class SimulExports : public ::testing::Test {
  protected:
    void SetUp() override {
        UnloadQel();
        std::filesystem::create_directory(folder);
    }
    void TearDown() override {
        if (handle != 0) releasegrabber(handle);
        UnloadQel();
    }

    void WriteFile(const std::string& name, std::vector<test::ThermogramImage> images) {
        ASSERT_TRUE(test::WriteThermogram(folder + name, std::move(images)));
    }
    void WriteFile(const std::string& name, uint16_t seed) {
        WriteFile(name, {SeedImage(1, seed, kW, kH)});
    }

    std::string List(const std::string& keys, const std::string& files = "") {
        return dir.Write("grabseq.ini", "[Sequence]\nFolder=" + folder + "\nDelay=0\n" + keys +
                                            "[Files]\n" + files);
    }

    // Opens section Demo, which points at the simulation's own section as applications do.
    int32_t Open(const std::string& list,
                 const std::string& keys = "GrabBPP=16\nImgWidth=8\nImgHeight=4\n") {
        const std::string ini =
            dir.Write("grab.ini",
                      "[Demo]\nGrabber=Replay\n[Replay]\nDevice=Simulation file replay "
                      "(simul)\nSimulList=" +
                          list + "\n" + keys);
        if (handle != 0) releasegrabber(handle);
        handle = initgrabber(0, ini.c_str(), "Demo");
        EXPECT_NE(handle, 0);
        return handle;
    }

    // grabpicture into a buffer of getimgwidth x getimgheight x `bytesPerPixel` bytes; nothing
    // past it may change.
    std::vector<uint8_t> Grab(int32_t& result, size_t bytesPerPixel = 2) {
        const size_t size =
            static_cast<size_t>(getimgwidth(handle)) * getimgheight(handle) * bytesPerPixel;
        std::vector<uint8_t> buffer(size + kGuard, kFill);
        result = grabpicture(handle, buffer.data(), -2);
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                                [](uint8_t b) { return b == kFill; }));
        buffer.resize(size);
        return buffer;
    }
    std::vector<uint8_t> Grab() {
        int32_t result = 0;
        auto buffer = Grab(result);
        EXPECT_EQ(result, 1);
        return buffer;
    }

    test::ScopedEnv noLibraries{"ULX_LIBRARY_PATH", std::nullopt};
    test::TempDir dir;
    const std::string folder = dir.File("seq") + "/";
    int32_t handle = 0;
};

// An application's close button on another thread than its grabs: closegrabber and
// releasegrabber wait for the grab in progress on that handle. The replay's pace keeps each grab
// in progress for a second after it has read its file, which is when the close comes.
class CloseDuringAGrab : public SimulExports, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseDuringAGrab, WaitsForTheGrab) {
    const bool release = GetParam();
    WriteFile("one.ulx", 11);
    Open(dir.Write("grabseq.ini", "[Sequence]\nFolder=" + folder +
                                      "\nDelay=1000\nSeqCount=1\n[Files]\nS0=one.ulx\n"));
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (folder + "one.ulx").c_str(), IN_CLOSE_NOWRITE), 0);
    // What the grab delivers is in place before the call leaves the grabber: once the close
    // has waited for it, the image is there.
    std::vector<uint8_t> image(static_cast<size_t>(kW) * kH * 2, kFill);
    std::thread grabber([&] { EXPECT_EQ(grabpicture(handle, image.data(), -2), 1); });
    pollfd event{watch, POLLIN, 0};
    const bool fileRead = ::poll(&event, 1, 10'000) == 1;
    ::close(watch);
    if (release) {
        EXPECT_EQ(releasegrabber(handle), 0);
    } else {
        EXPECT_EQ(closegrabber(handle), -1);
    }
    EXPECT_EQ(image, SeedPixels(11, kW, kH)) << "returned while the grab was still under way";
    grabber.join();
    EXPECT_TRUE(fileRead);
    if (release) {
        EXPECT_EQ(grabpicture(handle, image.data(), -2), 1) << "an empty handle now";
        handle = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(CloseAndRelease, CloseDuringAGrab, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Release" : "Close"; });

TEST_F(SimulExports, ThreeFileSequencePlaysInOrderAndWraps) {
    WriteFile("one.ulx", 11);
    WriteFile("two.ulx", 22);
    WriteFile("three.ulx", 33);
    Open(List("SeqCount=2\n", "S0=one.ulx\nS1=two.ulx\nS2=three.ulx\n"));
    EXPECT_EQ(getimgwidth(handle), kW);
    EXPECT_EQ(getimgheight(handle), kH);
    for (const uint16_t seed : {11, 22, 33, 11, 22, 33, 11})
        EXPECT_EQ(Grab(), SeedPixels(seed, kW, kH)) << seed;
}

TEST_F(SimulExports, BarThreePicksTheThirdImage) {
    WriteFile("multi.ulx", {SeedImage(1, 1, kW, kH), SeedImage(2, 2, kW, kH),
                            SeedImage(3, 3, kW, kH, 100), SeedImage(4, 4, kW, kH)});
    Open(List("SeqCount=1\n", "S0=multi.ulx|3\nS1=multi.ulx\n"));
    EXPECT_EQ(Grab(), SeedPixels(3, kW, kH));
    EXPECT_EQ(Grab(), SeedPixels(1, kW, kH));
    EXPECT_EQ(Grab(), SeedPixels(3, kW, kH));
}

TEST_F(SimulExports, AScannedFolderPlaysInNameOrder) {
    for (const char* name : {"frame_03.ulx", "frame_01.ulx", "frame_04.ulx", "frame_02.ulx"})
        WriteFile(name, static_cast<uint16_t>(name[7] - '0'));
    Open(List(""));
    for (const uint16_t seed : {1, 2, 3, 4, 1}) EXPECT_EQ(Grab(), SeedPixels(seed, kW, kH)) << seed;
}

TEST_F(SimulExports, TestPatternWithoutAList) {
    Open(dir.File("no-list.ini"), "ImgBPP=16\nGrabBPP=16\n");
    EXPECT_EQ(getimgwidth(handle), 640);
    EXPECT_EQ(getimgheight(handle), 480);
    const std::vector<uint8_t> ramp = Grab();
    ASSERT_EQ(ramp.size(), 614400u);
    for (size_t i = 0; i < ramp.size(); ++i)
        if (ramp[i] != static_cast<uint8_t>(i)) FAIL() << "byte " << i;
}

TEST_F(SimulExports, NoHeaderNoTemperaturesAndNoSizes) {
    WriteFile("one.ulx", 1);
    Open(List("SeqCount=0\n", "S0=one.ulx\n"));
    EXPECT_EQ(grabpicture(handle, nullptr, -2), 1);
    uint16_t flag = 0;
    EXPECT_EQ(grabframe(handle, nullptr, -2, &flag), 1);
    EXPECT_EQ(getcalib(handle, nullptr, &flag), 0);
    std::vector<float> values(size_t{kW} * kH * 4, -1.0f);
    EXPECT_EQ(grabvalues(handle, values.data(), -2), 0);
    EXPECT_EQ(values[0], -1.0f);
    float lut[257] = {};
    EXPECT_EQ(getlut(handle, lut), 0);
    char answer[64] = "untouched";
    EXPECT_EQ(sendcommand(handle, "?ver", answer, 100), 0);
    EXPECT_STREQ(answer, "ERROR");
}

TEST_F(SimulExports, StartRewindsOnlyInAContinuousMode) {
    for (uint16_t i = 0; i < 3; ++i) WriteFile("f" + std::to_string(i) + ".ulx", i);
    const std::string list = List("SeqCount=2\n", "S0=f0.ulx\nS1=f1.ulx\nS2=f2.ulx\n");
    for (const int mode : {0, 1}) {
        Open(list, "GrabBPP=16\nImgWidth=8\nImgHeight=4\nGrabMode=" + std::to_string(mode) + "\n");
        EXPECT_EQ(Grab(), SeedPixels(0, kW, kH));
        EXPECT_EQ(startgrabber(handle), -1);
        EXPECT_EQ(Grab(), SeedPixels(mode == 1 ? 0 : 1, kW, kH)) << "mode " << mode;
        EXPECT_EQ(stopgrabber(handle), -1);
        EXPECT_EQ(closegrabber(handle), -1);
    }
}

TEST_F(SimulExports, AnEntryThatCannotBeReadIsPassedOver) {
    WriteFile("one.ulx", 1);
    WriteFile("three.ulx", 3);
    Open(List("SeqCount=2\n", "S0=one.ulx\nS1=gone.ulx\nS2=three.ulx\n"));
    EXPECT_EQ(Grab(), SeedPixels(1, kW, kH));
    int32_t result = 1;
    Grab(result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Grab(), SeedPixels(3, kW, kH));
    EXPECT_FALSE(std::filesystem::exists(folder + "gone.ulx"));
}

TEST_F(SimulExports, PipelineSettingsApply) {
    WriteFile("one.ulx", 7);
    const std::vector<uint16_t> file = test::TestPixels(kW, kH, 7);
    const std::string sequence = List("SeqCount=1\n", "S0=one.ulx\nS1=one.ulx\n");

    Open(sequence, "GrabBPP=16\nImgWidth=8\nImgHeight=4\nMirrorHoriz=1\n");
    std::vector<uint16_t> mirrored(file.size());
    for (size_t y = 0; y < kH; ++y)
        for (size_t x = 0; x < kW; ++x) mirrored[y * kW + x] = file[y * kW + (kW - 1 - x)];
    EXPECT_EQ(Grab(), test::PixelBytes(mirrored));

    // An 8-bit image of the 16-bit file: the high byte of each value, one byte per pixel.
    Open(sequence, "GrabBPP=16\nImgBPP=8\nImgWidth=8\nImgHeight=4\n");
    int32_t result = 0;
    const std::vector<uint8_t> bytes = Grab(result, 1);
    EXPECT_EQ(result, 1);
    for (size_t i = 0; i < file.size(); ++i) EXPECT_EQ(bytes[i], file[i] >> 8) << i;

    // The window of lines 1 and 2 of the 8 x 4 file.
    Open(sequence, "GrabBPP=16\nGrabWidth=8\nGrabHeight=4\nImgWidth=8\nImgHeight=2\nImgY0=1\n");
    const std::vector<uint8_t> window = Grab();
    const std::vector<uint8_t> all = test::PixelBytes(file);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), all.begin() + 2 * kW));
}

// Each image is read once, its pixels straight into the grab; what the caller gets is the
// file's pixels as far as the configured image holds them, zeros after a smaller one, whether
// the file packs them or not and whatever frame came before.
TEST_F(SimulExports, PixelsOfImagesOfEveryLayoutAndSize) {
    struct Case {
        const char* what;
        uint16_t width, height;
        bool packed;
        uint32_t entryVersion;
    };
    const Case cases[] = {
        {"raw, the configured size", kW, kH, false, corvane::kHeaderVersionUlx},
        {"packed, the configured size", kW, kH, true, corvane::kHeaderVersionUlx},
        {"raw, wider than configured", 2 * kW, kH, false, corvane::kHeaderVersionUlx},
        {"packed, taller than configured", kW, 3 * kH, true, corvane::kHeaderVersionUlx},
        {"raw, smaller than configured", kW, kH / 2, false, corvane::kHeaderVersionUlx},
        {"packed, smaller, 744-byte header", kW / 2, kH, true, corvane::kHeaderVersion744},
    };
    std::string files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        test::ThermogramImage image =
            SeedImage(1, static_cast<uint16_t>(10 + i), c.width, c.height, c.entryVersion);
        image.packed = c.packed;
        WriteFile("f" + std::to_string(i) + ".ulx", {image});
        files += "S" + std::to_string(i) + "=f" + std::to_string(i) + ".ulx\n";
    }
    Open(List("SeqCount=" + std::to_string(std::size(cases) - 1) + "\n", files));
    // Twice round, so that every image follows a larger and a smaller one.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            std::vector<uint8_t> expected =
                SeedPixels(static_cast<uint16_t>(10 + i), c.width, c.height);
            expected.resize(size_t{kW} * kH * 2, 0);
            EXPECT_EQ(Grab(), expected) << c.what << ", round " << round;
        }
}

// The grab buffer is not cleared before the grab writes it: a smaller image's zeros are in
// place before the pipeline steps look at them (the flip moves them to the top), after a larger
// image as after a smaller one.
TEST_F(SimulExports, ASmallerImageReachesThePipelineWithZerosBehindIt) {
    WriteFile("full.ulx", {SeedImage(1, 5, kW, kH)});
    WriteFile("half.ulx", {SeedImage(1, 6, kW, kH / 2)});
    Open(List("SeqCount=1\n", "S0=full.ulx\nS1=half.ulx\n"),
         "GrabBPP=16\nImgWidth=8\nImgHeight=4\nMirrorVert=1\n");
    const auto flipped = [](std::vector<uint8_t> rows) {
        rows.resize(size_t{kW} * kH * 2, 0);
        std::vector<uint8_t> out(rows.size());
        const size_t line = size_t{kW} * 2;
        for (size_t y = 0; y < kH; ++y)
            std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>((kH - 1 - y) * line), line,
                        out.begin() + static_cast<std::ptrdiff_t>(y * line));
        return out;
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Grab(), flipped(SeedPixels(5, kW, kH))) << "round " << round;
        EXPECT_EQ(Grab(), flipped(SeedPixels(6, kW, kH / 2))) << "round " << round;
    }
}

// A packed image whose runs end early fails once part of it is unpacked: nothing of it reaches
// the caller's buffer, and the next, smaller image reads as zeros beyond it, not as the broken
// one's pixels.
TEST_F(SimulExports, AGrabThatFailsHalfwayDeliversNothing) {
    test::ThermogramImage broken = SeedImage(1, 2, kW, kH);
    corvane::ulx::Compression.Set(broken.header.data(), 1);
    broken.data.assign(size_t{kW} * kH, 0x33);         // the low bytes
    broken.data.insert(broken.data.end(), {4, 0x44});  // one run of four pixels, then none
    WriteFile("one.ulx", 1);
    WriteFile("broken.ulx", {broken});
    WriteFile("half.ulx", {SeedImage(1, 3, kW, kH / 2)});
    Open(List("SeqCount=2\n", "S0=one.ulx\nS1=broken.ulx\nS2=half.ulx\n"));
    EXPECT_EQ(Grab(), SeedPixels(1, kW, kH));
    int32_t result = 1;
    const std::vector<uint8_t> failed = Grab(result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::all_of(failed.begin(), failed.end(), [](uint8_t b) { return b == kFill; }));
    std::vector<uint8_t> half = SeedPixels(3, kW, kH / 2);
    half.resize(size_t{kW} * kH * 2, 0);
    EXPECT_EQ(Grab(), half);
}

}  // namespace
}  // namespace ulxgrab
