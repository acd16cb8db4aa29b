// TGrabberPcss on the picasso stand-in: the numbered functions of the device keys and of the
// initialisation, the formatted failure texts, only a whole image of a granted buffer copied
// (image k, also in continuous mode), the 4-s ready poll and the close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/picasso/o_grabber_pcss.h"
#include "platform/clock.h"
#include "sim/vendor/support/pattern.h"

namespace ulxgrab {
namespace {

using Lines = std::vector<std::string>;
using sim::vendor::PatternByte;

// Opens a grabber on a simulated library whose functions are chosen by number, then checks the
// call log, the message boxes and the copied bytes. Initialisation asks for buffers and learns how
// many were granted; a snapshot switches capture on, polls until ready, asks for the last image
// number, copies that image and switches capture off. Continuous mode leaves capture on between
// StartGrabber and StopGrabber. Settings that spoil an image are applied after OpenSmall, because
// initialisation has to succeed first.
class PcssGrabber : public test::BoardFixture<TGrabberPcss> {
  protected:
    PcssGrabber() : BoardFixture("libpicasso.so") {}
    // A small image, so that the stand-in's buffers stay small.
    bool OpenSmall(const std::string& more = {}) {
        // The simulated camera and the ini must agree on 16 x 4, which makes an image of 64 bytes.
        sim.Set("width", 16);
        sim.Set("height", 4);
        return Open("VideoXSize=16\nVideoYSize=4\n" + more);
    }
};

TEST_F(PcssGrabber, LoadKeysAndInitialisationRunAsNumberedFunctions) {
    ASSERT_TRUE(Open(""));
    // The full sequence is compared, so a call that is added, dropped or moved fails the test. The
    // 3 in the calls is the handle returned by PcssOpen, not the 0 passed to it.
    EXPECT_EQ(sim.Log(), (Lines{"PcssGetVersion()",
                                "GetNumPcssCards()",
                                "PcssOpen(0,102)",
                                "PcssFunc(3,318,5)",
                                "PcssFunc(3,320,0)",
                                "PcssFunc(3,300,0)",
                                "PcssFunc(3,304,1)",
                                "PcssFunc(3,204,70)",
                                "PcssFunc(3,200,139)",
                                "PcssFunc(3,202,0)",
                                "PcssFunc(3,206,0)",
                                "PcssFunc(3,302,10)",
                                "PcssFunc(3,306,5)",
                                "PcssFunc(3,100,2)",
                                "PcssFunc(3,101,14)",
                                "PcssFunc(3,102,760)",
                                "PcssFunc(3,103,570)",
                                "PcssFunc(3,108,0)",
                                "PcssFunc(3,109,0)",
                                "PcssFunc(3,110,760)",
                                "PcssFunc(3,111,570)",
                                "PcssInitVar(44)",
                                "PcssInitVar(44)",
                                "PcssFunc(3,314,0)",
                                "PcssFunc(3,400,1,4,1,notify=1)",
                                "PcssFunc(3,401)"}));
    EXPECT_EQ(grabber->ImgWidth, 760);
    EXPECT_EQ(grabber->ImgHeight, 570);
    EXPECT_EQ(grabber->DeviceKind, 2) << "the base kind";
    EXPECT_EQ(grabber->GrantedBuffers, 1);
}

// A result name such as func402=1 applies to that argument only, which lets starting and stopping
// capture fail separately although both are function 402.
struct FailureCase {
    const char* name;
    const char* result;  // the stand-in's result name
    int64_t value;
    bool snapshot;  // the failure comes in a snapshot, not at initialisation
    const char* text;
};

class PcssFailures : public PcssGrabber, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PcssFailures, ShowTheirTextFilledIn) {
    const FailureCase& c = GetParam();
    // A snapshot failure is set only after opening; otherwise a function used in both phases could
    // already fail there.
    if (!c.snapshot) sim.SetResult(c.result, c.value);
    test::UiRecorder ui;
    const bool opened = OpenSmall("ShowErrMsg=1");
    if (c.snapshot) {
        ASSERT_TRUE(opened);
        sim.SetResult(c.result, c.value);
        std::vector<uint8_t> buffer = Buffer();
        // A failing ready poll is shown but does not end the snapshot: the image is still copied
        // and the call succeeds. The other snapshot failures return false.
        EXPECT_EQ(grabber->SnapPicture(buffer.data()), std::string(c.name) == "ready_poll");
    } else {
        EXPECT_FALSE(opened);
    }
    // Comparing the whole list also rules out a second box for the same failure.
    EXPECT_EQ(ui.boxes, Lines{c.text});
}

// Only the low byte of a result is the error: 0x1F5 is shown as 0xF5 = 245.
INSTANTIATE_TEST_SUITE_P(
    Table, PcssFailures,
    ::testing::Values(
        FailureCase{"set_vga", "func314", 0x1F5, false, "PCSSF_SET_VGA err 245 : dev 3 : en 0"},
        FailureCase{"init_capture", "func400", 2, false,
                    "PCSSF_INIT_CAPTURE err 2 : dev 3 : val 1"},
        FailureCase{"capture_result", "func401", 7, false,
                    "PCSSF_GET_INIT_CAPTURE_RES err 7 : dev 3 : num 1"},
        FailureCase{"start", "func402=1", 1, true, "PCSSF_START_CAPTURE err 1 : dev 3 : en 1"},
        FailureCase{"ready_poll", "func406", 3, true, "PCSSF_ISCAPT_READY err 3 : dev 3 : rdy 1"},
        FailureCase{"capture_info", "func408", 4, true,
                    "PCSSF_GET_CAPTUREINFO err 4 : dev 3 : siz 56"},
        FailureCase{"last_number", "func407", 5, true,
                    "PCSSF_GET_LASTCAPTNUM err 5 : dev 3 : limg 0"},
        FailureCase{"stop", "func402=0", 6, true,
                    "PCSSF_START_CAPTURE stop err 6 : dev 3 : dis 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PcssGrabber, NoBufferGrantedIsReportedWithTheRequest) {
    // The call itself succeeds, hence err 0; what fails the initialisation is the count of zero,
    // and the text gives the one buffer that was requested.
    sim.Set("granted", 0);
    test::UiRecorder ui;
    EXPECT_FALSE(OpenSmall("ShowErrMsg=1"));
    EXPECT_EQ(ui.boxes, Lines{"PCSSF_GET_INIT_CAPTURE_RES err 0 : dev 3 : num 1"});
}

TEST_F(PcssGrabber, FailedOpenIsSilent) {
    // The low byte of 0x101 is 1, a failure, while that of 0x100 is 0, a success.
    sim.SetResult("PcssOpen", 0x101);
    test::UiRecorder ui;
    EXPECT_FALSE(OpenSmall("ShowErrMsg=1"));
    EXPECT_TRUE(ui.boxes.empty());
    sim.SetResult("PcssOpen", 0x100);
    EXPECT_TRUE(OpenSmall()) << "only the low byte tells";
}

struct ImageCase {
    const char* name;
    const char* setting;
    int64_t value;
    bool copied;
};

class PcssImages : public PcssGrabber, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(PcssImages, OnlyAWholeImageOfAGrantedBufferIsCopied) {
    // Two granted buffers make 0 and 1 the valid image numbers, so 2 is the first one beyond.
    sim.Set("granted", 2);
    ASSERT_TRUE(OpenSmall());
    sim.Set(GetParam().setting, GetParam().value);
    // The fill shows that a refused image leaves the caller's buffer entirely untouched, not just
    // partly copied.
    std::vector<uint8_t> buffer = Buffer(0xEE);
    EXPECT_EQ(grabber->SnapPicture(buffer.data()), GetParam().copied);
    EXPECT_EQ(sim.Log().back(), "PcssFunc(3,402,0)") << "capture goes off in any case";
    if (!GetParam().copied) {
        EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xEE));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PcssImages,
                         ::testing::Values(ImageCase{"image_1", "last", 1, true},
                                           ImageCase{"image_beyond", "last", 2, false},
                                           ImageCase{"negative_number", "last", -1, false},
                                           ImageCase{"no_width", "width", 0, false},
                                           ImageCase{"negative_depth", "depth", -1, false},
                                           ImageCase{"too_large", "width", 0x7FFFFFFF, false},
                                           ImageCase{"no_image", "nil_image", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PcssGrabber, ContinuousModeCopiesImageKOfTwoGrantedBuffers) {
    ASSERT_TRUE(OpenSmall("GrabMode=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_EQ(grabber->BufferCount, 2);
    EXPECT_EQ(sim.Calls("PcssFunc").back(), "PcssFunc(3,402,1)");
    std::vector<uint8_t> buffer = Buffer();
    sim.Set("last", 1);
    ASSERT_TRUE(Grab(buffer, -2));
    // First and last byte of the 64-byte image. The pattern depends on the image number, so
    // copying image 0 would be noticed.
    for (size_t i : {0, 63}) EXPECT_EQ(buffer[i], PatternByte(1, i)) << "image 1, not image 0";
    // With -2 the grabber wants an image newer than the one it remembers, and 1 was just
    // delivered; -3 accepts the same number again.
    EXPECT_FALSE(Grab(buffer, -2)) << "the same number again";
    EXPECT_TRUE(Grab(buffer, -3));
    sim.Set("last", 0);
    // The caller names image 1 while the library's last is 0. The refusal stores 0 as seen, so
    // asking for 0 next fails as a repeat, although that image exists.
    EXPECT_FALSE(Grab(buffer, 1)) << "another number: refused, and remembered";
    EXPECT_FALSE(Grab(buffer, 0)) << "now a repeat";
    sim.Set("last", 1);
    EXPECT_TRUE(Grab(buffer, 1));
    EXPECT_TRUE(Grab(buffer, 1)) << "a delivered named number is not remembered";
    sim.Set("last", 2);
    EXPECT_FALSE(Grab(buffer, 2)) << "beyond the granted buffers";
    EXPECT_TRUE(grabber->StopGrabber());
    EXPECT_EQ(sim.Calls("PcssFunc").back(), "PcssFunc(3,402,0)");
}

TEST_F(PcssGrabber, ContinuousModeNeedsBothBuffers) {
    ASSERT_TRUE(OpenSmall("GrabMode=1"));
    // Set after opening, so that initialisation still gets its one buffer; the start asks for two
    // and must not run with fewer.
    sim.Set("granted", 1);
    EXPECT_FALSE(grabber->StartGrabber());
}

TEST_F(PcssGrabber, ReadyPollEndsAfterFourSecondsAndStillCopies) {
    ASSERT_TRUE(OpenSmall());
    // The simulated capture never becomes ready, so only the time limit ends the poll. At a scale
    // of 100 the 4 s pass in about 40 ms.
    sim.Set("ready_after", -1);
    platform::ScopedTimeScale fast{100};
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_TRUE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(buffer[5], PatternByte(0, 5));
}

TEST_F(PcssGrabber, CloseForgetsTheDeviceOnlyOnSuccess) {
    ASSERT_TRUE(OpenSmall());
    sim.SetResult("PcssClose", 1);
    EXPECT_FALSE(grabber->CloseGrabber());
    // Keeping handle 3 after a failed close is what allows the second attempt to reach the same
    // device.
    EXPECT_EQ(grabber->BoardHandle, 3);
    sim.SetResult("PcssClose", 0);
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_EQ(grabber->BoardHandle, 0);
    grabber.reset();
    // The two calls are the failed and the successful close above; destroying the grabber adds
    // none.
    EXPECT_EQ(sim.Calls("PcssClose").size(), 2u) << "the destructor does not close";
}

}  // namespace
}  // namespace ulxgrab
