// TGrabberITEX on the itxco10 stand-in: the configuration name's limit, the board's own frame
// size, the ring's frame addresses and sizes, the silent close and the trigger operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/itex/o_grabber_itex.h"
#include "sim/vendor/support/pattern.h"

namespace ulxgrab {
namespace {

// Sets the size, newest slot and frame offset that the simulated board reports, then checks what
// the grabber hands to the library and accepts back. The board's frame decides the size of the
// snapshot buffer and of the eight-slot ring, not the grab size in the ini. A frame address from
// the library is checked against that ring before copying, and the frame is released whether or
// not it was used. Board values must be set before Open, slot and offset before the grab they
// affect.
class ItexGrabber : public test::BoardFixture<TGrabberITEX> {
  protected:
    ItexGrabber() : BoardFixture("libitxco10.so") {}
};

TEST_F(ItexGrabber, ConfNameLongerThanTheLibrarysBufferFailsUncut) {
    // Two characters of path and 77 letters make 79, the longest name accepted.
    const std::string name79 = "./" + std::string(77, 'c');
    ASSERT_TRUE(Open("Conf=" + name79));
    EXPECT_EQ(sim.Calls("itx_load_cnf"), std::vector<std::string>{"itx_load_cnf(" + name79 + ")"});

    sim.Reset();
    EXPECT_FALSE(Open("Conf=" + name79 + "x"));
    EXPECT_TRUE(sim.Calls("itx_load_cnf").empty()) << "80 characters are never cut to 79";
}

TEST_F(ItexGrabber, SnapAndRingHoldTheBoardsFrameWhateverTheGrabSize) {
    sim.Set("width", 64);
    sim.Set("height", 48);
    ASSERT_TRUE(
        Open("GrabMode=1\nGrabBPP=16\nGrabWidth=16\nGrabHeight=8\nImgWidth=16\nImgHeight=8"));
    // Four bytes a pixel give 12288, against 256 for the configured 16 x 8 picture at 16 bits. A
    // buffer sized from the ini would be overrun.
    const size_t boardFrame = 64 * 48 * 4;
    ASSERT_GE(grabber->Capacity(), boardFrame);
    std::vector<uint8_t> buffer = Buffer();
    ASSERT_TRUE(grabber->SnapPicture(buffer.data()));
    // Checking the last byte proves that the transfer ran to the end of the board's frame.
    EXPECT_EQ(buffer[boardFrame - 1], sim::vendor::PatternByte(0, boardFrame - 1))
        << "the whole board frame came in";

    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_EQ(sim.Calls("itx_host_grab"), std::vector<std::string>{"itx_host_grab(buf1,8)"});
    for (int32_t slot = 0; slot < 8; ++slot) {
        sim.Set("newest", slot);
        EXPECT_TRUE(Grab(buffer, -2)) << "the library fills slot " << slot << " of the ring";
    }
}

// Describes the address the library reports: the start of slot newest, moved by offset bytes.
struct FrameAddressCase {
    int32_t newest;
    int64_t offset;
    bool delivered;
};

class ItexRing : public ItexGrabber, public ::testing::WithParamInterface<FrameAddressCase> {};

TEST_P(ItexRing, DeliversOnlyAWholeFrameInsideTheRing) {
    sim.Set("width", 16);
    sim.Set("height", 16);
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=16"));
    ASSERT_TRUE(grabber->StartGrabber());
    sim.Set("newest", GetParam().newest);
    sim.Set("frame_offset", GetParam().offset);
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_EQ(Grab(buffer, -3), GetParam().delivered);
    EXPECT_EQ(sim.Calls("itx_host_grab_release").size(), 1u) << "released in any case";
}

// Slot 7 moved by 4 ends behind the ring and slot 0 moved by -4 begins before it, so both are
// refused. Slot 3 moved by 1 lies across two slots but still inside the ring, and it is delivered.
INSTANTIATE_TEST_SUITE_P(Addresses, ItexRing,
                         ::testing::Values(FrameAddressCase{7, 0, true},
                                           FrameAddressCase{0, 0, true},
                                           FrameAddressCase{7, 4, false},
                                           FrameAddressCase{0, -4, false},
                                           FrameAddressCase{3, 1, true}));

TEST_F(ItexGrabber, HostileBoardSizeGetsNoRing) {
    // The sides are checked one by one and not by their product: -5 * -5 = 25 would look valid.
    // For 0x7FFFFFFF the product is near 2^62, and four bytes a pixel exceed a signed 64-bit size.
    for (const int64_t side : {int64_t{0x7FFFFFFF}, int64_t{-5}, int64_t{0}}) {
        sim.Reset();
        sim.Set("width", side);
        sim.Set("height", side);
        ASSERT_TRUE(Open("GrabMode=1"));
        EXPECT_FALSE(grabber->StartGrabber()) << side;
        EXPECT_TRUE(sim.Calls("itx_host_grab").empty()) << "nothing handed to the library";
        // Deliberately small: the call has to fail before it copies anything.
        std::vector<uint8_t> buffer(64);
        EXPECT_FALSE(grabber->GrabPicture(buffer.data(), -3)) << "no ring, no frame";
    }
}

TEST_F(ItexGrabber, FailedCloseIsReportedSilently) {
    ASSERT_TRUE(Open("", "[DEFAULT]\nShowErrMsg=1\n"));
    test::UiRecorder ui;
    sim.SetResult("itx_remove_sys", 3);
    // The failure is swallowed in both ways: the call returns true, and no message box appears
    // although the conf asks for them.
    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_TRUE(ui.boxes.empty()) << "the class never reads ShowErrMsg";
}

TEST_F(ItexGrabber, TriggerOperations) {
    ASSERT_TRUE(Open("GrabWidth=32\nGrabHeight=4"));
    sim.Reset();
    EXPECT_TRUE(grabber->TriggerOn());
    EXPECT_TRUE(grabber->TriggerOff());
    // One log for both calls, so their order is checked too: the trigger input is enabled first
    // and disabled last.
    EXPECT_EQ(sim.Log(), (std::vector<std::string>{"icp_amtrig_enable(1)", "amdig_trigen(am,0)",
                                                   "amdig_trigen(am,1)", "itx_host_trig_snap()",
                                                   "icp_amtrig_enable(0)"}));
    std::vector<uint8_t> buffer = Buffer();
    sim.Reset();
    EXPECT_TRUE(grabber->WaitTrigger(buffer.data()));
    // The read covers the configured 32 x 4 picture from the origin.
    EXPECT_EQ(sim.Calls("itx_host_trig_read"),
              std::vector<std::string>{"itx_host_trig_read(0,0,32,4)"});
    sim.SetResult("itx_host_wait_trig", 0);
    EXPECT_FALSE(grabber->WaitTrigger(buffer.data())) << "no trigger within TriggerTO";
}

}  // namespace
}  // namespace ulxgrab
