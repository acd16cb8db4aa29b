// TGrabberFG9800 on the FGDll stand-in: the snapshot's buffer, the board handle's life and the
// frame modulo the library takes or refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/fg9800/o_grabber_fg9800.h"

namespace ulxgrab {
namespace {

class Fg9800Grabber : public test::BoardFixture<TGrabberFG9800> {
  protected:
    Fg9800Grabber() : BoardFixture("libFGDll.so") {}
    bool OpenWith(const std::string& section, const std::string& conf) {
        return Open("ConfSection=Fg\nGrabBPP=16\nGrabWidth=16\nGrabHeight=8\n" + section,
                    "[Fg]\n" + conf);
    }
};

TEST_F(Fg9800Grabber, ModuloZeroStillTakesAWholeFrame) {
    ASSERT_TRUE(OpenWith("GrabMode=1", "AcqModulo=0"));
    EXPECT_EQ(grabber->AcqModulo, 0) << "the library took it";
    EXPECT_GE(grabber->DeviceFrameBytes(), 16 * 8 * 2);
    std::vector<uint8_t> buffer = Buffer();
    grabber->GrabMode = 0;
    EXPECT_TRUE(grabber->SnapPicture(buffer.data())) << "the library's frame fits the buffer";
    grabber->GrabMode = 1;
    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_TRUE(Grab(buffer, -2)) << "and so it does the caller's";
}

TEST_F(Fg9800Grabber, FailedFetchDeliversZerosNotStaleMemory) {
    ASSERT_TRUE(OpenWith("", ""));
    // The 0xAB fill makes bytes left untouched by the failed fetch visible; the first 256 must
    // come back as zero.
    std::vector<uint8_t> buffer = Buffer(0xAB);
    sim.SetResult("GetImageFg9800", 0);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16 * 8 * 2),
              std::vector<uint8_t>(16 * 8 * 2, 0));
    EXPECT_EQ(sim.Names().back(), "StopAcquisitionFg9800") << "the acquisition still ends";
}

TEST_F(Fg9800Grabber, FailedNewLeavesNoBoardToDelete) {
    sim.SetResult("NewFg9800", 1);
    EXPECT_FALSE(OpenWith("", ""));
    EXPECT_EQ(grabber->BoardHandle, -1) << "not what the failed call wrote";
    // Destruction happens inside the test so that the log can still be read; with the handle at -1
    // neither a delete nor a reset may reach the library.
    grabber.reset();
    EXPECT_TRUE(sim.Calls("DeleteFg9800").empty());
    EXPECT_TRUE(sim.Calls("ResetFg9800").empty());
}

TEST_F(Fg9800Grabber, ReInitDeletesOnceEvenWhenTheNewBoardFails) {
    ASSERT_TRUE(OpenWith("", ""));
    sim.SetResult("NewFg9800", 1);
    EXPECT_FALSE(grabber->ReInitGrabber(0));
    EXPECT_EQ(grabber->BoardHandle, -1);
    grabber.reset();
    // Handle 7 was deleted by the re-initialisation. The destructor adds no second delete, because
    // the failed NewFg9800 left -1 behind.
    EXPECT_EQ(sim.Calls("DeleteFg9800"), std::vector<std::string>{"DeleteFg9800(7)"});
}

TEST_F(Fg9800Grabber, ModuloChangesOnlyWhenTheLibraryTakesIt) {
    sim.SetResult("SetFrameModuloFg9800", 0);
    ASSERT_TRUE(OpenWith("", "AcqModulo=4"));
    EXPECT_EQ(grabber->AcqModulo, 4) << "the conf value stays although the library refused";
    // A refused change must leave the field at 4, so that it keeps its last value instead of the 2
    // that was asked for.
    grabber->SetAcqModulo(2);
    EXPECT_EQ(grabber->AcqModulo, 4);
    sim.SetResult("SetFrameModuloFg9800", 1);
    grabber->SetAcqModulo(2);
    EXPECT_EQ(grabber->AcqModulo, 2);
}

TEST_F(Fg9800Grabber, InitFailsAtTheFirstRefusingStepAndStillSetsTheModulo) {
    sim.SetResult("InitControlerIDFg9800", 0);
    EXPECT_FALSE(OpenWith("", "AcqModulo=3"));
    // Setup stops at the refused controller step, yet the modulo call still follows it. The exact
    // list also proves that no other library call comes between them.
    EXPECT_EQ(sim.Names(),
              (std::vector<std::string>{"NewFg9800", "ResetFg9800", "InitControlerIDFg9800",
                                        "SetFrameModuloFg9800"}));
    grabber.reset();
    EXPECT_EQ(sim.Calls("DeleteFg9800"), std::vector<std::string>{"DeleteFg9800(7)"})
        << "the board that was made goes with the grabber";
}

}  // namespace
}  // namespace ulxgrab
