// A board grabber opened the way initgrabber opens it, on its vendor stand-in: a grabber ini
// file with one section, the stand-ins' folder on ULX_LIBRARY_PATH, the stand-in's controls, and
// buffers of the size the exports hand down.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grabber/devices/boards/board_loaders.h"
#include "grabber/devices/boards/o_board_grabber.h"
#include "test_support.h"
#include "tests/support/vendor_sim_control.h"

namespace ulxgrab::test {

template <class Grabber>
class BoardFixture : public ::testing::Test {
  protected:
    explicit BoardFixture(const char* library) : sim(std::string(VENDOR_SIM_DIR) + "/" + library) {
        sim.Reset();
    }
    void TearDown() override {
        grabber.reset();
        DetachBoardLoaders();
    }

    // Writes the section (and any further text) and runs DLLInit and InitGrabber(param).
    bool Open(const std::string& section, const std::string& more = {}, int32_t param = 0) {
        const std::string ini = dir.Write("grabber.ini", "[Cam]\n" + section + "\n" + more);
        grabber = std::make_unique<Grabber>();
        grabber->IniPath = ini;
        grabber->IniSection = "Cam";
        return grabber->DLLInit() && grabber->InitGrabber(param);
    }
    std::vector<uint8_t> Buffer(uint8_t fill = 0) const {
        return std::vector<uint8_t>(grabber->Capacity(), fill);
    }
    bool Grab(std::vector<uint8_t>& buffer, int32_t n) {
        return grabber->GrabPicture(buffer.data(), n);
    }

    TempDir dir;
    ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    testsupport::VendorSim sim;
    std::unique_ptr<Grabber> grabber;
};

}  // namespace ulxgrab::test
