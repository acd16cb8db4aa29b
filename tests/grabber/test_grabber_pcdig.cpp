// TGrabberPCDig on the ifcapi stand-in: each grabber keeps its own capture module, the ring is
// checked and kept, and the trigger switches pass their value as a double.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/pcdig/o_grabber_pcdig.h"

namespace ulxgrab {
namespace {

// Watches the handles and ring arguments that pass between a grabber and its simulated capture
// library, mostly through the call log. Handles appear there as buf1, buf2 and so on, which lets a
// test tell one grabber's module from another's. StartGrabber allocates an eight-slot ring from
// the camera's size, reuses it while it fits and gets a larger one when the size grows. The camera
// size must therefore be set before Open or ReInitGrabber.
class PcDigGrabber : public test::BoardFixture<TGrabberPCDig> {
  protected:
    PcDigGrabber() : BoardFixture("libifcapi.so") {}
};

TEST_F(PcDigGrabber, ClosingOneGrabberLeavesAnothersModule) {
    ASSERT_TRUE(Open("GrabMode=0"));
    // Built by hand because the fixture owns a single grabber. It shares the ini file and library,
    // so only the module handle kept in each object separates the two.
    auto second = std::make_unique<TGrabberPCDig>();
    second->IniPath = grabber->IniPath;
    second->IniSection = "Cam";
    ASSERT_TRUE(second->DLLInit() && second->InitGrabber(0));
    std::vector<uint8_t> buffer(second->Capacity());
    ASSERT_TRUE(grabber->CloseGrabber());
    // Closing must delete the first module and nothing else; a handle shared between grabbers
    // would show up here as buf2 or as a second entry.
    EXPECT_EQ(sim.Calls("IFC_IfxDeleteCaptureModule"),
              std::vector<std::string>{"IFC_IfxDeleteCaptureModule(buf1)"});
    EXPECT_TRUE(second->GrabPicture(buffer.data(), -2)) << "the second module is still there";
    second.reset();
    EXPECT_EQ(sim.Calls("IFC_IfxDeleteCaptureModule").back(), "IFC_IfxDeleteCaptureModule(buf2)");
    grabber.reset();
    EXPECT_EQ(sim.Calls("IFC_IfxDeleteCaptureModule").size(), 2u)
        << "a closed grabber deletes nothing at destruction";
}

TEST_F(PcDigGrabber, FrameAddressOutsideTheRingIsReleasedAndRefused) {
    ASSERT_TRUE(Open("GrabMode=1\nGrabBPP=16"));
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> buffer = Buffer();
    sim.Set("newest", 7);
    // Two bytes past the start of the last slot put the frame's end two bytes behind the ring. The
    // release must still happen, or the library would keep slot 7 locked.
    sim.Set("frame_offset", 2);
    EXPECT_FALSE(Grab(buffer, -3));
    EXPECT_EQ(sim.Calls("CICamera_GrabReleaseEx"),
              std::vector<std::string>{"CICamera_GrabReleaseEx(7)"});
    sim.Set("frame_offset", 0);
    EXPECT_TRUE(Grab(buffer, 7));
}

TEST_F(PcDigGrabber, HostileCameraSizeGetsNoRing) {
    // Multiplied in 32 bits, these sides wrap around to 1, which would pass as a tiny frame; the
    // size has to be worked out in a wider type or checked beforehand.
    sim.Set("width", 0x7FFFFFFF);
    sim.Set("height", 0x7FFFFFFF);
    ASSERT_TRUE(Open("GrabMode=1"));
    EXPECT_FALSE(grabber->StartGrabber());
    EXPECT_TRUE(sim.Calls("CICamera_Grab_HostBufEx").empty());
}

TEST_F(PcDigGrabber, LargerFramesAfterReInitGetALargerRing) {
    sim.Set("width", 16);
    sim.Set("height", 16);
    ASSERT_TRUE(Open("GrabMode=1"));
    ASSERT_TRUE(grabber->StartGrabber());
    ASSERT_TRUE(grabber->StartGrabber());
    sim.Set("width", 64);
    // The new width takes effect through the re-initialisation; the start that follows finds the
    // old ring too small.
    ASSERT_TRUE(grabber->ReInitGrabber(0));
    ASSERT_TRUE(grabber->StartGrabber());
    const std::vector<std::string> starts = sim.Calls("CICamera_Grab_HostBufEx");
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], "CICamera_Grab_HostBufEx(0,buf2,8,-1,0,0,16,16)");
    EXPECT_EQ(starts[1], starts[0]) << "a second start reuses the ring";
    // The buffer's name is left out of the comparison, since only the slot count and the new 64 x
    // 16 size matter.
    EXPECT_NE(starts[2].find(",8,-1,0,0,64,16)"), std::string::npos);
    std::vector<uint8_t> buffer = Buffer();
    // Slot 7 starts at pixel 7 * 1024 = 7168, while the old ring ended at 8 * 256 = 2048, so
    // delivery proves that the bounds grew too.
    sim.Set("newest", 7);
    EXPECT_TRUE(Grab(buffer, 7)) << "the library fills the last slot of the larger ring";
}

TEST_F(PcDigGrabber, TriggersPassTheirValueAsADouble) {
    ASSERT_TRUE(Open(""));
    sim.Reset();
    EXPECT_TRUE(grabber->TriggerOn());
    EXPECT_TRUE(grabber->TriggerOff());
    // On and off send the same two parameter calls and differ only in the first argument of the
    // third, 2 against 0.
    EXPECT_EQ(sim.Log(), (std::vector<std::string>{
                             "CICamera_SetAcqParam(11,1,0)", "CICamera_SetAcqParam(10,1,0)",
                             "CPCDig_SetAcqTriggerEvents(2,0,1)", "CICamera_SetAcqParam(11,1,0)",
                             "CICamera_SetAcqParam(10,1,0)", "CPCDig_SetAcqTriggerEvents(0,0,1)"}));
}

}  // namespace
}  // namespace ulxgrab
