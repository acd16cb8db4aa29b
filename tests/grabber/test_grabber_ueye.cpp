// TGrabberUEye on the ueye_api stand-in: the parameter file in place of the keys (never a name
// cut to the library's buffer), the two camera commands, grab mode 4 from initgrabber on, and
// what it locks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/ueye/o_grabber_ueye.h"
#include "platform/clock.h"
#include "platform/dynlib.h"

namespace ulxgrab {
namespace {

using Lines = std::vector<std::string>;

class UEyeGrabber : public test::BoardFixture<TGrabberUEye> {
  protected:
    UEyeGrabber() : BoardFixture("libueye_api.so") {}
    platform::ScopedTimeScale fast{50};
};

// The keys after the sizes: what a parameter file replaces.
const Lines kKeyCalls = {"iss_SetVideoMode(7,0)",    "iss_SetVideoInput(7,0)",
                         "iss_SetSyncLevel(7,0)",    "iss_SetContrast(7,256)",
                         "iss_SetBrightness(7,128)", "iss_SetColorMode(7,6)",
                         "iss_SetDisplayMode(7,1)",  "iss_SetScaler(7,0,0)",
                         "iss_SetImagePos(7,0,0)",   "iss_SetGamma(7,0)"};

// Once the camera open is taken off the front, the rest must match the list exactly, order
// included. The width given as a key changes the grabber's own field, but no call for it appears
// in the log.
TEST_F(UEyeGrabber, WithoutParamsTheKeysAreSent) {
    ASSERT_TRUE(Open("ImgWidth=100"));
    Lines log = sim.Log();
    EXPECT_EQ(log.front(), "iss_InitCamera(0,0)");
    log.erase(log.begin());
    EXPECT_EQ(log, kKeyCalls);
    EXPECT_EQ(grabber->ImgWidth, 100);
    EXPECT_EQ(grabber->ImgHeight, 480);
}

TEST_F(UEyeGrabber, AParamsFileBesideTheProgramReplacesTheKeys) {
    // The process number keeps test programs that run at the same time from sharing a file.
    const std::string name = "ueye-params-" + std::to_string(::getpid()) + ".ini";
    const std::filesystem::path beside =
        std::filesystem::path(platform::ExecutablePath()).parent_path() / name;
    std::ofstream(beside) << "[camera]\n";
    // The leading dot and backslash must resolve to the program's folder. VideoInput is given too,
    // to show that it is ignored: the expected log has no call for it.
    ASSERT_TRUE(Open("Params=.\\" + name + "\nVideoInput=3"));
    // The file is needed only during the open, so it goes before the check.
    std::filesystem::remove(beside);
    EXPECT_EQ(sim.Log(),
              (Lines{"iss_InitCamera(0,0)", "iss_LoadParameters(7," + beside.string() + ")"}));
}

TEST_F(UEyeGrabber, ParamsThatAreMissingOrTooLongForTheLibraryCountAsNone) {
    // A file that exists, under a name of 256 characters.
    std::string folder = dir.Path();
    // The length is built from nested folders of 40 characters, because file systems commonly
    // limit a single name to 255. Each turn adds 41 with the slash, so the folder ends between 200
    // and 240 characters if it began shorter.
    while (folder.size() < 200) {
        folder += "/" + std::string(40, 'd');
        std::filesystem::create_directory(folder);
    }
    // The slash, the filling and the final x bring it to 1 + 254 + 1 = 256, whatever the folder's
    // length.
    const std::string longName = folder + "/" + std::string(254 - folder.size(), 'p') + "x";
    ASSERT_EQ(longName.size(), 256u);
    std::ofstream(longName) << "[camera]\n";
    for (const std::string& params : {dir.File("none.ini"), longName}) {
        sim.Reset();
        ASSERT_TRUE(Open("Params=" + params));
        EXPECT_TRUE(sim.Calls("iss_LoadParameters").empty()) << params.size();
        EXPECT_EQ(sim.Calls("iss_SetVideoInput"), Lines{"iss_SetVideoInput(7,0)"});
    }
    // Dropping the x leaves 255 characters, which with the closing zero take 256 bytes. This file
    // is created only now, after the longer name was tried.
    const std::string fits = longName.substr(0, 255);
    std::ofstream(fits) << "[camera]\n";
    sim.Reset();
    ASSERT_TRUE(Open("Params=" + fits));
    EXPECT_EQ(sim.Calls("iss_LoadParameters"), Lines{"iss_LoadParameters(7," + fits + ")"});
}

struct CommandCase {
    const char* command;
    const char* answer;
};

class UEyeCommands : public UEyeGrabber, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(UEyeCommands, AnswerInTheCameraProtocol) {
    ASSERT_TRUE(Open(""));
    std::string answer;
    grabber->SendCommand(GetParam().command, 0, answer);
    EXPECT_EQ(answer, GetParam().answer);
}

// A query starts with a question mark and a setting with a colon; success repeats the name after
// an exclamation mark. Extra text after whitebalance is ignored, while mastergain needs a number.
// The error answer ends in a blank even when nothing follows it.
INSTANTIATE_TEST_SUITE_P(Table, UEyeCommands,
                         ::testing::Values(CommandCase{"?mastergain", "!mastergain 50"},
                                           CommandCase{":whitebalance", "!whitebalance"},
                                           CommandCase{":WhiteBalance 1,2", "!whitebalance"},
                                           CommandCase{"WhiteBalance", "!ERR whitebalance"},
                                           CommandCase{"", "!ERR "},
                                           CommandCase{"?whitebalance", "!ERR "},
                                           CommandCase{":mastergain x", "!ERR "},
                                           CommandCase{":mastergain", "!ERR "},
                                           CommandCase{":mastergain 12", "!mastergain 12"},
                                           CommandCase{":gain 12", "!ERR "}));

// The answer repeats the text 0012, but the library receives the number 12. The query goes through
// the same library function with 32768 in place of a gain, and a library failure turns the answer
// into the plain error.
TEST_F(UEyeGrabber, CommandsReachTheCamera) {
    ASSERT_TRUE(Open(""));
    sim.Reset();
    std::string answer;
    grabber->SendCommand(":whitebalance", 20, answer);
    EXPECT_EQ(sim.Log(), (Lines{"iss_SetWhiteBalance(7,2)", "iss_SetWhiteBalance(7,1)"}));
    grabber->SendCommand(":MasterGain 0012", 0, answer);
    EXPECT_EQ(answer, "!mastergain 0012") << "the parameter text as it came";
    grabber->SendCommand("?mastergain", 0, answer);
    EXPECT_EQ(answer, "!mastergain 12");
    EXPECT_EQ(sim.Calls("iss_SetHardwareGain"), (Lines{"iss_SetHardwareGain(7,12,-1,-1,-1)",
                                                       "iss_SetHardwareGain(7,32768,-1,-1,-1)"}));
    sim.SetResult("iss_SetWhiteBalance", 1);
    grabber->SendCommand(":whitebalance", 0, answer);
    EXPECT_EQ(answer, "!ERR ");
}

// Eight buffers are queued while opening and freed again by the stop, which in this class really
// ends mode 4. The log is cleared before the close, so the empty list speaks for the close alone.
TEST_F(UEyeGrabber, GrabMode4StreamsFromInitAndStopsThroughTheOrdinaryStop) {
    ASSERT_TRUE(Open("GrabMode=4"));
    EXPECT_EQ(sim.Calls("iss_AddToSequence").size(), 8u);
    EXPECT_EQ(sim.Calls("iss_CaptureVideo"), Lines{"iss_CaptureVideo(7,1)"});
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_TRUE(Grab(buffer, -2));
    EXPECT_TRUE(grabber->StopGrabber());
    EXPECT_EQ(sim.Calls("iss_StopLiveVideo"), Lines{"iss_StopLiveVideo(7,1)"});
    EXPECT_EQ(sim.Calls("iss_FreeImageMem").size(), 8u);
    sim.Reset();
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_TRUE(sim.Calls("iss_FreeImageMem").empty()) << "close frees nothing in grab mode 4";
}

// Lock and unlock are both made to fail, yet the grab succeeds and shows no message although
// ShowErrMsg is set. Only the request for the newest frame, -2, goes through the lock.
TEST_F(UEyeGrabber, OnlyTheNewestIsLockedAndNothingIsReported) {
    ASSERT_TRUE(Open("GrabMode=1\nShowErrMsg=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    test::UiRecorder ui;
    sim.SetResult("iss_LockSeqBuf", 1);
    sim.SetResult("iss_UnlockSeqBuf", 1);
    std::vector<uint8_t> buffer = Buffer();
    sim.Set("newest", 5);
    EXPECT_TRUE(Grab(buffer, 4));
    EXPECT_TRUE(sim.Calls("iss_LockSeqBuf").empty()) << "a named buffer is copied unlocked";
    sim.Set("newest", 6);
    EXPECT_TRUE(Grab(buffer, -2));
    EXPECT_EQ(sim.Calls("iss_LockSeqBuf").size(), 1u);
    EXPECT_EQ(sim.Calls("iss_UnlockSeqBuf").size(), 1u);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(UEyeGrabber, FailedOpenIsNotShown) {
    sim.SetResult("iss_InitCamera", 1);
    test::UiRecorder ui;
    EXPECT_FALSE(Open("ShowErrMsg=1"));
    EXPECT_TRUE(ui.boxes.empty()) << "ShowErrMsg is read only later";
    // Nothing follows the failed open: none of the key settings is sent.
    EXPECT_EQ(sim.Names(), Lines{"iss_InitCamera"});
}

}  // namespace
}  // namespace ulxgrab
