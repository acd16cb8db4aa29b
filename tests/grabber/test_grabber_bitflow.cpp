// Both BitFlow classes on their stand-ins. TGrabberBitflow: the board and camera opened on the
// camera file, the circular acquisition, a frame taken only when it is filled, asked for and fits
// the caller's buffer, failed waits counted. TGrabberBitflow45: a frame size that no buffer holds
// refused, one working buffer for the block and the frames, the pipeline on the frame behind the
// block, and the grab's own result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/bitflow/o_grabber_bitflow.h"
#include "grabber/devices/boards/bitflow/o_grabber_bitflow45.h"
#include "platform/bytes.h"
#include "sim/vendor/support/pattern.h"

namespace ulxgrab {
namespace {

using Lines = std::vector<std::string>;
using sim::vendor::PatternByte;

// Drives the two frame grabber classes through open, start, grab, stop and close, and checks the
// exact vendor calls each step logs as well as the pixels that reach the caller. A fixture opens a
// grabber from ini keys; the simulated libraries then record calls, return a chosen error for a
// named entry, or change a frame's size, status or data. The first class talks to two libraries
// with separate logs, so the order between a board call and a camera call is not checked. Settings
// have to be made before the step they influence, and a log is cleared where only the later calls
// matter.
class BitflowGrabber : public test::BoardFixture<TGrabberBitflow> {
  protected:
    BitflowGrabber() : BoardFixture("libbid.so") { cid.Reset(); }
    testsupport::VendorSim cid{std::string(VENDOR_SIM_DIR) + "/libcid.so"};
};

// In the logs 5 is the board's handle and 9 the camera's. DeviceHandle holds neither of them: it
// is 1 once the board is open.
TEST_F(BitflowGrabber, OpensBoardAndCameraOnTheCameraFile) {
    ASSERT_TRUE(Open("Conf=cam.txt\nShowErrMsg=1"));
    EXPECT_EQ(sim.Log(), (Lines{"BiBrdOpen(16,0)", "BiBrdInquire(5,65544)"}));
    EXPECT_EQ(cid.Log(), (Lines{"CiCamOpen(5,cam.txt)", "CiBrdCamSetCur(5,9,1)"}));
    EXPECT_EQ(grabber->DeviceHandle, 1);
    EXPECT_FALSE(grabber->Grabbing);
    EXPECT_FALSE(grabber->ShowErrMsg) << "the class reads no device keys";
    EXPECT_EQ(grabber->ImgWidth, 240);
    EXPECT_EQ(grabber->ImgHeight, 320);
}

TEST_F(BitflowGrabber, FailedOpensAreNotDetected) {
    sim.SetResult("BiBrdOpen", 1);
    cid.SetResult("CiCamOpen", 1);
    EXPECT_TRUE(Open(""));
}

// Each pass fails one step and clears that failure before the next pass, so every refusal belongs
// to the step named. A start that failed must leave Grabbing false, or the good start further down
// would be taken for a running acquisition and set up nothing.
TEST_F(BitflowGrabber, StartSetsUpTheRingOnceAndFailsAtAFailedStep) {
    ASSERT_TRUE(Open("GrabMode=1"));
    for (const char* step : {"BiBrdInquire", "BiBufferAllocCam", "BiCircAqSetup", "BiCirControl"}) {
        sim.SetResult(step, 1);
        EXPECT_FALSE(grabber->StartGrabber()) << step;
        EXPECT_FALSE(grabber->Grabbing);
        sim.SetResult(step, 0);
    }
    // The open has already logged a BiBrdInquire, so the log is emptied to compare the four calls
    // of the start alone.
    sim.Reset();
    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_EQ(sim.Log(), (Lines{"BiBrdInquire(5,65544)", "BiBufferAllocCam(5,8)",
                                "BiCircAqSetup(5,3,4)", "BiCirControl(5,0,128)"}));
    EXPECT_TRUE(grabber->StartGrabber());
    EXPECT_EQ(sim.Log().size(), 4u) << "a running acquisition is not set up again";
}

TEST_F(BitflowGrabber, AFrameIsTakenOnlyWhenAskedForAndGivenBack) {
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=16"));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> buffer = Buffer();
    sim.Set("frame", 11);
    // The simulator offers frame 11 while 12 is asked for. The wait succeeds but the number does
    // not match, so the frame stays filled and can still be taken by the next grab.
    EXPECT_FALSE(Grab(buffer, 12));
    ASSERT_TRUE(Grab(buffer, 11));
    // The last field shows the state the frame was in when the wait began. It is 2 here, since the
    // refused grab left the frame filled; after the successful copy the next wait shows 0, the
    // frame given back.
    EXPECT_EQ(sim.Calls("BiCirWaitDoneFrame").back(), "BiCirWaitDoneFrame(5,-1,was2)");
    // The pattern depends on the frame number, so these two bytes, low byte first, prove that the
    // pixel came from frame 11 and from offset 1000.
    EXPECT_EQ(platform::LoadLE16(&buffer[1000]), PatternByte(11, 1000) | PatternByte(11, 1001)
                                                                             << 8);
    ASSERT_TRUE(Grab(buffer, -3));
    EXPECT_EQ(sim.Calls("BiCirWaitDoneFrame").back(), "BiCirWaitDoneFrame(5,-1,was0)");
}

// One way to make a delivered frame impossible to copy: the simulator setting to change and its
// value.
struct FrameCase {
    const char* name;
    const char* setting;
    int64_t value;
};

class BitflowFrames : public BitflowGrabber, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BitflowFrames, ThatCannotBeCopiedAreLeftFilled) {
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=16"));
    sim.Set(GetParam().setting, GetParam().value);
    ASSERT_TRUE(grabber->StartGrabber());
    // The filler 0xEE makes even a partial copy visible, because the whole buffer is compared
    // after the refused grab.
    std::vector<uint8_t> buffer = Buffer(0xEE);
    sim.Set("frame", 3);
    EXPECT_FALSE(Grab(buffer, -2));
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xEE));
    EXPECT_FALSE(Grab(buffer, -2));
    EXPECT_EQ(sim.Calls("BiCirWaitDoneFrame").back(), "BiCirWaitDoneFrame(5,-1,was2)");
    EXPECT_EQ(grabber->GrabErrors, 0) << "the waits themselves succeeded";
}

// A 240 x 320 image of 16 bits takes 153600 bytes, so the first case reports 157600. The second,
// 0x80000000, is -2147483648 once read as a signed 32-bit number, and a check for "too large"
// alone would let it pass.
INSTANTIATE_TEST_SUITE_P(Table, BitflowFrames,
                         ::testing::Values(FrameCase{"larger_than_the_buffer", "size_field",
                                                     240 * 320 * 2 + 4000},
                                           FrameCase{"negative_size", "size_field", 0x80000000},
                                           FrameCase{"no_data", "nil_data", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BitflowGrabber, FrameWithoutStatusIsNotDelivered) {
    ASSERT_TRUE(Open("GrabMode=1"));
    sim.Set("nil_status", 1);
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_FALSE(Grab(buffer, -2));
}

// Selectors -2 and -3 each add one to GrabErrors when the wait fails, while the numbered selector
// 4 fails without counting. Three failed grabs therefore give 2.
TEST_F(BitflowGrabber, FailedWaitsCountForTheNewestOnly) {
    ASSERT_TRUE(Open("GrabMode=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    sim.SetResult("BiCirWaitDoneFrame", 7);
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_FALSE(Grab(buffer, -2));
    EXPECT_FALSE(Grab(buffer, -3));
    EXPECT_FALSE(Grab(buffer, 4));
    EXPECT_EQ(grabber->GrabErrors, 2);
    ASSERT_TRUE(grabber->StopGrabber());
    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_EQ(grabber->GrabErrors, 0) << "a start counts afresh";
}

// The ring is set up and cleaned up again within the one call, so a snapshot needs no StartGrabber
// and leaves no acquisition behind.
TEST_F(BitflowGrabber, SnapshotRunsAcquisitionAroundOneFrame) {
    ASSERT_TRUE(Open(""));
    std::vector<uint8_t> buffer = Buffer();
    sim.Reset();
    ASSERT_TRUE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(sim.Names(),
              (Lines{"BiBrdInquire", "BiBufferAllocCam", "BiCircAqSetup", "BiCirControl",
                     "BiCirWaitDoneFrame", "BiCirControl", "BiCircCleanUp"}));
    EXPECT_FALSE(grabber->Grabbing);
}

TEST_F(BitflowGrabber, GrabMode4StreamsFromInitUntilClose) {
    ASSERT_TRUE(Open("GrabMode=4"));
    EXPECT_TRUE(grabber->Grabbing);
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_TRUE(Grab(buffer, -2));
    EXPECT_TRUE(grabber->StopGrabber());
    EXPECT_TRUE(grabber->Grabbing) << "stop does nothing in grab mode 4";
    sim.Reset();
    EXPECT_TRUE(grabber->CloseGrabber());
    // The second argument of BiCirControl is 0 in a start and 1 here, in the stop. The stop and
    // the clean-up have to come before the board is closed.
    EXPECT_EQ(sim.Log(), (Lines{"BiCirControl(5,1,128)", "BiCircCleanUp(5)", "BiBrdClose(5)"}));
    EXPECT_EQ(cid.Calls("CiCamClose"), Lines{"CiCamClose(5,9)"});
    EXPECT_TRUE(grabber->CloseGrabber()) << "a closed board closes nothing";
}

TEST_F(BitflowGrabber, DestructionClosesAnOpenedBoard) {
    ASSERT_TRUE(Open(""));
    sim.SetResult("BiBrdClose", 1);
    EXPECT_FALSE(grabber->CloseGrabber());
    ASSERT_TRUE(Open(""));
    // Cleared after the open, so the single BiBrdClose found below can only come from the
    // destructor.
    sim.Reset();
    grabber.reset();
    EXPECT_EQ(sim.Calls("BiBrdClose"), Lines{"BiBrdClose(5)"});
}

// Fixture of the second class, which needs just one vendor library and therefore one log.
class Bitflow45Grabber : public test::BoardFixture<TGrabberBitflow45> {
  protected:
    Bitflow45Grabber() : BoardFixture("libR2Wrap.so") {}
};

TEST_F(Bitflow45Grabber, OpensOnTheCameraFileAndHoldsBlockAndFrames) {
    sim.Set("frame_size", 1000);
    ASSERT_TRUE(Open("AcqModulo=3"));
    EXPECT_EQ(sim.Log(),
              (Lines{"SetErrorBehavior(1)", "InitR2Brd(0," + dir.File("grabber.ini") + ")",
                     "InquireBrd(4,65543)"}));
    EXPECT_EQ(grabber->R2FrameSize, 1000);
    // The working buffer holds a block of 352 bytes followed by AcqModulo frames: 3 * 1000 + 352 =
    // 3352 bytes. A modulo of 0 is raised to one frame, which gives 1352.
    EXPECT_EQ(grabber->R2BufferBytes, 3 * 1000 + 352);
    EXPECT_EQ(grabber->DeviceHandle, -1);
    ASSERT_TRUE(Open("AcqModulo=0"));
    EXPECT_EQ(grabber->R2BufferBytes, 1000 + 352) << "at least one frame";
}

// A frame size reported by the board, together with the ini keys that multiply it.
struct SizeCase {
    const char* name;
    int64_t frameSize;
    const char* section;
};

class Bitflow45Sizes : public Bitflow45Grabber, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(Bitflow45Sizes, ThatNoBufferHoldsCloseTheBoardAgain) {
    sim.Set("frame_size", GetParam().frameSize);
    test::UiRecorder ui;
    EXPECT_FALSE(Open(GetParam().section));
    // The size is known only after the board has been opened, so a refusal has to close it again.
    // It does so without a message box and without leaving a buffer allocated.
    EXPECT_EQ(sim.Names().back(), "CloseR2Brd");
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(grabber->R2Buffer, nullptr);
}

// The last case multiplies 2147483647 by itself. The product of about 4.6e18 still fits 64 bits,
// so it has to be refused for its size and not because it turned negative.
INSTANTIATE_TEST_SUITE_P(Table, Bitflow45Sizes,
                         ::testing::Values(SizeCase{"none", 0, ""}, SizeCase{"negative", -8, ""},
                                           SizeCase{"beyond_any_buffer", 0x7FFFFFFF,
                                                    "AcqModulo=2147483647"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bitflow45Grabber, BoxesShowWhateverShowErrMsgSays) {
    test::UiRecorder ui;
    sim.SetResult("InquireBrd", 2);
    EXPECT_FALSE(Open("ShowErrMsg=0"));
    EXPECT_EQ(ui.boxes, Lines{"Error InquireBrd."});
    EXPECT_EQ(sim.Names().back(), "CloseR2Brd");
    ui.boxes.clear();
    // The failure of InquireBrd is still set, yet only the board's own box appears: this open ends
    // before the inquiry is reached.
    EXPECT_FALSE(Open("Conf=none.cam"));
    EXPECT_EQ(ui.boxes, Lines{"Could not open board."});
}

TEST_F(Bitflow45Grabber, ThePipelineRunsOnTheFrameBehindTheBlock) {
    // Sixteen bytes are exactly 4 x 2 pixels of 16 bits, so the frame ends where the image does.
    sim.Set("frame_size", 16);
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=16\nImgWidth=4\nImgHeight=2\nMirrorHoriz=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> buffer = Buffer(0xEE);
    ASSERT_TRUE(Grab(buffer, -2));
    for (size_t line = 0; line < 2; ++line) {
        for (size_t x = 0; x < 4; ++x) {
            const size_t from = (line * 4 + 3 - x) * 2;
            EXPECT_EQ(platform::LoadLE16(&buffer[(line * 4 + x) * 2]),
                      PatternByte(0, from) | PatternByte(0, from + 1) << 8)
                << "mirrored lines of the frame, nothing of the block: " << line << "," << x;
        }
    }
    EXPECT_EQ(buffer[16], 0xEE) << "no more than the frame";
}

TEST_F(Bitflow45Grabber, AFailedGrabFailsTheGrabAndCounts) {
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=16"));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> buffer = Buffer();
    ASSERT_TRUE(Grab(buffer, -2));
    sim.SetResult("GrabR2Brd", 1);
    EXPECT_FALSE(Grab(buffer, -2));
    EXPECT_EQ(grabber->GrabErrors, 1);
    EXPECT_FALSE(grabber->GrabFrame(nullptr, -2, 0));
    EXPECT_EQ(grabber->GrabErrors, 1) << "a nil buffer reaches nothing";
}

TEST_F(Bitflow45Grabber, ModuloFourAndAboveGrabsNothing) {
    ASSERT_TRUE(Open("GrabMode=1\nAcqModulo=4"));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> buffer = Buffer();
    sim.Reset();
    EXPECT_TRUE(Grab(buffer, -2));
    EXPECT_TRUE(sim.Calls("GrabR2Brd").empty());
}

TEST_F(Bitflow45Grabber, SnapshotsStartGrabTheNewestAndStop) {
    int32_t frame = 0;
    for (const char* mode : {"GrabMode=0", "GrabMode=2"}) {
        ASSERT_TRUE(Open(mode));
        std::vector<uint8_t> buffer = Buffer();
        // The log is not cleared between the modes; its length before the grab marks where the
        // snapshot's own calls begin.
        const auto before = static_cast<std::ptrdiff_t>(sim.Log().size());
        ASSERT_TRUE(Grab(buffer, 7)) << mode;
        const Lines log = sim.Log();
        // Frame 7 was asked for, but a snapshot passes -2 to the board, whatever the selector.
        EXPECT_EQ(Lines(log.begin() + before, log.end()),
                  (Lines{"AqStartR2Brd(4,8)", "GrabR2Brd(4,-2)", "AqStoppR2Brd(4)"}));
        // The simulator's frame number runs on across the second open: GrabMode 0 receives frame 0
        // and GrabMode 2 frame 1.
        EXPECT_EQ(buffer[3], PatternByte(frame++, 3)) << "the frame behind the block";
        EXPECT_FALSE(grabber->Grabbing);
    }
}

TEST_F(Bitflow45Grabber, CloseStopsARunningAcquisitionAndDestructionNeverCloses) {
    ASSERT_TRUE(Open("GrabMode=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    sim.Reset();
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_EQ(sim.Log(), (Lines{"AqStoppR2Brd(4)", "CloseR2Brd(4)"}));
    EXPECT_EQ(grabber->R2Buffer, nullptr);
    ASSERT_TRUE(Open("GrabMode=4"));
    EXPECT_TRUE(grabber->Grabbing);
    sim.Reset();
    // No call follows even with the stream of GrabMode 4 running, so this class depends on an
    // explicit CloseGrabber to stop the acquisition and close the board.
    grabber.reset();
    EXPECT_TRUE(sim.Log().empty());
}

}  // namespace
}  // namespace ulxgrab
