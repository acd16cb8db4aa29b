// The second-generation Corvane grabber against the stand-in for its camera link, loaded by
// name as the grabber's loader unit loads it; the cameras are those of CRVN2_SIM, which the
// grabber library's registry stand-in counts as well.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "grabber/devices/crvn2/ld_crvn2.h"
#include "grabber/devices/crvn2/o_grabber_corvane2.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "protocol/ulx_header.h"
#include "sim/vendor/crvn2/crvn2_sim.h"
#include "vendor_support.h"

namespace ulxgrab {
namespace {

// Bytes that come before the pixels in a frame. Pixel i of a 16-bit frame is read at kHeader + 2 *
// i, while pictures carry no header and start at 0.
constexpr size_t kHeader = 1728;
// 320 x 240 pixels of 16 bits, so the last pixel index is 76799. Each key ends with a newline, so
// a test can put further lines before or after it.
const std::string kThermal = "GrabBPP=16\nGrabWidth=320\nGrabHeight=240\n";

class Corvane2Grabber : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Loaded()) << platform::LastDynLibError();
        read = sim.Bind<Crvn2SimRecordFn>("crvn2sim_record");
        set = sim.Bind<Crvn2SimSetFn>("crvn2sim_set");
        setDcam = sim.Bind<Crvn2SimSetDcamAnswerFn>("crvn2sim_set_dcam_answer");
        sim.Bind<Crvn2SimResetFn>("crvn2sim_reset")();
        platform::registry::PublishSimulatedCameraCounts();
    }

    bool Open(const std::string& keys, int32_t param) {
        grabber =
            test::MakeGrabber<TGrabberCorvane2>(dir.Write("grab.ini", "[Cam]\n" + keys), "Cam");
        return grabber->DLLInit() && grabber->InitGrabber(param);
    }
    // Returns a copy taken at this moment. Calls made later do not show in it, so a test has to
    // fetch a new one after each step.
    Crvn2SimRecord Record() const {
        Crvn2SimRecord r{};
        read(&r);
        return r;
    }
    std::string Commands() const { return Record().commands; }

    platform::ScopedTimeScale fast{100};
    test::ScopedEnv cameras{"CRVN2_SIM", "0x1234,0x4660"};
    test::StandIn sim{"Crvn2.dll"};
    Crvn2SimRecordFn read = nullptr;
    Crvn2SimSetFn set = nullptr;
    Crvn2SimSetDcamAnswerFn setDcam = nullptr;
    test::TempDir dir;
    test::UiRecorder ui;
    std::unique_ptr<TGrabberCorvane2> grabber;
};

// One camera list and GUID line, with the prompt and the camera expected from them. When connected
// is false, chosen is not compared.
struct ChoiceCase {
    const char* name;
    const char* cameras;
    std::string guid;    // the GUID line, if any
    bool asked;          // the camera prompt is shown
    const char* answer;  // the position typed into it; null: cancelled
    bool connected;
    int32_t chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class Corvane2Choice : public Corvane2Grabber, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Corvane2Choice, PicksTheCameraTheIniNames) {
    const ChoiceCase& c = GetParam();
    // Replaces the fixture's camera list after SetUp has run. It has to be in place before Open,
    // which does the counting and searching.
    test::ScopedEnv list("CRVN2_SIM", c.cameras);
    // With no answer queued the prompt counts as cancelled, and no camera is opened.
    if (c.answer) ui.answers.push_back(c.answer);
    EXPECT_EQ(Open(kThermal + c.guid, -1), c.connected);
    const Crvn2SimRecord r = Record();
    // Without a camera in the driver's count the library is not searched.
    EXPECT_EQ(r.findCalls, std::string(c.cameras).empty() ? 0 : 1);
    // The prompt comes up showing 1. Typed positions count from 1, whereas GUID positions count
    // from 0: the answer 2 and the line GUID=1 both give the second camera.
    EXPECT_EQ(ui.shownValues, c.asked ? std::vector<std::string>{"1"} : std::vector<std::string>{});
    if (c.connected) {
        EXPECT_EQ(r.openCalls, 1);
        EXPECT_EQ(r.lastOpened, c.chosen);
        EXPECT_EQ(grabber->ChosenCamera, c.chosen);
        EXPECT_GE(grabber->DeviceHandle, 0);
    } else {
        EXPECT_EQ(r.openCalls, 0) << "no camera to connect";
        EXPECT_EQ(grabber->DeviceHandle, -1);
    }
}

// 17 identifiers: the library reports all of them, but only 16 fit the list it was given.
const char* const kSeventeen = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17";

// The digits of GUID are compared with the identifier written in hexadecimal. 4660 picks 0x4660,
// although the number 4660 equals 0x1234, the other camera. Digits that match no identifier are a
// position from 0: GUID=15 gives the sixteenth entry, and GUID=16 is past the list of 16 and
// connects to nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Corvane2Choice,
    ::testing::Values(
        ChoiceCase{"ByDigits", "0x1234,0x4660", "GUID=4660\n", false, nullptr, true, 0x4660},
        ChoiceCase{"ByPosition", "0x1234,0x4660", "GUID=1\n", false, nullptr, true, 0x4660},
        ChoiceCase{"PositionPastTheCameras", "0x1234,0x4660", "GUID=3\n", false, nullptr, false, 0},
        ChoiceCase{"First", "0x1234,0x4660", "GUID=-1\n", false, nullptr, true, 0x1234},
        ChoiceCase{"Asked", "0x1234,0x4660", "", true, "2", true, 0x4660},
        ChoiceCase{"Cancelled", "0x1234,0x4660", "", true, nullptr, false, 0},
        ChoiceCase{"OneCameraNoPrompt", "0x4660", "", false, nullptr, true, 0x4660},
        ChoiceCase{"LastOfSixteen", kSeventeen, "GUID=15\n", false, nullptr, true, 16},
        ChoiceCase{"PositionPastTheList", kSeventeen, "GUID=16\n", false, nullptr, false, 0},
        ChoiceCase{"NoCamera", "", "", false, nullptr, false, 0}),
    [](const auto& info) { return info.param.name; });

// A param of 3 is taken as the handle itself, without a search, and the camera is only sent ?led.
// With -5 the GUID line is searched for, as with -1.
TEST_F(Corvane2Grabber, AParamBelowHundredAdoptsAHandleANegativeOneSearches) {
    ASSERT_TRUE(Open(kThermal, 3));
    EXPECT_EQ(grabber->DeviceHandle, 3);
    EXPECT_EQ(Record().findCalls, 0);
    EXPECT_EQ(Commands(), "?led\n");
    ASSERT_TRUE(Open(kThermal + "GUID=1\n", -5));
    // The first Open added no search, so the running total of 1 belongs to the second.
    EXPECT_EQ(Record().findCalls, 1);
    EXPECT_EQ(grabber->DeviceHandle, 1) << "the stand-in's handle of the second camera";
}

// A time-out and the number of registry reads it allows.
struct WaitCase {
    int32_t timeoutMs;
    int reads;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.timeoutMs << " ms";
}

class Corvane2Wait : public Corvane2Grabber, public ::testing::WithParamInterface<WaitCase> {};

// The count is read every 500 ms until a camera is present or the reads are used up.
TEST_P(Corvane2Wait, ReadsTheCountUntilTheTimeOutIsUsed) {
    // The longest case goes through 1200 steps of 500 ms, ten minutes of nominal time, so the
    // scale is raised far above the fixture's 100.
    platform::ScopedTimeScale faster(5000);
    int reads = 0;
    // The callback runs at each read and reports no camera, so the wait cannot end early. It
    // refers to the local variable reads and must not be used after this test, which is why the
    // simulated counts are published again at the end.
    platform::registry::SetValue(platform::registry::Root::LocalMachine,
                                 platform::registry::kCrvn2EnumKey, "Count",
                                 [&]() -> std::optional<platform::registry::Value> {
                                     ++reads;
                                     return platform::registry::Value{uint32_t{0}};
                                 });
    // Neither DLLInit nor InitGrabber has run here: the wait needs the registry alone.
    TGrabberCorvane2 g;
    EXPECT_EQ(g.WaitForDevice(GetParam().timeoutMs), 0);
    EXPECT_EQ(reads, GetParam().reads);
    platform::registry::PublishSimulatedCameraCounts();
}

// The reads are the time-out divided by 500, rounded down, but at least one: 2600 gives 5, and
// both 0 and 499 give 1. The upper limit is 1200 reads, or 600000 ms, so 900000 does not give
// 1800.
INSTANTIATE_TEST_SUITE_P(Cases, Corvane2Wait,
                         ::testing::Values(WaitCase{0, 1}, WaitCase{499, 1}, WaitCase{1000, 2},
                                           WaitCase{2600, 5}, WaitCase{900000, 1200}));

TEST_F(Corvane2Grabber, TheCountComesFromCrvn2Sim) {
    TGrabberCorvane2 g;
    EXPECT_EQ(g.WaitForDevice(0), 2);
    // The variable is removed without publishing again, and the next read already gives 0: the
    // count is worked out when it is read.
    test::ScopedEnv none("CRVN2_SIM", std::nullopt);
    EXPECT_EQ(g.WaitForDevice(0), 0);
}

// A pixel depth and the camera's answer to ?dcam, with the stream and commands that must follow.
struct StreamCase {
    const char* name;
    int32_t grabBpp;
    const char* dcamAnswer;
    int32_t stream;        // the display stream started, 0 for none
    bool thermal;          // crvn_image_grab started
    const char* commands;  // what the start sent
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class Corvane2Stream : public Corvane2Grabber, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Corvane2Stream, TheDcamFlagsChooseWhatStarts) {
    const StreamCase& c = GetParam();
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=" + std::to_string(c.grabBpp) + "\n", 0));
    setDcam(c.dcamAnswer);
    // Open has already sent commands. Their length is kept so that only what StartGrabber adds is
    // compared.
    const int before = static_cast<int>(std::strlen(Record().commands));
    EXPECT_TRUE(grabber->StartGrabber());
    const Crvn2SimRecord r = Record();
    EXPECT_EQ(r.dcamCalls, c.stream != 0 ? 1 : 0);
    // Without an expected stream this compares 0 with 0, because lastDcamStream means nothing when
    // no display was started.
    EXPECT_EQ(c.stream != 0 ? r.lastDcamStream : 0, c.stream);
    EXPECT_EQ(r.grabCalls, c.thermal ? 1 : 0);
    EXPECT_EQ(std::string(r.commands).substr(static_cast<size_t>(before)), c.commands);
    EXPECT_TRUE(grabber->Grabbing);
}

// Each display depth has two flags, and the higher wins: 1280 is 1024 + 256 and starts 0x400 at 8
// bits, 2560 is 2048 + 512 and starts 0x800 at 24 bits. At 16 bits the thermal stream starts
// whatever the answer, and 96, which is 64 + 32, is first sent back as two commands. In None8 no
// stream starts, yet StartGrabber succeeds and Grabbing is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, Corvane2Stream,
    ::testing::Values(StreamCase{"Low8", 8, "!dcam 256", 0x100, false, "?dcam\n"},
                      StreamCase{"HighWins8", 8, "!dcam 1280", 0x400, false, "?dcam\n"},
                      StreamCase{"None8", 8, "!dcam 2", 0, false, "?dcam\n"},
                      StreamCase{"Low24", 24, "!dcam 512,7", 0x200, false, "?dcam\n"},
                      StreamCase{"HighWins24", 24, "!dcam 2560", 0x800, false, "?dcam\n"},
                      StreamCase{"Thermal", 16, "!dcam 0", 0, true, "?dcam\n"},
                      StreamCase{"Thermal32And64", 16, "!dcam 96,1", 0, true,
                                 "?dcam\n!dcam 32\n!dcam 64\n"},
                      StreamCase{"NoNumber", 16, "!dcam", 0, true, "?dcam\n"}),
    [](const auto& info) { return info.param.name; });

TEST(Corvane2Flags, TheNumberAfterTheBlankUpToTheComma) {
    EXPECT_EQ(TGrabberCorvane2::DcamFlags("!dcam 1280"), 1280);
    EXPECT_EQ(TGrabberCorvane2::DcamFlags("!dcam 96,4"), 96);
    // The eleventh digit is dropped. The ten that remain still fit a signed 32-bit number, whose
    // maximum is 2147483647.
    EXPECT_EQ(TGrabberCorvane2::DcamFlags("!dcam 12345678901"), 1234567890) << "10 characters";
    EXPECT_EQ(TGrabberCorvane2::DcamFlags("!dcam"), 0);
    // Without a blank there is no number to read, so an error text counts as no flags.
    EXPECT_EQ(TGrabberCorvane2::DcamFlags("ERR,-141"), 0);
}

// The negative selectors used here take whichever frame comes, while 2 demands the frame at that
// ring position.
TEST_F(Corvane2Grabber, StreamFramesComeWithTheirHeaderAndTheSelectorMustMatch) {
    ASSERT_TRUE(Open("GrabMode=1\n" + kThermal, 0));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> frame = test::HandedBuffer(*grabber);
    uint16_t flag = 1;
    ASSERT_TRUE(grabber->GrabFrame(frame.data(), -2, flag));
    EXPECT_EQ(Record().lastNewHeaderIn, 1) << "a flag that is not 0 asks for a new header";
    EXPECT_EQ(corvane::ulx::HeaderVersion.Get(frame.data()), 101u);
    EXPECT_EQ(std::memcmp(grabber->CamHeader.data(), frame.data(), kHeader), 0);
    for (size_t i : {size_t{0}, size_t{319}, size_t{76799}})
        EXPECT_EQ(platform::LoadLE16(&frame[kHeader + 2 * i]), Crvn2SimPixel(i)) << i;

    std::vector<uint8_t> picture = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabPicture(picture.data(), -3));
    EXPECT_EQ(platform::LoadLE16(&picture[2 * 77]), Crvn2SimPixel(77));
    // The stand-in counts frames round a ring of 8: the next one sits at position 2.
    EXPECT_TRUE(grabber->GrabPicture(picture.data(), 2));
    // The ring has moved on to position 3, so the same selector no longer matches.
    EXPECT_FALSE(grabber->GrabPicture(picture.data(), 2));

    EXPECT_TRUE(grabber->StopGrabber());
    EXPECT_EQ(Record().grabStopCalls, 1);
    EXPECT_FALSE(grabber->Grabbing);
}

// In mode 0 no StartGrabber is needed. GrabPicture takes two snapshots and GrabFrame one, which
// brings the total to 3.
TEST_F(Corvane2Grabber, SnapshotsTakeTheSecondOfTwo) {
    ASSERT_TRUE(Open("GrabMode=0\n" + kThermal, 0));
    std::vector<uint8_t> picture = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabPicture(picture.data(), -2));
    EXPECT_EQ(Record().snapCalls, 2);
    EXPECT_EQ(platform::LoadLE16(&picture[2 * 100]), Crvn2SimPixel(100));

    std::vector<uint8_t> frame = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabFrame(frame.data(), -2, 0));
    EXPECT_EQ(Record().snapCalls, 3);
    EXPECT_EQ(Record().lastNewHeaderIn, 0);
    EXPECT_EQ(platform::LoadLE16(&frame[kHeader + 2 * 100]), Crvn2SimPixel(100));

    ASSERT_TRUE(Open("GrabMode=0\nGrabBPP=14\nGrabWidth=320\nGrabHeight=240\n", 0));
    EXPECT_FALSE(grabber->SnapPicture(picture.data())) << "snapshots are 16-bit only";
}

// In mode 4 InitGrabber starts the stream itself. StopGrabber reports success but leaves it
// running, so SnapPicture still gets a picture afterwards; CloseGrabber stops it and gives up the
// handle.
TEST_F(Corvane2Grabber, ModeFourStartsAtInitAndStopsAtTheClose) {
    ASSERT_TRUE(Open("GrabMode=4\n" + kThermal + "GUID=-1\n", -1));
    EXPECT_EQ(Record().grabCalls, 1);
    EXPECT_TRUE(grabber->StopGrabber());
    EXPECT_EQ(Record().grabStopCalls, 0) << "mode 4 runs until the close";
    std::vector<uint8_t> picture = test::HandedBuffer(*grabber);
    EXPECT_TRUE(grabber->SnapPicture(picture.data()));
    EXPECT_EQ(platform::LoadLE16(&picture[2 * 9]), Crvn2SimPixel(9));
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_EQ(Record().grabStopCalls, 1);
    EXPECT_EQ(Record().closeCalls, 1);
    EXPECT_EQ(grabber->DeviceHandle, -1);
}

TEST_F(Corvane2Grabber, AFailedModeFourStartShowsItsMessageAndStillOpens) {
    set(kCrvn2SimGrabResult, -124);
    // A searched camera and an adopted handle take different paths through the initialisation.
    // Their messages differ by the final 2, which tells which path failed.
    EXPECT_TRUE(Open("GrabMode=4\n" + kThermal + "GUID=-1\n", -1));
    EXPECT_TRUE(Open("GrabMode=4\n" + kThermal, 2));
    EXPECT_EQ(ui.boxes,
              (std::vector<std::string>{"_crvn2_image_grab failed 2", "_crvn2_image_grab failed"}));
}

// The commands add up over both Opens: the searched camera gets :dcam AA and ?dcam, the adopted
// handle only ?led.
TEST_F(Corvane2Grabber, ModeFourDisplayAtInitOnlyAsksForTheDisplay) {
    ASSERT_TRUE(Open("GrabMode=4\nGrabBPP=8\nGUID=-1\n", -1));
    EXPECT_EQ(Commands(), ":dcam AA\n?dcam\n");
    EXPECT_EQ(Record().dcamCalls, 0);
    ASSERT_TRUE(Open("GrabMode=4\nGrabBPP=8\n", 1));
    EXPECT_EQ(Commands(), ":dcam AA\n?dcam\n?led\n") << "an adopted handle gets no :dcam";
}

// The copy of a display image is half the frame bytes, three times that for 24 bits: more than
// the receive buffer that the initialisation of grab mode 4 makes. It stops at its end.
TEST_F(Corvane2Grabber, TheDisplayCopyStaysInsideTheReceiveBuffer) {
    ASSERT_TRUE(Open("GrabMode=4\nGrabBPP=24\nGrabWidth=640\nGrabHeight=480\nGUID=-1\n", -1));
    // Initialisation in mode 4 does not start the display, so the test starts it directly in the
    // library, on the grabber's own handle.
    auto dcam = sim.Bind<int32_t (*)(int32_t, int32_t, int32_t)>("crvn_image_dcam");
    ASSERT_EQ(dcam(grabber->DeviceHandle, 8, 0x200), 0);
    std::vector<uint8_t> picture = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->SnapPicture(picture.data()));
    for (size_t i : {size_t{0}, size_t{1000}, size_t{230399}})
        EXPECT_EQ(picture[i], Crvn2SimDisplayByte(i)) << i;
    ASSERT_TRUE(grabber->GrabPicture(picture.data(), -2));
    EXPECT_EQ(picture[5], Crvn2SimDisplayByte(5));
}

// The display picture starts at byte 0 of the frame, with no header before it. It fills 320 * 240
// / 2 = 38400 bytes, and the byte after them stays untouched.
TEST_F(Corvane2Grabber, DisplayFramesAreDisplayPictures) {
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=8\nGrabWidth=320\nGrabHeight=240\n", 0));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> frame = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabFrame(frame.data(), -2, 0));
    EXPECT_EQ(frame[0], Crvn2SimDisplayByte(0));
    EXPECT_EQ(frame[38399], Crvn2SimDisplayByte(38399)) << "half the 8-bit frame bytes";
    EXPECT_EQ(frame[38400], 0);
    uint16_t flag = 0x1234;
    EXPECT_FALSE(grabber->GetCalib(frame.data(), flag)) << "no header with the display";
    EXPECT_TRUE(grabber->StopGrabber());
    EXPECT_EQ(Record().dcamStopCalls, 1);
}

TEST_F(Corvane2Grabber, GetCalibAsksTheLibraryAndLeavesTheFlag) {
    ASSERT_TRUE(Open(kThermal, 0));
    std::vector<uint8_t> header(kHeader);
    // An arbitrary value, so that any write to the flag would show.
    uint16_t flag = 0x1234;
    ASSERT_TRUE(grabber->GetCalib(header.data(), flag));
    EXPECT_EQ(flag, 0x1234);
    EXPECT_EQ(Record().headerCalls, 1);
    EXPECT_EQ(corvane::ulx::HeaderVersion.Get(header.data()), 101u);
}

// The longest command that fits has 109 characters, the colon included. One of 110 is answered
// with ERR,-141 and never reaches the library, so commandCalls stays at 2.
TEST_F(Corvane2Grabber, CommandsThatDoNotFitAreRefusedAndTriggersAskTheCamera) {
    ASSERT_TRUE(Open(kThermal, 0));
    std::string answer;
    grabber->SendCommand(":" + std::string(108, 'x'), 2000, answer);
    EXPECT_EQ(answer, "!" + std::string(108, 'x'));
    grabber->SendCommand(":" + std::string(109, 'x'), 2000, answer);
    EXPECT_EQ(answer, "ERR,-141");
    EXPECT_EQ(Record().commandCalls, 2) << "?led and the command that fits";
    EXPECT_TRUE(grabber->TriggerOn());
    EXPECT_TRUE(grabber->TriggerOff());
    // Skips what was sent before the triggers: ?led with its newline is 5 characters, and the long
    // command is 109 plus a newline, 110.
    EXPECT_EQ(std::string(Record().commands).substr(5 + 110), ":trigger 1\n:trigger 0\n");
    set(kCrvn2SimCommandResult, -123);
    EXPECT_FALSE(grabber->TriggerOn());
    // The old text shows that RecvMessage empties the string and does not merely leave it alone.
    std::string message = "old";
    grabber->RecvMessage(message);
    EXPECT_EQ(message, "");
}

// TriggerTO limits the wait. Frames without the trigger mark are fetched and passed over until it
// runs out, and the call then fails; once frames are marked, the same call delivers the picture.
TEST_F(Corvane2Grabber, WaitTriggerWaitsForTheTriggeredFrame) {
    ASSERT_TRUE(Open("GrabMode=1\nTriggerTO=300\n" + kThermal, 0));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> picture = test::HandedBuffer(*grabber);
    EXPECT_FALSE(grabber->WaitTrigger(picture.data()));
    EXPECT_GE(Record().grabLatestCalls, 1) << "frames came, none of them triggered";
    set(kCrvn2SimTriggered, 1);
    ASSERT_TRUE(grabber->WaitTrigger(picture.data()));
    EXPECT_EQ(platform::LoadLE16(&picture[2 * 3]), Crvn2SimPixel(3));
}

}  // namespace
}  // namespace ulxgrab
