// The virtual-grabber adapter and its loader against the stand-in for the virtual-grabber
// library, loaded by name as the loader unit loads it; the builds that lack tzl_Remote or
// tzl_ReInitGrabber lie in folders of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "grabber/devices/tessel/ld_tzl.h"
#include "grabber/devices/tessel/o_grabber_tessel.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "sim/vendor/tessel/tessel_sim.h"
#include "vendor_support.h"

namespace ulxgrab {
namespace {

class TesselGrabber : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the rest of the setup and the test body, so nothing is bound
        // or called in a library that did not load; the teardown still runs.
        ASSERT_TRUE(sim.Loaded()) << platform::LastDynLibError();
        record = sim.Bind<TesselSimRecordFn>("tesselsim_record");
        set = sim.Bind<TesselSimSetFn>("tesselsim_set");
        // The tests compare exact call counts, so the record has to start from zero.
        sim.Bind<TesselSimResetFn>("tesselsim_reset")();
    }
    // The grabber is destroyed while the entry table is still filled; unloading clears that table,
    // and the next test loads it anew.
    void TearDown() override {
        grabber.reset();
        UnloadTessel();
    }

    // The keys follow the section line directly, so several of them need a newline between them.
    // False means that either the load or the open failed, and the open is not tried after a
    // failed load. A second call in one test replaces the grabber of the first.
    bool Open(const std::string& keys, int32_t param = 0) {
        grabber = test::MakeGrabber<TGrabberTessel>(dir.Write("grab.ini", "[Cam]\n" + keys), "Cam");
        return grabber->DLLInit() && grabber->InitGrabber(param);
    }
    // Asks the library at every use, so a check sees the state after the latest call.
    const TesselSimRecord& Record() const { return *record(); }
    // The position is a byte offset into the block, not an index. The cast brings negative values
    // back: the stored 0xFFFFFFFB reads as -5.
    int32_t Init32(size_t at) const {
        return static_cast<int32_t>(platform::LoadLE32(&Record().initParams[at]));
    }
    // Reads the block of the latest reinitialisation, which the record keeps apart from the one
    // given at the open.
    int32_t Reinit32(size_t at) const {
        return static_cast<int32_t>(platform::LoadLE32(&Record().reinitParams[at]));
    }
    // The text ends at the first zero byte, so it only works where the adapter wrote a terminated
    // string.
    std::string InitText(size_t at) const {
        return reinterpret_cast<const char*>(&Record().initParams[at]);
    }

    platform::ScopedTimeScale fast{50};
    // Declared ahead of the two function pointers and the grabber and therefore destroyed after
    // them; the pointers lead into this library.
    test::StandIn sim{"Tessel.dll"};
    TesselSimRecordFn record = nullptr;
    TesselSimSetFn set = nullptr;
    test::TempDir dir;
    // Lives through the whole test, so the messages of an open are caught as well as those of
    // later calls.
    test::UiRecorder ui;
    std::unique_ptr<TGrabberTessel> grabber;
};

TEST_F(TesselGrabber, TheParameterRecordCarriesTheSettings) {
    ASSERT_TRUE(Open("GrabMode=1\n", -5));
    EXPECT_EQ(Record().initParamIn, -5);
    EXPECT_EQ(grabber->DeviceHandle, kTesselSimHandle);
    EXPECT_EQ(Record().errorBehaviour, 0);
    struct Field {
        size_t at;
        int32_t value;
    };
    // Without geometry keys the grab window is the class's 240 x 320.
    for (const Field& f :
         {Field{0, 3440}, Field{16, 1}, Field{20, 0}, Field{24, 8}, Field{28, 2000}, Field{32, 1},
          Field{36, -5}, Field{40, -1}, Field{44, 240}, Field{48, 320}, Field{60, 1}, Field{80, 0},
          Field{88, 1}, Field{92, 3}, Field{96, 0}, Field{108, 0}})
        EXPECT_EQ(Init32(f.at), f.value) << "byte " << f.at;
    // The two texts fill the end of the block: 368 + 1024 = 1392, where the second begins, and
    // 1392 + 2048 = 3440, the size stored at byte 0.
    EXPECT_EQ(InitText(368), "Prismex_FF.cam");
    EXPECT_EQ(InitText(1392), "ZENFAFG98.dll");
}

// Every number given here differs from the others, the open parameter 12 included, so two keys
// that changed places would show.
TEST_F(TesselGrabber, TheKeysGoToTheirPlaces) {
    ASSERT_TRUE(
        Open("GrabMode=2\nShowErrMsg=1\nGrabberTO=700\nGrabWidth=64\nGrabHeight=32\n"
             "AutoConnect=0\nDebugMode=5\nUseFGInfos=6\nSleepIntv=7\nPriority=8\n"
             "ProcessorAff=9\nCamType=10\nBuffCount=4\nConf=cam.cam\nZenfaDLL=fg.dll\n"
             "AcqModulo=3\n",
             12));
    for (const auto& [at, value] : std::vector<std::pair<size_t, int32_t>>{{16, 0},
                                                                           {24, 4},
                                                                           {28, 700},
                                                                           {32, 3},
                                                                           {36, 12},
                                                                           {44, 64},
                                                                           {48, 32},
                                                                           {60, 2},
                                                                           {80, 5},
                                                                           {84, 6},
                                                                           {88, 7},
                                                                           {92, 8},
                                                                           {96, 9},
                                                                           {108, 10}})
        EXPECT_EQ(Init32(at), value) << "byte " << at;
    EXPECT_EQ(InitText(368), "cam.cam");
    EXPECT_EQ(InitText(1392), "fg.dll");
    EXPECT_EQ(grabber->BufferCount, 4);
    // The same field is 0 in the test above, where ShowErrMsg is not given.
    EXPECT_EQ(Record().errorBehaviour, 1);
}

struct NameCase {
    const char* name;
    std::string keys;
    bool opens;
};

// GoogleTest finds this overload by argument lookup and prints the name; without it a failing case
// would be shown as a dump of raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring that base in a second time.
class TesselNames : public TesselGrabber, public ::testing::WithParamInterface<NameCase> {};

// Names longer than their fields would reach the library cut to other names: they are refused.
TEST_P(TesselNames, FitOrAreRefused) {
    EXPECT_EQ(Open(GetParam().keys), GetParam().opens);
    // A count of 0 shows that the refusal comes before the library's open is called, not from it.
    EXPECT_EQ(Record().initCalls, GetParam().opens ? 1 : 0);
}

// Each limit leaves one byte for the closing zero: 1023 characters fill a field of 1024, and 2047
// fill one of 2048. The names become part of the test names, so they must be unique and hold no
// blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, TesselNames,
    ::testing::Values(NameCase{"LongestConf", "Conf=" + std::string(1023, 'c') + "\n", true},
                      NameCase{"TooLongConf", "Conf=" + std::string(1024, 'c') + "\n", false},
                      NameCase{"LongestLibrary", "ZenfaDLL=" + std::string(2047, 'z') + "\n", true},
                      NameCase{"TooLongLibrary", "ZenfaDLL=" + std::string(2048, 'z') + "\n",
                               false}),
    [](const auto& info) { return info.param.name; });

// Both values below one are tried, a negative one and zero, each through an open of its own,
// because byte 32 is filled at the open.
TEST_F(TesselGrabber, AnAcqModuloBelowOneCountsAsOne) {
    ASSERT_TRUE(Open("AcqModulo=-3\n"));
    EXPECT_EQ(Init32(32), 1);
    ASSERT_TRUE(Open("AcqModulo=0\n"));
    EXPECT_EQ(Init32(32), 1);
}

// The first three fields are the input; lines and frames are what must then stand at bytes 48 and
// 32 of the reinitialisation block.
struct ReInitCase {
    int32_t width, height, acqModulo;
    int32_t lines, frames;
};

void PrintTo(const ReInitCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height << "/" << c.acqModulo;
}

class TesselReInit : public TesselGrabber, public ::testing::WithParamInterface<ReInitCase> {};

// The lines per frame and the frames per grab, which stay within 245760 pixels.
TEST_P(TesselReInit, SplitsTheGrabIntoFrames) {
    const ReInitCase& c = GetParam();
    ASSERT_TRUE(Open("GrabWidth=" + std::to_string(c.width) +
                     "\nGrabHeight=" + std::to_string(c.height) + "\n"));
    // Written straight into the field, without a call to the library, to show that the
    // reinitialisation picks up the current value, here at byte 64.
    grabber->Param = 33;
    // Setting the modulo reinitialises the board by itself, which is why the count is already 1
    // without a direct call.
    grabber->SetAcqModulo(c.acqModulo);
    EXPECT_EQ(Record().reinitCalls, 1);
    EXPECT_EQ(Reinit32(0), 3440);
    EXPECT_EQ(Reinit32(20), 348);
    EXPECT_EQ(Reinit32(44), c.width);
    EXPECT_EQ(Reinit32(48), c.lines);
    EXPECT_EQ(Reinit32(32), c.frames);
    EXPECT_EQ(Reinit32(64), 33);
}

// The rows agree with lines = height / modulo, and frames = the modulo or, if fewer, the whole
// frames that fit. For 640 x 480 by 4: 480 / 4 = 120 lines, 640 * 120 = 76800 pixels, and 245760 /
// 76800 leaves 3 frames. For 320 x 240 by 2, six frames of 38400 would fit, but only 2 are asked
// for. One undivided 640 x 480 frame has 307200 pixels, too many, so the count is 0. A modulo of 0
// gives the same result as 1.
INSTANTIATE_TEST_SUITE_P(Cases, TesselReInit,
                         ::testing::Values(ReInitCase{640, 480, 4, 120, 3},
                                           ReInitCase{640, 480, 1, 480, 0},
                                           ReInitCase{640, 480, 0, 480, 0},
                                           ReInitCase{320, 240, 2, 120, 2},
                                           ReInitCase{100, 480, 8, 60, 8},
                                           // Far beyond any board: no endless lowering.
                                           ReInitCase{2000000000, 2147483647, 2147483647, 1, 0}));

// This grabber is a fresh one that went through neither the load nor the open, so it passes the
// handle it was constructed with.
TEST_F(TesselGrabber, ReInitBeforeAnOpenFails) {
    TGrabberTessel g;
    EXPECT_FALSE(g.ReInitGrabber(g.DeviceHandle));
}

// The stop is made to fail only after the start has succeeded. The reinitialisation reports the
// failed stop, carries on and starts again, so the starts add up to 2: one by the test and one by
// the adapter.
TEST_F(TesselGrabber, ReInitWhileGrabbingStopsAndStartsAgain) {
    ASSERT_TRUE(Open("GrabMode=1\n"));
    ASSERT_TRUE(grabber->StartGrabber());
    set(kTesselSimStopResult, 5);
    EXPECT_TRUE(grabber->ReInitGrabber(grabber->DeviceHandle));
    EXPECT_EQ(Record().stopCalls, 1);
    EXPECT_EQ(Record().startCalls, 2);
    EXPECT_TRUE(grabber->Grabbing);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"_tzl_StopGrabber failed!"})
        << "shown whatever ShowErrMsg says";
}

TEST_F(TesselGrabber, FramesComeFromTheLibraryAndMoveToTheBufferStart) {
    ASSERT_TRUE(Open("GrabMode=1\nGrabWidth=16\nGrabHeight=8\n"));
    set(kTesselSimImageOffset, 100);
    ASSERT_TRUE(grabber->StartGrabber());
    // Without a BuffCount key the start asks for 8 buffers.
    EXPECT_EQ(Record().lastBufferCount, 8);
    std::vector<uint8_t> buffer = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabPicture(buffer.data(), 4));
    EXPECT_EQ(Record().lastFrameSelector, 4);
    // First, second and last pixel: 16 * 8 = 128 pixels, so the last index is 127, at byte 254.
    for (size_t i : {size_t{0}, size_t{1}, size_t{127}})
        EXPECT_EQ(platform::LoadLE16(&buffer[2 * i]), TesselSimPixel(i)) << i;

    std::vector<uint8_t> frame = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabFrame(frame.data(), -2, 0));
    EXPECT_EQ(platform::LoadLE16(&frame[100]), TesselSimPixel(0)) << "a frame stays in place";
    // The bytes before the image keep the zeros they had, which shows that nothing was copied
    // there.
    EXPECT_EQ(platform::LoadLE16(&frame[0]), 0);
}

struct PlacementCase {
    const char* name;
    int32_t reportedBytesPerPixel;
    int32_t reportedOffset;
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

class TesselPlacement : public TesselGrabber,
                        public ::testing::WithParamInterface<PlacementCase> {};

// What TesselFrameInfo reports is checked before anything moves.
TEST_P(TesselPlacement, AnImageOutsideTheBufferFailsAndNothingMoves) {
    ASSERT_TRUE(Open("GrabMode=1\nGrabWidth=16\nGrabHeight=8\n"));
    set(kTesselSimImageOffset, 100);
    set(kTesselSimReportedBytesPerPixel, GetParam().reportedBytesPerPixel);
    set(kTesselSimReportedOffset, GetParam().reportedOffset);
    std::vector<uint8_t> buffer = test::HandedBuffer(*grabber);
    EXPECT_FALSE(grabber->GrabPicture(buffer.data(), -2));
    EXPECT_EQ(platform::LoadLE16(&buffer[0]), 0) << "nothing moved";
    // The image did arrive at its offset, so the failure comes from the reported placement and not
    // from a missing frame.
    EXPECT_EQ(platform::LoadLE16(&buffer[100]), TesselSimPixel(0));
    EXPECT_FALSE(grabber->GrabFrame(buffer.data(), -2, 0));
}

// The large values also guard the arithmetic of the check. 128 pixels of 0x7FFFFFFF bytes each do
// not fit in 32 bits, and 0x7FFFFFF0 plus the 256 image bytes passes the signed 32-bit limit; a
// sum that wrapped could look as if it lay inside the buffer.
INSTANTIATE_TEST_SUITE_P(Cases, TesselPlacement,
                         ::testing::Values(PlacementCase{"ZeroFactor",
                                                         -1 /* any non-positive factor */, 0},
                                           PlacementCase{"HugeFactor", 0x7FFFFFFF, 0},
                                           PlacementCase{"OffsetPastTheBuffer", 0, 0x7FFFFFF0},
                                           PlacementCase{"EndPastTheBuffer", 0, 3100 + 16 * 8 * 2}),
                         [](const auto& info) { return info.param.name; });

// No start is made by the test: the one call has to start, fetch and stop. The selector 9 it
// passes never reaches the library, which is asked for -2.
TEST_F(TesselGrabber, ModeZeroStartsTakesOneFrameAndStops) {
    ASSERT_TRUE(Open("GrabMode=0\nGrabWidth=16\nGrabHeight=8\n"));
    std::vector<uint8_t> buffer = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabPicture(buffer.data(), 9));
    EXPECT_EQ(Record().startCalls, 1);
    EXPECT_EQ(Record().grabCalls, 1);
    EXPECT_EQ(Record().lastFrameSelector, -2) << "a snapshot takes the latest frame";
    EXPECT_EQ(Record().stopCalls, 1);
    EXPECT_FALSE(grabber->Grabbing);
    EXPECT_EQ(platform::LoadLE16(&buffer[2 * 5]), TesselSimPixel(5));
}

// Here too the grab itself starts the acquisition, but leaves it on, so the caller has to stop it
// or close the grabber.
TEST_F(TesselGrabber, ModeTwoLeavesTheAcquisitionRunning) {
    ASSERT_TRUE(Open("GrabMode=2\nGrabWidth=16\nGrabHeight=8\n"));
    std::vector<uint8_t> buffer = test::HandedBuffer(*grabber);
    ASSERT_TRUE(grabber->GrabPicture(buffer.data(), -2));
    EXPECT_EQ(Record().stopCalls, 0);
    EXPECT_TRUE(grabber->Grabbing);
}

// A row of two 16-bit pixels takes 4 bytes, so bytes 0 and 4 are the first pixels of the two rows.
// Mirroring swaps the rows, turning 1 and 2 into 2 and 1, with no grab from the library.
TEST_F(TesselGrabber, ModeThreeRunsThePipelineOnTheBufferAsItIs) {
    ASSERT_TRUE(Open("GrabMode=3\nGrabWidth=2\nGrabHeight=2\nGrabBPP=16\nMirrorVert=1\n"));
    std::vector<uint8_t> buffer = test::HandedBuffer(*grabber);
    platform::StoreLE16(&buffer[0], 1);
    platform::StoreLE16(&buffer[4], 2);
    ASSERT_TRUE(grabber->GrabPicture(buffer.data(), -2));
    EXPECT_EQ(Record().grabCalls, 0);
    EXPECT_EQ(platform::LoadLE16(&buffer[0]), 2);
    EXPECT_EQ(platform::LoadLE16(&buffer[4]), 1);
}

// The starts and stops are those counted up to the end of the first, failing snapshot.
struct SnapCase {
    int32_t grabMode;
    int starts, stops;
};

void PrintTo(const SnapCase& c, std::ostream* out) {
    *out << "mode " << c.grabMode;
}

class TesselSnap : public TesselGrabber, public ::testing::WithParamInterface<SnapCase> {};

// Without a frame a snapshot gives up after 51 attempts.
TEST_P(TesselSnap, GivesUpAfterFiftyOneAttempts) {
    const SnapCase& c = GetParam();
    ASSERT_TRUE(Open("GrabMode=" + std::to_string(c.grabMode) + "\nGrabWidth=16\nGrabHeight=8\n"));
    set(kTesselSimNoFrames, -1);
    std::vector<uint8_t> buffer = test::HandedBuffer(*grabber);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(Record().grabCalls, 51);
    EXPECT_EQ(grabber->NoFrameCount(), 51);
    EXPECT_EQ(Record().startCalls, c.starts);
    EXPECT_EQ(Record().stopCalls, c.stops);
    // A frame after a few misses ends the attempts and the count.
    set(kTesselSimNoFrames, 3);
    EXPECT_TRUE(grabber->SnapPicture(buffer.data()));
    // Three misses and then a frame make 4 further calls; the record is not cleared between the
    // two snapshots, so they add to the 51.
    EXPECT_EQ(Record().grabCalls, 51 + 4);
    EXPECT_EQ(grabber->NoFrameCount(), 0);
}

// Mode 0 starts and stops around the snapshot even when no frame comes. In mode 4 the one start
// was made by the open, and the snapshot leaves the acquisition running.
INSTANTIATE_TEST_SUITE_P(Modes, TesselSnap,
                         ::testing::Values(SnapCase{0, 1, 1}, SnapCase{4, 1, 0}));

struct MessageCase {
    const char* name;
    std::string keys;
    TesselSimSwitch which;
    std::vector<std::string> boxes;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class TesselMessages : public TesselGrabber, public ::testing::WithParamInterface<MessageCase> {};

// The failure must be set before the open, since both kinds happen inside it: mode 4 starts the
// acquisition as part of opening, so a failed start fails the open too.
TEST_P(TesselMessages, FailuresSayWhatFailedWhenShowErrMsgIsSet) {
    const MessageCase& c = GetParam();
    set(c.which, 9);
    EXPECT_FALSE(Open(c.keys));
    EXPECT_EQ(ui.boxes, c.boxes);
}

// Each failure appears with and without ShowErrMsg. The quiet rows still have to fail; only the
// messages are gone. A failed start gives two messages, compared in order.
INSTANTIATE_TEST_SUITE_P(
    Cases, TesselMessages,
    ::testing::Values(
        MessageCase{"OpenShown", "ShowErrMsg=1\n", kTesselSimInitResult, {"Can not open board."}},
        MessageCase{"OpenQuiet", "", kTesselSimInitResult, {}},
        MessageCase{"StartShown",
                    "ShowErrMsg=1\nGrabMode=4\n",
                    kTesselSimStartResult,
                    {"Error _tzl_StartGrabber", "StartGrabber failed."}},
        MessageCase{"StartQuiet", "GrabMode=4\n", kTesselSimStartResult, {}}),
    [](const auto& info) { return info.param.name; });

// In mode 4 the ordinary stop returns true without calling the library, and only the close really
// stops. If that stop fails, the close gives up before the library's close and keeps the handle,
// so it can be tried again; hence one close call for two attempts.
TEST_F(TesselGrabber, CloseStopsARunningAcquisitionFirst) {
    ASSERT_TRUE(Open("GrabMode=4\n"));
    EXPECT_TRUE(grabber->Grabbing);
    EXPECT_TRUE(grabber->StopGrabber()) << "mode 4 keeps running";
    EXPECT_EQ(Record().stopCalls, 0);
    set(kTesselSimStopResult, 5);
    EXPECT_FALSE(grabber->CloseGrabber());
    EXPECT_EQ(grabber->DeviceHandle, kTesselSimHandle) << "kept when the stop fails";
    set(kTesselSimStopResult, 0);
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_EQ(grabber->DeviceHandle, -1);
    EXPECT_EQ(Record().closeCalls, 1);
}

TEST_F(TesselGrabber, CommandsParamAndRemoteGoToTheLibrary) {
    ASSERT_TRUE(Open(""));
    std::string answer;
    grabber->SendCommand("?temp", 500, answer);
    EXPECT_EQ(answer, "OK");
    EXPECT_STREQ(Record().lastCommand, "?temp");
    // With its closing zero this command would need 1025 bytes. The call count below stays at 1,
    // so it was turned away before the library.
    grabber->SendCommand(std::string(1024, 'x'), 500, answer);
    EXPECT_EQ(answer, "ERROR") << "a command that does not fit its buffer is refused";
    EXPECT_EQ(Record().commandCalls, 1);
    grabber->SetParam(17);
    EXPECT_EQ(grabber->GetParam(), 17);
    // The integer parameter is handed over as a floating-point number.
    EXPECT_EQ(Record().lastSetParam, 17.0);
    EXPECT_EQ(grabber->Remote(), 42);
    EXPECT_EQ(Record().remoteCalls, 1);
}

// ---- the loader ----

struct Variant {
    const char* name;
    const char* folder;
    bool loads;
};

void PrintTo(const Variant& c, std::ostream* out) {
    *out << c.name;
}

// Not built on the fixture above, since that one loads the complete library by itself. The unload
// after each case matters because a loaded library is kept whatever the path says, and would make
// the next case succeed.
class TesselLoader : public ::testing::TestWithParam<Variant> {
  protected:
    void TearDown() override { UnloadTessel(); }
};

// A library that lacks only tzl_Remote loads; one that lacks tzl_ReInitGrabber fails every load,
// so that no grabber is ever left with a missing entry.
TEST_P(TesselLoader, LoadsWhenEveryEntryButRemoteIsThere) {
    test::ScopedEnv path("ULX_LIBRARY_PATH", GetParam().folder);
    // The second round shows that a failed load leaves nothing behind that would let a repeat
    // succeed, and that loading twice does no harm.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(LoadTessel(), GetParam().loads) << "round " << round;
        // Checks an entry other than the missing ones: after a failed load the table has to be
        // empty, not partly filled.
        EXPECT_EQ(Tessel().tzl_InitGrabber != nullptr, GetParam().loads);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, TesselLoader,
    ::testing::Values(Variant{"Complete", VENDOR_SIM_DIR, true},
                      Variant{"WithoutRemote", TESSEL_WITHOUT_REMOTE_DIR, true},
                      Variant{"WithoutReInit", TESSEL_WITHOUT_REINIT_DIR, false},
                      Variant{"Missing", "/nonexistent", false}),
    [](const auto& info) { return info.param.name; });

// The load succeeds without the entry, so the lack shows only when it is called: a message and -1,
// at each call and not just the first.
TEST(TesselRemote, WithoutTheEntrySaysSoAndGivesMinusOne) {
    test::ScopedEnv path("ULX_LIBRARY_PATH", TESSEL_WITHOUT_REMOTE_DIR);
    test::UiRecorder ui;
    TGrabberTessel g;
    ASSERT_TRUE(g.DLLInit());
    EXPECT_EQ(g.Remote(), -1);
    EXPECT_EQ(g.Remote(), -1);
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"Remote not available", "Remote not available"}));
    // There is no fixture here to unload, and later tests must not find this build still loaded.
    UnloadTessel();
}

TEST(TesselRemote, ALoadedLibraryStaysLoadedForLaterGrabbers) {
    test::ScopedEnv path("ULX_LIBRARY_PATH", VENDOR_SIM_DIR);
    ASSERT_TRUE(LoadTessel());
    // From here on a search could not find the library, so the next load can only succeed by
    // keeping the one already there. The load after the unload fails, which confirms it.
    test::ScopedEnv gone("ULX_LIBRARY_PATH", "/nonexistent");
    EXPECT_TRUE(LoadTessel());
    UnloadTessel();
    EXPECT_EQ(Tessel().tzl_SendCommand, nullptr);
    EXPECT_FALSE(LoadTessel());
}

}  // namespace
}  // namespace ulxgrab
