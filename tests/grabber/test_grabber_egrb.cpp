// TGrabberEgrb on the gr4cdll stand-in: the library's last error reported by its text after each
// labelled call, the keys in order, the two capture windows by capture mode, the 3-s snapshot
// time-out, no copy from a missing picture buffer, and a start that says when it failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/egrabber/o_grabber_egrb.h"
#include "platform/clock.h"
#include "sim/vendor/support/pattern.h"

namespace ulxgrab {
namespace {

using Lines = std::vector<std::string>;
using sim::vendor::PatternByte;

// Opens the board class on a simulated driver library and judges it by three things: the calls the
// library logged, the message boxes recorded and the bytes in the caller's picture buffer. A test
// scripts the library through sim (a call's result, the status value, a missing buffer), acts on
// the grabber, then compares the log. Open reads the section text and runs the initialisation, so
// results meant for that phase must be set before it, and results meant for snapshot or start
// after it.
class EgrbGrabber : public test::BoardFixture<TGrabberEgrb> {
  protected:
    EgrbGrabber() : BoardFixture("libgr4cdll.so") {}
    // The snapshot's polls, shortened.
    platform::ScopedTimeScale fast{100};
};

// VideoInput=-1 selects the colour bars call, and each key becomes one library call on device 1,
// although both devices were initialised. The whole log is compared, so an extra or reordered call
// fails too.
TEST_F(EgrbGrabber, InitialisesEveryDeviceAndSendsTheKeysInOrder) {
    sim.Set("devices", 2);
    ASSERT_TRUE(Open("VideoInput=-1\nAGC=6\nBW=0\nSaturationU=3\nSaturationV=4\nHue=5"));
    EXPECT_EQ(sim.Log(), (Lines{"Max_Device_Number()", "Initialize(1)", "Initialize(2)",
                                "Set_Color_System(1,1)", "Set_ColorBars(1,1)",
                                "Set_Contrast(1,256)", "Set_Brightness(1,128)", "Set_AGC(1,1,0,1)",
                                "Set_BW(1,0)", "Set_Saturation(1,3,4)", "Set_Hue(1,5)"}));
    EXPECT_EQ(grabber->DeviceHandle, 1);
    EXPECT_EQ(grabber->ImgWidth, 320);
    EXPECT_EQ(grabber->VideoXSize, 360);
}

// Initialize fails before the section is read, so ShowErrMsg=1 has no effect yet. Initialize being
// the last call shows that no key was sent afterwards.
TEST_F(EgrbGrabber, ChecksBeforeTheConfAreSilent) {
    sim.SetResult("Initialize", 3);
    test::UiRecorder ui;
    EXPECT_FALSE(Open("ShowErrMsg=1"));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(sim.Names().back(), "Initialize");
}

struct ErrorCase {
    int64_t code;
    const char* box;  // null: none
};

class EgrbErrors : public EgrbGrabber, public ::testing::WithParamInterface<ErrorCase> {};

// The box list is compared as a whole: a null box expects no message, any other row exactly one.
TEST_P(EgrbErrors, AreShownByTheLibrarysCode) {
    sim.SetResult("Set_Contrast", GetParam().code);
    test::UiRecorder ui;
    ASSERT_TRUE(Open("ShowErrMsg=1")) << "the keys' checks do not stop the initialisation";
    EXPECT_EQ(ui.boxes, GetParam().box ? Lines{GetParam().box} : Lines{});
}

// Known codes give their text, a tab and the entry's name. Codes 12 and 0x10014 share one text, so
// the unknown number itself is not shown.
INSTANTIATE_TEST_SUITE_P(
    Table, EgrbErrors,
    ::testing::Values(ErrorCase{0, nullptr},
                      ErrorCase{1, "eGrabber: device number not found\t_e4_Set_Contrast"},
                      ErrorCase{5, "eGrabber: unknown paramter value\t_e4_Set_Contrast"},
                      ErrorCase{11, "eGrabber: write acces denied\t_e4_Set_Contrast"},
                      ErrorCase{12, "eGrabber: unknown error code#9_e4_Set_Contrast"},
                      ErrorCase{0x10014, "eGrabber: unknown error code#9_e4_Set_Contrast"}));

TEST_F(EgrbGrabber, ErrorsWithoutShowErrMsgOnlyFail) {
    sim.SetResult("Set_Contrast", 5);
    test::UiRecorder ui;
    ASSERT_TRUE(Open(""));
    EXPECT_TRUE(ui.boxes.empty());
}

struct WindowCase {
    const char* name;
    const char* section;
    Lines setImage;
};

class EgrbWindows : public EgrbGrabber, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(EgrbWindows, FollowTheCaptureMode) {
    ASSERT_TRUE(Open(GetParam().section));
    std::vector<uint8_t> buffer = Buffer();
    // Drops the calls made by Open, leaving only those of the snapshot.
    sim.Reset();
    ASSERT_TRUE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(sim.Calls("Set_Image"), GetParam().setImage);
    EXPECT_EQ(buffer[400], PatternByte(0, 400));
}

// Mode 0 zeroes the first window and fills the second. Mode 1 fills both with halved line counts,
// rounded down: 289 / 2 = 144 and 287 / 2 = 143. Mode 2 sends no Set_Image, yet the snapshot still
// succeeds and copies.
INSTANTIATE_TEST_SUITE_P(
    Table, EgrbWindows,
    ::testing::Values(WindowCase{"Mode0",
                                 "ImgX0=2\nImgY0=3\nGrabWidth=100\nGrabHeight=50\nColorMode=7",
                                 {"Set_Image(1,0,0,0,0,0,0,0,2,3,100,50,360,288,7,1,0,1)"}},
                      WindowCase{
                          "Mode1HalvesTheLines",
                          "CaptureMode=1\nGrabHeight=289\nVideoYSize=287\nVideoMode=2",
                          {"Set_Image(1,0,0,320,144,360,143,6,0,0,320,144,360,143,6,2,1,1)"}},
                      WindowCase{"OtherModesNone", "CaptureMode=2", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EgrbGrabber, SnapshotTimesOutAfterThreeSecondsAndStops) {
    ASSERT_TRUE(Open("ShowErrMsg=1"));
    sim.Set("status", 0x08);
    // Making the stop fail as well gives a visible box, whose ending " to" marks the stop made on
    // the time-out path.
    sim.SetResult("Stop_Grabber", 9);
    test::UiRecorder ui;
    std::vector<uint8_t> buffer = Buffer(0xEE);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(sim.Names().back(), "Stop_Grabber");
    EXPECT_TRUE(sim.Calls("GetPictureBufferAddress").empty());
    EXPECT_EQ(ui.boxes, Lines{"eGrabber: no acknowledge\t_e4_Stop_Grabber to"});
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xEE));
}

TEST_F(EgrbGrabber, NoPictureBufferIsNeverCopiedFrom) {
    ASSERT_TRUE(Open(""));
    sim.Set("nil_buffer", 1);
    std::vector<uint8_t> buffer = Buffer(0xEE);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(sim.Names().back(), "Stop_Grabber") << "the grabber still goes off";
    // Switches the opened grabber to the continuous path, which must refuse the missing buffer
    // too.
    grabber->GrabMode = 1;
    EXPECT_FALSE(Grab(buffer, -2));
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xEE));
}

// A failed Set_Image must keep Start_Grabber from being called. The last argument of Set_Image is
// 0 for a continuous start, where a snapshot passes 1.
TEST_F(EgrbGrabber, StartReportsItsFailedChecks) {
    ASSERT_TRUE(Open("GrabMode=1"));
    sim.SetResult("Set_Image", 3);
    EXPECT_FALSE(grabber->StartGrabber());
    EXPECT_TRUE(sim.Calls("Start_Grabber").empty());
    sim.SetResult("Set_Image", 0);
    sim.SetResult("Start_Grabber", 4);
    EXPECT_FALSE(grabber->StartGrabber());
    sim.SetResult("Start_Grabber", 0);
    EXPECT_TRUE(grabber->StartGrabber());
    EXPECT_EQ(sim.Calls("Set_Image").back(),
              "Set_Image(1,0,0,0,0,0,0,0,0,0,320,240,360,288,6,1,0,0)");
}

TEST_F(EgrbGrabber, ContinuousFramesNeedAllFourLowStatusBits) {
    ASSERT_TRUE(Open("GrabMode=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> buffer = Buffer();
    // The low four bits are compared as a group: 1100, 1111 and 0110 are refused, while 0xFE
    // passes because its low bits are 1110 and the upper ones do not count.
    for (const int64_t status : {0x0C, 0x0F, 0x06}) {
        sim.Set("status", status);
        EXPECT_FALSE(Grab(buffer, -2)) << status;
    }
    sim.Set("status", 0xFE);
    EXPECT_TRUE(Grab(buffer, -2));
    EXPECT_TRUE(grabber->StopGrabber());
    sim.SetResult("Stop_Grabber", 2);
    EXPECT_FALSE(grabber->StopGrabber());
}

TEST_F(EgrbGrabber, CloseDoesNothing) {
    ASSERT_TRUE(Open(""));
    sim.Reset();
    EXPECT_TRUE(grabber->CloseGrabber());
    // Destroying the grabber must not reach the library either, so the log is read only after
    // this.
    grabber.reset();
    EXPECT_TRUE(sim.Log().empty());
}

}  // namespace
}  // namespace ulxgrab
