// TGrabberFalcon (and the live-video class it shares with the uEye class) on the falcon stand-in:
// the calls of the device keys and of grab mode 5, memories as large as the library fills them,
// only registered memories read, the lock reports, the snapshot and the field-doubling mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/falcon/o_grabber_falcon.h"
#include "platform/clock.h"
#include "sim/vendor/support/pattern.h"

namespace ulxgrab {
namespace {

using Lines = std::vector<std::string>;
using sim::vendor::PatternByte;

// Drives the board class against a simulated library that logs its calls and fills image memories
// with a known pattern. Open sends the settings; after StartGrabber, a grab picks a registered
// memory, locks it, copies it and unlocks it, while a snapshot sets up a memory of its own and
// frees it again. Tests script the library's results or its choice of newest memory, then compare
// calls, boxes and copied bytes. Live memories exist only after a start, so in the tested live
// modes grabs must follow it.
class FalconGrabber : public test::BoardFixture<TGrabberFalcon> {
  protected:
    FalconGrabber() : BoardFixture("libfalcon.so") {}
    // The waits after starting live video, shortened.
    platform::ScopedTimeScale fast{50};
    // The calls after the board opened.
    Lines Settings() const {
        // The first entry is taken to be the board's opening and is dropped unchecked. The log
        // must not be empty, since erasing from an empty vector is undefined.
        Lines log = sim.Log();
        log.erase(log.begin());
        return log;
    }
};

struct KeysCase {
    const char* name;
    const char* section;
    Lines calls;
};

class FalconKeys : public FalconGrabber, public ::testing::WithParamInterface<KeysCase> {};

// The calls are compared in full and in order, so a row must list each one the section causes.
TEST_P(FalconKeys, AreSentAsTheyAreRead) {
    ASSERT_TRUE(Open(GetParam().section));
    EXPECT_EQ(sim.Log().front(), "is_InitBoard(0,0)");
    EXPECT_EQ(Settings(), GetParam().calls);
}

// Input -1 becomes the colour bars call in the ordinary modes, but grab mode 5 passes it on as an
// input number. Capture mode 2 doubles the height, 240 to 480. In grab mode 5 the video mode is
// forced to 0, the scaler factor 0.5 is sent as 50 and 50, a brightness of 300 is limited to 255,
// and a contrast of -5 becomes 511. With the scaler off, the factor call is left out.
const KeysCase kKeysCases[] = {
    {"Defaults",
     "",
     {"is_SetVideoMode(7,0)", "is_SetVideoInput(7,0)", "is_SetSyncLevel(7,0)",
      "is_SetContrast(7,256)", "is_SetBrightness(7,128)", "is_SetColorMode(7,6)",
      "is_SetHorFilter(7,0)", "is_SetVertFilter(7,0)", "is_SetDisplayMode(7,1)",
      "is_SetScaler(7,0,0)", "is_SetCaptureMode(7,4)", "is_SetImageSize(7,640,480)",
      "is_SetImagePos(7,0,0)", "is_SetAGC(7,0)", "is_SetGamma(7,0)", "is_SetSaturation(7,0,0)",
      "is_SetHue(7,0)"}},
    {"ColourBarsWindowScalerFields",
     "VideoInput=-1\nScaler=1\nVideoX0=0\nCaptureMode=2\nImgHeight=240\nImgX0=3\nImgY0=4\n"
     "SaturationU=5\nSaturationV=6\nHue=7\nVideoMode=2\nAGC=1\nGamma=2",
     {"is_SetVideoMode(7,2)", "is_ShowColorBars(7,1)", "is_SetSyncLevel(7,0)",
      "is_SetContrast(7,256)", "is_SetBrightness(7,128)", "is_SetColorMode(7,6)",
      "is_SetHorFilter(7,0)", "is_SetVertFilter(7,0)", "is_SetDisplayMode(7,1)",
      "is_SetScaler(7,1,1)", "is_SetVideoSize(7,0,33,768,576)", "is_SetCaptureMode(7,2)",
      "is_SetImageSize(7,640,480)", "is_SetImagePos(7,3,4)", "is_SetAGC(7,1)", "is_SetGamma(7,2)",
      "is_SetSaturation(7,5,6)", "is_SetHue(7,7)"}},
    {"GrabMode5",
     "GrabMode=5\nBrightness=300\nContrast=-5\nScalerFactor=0.5\nVideoMode=3\nVideoInput=-1",
     {"is_GetColorDepth(7)", "is_SetColorMode(7,6)", "is_SetCaptureMode(7,4)",
      "is_SetDisplayMode(7,130)", "is_SetVideoInput(7,-1)", "is_SetVideoMode(7,0)",
      "is_SetScaler(7,1,1)", "is_SetScaler(7,50,50)", "is_SetBrightness(7,255)",
      "is_SetContrast(7,511)"}},
    {"GrabMode5WithoutScaler",
     "GrabMode=5\nScaler=0\nBrightness=255\nContrast=511",
     {"is_GetColorDepth(7)", "is_SetColorMode(7,6)", "is_SetCaptureMode(7,4)",
      "is_SetDisplayMode(7,130)", "is_SetVideoInput(7,0)", "is_SetVideoMode(7,0)",
      "is_SetScaler(7,0,0)", "is_SetBrightness(7,255)", "is_SetContrast(7,511)"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FalconKeys, ::testing::ValuesIn(kKeysCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The board is opened with the ID key and the window passed to Open, where the ordinary modes in
// the table open with 0,0.
TEST_F(FalconGrabber, GrabMode5OpensOnTheWindowAndKeepsVideoMode0) {
    ASSERT_TRUE(Open("GrabMode=5\nVideoMode=3\nID=2\nShowErrMsg=1", {}, 4711));
    EXPECT_EQ(sim.Log().front(), "is_InitBoard(2,4711)");
    EXPECT_EQ(grabber->VideoMode, 0);
    EXPECT_FALSE(grabber->ShowErrMsg) << "grab mode 5 does not read it";
}

// The memory takes its depth from GrabBPP, not ImgBPP: 32 * 8 * 2 = 512 bytes. Sizing it by the
// 8-bit image would give 256, and the library would write past its end.
TEST_F(FalconGrabber, MemoriesHoldTheRegisteredDepth) {
    ASSERT_TRUE(Open("GrabMode=1\nImgWidth=32\nImgHeight=8\nGrabBPP=16\nImgBPP=8"));
    EXPECT_EQ(grabber->MemoryBytes(), 32 * 8 * 2) << "16-bit memories for an 8-bit image";
    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_EQ(sim.Calls("is_SetAllocatedImageMem").front(),
              "is_SetAllocatedImageMem(7,32,8,16,buf1)");
    std::vector<uint8_t> buffer = Buffer();
    // Reading 256 bytes of source covers 128 pixels, and each output byte is the second byte of
    // its pixel: byte 5 comes from source byte 11.
    ASSERT_TRUE(Grab(buffer, -3));
    // The image size (256 bytes) out of the newest memory, 16-bit pixels made bytes.
    for (size_t i = 0; i < 128; ++i) EXPECT_EQ(buffer[i], PatternByte(1, 2 * i + 1)) << i;
}

TEST_F(FalconGrabber, OnlyARegisteredMemoryIsReadOrLocked) {
    ASSERT_TRUE(Open("GrabMode=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    // The library now reports a memory the grabber did not register. The grab must fail before any
    // lock or copy, and recover once a known memory is reported again.
    sim.Set("foreign_last", 1);
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_FALSE(Grab(buffer, -3));
    EXPECT_TRUE(sim.Calls("is_LockSeqBuf").empty());
    sim.Set("foreign_last", 0);
    EXPECT_TRUE(Grab(buffer, -3));
}

// For the newest memory, asked for with -3, a failed lock stays silent and only the unlock is
// reported. For a memory named by its number, both are. The copy succeeds either way.
TEST_F(FalconGrabber, NamedLockAndEveryUnlockAreReported) {
    ASSERT_TRUE(Open("GrabMode=1\nShowErrMsg=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    test::UiRecorder ui;
    sim.SetResult("is_LockSeqBuf", 1);
    sim.SetResult("is_UnlockSeqBuf", 1);
    std::vector<uint8_t> buffer = Buffer();
    sim.Set("newest", 3);
    EXPECT_TRUE(Grab(buffer, -3)) << "a failed lock does not stop the copy";
    EXPECT_EQ(ui.boxes, Lines{"Falcon: is_UnlockSeqBuf failed"});
    ui.boxes.clear();
    sim.Set("newest", 5);
    EXPECT_TRUE(Grab(buffer, 4));
    EXPECT_EQ(ui.boxes, (Lines{"Falcon: is_LockSeqBuf failed", "Falcon: is_UnlockSeqBuf failed"}));
}

TEST_F(FalconGrabber, SnapshotFreezesLiveVideoAndLetsTheMemoryGo) {
    ASSERT_TRUE(Open("ShowErrMsg=1"));
    std::vector<uint8_t> buffer = Buffer();
    // Leaves only the snapshot's own calls. Live video is stopped and the sequence cleared before
    // the memory is freed, so the library no longer uses it by then.
    sim.Reset();
    ASSERT_TRUE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(sim.Names(),
              (Lines{"is_SetAllocatedImageMem", "is_AddToSequence", "is_CaptureVideo",
                     "is_FreezeVideo", "is_StopLiveVideo", "is_ClearSequence", "is_FreeImageMem"}));
    EXPECT_EQ(buffer[1000], PatternByte(1, 1000)) << "the frozen frame";
    EXPECT_EQ(grabber->FrameBuffers[0], nullptr);

    test::UiRecorder ui;
    // Both calls are made to fail, yet only the first failure is shown, and the cleanup still runs
    // to the end.
    sim.SetResult("is_AddToSequence", 2);
    sim.SetResult("is_FreezeVideo", 1);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(ui.boxes, Lines{"Falcon: is_AddToSequence failed"});
    EXPECT_EQ(sim.Names().back(), "is_FreeImageMem") << "the memory goes in any case";
}

// The copy comes from the memory registered by the start, so a grab before it has no source. With
// FreezePict set, a failed freeze also fails the grab.
TEST_F(FalconGrabber, GrabMode0ReadsTheLiveMemoryFrozenOrNot) {
    ASSERT_TRUE(Open("FreezePict=1"));
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_FALSE(Grab(buffer, -2)) << "no live memory before a start";
    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_TRUE(Grab(buffer, -2));
    EXPECT_EQ(buffer[7], PatternByte(1, 7)) << "the freeze filled memory 0";
    sim.SetResult("is_FreezeVideo", 1);
    EXPECT_FALSE(Grab(buffer, -2));
}

// Each even source row is written to itself and to the row above: row 2 fills rows 1 and 2, row 4
// fills rows 3 and 4. For k = 1 and x = 3, source byte 19 goes to bytes 15 and 19. The 0xEE
// filling shows which rows stay untouched.
TEST_F(FalconGrabber, GrabMode2WithFreezeDoublesTheFrozenField) {
    ASSERT_TRUE(Open("GrabMode=2\nFreezePict=1\nImgWidth=4\nImgHeight=6"));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> buffer = Buffer(0xEE);
    ASSERT_TRUE(Grab(buffer, -2));
    const std::vector<uint8_t> rows(buffer.begin(), buffer.begin() + 24);
    std::vector<uint8_t> expected(24, 0xEE);
    for (size_t k = 0; k <= 1; ++k)
        for (size_t x = 0; x < 4; ++x)
            expected[(2 * k + 1) * 4 + x] = expected[(2 * k + 2) * 4 + x] =
                PatternByte(1, (2 * k + 2) * 4 + x);
    EXPECT_EQ(rows, expected) << "rows 1..4 from source rows 2 and 4; rows 0 and 5 untouched";
    sim.SetResult("is_FreezeVideo", 1);
    EXPECT_FALSE(Grab(buffer, -2));
}

TEST_F(FalconGrabber, StopAndCloseFreeWhatTheModeRegistered) {
    ASSERT_TRUE(Open("GrabMode=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    // Counts only what closing does: it must free the eight memories of grab mode 1 before the
    // test looks at the handle, which closing sets to 0.
    sim.Reset();
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_EQ(sim.Calls("is_FreeImageMem").size(), 8u);
    EXPECT_EQ(sim.Calls("is_ExitBoard"), Lines{"is_ExitBoard(7)"});
    EXPECT_EQ(grabber->DeviceHandle, 0);
    // Stopping again still calls the free function, and its failure becomes the result.
    sim.SetResult("is_FreeImageMem", 3);
    EXPECT_FALSE(grabber->StopGrabber()) << "the last free decides";
}

}  // namespace
}  // namespace ulxgrab
