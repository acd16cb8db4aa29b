// The camera link loaded in-process over a simulated bus of its own, in a scratch working
// directory (Corvane.ini and the log live there), with the user interface recorded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "camera-link/library.h"
#include "corvane.h"
#include "platform/bus1394.h"
#include "platform/clock.h"
#include "sim/corvane_camera.h"
#include "sim/sim_bus.h"
#include "support/ui_recorder.h"

namespace testsupport {

// Each test starts with an empty bus installed and the link not yet loaded, so it can plug cameras
// and write Corvane.ini before calling Load or LoadAndOpen.
class SimLink : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("CORVANE_SIM");
        previousDir_ = std::filesystem::current_path();
        // The process number separates test programs running at the same time, the counter the
        // tests within one program.
        dir_ = std::filesystem::temp_directory_path() /
               ("corvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        bus_ = std::make_shared<sim::SimBus>();
        platform::bus1394::InstallBus(bus_);
    }

    // The link is detached while its bus and cameras still exist. The working directory is
    // restored before the scratch directory is removed, so the process is not left in a deleted
    // one.
    void TearDown() override {
        if (loaded_) corvane::LibraryDetach();
        loaded_ = false;
        platform::bus1394::InstallBus(nullptr);
        cameras_.clear();
        bus_.reset();
        std::filesystem::current_path(previousDir_);
        // Passing an error code keeps a failed removal from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::shared_ptr<sim::CorvaneCamera> Plug(uint16_t serial,
                                             sim::CameraLine line = sim::CameraLine::Corvane) {
        auto camera = std::make_shared<sim::CorvaneCamera>(serial, line);
        // Plugging a serial twice attaches both cameras, but Id then knows only the later one.
        ids_[serial] = bus_->Attach(camera);
        cameras_.push_back(camera);
        return camera;
    }
    // Throws std::out_of_range for a serial that was never plugged.
    sim::SimBus::DeviceId Id(uint16_t serial) { return ids_.at(serial); }

    // The temporary stream closes at the end of the statement, so the text is written out before
    // the caller goes on. Earlier contents are replaced.
    void WriteIni(const std::string& text) { std::ofstream(dir_ / "Corvane.ini") << text; }
    std::string ReadFile(const std::string& name) {
        // A missing file reads as an empty string; FileExists tells the two apart.
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool FileExists(const std::string& name) { return std::filesystem::exists(dir_ / name); }

    void Load() {
        corvane::LibraryAttach();
        loaded_ = true;
    }
    void Unload() {
        corvane::LibraryDetach();
        // Keeps TearDown from detaching a second time.
        loaded_ = false;
    }

    // Loads, finds and opens one camera.
    int32_t LoadAndOpen(uint16_t serial) {
        Load();
        return crvn_open_connect(serial);
    }

    std::shared_ptr<sim::SimBus> bus_;
    std::vector<std::shared_ptr<sim::CorvaneCamera>> cameras_;
    std::map<uint16_t, sim::SimBus::DeviceId> ids_;
    UiRecorder ui_;
    std::filesystem::path dir_;
    std::filesystem::path previousDir_;
    bool loaded_ = false;
    // Static because the test framework builds a new fixture object for each test.
    static inline int counter_ = 0;
};

}  // namespace testsupport
