// The Hadrel grabber against the stand-in for its connection library, loaded by name as the
// grabber's loader unit loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "grabber/devices/hadrel/ld_hadrel.h"
#include "grabber/devices/hadrel/o_grabber_hadrel.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "protocol/ulx_header744.h"
#include "sim/vendor/hadrel/hadrel_sim.h"
#include "vendor_support.h"

namespace ulxgrab {
namespace {

// Runs a grabber against a simulated camera library whose state is read back as one record and
// steered by numbered switches. Open writes an ini section, loads the library and initialises; a
// parameter of 5 adopts a handle, so that most tests skip connecting. From there the tests follow
// three paths: single snapshots in mode 0, a ring filled by the library's own thread in modes 1
// and 4, and text commands. The library's state outlives a grabber, so it is reset around each
// test, and a test that needs a frame from the ring waits for Filled first.
constexpr size_t kImageBytes = kHadrelSimRecordBytes - 744;

class HadrelGrabber : public ::testing::Test {
  protected:
    // The simulator is reset before the test as well as after it, so counters such as openCalls
    // start from zero whatever ran earlier in the process.
    void SetUp() override {
        ASSERT_TRUE(sim.Loaded()) << platform::LastDynLibError();
        read = sim.Bind<HadrelSimRecordFn>("hadrelsim_record");
        set = sim.Bind<HadrelSimSetFn>("hadrelsim_set");
        sim.Bind<HadrelSimResetFn>("hadrelsim_reset")();
    }
    // The grabber goes first: its destructor may still stop the ring and close the connection, and
    // those calls must land before the reset wipes the record.
    void TearDown() override {
        grabber.reset();
        sim.Bind<HadrelSimResetFn>("hadrelsim_reset")();
    }

    // A grabber on section [Cam] holding `keys`, through DLLInit and InitGrabber(param).
    bool Open(const std::string& keys, int32_t param) {
        // A second Open in one test would replace the previous grabber. InitGrabber runs only if
        // DLLInit succeeded, so false can mean either step failed.
        grabber = test::MakeGrabber<TGrabberHadrel>(dir.Write("grab.ini", "[Cam]\n" + keys), "Cam");
        return grabber->DLLInit() && grabber->InitGrabber(param);
    }
    // Returns a copy taken at this moment. Counters go on changing while the library's thread
    // fills, so compare values from one copy when they belong together.
    HadrelSimRecord Record() const {
        HadrelSimRecord r{};
        read(&r);
        return r;
    }
    // Waits (in real time, up to 10 s) until the library's thread has filled a frame.
    bool Filled() const {
        // The sleep uses the standard clock and not the platform's scaled one, because the filling
        // thread needs real time to run.
        for (int i = 0; i < 10000 && Record().framesFilled == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Record().framesFilled > 0;
    }

    // The grabber's one-second waits after a start.
    platform::ScopedTimeScale fast{20};
    // Declared before the grabber, so it is destroyed after it and the library stays loaded while
    // the grabber is torn down.
    test::StandIn sim{"hdzethcon.dll"};
    HadrelSimRecordFn read = nullptr;
    HadrelSimSetFn set = nullptr;
    test::TempDir dir;
    std::unique_ptr<TGrabberHadrel> grabber;
};

TEST_F(HadrelGrabber, AParamOfOneToNineAdoptsThatHandleWithoutConnecting) {
    ASSERT_TRUE(Open("IPAdress=10.0.0.7\n", 5));
    EXPECT_EQ(grabber->DeviceHandle, 5);
    EXPECT_EQ(Record().openCalls, 0);
}

// The call counts are a range because the number of one-second attempts within 30 s depends on
// scheduling: an attempt at once and one after each second give at most 31, and 25 leaves room for
// slow ones.
struct ConnectCase {
    const char* name;
    std::string keys;
    int32_t param;
    int32_t openResult;  // the stand-in's switch
    bool connected;
    int minCalls, maxCalls;
    const char* address;  // as the library received it
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.name;
}

class HadrelConnect : public HadrelGrabber, public ::testing::WithParamInterface<ConnectCase> {};

// The library is tried once a second for 30 s; an empty address never connects.
TEST_P(HadrelConnect, ConnectsOrGivesUpAfterThirtySeconds) {
    const ConnectCase& c = GetParam();
    // Hides the fixture's factor of 20 for this test. At 200, the 30 s of a failing connection
    // take about 150 ms of real time.
    platform::ScopedTimeScale fast(200);
    set(kHadrelSimOpenResult, c.openResult);
    // Elapsed time is read from the platform's tick count, which follows the scale, so it can be
    // compared with 30000 ms directly.
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(Open(c.keys, c.param), c.connected);
    const uint32_t elapsed = platform::TickCount() - start;
    const HadrelSimRecord r = Record();
    EXPECT_GE(r.openCalls, c.minCalls);
    EXPECT_LE(r.openCalls, c.maxCalls);
    // With no call expected, the library recorded no address, mode or window, and there is nothing
    // to compare.
    if (c.maxCalls > 0) {
        EXPECT_STREQ(r.lastAddress, c.address);
        EXPECT_EQ(r.lastConnectMode, 32769);
        // A parameter of -1 reaches the library as 0xFFFFFFFF, hence the cast; 4711 arrives
        // unchanged.
        EXPECT_EQ(r.lastWindow, static_cast<uint32_t>(c.param));
    }
    if (!c.connected && c.maxCalls > 0) {
        EXPECT_GE(elapsed, 30000u) << "the attempts fill the 30 s";
    }
    EXPECT_EQ(grabber->DeviceHandle > 0, c.connected);
}

// One character more than the 35 of the LongestAddress case, which is the longest that still
// connects.
const std::string kLongAddress(36, '7');

INSTANTIATE_TEST_SUITE_P(
    Cases, HadrelConnect,
    ::testing::Values(
        ConnectCase{"Address", "IPAdress=10.0.0.7\n", -1, 0, true, 1, 1, "10.0.0.7"},
        ConnectCase{"WindowParam", "IPAdress=10.0.0.7\n", 4711, 0, true, 1, 1, "10.0.0.7"},
        // The key is spelled with one "d": IPAddress leaves the address empty.
        ConnectCase{"IPAddressKey", "IPAddress=10.0.0.7\n", -1, 0, false, 25, 31, ""},
        ConnectCase{"CameraSilent", "IPAdress=10.0.0.7\n", -1, -3, false, 25, 31, "10.0.0.7"},
        ConnectCase{"LongestAddress", "IPAdress=" + std::string(35, '7') + "\n", -1, 0, true, 1, 1,
                    "77777777777777777777777777777777777"},
        // A longer one would reach the library cut to another address.
        ConnectCase{"TooLongAddress", "IPAdress=" + kLongAddress + "\n", -1, 0, false, 0, 0, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(HadrelGrabber, ParamZeroConnectsForTheActiveWindow) {
    // The active window belongs to the process and not to the grabber, so it is put back to 0 at
    // the end for the tests that follow.
    platform::SetActiveWindow(77);
    ASSERT_TRUE(Open("IPAdress=10.0.0.7\n", 0));
    EXPECT_EQ(Record().lastWindow, 77u);
    platform::SetActiveWindow(0);
}

// Mode 0: every frame is a snapshot. The frame comes as the camera sent it; the picture runs
// through the pipeline.
TEST_F(HadrelGrabber, SnapshotFramesComeAsSentPicturesThroughThePipeline) {
    // Mirroring and rotation are switched on so that the raw frame can be shown to ignore them
    // while the picture does not.
    ASSERT_TRUE(Open("GrabMode=0\nGrabBPP=16\nMirrorVert=1\nMirrorHoriz=1\nRotate=1\n", 5));
    std::vector<uint8_t> frame = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabFrame(frame.data(), -2, 0));
    // The section sets no GrabberTO; the snapshot then waits 5000 ms.
    EXPECT_EQ(Record().lastSnapTimeoutMs, 5000);
    EXPECT_EQ(corvane::ulx::HeaderVersion.Get(frame.data()), 100u);
    // The calibration data begins 48 bytes into the 744-byte header, so its fields are read from
    // that offset.
    EXPECT_EQ(corvane::calib::CalibKind.Get(frame.data() + 48), 2);
    for (size_t i : {size_t{0}, size_t{1}, size_t{239}, size_t{240}, size_t{86399}})
        EXPECT_EQ(platform::LoadLE16(&frame[744 + 2 * i]), HadrelSimPixel(i)) << i;

    std::vector<uint8_t> picture = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabPicture(picture.data(), -2));
    // MirrorVert turns the 360 lines upside down (the kind has no horizontal mirror, and the
    // image is not square).
    EXPECT_EQ(platform::LoadLE16(&picture[0]), HadrelSimPixel(359 * 240));
    EXPECT_EQ(platform::LoadLE16(&picture[2 * (359 * 240)]), HadrelSimPixel(0));

    // Starts at a value GetCalib gives in neither outcome, so that the write itself is proven:
    // 0xFFFF on success, 0 on failure.
    uint16_t flag = 7;
    std::vector<uint8_t> header(744);
    ASSERT_TRUE(grabber->GetCalib(header.data(), flag));
    EXPECT_EQ(flag, 0xFFFF);
    EXPECT_EQ(std::memcmp(header.data(), frame.data(), 744), 0);
}

TEST_F(HadrelGrabber, AFailedSnapshotFailsTheCallsAndClearsTheFlag) {
    ASSERT_TRUE(Open("GrabMode=0\n", 5));
    set(kHadrelSimSnapResult, -9);
    std::vector<uint8_t> buffer = test::HandedBuffer(*grabber);
    uint16_t flag = 7;
    EXPECT_FALSE(grabber->GetCalib(buffer.data(), flag));
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(grabber->GrabFrame(buffer.data(), -2, 0));
    EXPECT_FALSE(grabber->GrabPicture(buffer.data(), -2));
}

TEST_F(HadrelGrabber, TheRingDeliversTheNewestFrameAndGetsItBack) {
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=16\nGrabberTO=1234\n", 5));
    // Starting hands the library a ring of eight frames together with the section's GrabberTO as
    // the timeout.
    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_TRUE(grabber->Grabbing);
    EXPECT_EQ(Record().lastGrabFrames, 8);
    EXPECT_EQ(Record().lastGrabTimeoutMs, 1234);
    ASSERT_TRUE(Filled());
    std::vector<uint8_t> frame = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabFrame(frame.data(), -2, 0));
    HadrelSimRecord r = Record();
    // A frame is held from the moment the library names it as latest until it is released. One
    // release with the same index and no frame held shows that GrabFrame returned exactly what it
    // took.
    EXPECT_EQ(r.releaseCalls, 1);
    EXPECT_EQ(r.lastReleasedIndex, r.lastLatestIndex);
    EXPECT_EQ(r.framesHeld, 0);
    EXPECT_EQ(corvane::ulx::HeaderVersion.Get(frame.data()), 100u);
    EXPECT_EQ(platform::LoadLE16(&frame[744 + 2 * 1000]), HadrelSimPixel(1000));

    // A second start replaces the ring only after the library stopped filling the first one.
    ASSERT_TRUE(grabber->StartGrabber());
    r = Record();
    EXPECT_EQ(r.stopCalls, 1);
    // Counts grabs that arrived while a ring was still being filled; zero proves that the stop
    // came before the new start and not after it.
    EXPECT_EQ(r.grabsWhileFilling, 0);
    EXPECT_TRUE(r.filling);

    EXPECT_TRUE(grabber->StopGrabber());
    EXPECT_FALSE(grabber->Grabbing);
    EXPECT_FALSE(Record().filling);
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_EQ(grabber->DeviceHandle, 0);
    // The close frees the ring as well as the handle, so no frame pointer may remain.
    EXPECT_EQ(grabber->FrameBuffers[0], nullptr);
}

TEST_F(HadrelGrabber, ModeFourKeepsFillingUntilTheClose) {
    ASSERT_TRUE(Open("GrabMode=4\nGrabBPP=16\n", 5));
    ASSERT_TRUE(grabber->StartGrabber());
    // In this mode StopGrabber reports success without calling the library, which is why the ring
    // is still filling afterwards and a snapshot can be served from it.
    EXPECT_TRUE(grabber->StopGrabber());
    EXPECT_EQ(Record().stopCalls, 0);
    EXPECT_TRUE(Record().filling);
    ASSERT_TRUE(Filled());
    std::vector<uint8_t> picture = test::HandedBuffer(*grabber);
    EXPECT_TRUE(grabber->SnapPicture(picture.data()));
    EXPECT_EQ(platform::LoadLE16(&picture[2 * 5]), HadrelSimPixel(5));
    // The ring is taken back before the connection closes and the ring is freed.
    EXPECT_TRUE(grabber->CloseGrabber());
    const HadrelSimRecord r = Record();
    EXPECT_EQ(r.stopCalls, 1);
    EXPECT_EQ(r.closeCalls, 1);
    EXPECT_FALSE(r.filling);
}

TEST_F(HadrelGrabber, DestroyingAGrabberWithARunningRingStopsItFirst) {
    ASSERT_TRUE(Open("GrabMode=1\n", 5));
    ASSERT_TRUE(grabber->StartGrabber());
    ASSERT_TRUE(Filled());
    // There is no explicit stop or close here. The destructor has to end the filling before it
    // frees memory that the library's thread writes to.
    grabber.reset();
    const HadrelSimRecord r = Record();
    EXPECT_EQ(r.stopCalls, 1);
    EXPECT_FALSE(r.filling);
}

TEST_F(HadrelGrabber, ModeFourSnapshotTriesTwiceWithoutAFrame) {
    ASSERT_TRUE(Open("GrabMode=4\nGrabBPP=16\n", 5));
    ASSERT_TRUE(grabber->StartGrabber());
    set(kHadrelSimNoFrame, 1);
    // Taken as a baseline, because only the attempts made by this one snapshot count.
    const int before = Record().latestCalls;
    std::vector<uint8_t> picture = test::HandedBuffer(*grabber);
    EXPECT_FALSE(grabber->SnapPicture(picture.data()));
    EXPECT_EQ(Record().latestCalls - before, 2);
    EXPECT_FALSE(grabber->GrabPicture(picture.data(), -2));
}

TEST_F(HadrelGrabber, AStopThatFailsKeepsTheRingForTheClose) {
    ASSERT_TRUE(Open("GrabMode=1\n", 5));
    ASSERT_TRUE(grabber->StartGrabber());
    set(kHadrelSimStopResult, -4);
    EXPECT_FALSE(grabber->StopGrabber());
    // A start on a running ring has to stop it first. As that stop fails, the start is refused and
    // the ring stays allocated, since freeing it would leave the library writing to released
    // memory.
    EXPECT_FALSE(grabber->StartGrabber()) << "the library still fills the old ring";
    EXPECT_NE(grabber->FrameBuffers[0], nullptr);
    set(kHadrelSimStopResult, 0);
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_FALSE(Record().filling);
}

// Each case sets how the library answers one command; calls tells whether the command reached it
// at all.
struct CommandCase {
    const char* name;
    std::string command;
    int32_t result;   // the stand-in's switch
    bool fullAnswer;  // the answer fills its buffer without a terminator
    std::string answer;
    int calls;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class HadrelCommand : public HadrelGrabber, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(HadrelCommand, AnswersTheCameraOrAnError) {
    const CommandCase& c = GetParam();
    ASSERT_TRUE(Open("", 5));
    set(kHadrelSimCommandResult, c.result);
    set(kHadrelSimFullAnswer, c.fullAnswer ? 1 : 0);
    // SendCommand reports failures inside this text, as ERR, and the code, so there is no separate
    // result to check.
    std::string answer;
    grabber->SendCommand(c.command, 2000, answer);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(Record().commandCalls, c.calls);
}

// The colon and 2046 characters make 2047, which with the terminator fill the 2048-byte buffer
// exactly; one character more is refused with -141 and zero calls. The unterminated answer of
// 16384 characters must be cut off by the buffer's length, as no zero byte ends it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HadrelCommand,
    ::testing::Values(CommandCase{"Answer", ":webtimeout 20", 0, false, "!webtimeout 20", 1},
                      CommandCase{"Error", "?trigger", 5, false, "ERR,5", 1},
                      CommandCase{"LongestCommand", ":" + std::string(2046, 'x'), 0, false,
                                  "!" + std::string(2046, 'x'), 1},
                      // A command that does not fit the 2048-byte buffer is refused, not cut.
                      CommandCase{"TooLong", ":" + std::string(2047, 'x'), 0, false, "ERR,-141", 0},
                      CommandCase{"UnterminatedAnswer", "?ver", 0, true, std::string(16384, 'A'),
                                  1}),
    [](const auto& info) { return info.param.name; });

TEST(HadrelGrabberMissing, ALibraryThatCannotBeFoundFailsDLLInit) {
    // The function table is shared by the process. Once another test has bound it, a missing
    // library can no longer be shown, so the test only runs its checks where nothing was bound
    // before.
    if (Hadrel().hdzr_open_connect) GTEST_SKIP() << "the library is bound in this process";
    test::TempDir empty;
    // Points the library search at an empty directory for the length of this test.
    test::ScopedEnv path("ULX_LIBRARY_PATH", empty.Path());
    TGrabberHadrel g;
    g.IniPath = empty.Write("g.ini", "[Cam]\nConf=\nConfSection=\n");
    g.IniSection = "Cam";
    EXPECT_FALSE(g.DLLInit());
    EXPECT_FALSE(g.DLLLoaded);
    // The configuration keys are read even though loading fails, so the defaults can be checked on
    // a grabber without a library.
    EXPECT_EQ(g.Conf, "./hadrel.ini") << "an empty Conf takes the class's own file";
    EXPECT_EQ(g.ConfSection, "DEFAULT");
}

}  // namespace
}  // namespace ulxgrab
