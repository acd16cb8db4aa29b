// TGrabber's construction, configuration reads, sizes, buffers and base operations.
#include <gtest/gtest.h>

#include "grabber/core/ld_qel.h"
#include "grabber/core/o_grabber.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "platform/bytes.h"
#include "test_support.h"

namespace ulxgrab {
namespace {

using test::TempDir;

// Fixture for the configuration reads. Its members are built in declaration order before SetUp
// runs, so ULX_LIBRARY_PATH is already unset when the grabber is constructed, and it is restored
// after the grabber and the folder are gone.
class Settings : public ::testing::Test {
  protected:
    // The filter library is not on the search path unless a test puts it there.
    void SetUp() override { UnloadQel(); }
    void TearDown() override { UnloadQel(); }

    // Puts the keys into section Cam and runs both reads on the fixture's one grabber. The
    // returned reference is that shared object, so a second Read in a test also changes what an
    // earlier reference shows.
    TGrabber& Read(const std::string& keys) {
        const std::string path = dir.Write("grab.ini", "[Cam]\n" + keys);
        grabber.ReadGrabMode(path, "Cam");
        grabber.ReadMainSettings(path, "Cam");
        return grabber;
    }

    test::ScopedEnv noLibraries{"ULX_LIBRARY_PATH", std::nullopt};
    TempDir dir;
    TGrabber grabber;
};

TEST_F(Settings, ConstructionDefaults) {
    const TGrabber g;
    EXPECT_EQ(g.ImgHeight, 640);
    EXPECT_EQ(g.ImgWidth, 480);
    EXPECT_EQ(g.ImgBPP, 8);
    EXPECT_EQ(g.GrabBPP, 8);
    EXPECT_EQ(g.GrabWidth, 0);
    EXPECT_EQ(g.DeviceKind, 2);
    EXPECT_EQ(g.TriggerTO, 20000);
    EXPECT_EQ(g.GrabberTO, 2000);
    EXPECT_EQ(g.BufferCount, 8);
    EXPECT_EQ(g.Param, 1);
    EXPECT_EQ(g.RectifyVal1, 1);
    EXPECT_EQ(g.RectifyVal2, 1);
    EXPECT_EQ(g.AcqModulo, 1);
    EXPECT_EQ(g.BoardHandle, -1);
    EXPECT_FALSE(g.QelUsed);
    EXPECT_EQ(g.QelFilterCycles, 0);
    EXPECT_FALSE(g.ShowErrMsg);
    // Little-endian 32-bit fields. Those at offsets 32, 44 and 48 are the factors 1, 320 and 240
    // of the frame size that FrameSizePerKind expects.
    EXPECT_EQ(platform::LoadLE32(&g.TesselParams[24]), 8u);
    EXPECT_EQ(platform::LoadLE32(&g.TesselParams[32]), 1u);
    EXPECT_EQ(platform::LoadLE32(&g.TesselParams[44]), 320u);
    EXPECT_EQ(platform::LoadLE32(&g.TesselParams[48]), 240u);
    for (const auto& b : g.FrameBuffers) EXPECT_EQ(b, nullptr);
}

// Reading an empty section still changes the constructed object: GrabWidth goes from 0 to 480 and
// QelFilterCycles from 0 to 1.
TEST_F(Settings, DefaultsWithoutKeys) {
    const TGrabber& g = Read("");
    EXPECT_EQ(g.ImgHeight, 640);  // an upright image: height first
    EXPECT_EQ(g.ImgWidth, 480);
    EXPECT_EQ(g.GrabHeight, 640);
    EXPECT_EQ(g.GrabWidth, 480);
    EXPECT_EQ(g.GrabBPP, 8);
    EXPECT_EQ(g.ImgBPP, 8);
    EXPECT_EQ(g.ImgBytePP, 1);
    EXPECT_EQ(g.TriggerTO, 30000);  // 20000 only until the settings are read
    EXPECT_EQ(g.GrabberTO, 2000);
    EXPECT_EQ(g.GrabMode, 0);
    // Without Conf and ConfSection keys, the ini file and section being read stand in for them.
    EXPECT_EQ(g.Conf, dir.File("grab.ini"));
    EXPECT_EQ(g.ConfSection, "Cam");
    EXPECT_EQ(g.QelFilterCycles, 1);
    EXPECT_EQ(g.AcqModulo, 1);
    EXPECT_FALSE(g.DeadPixelCorr);
    EXPECT_FALSE(g.MirrorHoriz || g.MirrorVert || g.MedianImage || g.DoubleLine || g.DoubleHeight);
}

// The image size follows the grab size when it has no keys of its own. The reverse does not hold:
// in the table of the next test ImgWidth=100 leaves GrabWidth at 480.
TEST_F(Settings, GeometryFromGrabKeysOnly) {
    const TGrabber& g = Read("GrabWidth=320\nGrabHeight=240\n");
    EXPECT_EQ(g.ImgWidth, 320);
    EXPECT_EQ(g.ImgHeight, 240);
}

TEST_F(Settings, OverridesAndLowBytes) {
    struct Case {
        const char* keys;
        int32_t TGrabber::*field;
        int32_t expected;
    };
    // Twelve bits give ImgBytePP 1, which agrees with 12 / 8 rounded down, so two bytes at that
    // depth take an explicit ImgBytePP key. TriggerTO accepts hexadecimal, 0x10 being 16, and text
    // that is no integer yields the default 30000.
    const Case cases[] = {
        {"ImgBPP=12\n", &TGrabber::ImgBytePP, 1},
        {"ImgBPP=12\nImgBytePP=2\n", &TGrabber::ImgBytePP, 2},
        {"GrabBPP=16\n", &TGrabber::ImgBPP, 16},
        {"GrabBPP=16\n", &TGrabber::ImgBytePP, 2},
        {"ImgWidth=100\n", &TGrabber::GrabWidth, 480},
        {"ImgWidth=100\n", &TGrabber::ImgWidth, 100},
        {"TriggerTO=0x10\n", &TGrabber::TriggerTO, 16},
        {"TriggerTO=soon\n", &TGrabber::TriggerTO, 30000},
        {"ILShift=-3\n", &TGrabber::ILShift, -3},
        {"RectifyVal1=2\nRectifyVal2=3\n", &TGrabber::RectifyVal2, 3},
        {"ImgX0=10\nImgY0=20\n", &TGrabber::ImgY0, 20},
        {"AcqModulo=4\n", &TGrabber::AcqModulo, 4},
        {"ImgOffset=100\n", &TGrabber::ImgOffset, 100},
        {"QelFilterCycles=3\n", &TGrabber::QelFilterCycles, 3},
    };
    for (const auto& c : cases) {
        // A new grabber per case keeps the keys of one case from showing in the next.
        TGrabber fresh;
        const std::string path = dir.Write("case.ini", std::string("[S]\n") + c.keys);
        fresh.ReadMainSettings(path, "S");
        EXPECT_EQ(fresh.*c.field, c.expected) << c.keys;
    }
    // Both keys keep the low byte of their number: 258 is 0x102 and gives 2, 260 is 0x104 and
    // gives 4. GrabMode is then checked on the same object, filled by the same Read.
    EXPECT_EQ(Read("Rotate=258\nGrabMode=260\n").Rotate, 2);
    EXPECT_EQ(grabber.GrabMode, 4);
    EXPECT_TRUE(Read("MirrorHoriz=5\nDoubleHeight=1\n").MirrorHoriz);
    EXPECT_TRUE(grabber.DoubleHeight);
    // The name is stored as written, backslash included; reading it does not turn it into a native
    // path.
    EXPECT_EQ(Read("Conf=.\\dev.ini\nConfSection=Board\n").Conf, ".\\dev.ini");
    EXPECT_EQ(grabber.ConfSection, "Board");
}

// An absent file behaves like an empty section, and Conf still takes the path that was asked for.
TEST_F(Settings, MissingFileKeepsDefaults) {
    TGrabber g;
    g.ReadGrabMode(dir.File("none.ini"), "S");
    g.ReadMainSettings(dir.File("none.ini"), "S");
    EXPECT_EQ(g.ImgWidth, 480);
    EXPECT_EQ(g.TriggerTO, 30000);
    EXPECT_EQ(g.Conf, dir.File("none.ini"));
}

TEST_F(Settings, DeadPixels) {
    EXPECT_FALSE(Read("DeadPixelCorr=1\n").DeadPixelCorr);  // no DPX0: nothing to correct
    // DPX0 has no DPY0 or DPM0, so its Y becomes -1 and its Mode 0. DPX2 is absent, which is why
    // DPX3 is not reached and two entries remain.
    const TGrabber& g = Read("DeadPixelCorr=1\nDPX0=5\nDPX1=7\nDPY1=8\nDPM1=-2\nDPX3=1\n");
    EXPECT_TRUE(g.DeadPixelCorr);
    ASSERT_EQ(g.DeadPixels.size(), 2u);  // the list ends at the first missing DPX
    EXPECT_EQ(g.DeadPixels[0].X, 5);
    EXPECT_EQ(g.DeadPixels[0].Y, -1);
    EXPECT_EQ(g.DeadPixels[0].Mode, 0);
    EXPECT_EQ(g.DeadPixels[1].Y, 8);
    EXPECT_EQ(g.DeadPixels[1].Mode, -2);
    // With the correction switched off the list is empty despite DPX0, and the two entries of the
    // previous Read on this same grabber are gone as well.
    EXPECT_TRUE(Read("DeadPixelCorr=0\nDPX0=5\n").DeadPixels.empty());
}

TEST_F(Settings, FilterParameterRecord) {
    // Fractions must parse under either decimal separator of the locale, whether the file writes
    // them as 7,5 or as 2.25.
    for (char separator : {'.', ','}) {
        ScopedDecimalSeparator locale(separator);
        const TGrabber& g = Read(
            "GrabWidth=320\nGrabHeight=240\nQelUsed=1\nQelFilter1Width=7,5\n"
            "QelFilter2Height=2.25\nQelFilter2Limit=12\nQelFilter1Morph=9\n");
        // The keys set above land at fixed offsets: GrabWidth and GrabHeight at 4 and 8,
        // QelFilter1Width at 16, QelFilter1Morph at 28, QelFilter2Height at 40 and QelFilter2Limit
        // at 44. The other checked fields hold values that no key here sets.
        const uint8_t* q = g.QelParams.data();
        EXPECT_EQ(platform::LoadLE32(q + 0), 392u);
        EXPECT_EQ(platform::LoadLE32(q + 4), 320u);
        EXPECT_EQ(platform::LoadLE32(q + 8), 240u);
        EXPECT_EQ(platform::LoadLE32(q + 12), 2u);
        EXPECT_FLOAT_EQ(platform::LoadLEFloat(q + 16), 7.5f);
        EXPECT_FLOAT_EQ(platform::LoadLEFloat(q + 20), 5.0f);
        EXPECT_FLOAT_EQ(platform::LoadLEFloat(q + 24), 40.0f);
        EXPECT_EQ(platform::LoadLE32(q + 28), 9u);
        EXPECT_EQ(platform::LoadLE32(q + 32), 1u);
        EXPECT_FLOAT_EQ(platform::LoadLEFloat(q + 36), 7.0f);
        EXPECT_FLOAT_EQ(platform::LoadLEFloat(q + 40), 2.25f);
        EXPECT_FLOAT_EQ(platform::LoadLEFloat(q + 44), 12.0f);
        EXPECT_EQ(platform::LoadLE32(q + 48), 3u);
        EXPECT_EQ(platform::LoadLE32(q + 52), 1u);
        EXPECT_EQ(platform::LoadLE32(q + 56), 0u);
        EXPECT_EQ(platform::LoadLE32(q + 60), 0u);
        EXPECT_EQ(platform::LoadLE32(q + 64), 64u);
        EXPECT_EQ(platform::LoadLE32(q + 68), 48u);
        // The rest of the 392-byte record must be zero. ASSERT ends the test at the first stray
        // byte instead of reporting up to 320 of them.
        for (size_t i = 72; i < 392; ++i) ASSERT_EQ(q[i], 0) << i;
        EXPECT_FALSE(g.QelUsed);  // no filter library to be found: the step stays off
    }
}

TEST_F(Settings, FilterStaysOnWhenTheLibraryLoads) {
    // Overrides the fixture's unset variable until the end of this test. It has to be set before
    // Read, because QelUsed is already settled when Read returns.
    test::ScopedEnv path("ULX_LIBRARY_PATH", VENDOR_SIM_DIR);
    EXPECT_TRUE(Read("QelUsed=1\n").QelUsed);
    EXPECT_NE(Qel().processLive, nullptr);
    // The library can still be found here, so it is the key alone that switches the step off.
    EXPECT_FALSE(Read("QelUsed=0\n").QelUsed);
}

TEST(Sizes, ImageAndLine) {
    struct Case {
        int32_t bpp;
        int64_t image, line;
    };
    // A 3 x 2 image. Depths are rounded up to whole bytes: 9 bits take two, giving 3 * 2 * 2 = 12
    // for the image and 6 for a line. Depth 0 differs between the two, 6 for the image but 0 for
    // the line, and depths outside 0 to 32 give 0.
    const Case cases[] = {{0, 6, 0},    {1, 6, 3},   {8, 6, 3},   {9, 12, 6},
                          {16, 12, 6},  {17, 18, 9}, {24, 18, 9}, {25, 24, 12},
                          {32, 24, 12}, {33, 0, 0},  {-1, 0, 0}};
    for (const auto& c : cases) {
        TGrabber g;
        g.ImgWidth = 3;
        g.ImgHeight = 2;
        g.ImgBPP = c.bpp;
        EXPECT_EQ(g.ImageSize(), c.image) << c.bpp;
        EXPECT_EQ(g.LineSize(), c.line) << c.bpp;
    }
    TGrabber hostile;
    hostile.ImgWidth = -4;
    EXPECT_EQ(hostile.ImageSize(), 0);
    // Both sides at INT32_MAX with four bytes a pixel make about 1.8e19, which exceeds even
    // int64_t, so the check asks for a large result and not for the exact product.
    hostile.ImgWidth = INT32_MAX;
    hostile.ImgHeight = INT32_MAX;
    hostile.ImgBPP = 32;
    EXPECT_GT(hostile.ImageSize(), int64_t{INT32_MAX});  // no overflow into a small number
}

TEST(Sizes, FrameSizePerKind) {
    struct Case {
        uint8_t kind;
        int32_t bpp;
        int64_t expected;  // for a 10 x 4 frame and AcqModulo 3
    };
    // The frame has 40 pixels. At 12 bits kind 1 gives 40 * 2 = 80, while kind 2 also multiplies
    // by AcqModulo: 40 * 2 * 3 = 240. At 24 bits both give 40 * 3 = 120 without that factor.
    // Depths 0 and 40 give four bytes a pixel for kind 1 and nothing for kind 2.
    const Case cases[] = {
        {1, 8, 40},   {1, 12, 80},  {1, 15, 80}, {1, 16, 160}, {1, 24, 120}, {1, 32, 160},
        {1, 0, 160},  {1, 40, 160}, {2, 8, 40},  {2, 12, 240}, {2, 16, 240}, {2, 24, 120},
        {2, 32, 160}, {2, 0, 0},    {2, 40, 0},  {5, 16, 240}, {0, 16, 240}, {13, 1, 40},
    };
    for (const auto& c : cases) {
        TGrabber g;
        g.DeviceKind = c.kind;
        g.GrabWidth = 10;
        g.GrabHeight = 4;
        g.GrabBPP = c.bpp;
        g.AcqModulo = 3;
        EXPECT_EQ(g.FrameSize(), c.expected) << int(c.kind) << "/" << c.bpp;
    }
    TGrabber tessel;
    tessel.DeviceKind = 16;
    tessel.GrabWidth = 10;
    tessel.GrabHeight = 4;
    tessel.AcqModulo = 3;
    // The grab size and AcqModulo set above play no part while the record is filled: 153600 + 3000
    // = 156600.
    EXPECT_EQ(tessel.FrameSize(), 320 * 240 * 1 * 2 + 3000);  // from its parameter record
    // A zero in this field makes the size fall back to the grab geometry: 240 + 3000 = 3240.
    platform::StoreLE32(&tessel.TesselParams[32], 0);
    EXPECT_EQ(tessel.FrameSize(), 10 * 4 * 2 * 3 + 3000);
}

TEST(Buffers, AllocFrameBuffersByKind) {
    struct Case {
        uint8_t kind;
        int32_t count;
        int32_t bufferCount;  // after the call
        int64_t allocated;    // 0: FrameBuffers[0] untouched (stays empty)
    };
    // Count 0 is treated as 1. With three buffers, kinds 1 and 10 get one block of 3 * 100 bytes,
    // while for kinds 5 and 17 the first buffer is checked for 100. Kinds that leave BufferCount
    // alone keep the constructed 8, and the call returns true even where nothing is allocated.
    const Case cases[] = {
        {1, 1, 1, 100}, {2, 0, 1, 100},  {5, 1, 1, 100}, {3, 1, 8, 0},    {16, 1, 8, 0},
        {1, 3, 3, 300}, {10, 3, 3, 300}, {5, 3, 3, 100}, {17, 3, 3, 100}, {2, 3, 3, 0},
        {16, 3, 3, 0},  {0, 3, 8, 0},    {12, 3, 8, 0},
    };
    for (const auto& c : cases) {
        TGrabber g;
        g.DeviceKind = c.kind;
        EXPECT_TRUE(g.AllocFrameBuffers(c.count, 100));
        EXPECT_EQ(g.BufferCount, c.bufferCount) << int(c.kind) << "/" << c.count;
        EXPECT_EQ(g.FrameBuffers[0] != nullptr, c.allocated != 0) << int(c.kind) << "/" << c.count;
        if (c.allocated) g.FrameBuffers[0][c.allocated - 1] = 1;  // the whole block is there
    }
    TGrabber g;
    g.DeviceKind = 5;
    EXPECT_FALSE(g.AllocFrameBuffers(1, 0));
    EXPECT_EQ(g.FrameBuffers[0], nullptr);
    g.DeviceKind = 1;
    // The product of count and size does not fit int64_t, so the request has to be turned down
    // before it is multiplied out.
    EXPECT_FALSE(g.AllocFrameBuffers(INT32_MAX, INT64_MAX / 2));  // refused, no overflow
}

TEST(Operations, BaseBehaviour) {
    TGrabber g;
    uint8_t buffer[4] = {};
    // The non-zero start value shows that GetCalib really writes the flag. It is set to 7 again
    // below because the flag must be cleared even when the buffer is null and the call fails.
    uint16_t flag = 7;
    std::string text = "x";
    EXPECT_TRUE(g.DLLInit());
    EXPECT_TRUE(g.DLLLoaded);
    EXPECT_TRUE(g.InitGrabber(0));
    EXPECT_TRUE(g.GrabPicture(buffer, -2));
    EXPECT_FALSE(g.GrabPicture(nullptr, -2));
    EXPECT_TRUE(g.GrabFrame(buffer, -3, 0));
    EXPECT_FALSE(g.GrabFrame(nullptr, -3, 0));
    EXPECT_TRUE(g.GetCalib(buffer, flag));
    EXPECT_EQ(flag, 0);
    flag = 7;
    EXPECT_FALSE(g.GetCalib(nullptr, flag));
    EXPECT_EQ(flag, 0);
    g.SendCommand("?level", 1000, text);
    EXPECT_EQ(text, "ERROR");
    g.RecvMessage(text);
    EXPECT_EQ(text, "");
    // The assignment yields a reference to text, so the call receives "y" and has something to
    // replace.
    g.GetSeqFile(3, text = "y");
    EXPECT_EQ(text, "");
    EXPECT_FALSE(g.WaitTrigger(buffer));
    EXPECT_FALSE(g.Reconnect());
    EXPECT_EQ(g.WaitForDevice(10), 1);
    EXPECT_EQ(g.GetHeader(buffer), 0);
    EXPECT_EQ(g.ReadCamBlock(buffer), 0);
    EXPECT_EQ(g.Remote(), 0);
    EXPECT_EQ(g.GetSeqPos(), 0);
    g.SetParam(9);
    EXPECT_EQ(g.GetParam(), 9);
    g.SetGrabbing(true);
    EXPECT_TRUE(g.GetGrabbing());
    g.SetAcqModulo(5);
    EXPECT_EQ(g.AcqModulo, 5);
    EXPECT_TRUE(g.StartGrabber() && g.StopGrabber() && g.CloseGrabber() && g.DeviceHook() &&
                g.AcqHook() && g.ReInitGrabber(0) && g.SnapPicture(buffer) && g.TriggerOn() &&
                g.TriggerOff());
}

TEST(Operations, CheckErrorShowsOnlyWithItsOwnFlag) {
    TempDir dir;
    test::UiRecorder ui;
    TGrabber g;
    // Equal numbers count as success; the differing pair on the next line fails but stays silent
    // while ShowErrMsg is false.
    EXPECT_TRUE(g.CheckError(3, 3, "never shown"));
    EXPECT_FALSE(g.CheckError(1, 0, "Falcon: is_InitBoard failed"));
    EXPECT_TRUE(ui.boxes.empty());
    const std::string conf = dir.Write("dev.ini", "[DEFAULT]\nShowErrMsg=1\n");
    // A section that the file lacks is no error: ReadConf returns true and the flag stays off.
    EXPECT_TRUE(g.ReadConf(-1, conf, "Other"));
    EXPECT_FALSE(g.ShowErrMsg);
    EXPECT_TRUE(g.ReadConf(-1, conf, "DEFAULT"));
    EXPECT_TRUE(g.ShowErrMsg);
    EXPECT_FALSE(g.CheckError(1, 0, "Falcon: is_InitBoard failed"));
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"Falcon: is_InitBoard failed"}));
}

TEST(Operations, SnapFullPictureEnlargesOnlyForDepthTwo) {
    TGrabber g;
    g.ImgWidth = 2;
    g.ImgHeight = 2;
    uint8_t buffer[16] = {};
    EXPECT_FALSE(g.SnapFullPicture(nullptr, 0));
    EXPECT_FALSE(g.SnapFullPicture(buffer, 0));  // ImgBPP 8
    g.ImgBPP = 2;
    // Rows are {0, 100} and {200, 300}, stored as 16-bit values. New pixels are midpoints: the
    // first line becomes 0, 50, 100, and the line between the rows 100, 150, 200, where 150 is the
    // mean of the four. The last column is repeated.
    const uint16_t image[4] = {0, 100, 200, 300};
    for (int i = 0; i < 4; ++i) platform::StoreLE16(buffer + 2 * i, image[i]);
    EXPECT_TRUE(g.SnapFullPicture(buffer, 0));
    // The first two lines of the 4 x 4 enlargement.
    const uint16_t expected[8] = {0, 50, 100, 100, 100, 150, 200, 200};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(platform::LoadLE16(buffer + 2 * i), expected[i]) << i;
}

// The answers are used up in order: "abc" is no integer and "20" lies above 10, so the question
// comes again until "7" fits the range 5 to 10.
TEST(IntInputQuery, AsksUntilTheAnswerFits) {
    test::UiRecorder ui;
    int32_t value = 500;
    ui.answers = {"abc", "20", "7"};
    EXPECT_TRUE(IntInputQuery("Serial", "Camera serial number", value, 5, 10));
    EXPECT_EQ(value, 7);
    // Shown: the value clamped into the range, then min after a non-integer, then the clamped
    // out-of-range answer.
    EXPECT_EQ(ui.shownValues, (std::vector<std::string>{"10", "5", "10"}));
    ui.answers = {"6"};
    value = 6;
    EXPECT_TRUE(IntInputQuery("c", "p", value, 5, 10));
    EXPECT_FALSE(IntInputQuery("c", "p", value, 5, 10));  // no answer left: Cancel
    value = 0;
    // INT32_MIN is both the lower limit and the answer, so parsing must accept the smallest value
    // without overflow.
    ui.answers = {"x", "-2147483648"};
    EXPECT_TRUE(IntInputQuery("c", "p", value, INT32_MIN, 0));
    EXPECT_EQ(value, INT32_MIN);
}

}  // namespace
}  // namespace ulxgrab
