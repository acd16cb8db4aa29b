// The Corvane command set as a host program uses it, each road in a child process of its own:
// the command set is built into the program (the libraries export no command set), the camera
// link is libCorvane.so loaded by name at run time with a simulated camera on its bus, and the
// serial road talks to a serial camera on a pseudo-terminal through the library's port layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "grabber/core/library.h"
#include "grabber/devices/corvane/ld_corvane.h"
#include "grabber/radiometry/o_ir_cam_crvn.h"
#include "platform/messages.h"
#include "sim/serial_camera.h"
#include "tests/support/child_process.h"

namespace {

using ulxgrab::TIRCamCrvn;

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    ++g_failures;
}

// What both roads do with a command set whose channel is ready.
void Settings(TIRCamCrvn& cam) {
    cam.SetEmissivity(0.9);
    Check(cam.Emissivity == 0.9, "emissivity confirmed");
    Check(std::fabs(cam.GetEmissivity() - 0.9) < 1e-9, "emissivity read back");
    Check(cam.ReadCalibIni("", ""), "calibration list");
    Check(cam.Calibrations[0].Valid && cam.Calibrations[0].CalibIdent == "4012",
          "first calibration");
    cam.SetCamLive(false);
    Check(cam.GetCalibRange() == "4012", "calibration range");
}

int LinkRoad() {
    Check(ulxgrab::CorvaneLoader().Load(), "camera link loaded");
    auto& link = ulxgrab::Corvane();
    if (!link.crvn_open_connect) return 1;
    int32_t count = 0;
    int32_t serials[5] = {};
    link.crvn_find_cameras(&count, serials);
    Check(count == 1, "one camera");
    {
        TIRCamCrvn cam;
        cam.LinkHandle = link.crvn_open_connect(4711);
        Check(cam.LinkHandle >= 0, "connected");
        Settings(cam);
        Check(cam.SelectCalibration("camera", false), "calibration from the snapshot");
        Check(cam.RawTempTable[30000] > 200, "temperature table");
        Check(cam.DetectCamera(-1) && cam.DetectCamera(0) && !cam.DetectCamera(1), "detect");
    }  // closes its camera
    return 0;
}

int SerialRoad() {
    sim::SerialCamera camera;
    if (!camera.Available()) {
        std::fprintf(stderr, "%s\n", camera.Error().c_str());
        return 1;
    }
    setenv("ULX_SERIAL_PORTS", "", 1);
    camera.Bind(3);
    // The port arrives after the library's start-up scan: the system tells every window.
    platform::DeviceBroadcast arrival;
    arrival.deviceType = platform::DBT_DEVTYP_PORT;
    platform::BroadcastToAllWindows(platform::DBT_DEVICEARRIVAL, arrival);
    platform::PumpPending();
    ulxgrab::TCOMManager* manager = ulxgrab::COMManager();
    Check(manager != nullptr && manager->IndexOfPort(3) >= 0, "port present");
    ulxgrab::TSerialPort port;
    port.Port = 3;
    port.BaudRate = ulxgrab::TBaudrate::br_115200;
    TIRCamCrvn cam;
    cam.AttachPort(port);
    Check(port.Open(), "port opened");
    Settings(cam);
    Check(camera.LineRate() == 115200, "line rate");
    port.Close();
    return 0;
}

int RunRoad(const std::string& road) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("ulxgrab-cmdset-" + road + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream("Corvane.ini") << "[Version]\nProgAffinity=0\n";
    setenv("CORVANE_SIM", "4711", 1);
    setenv("ULX_LIBRARY_PATH", CORVANE_LIB_DIR, 1);
    ulxgrab::LibraryAttach();
    const int result = road == "link" ? LinkRoad() : SerialRoad();
    ulxgrab::LibraryDetach();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result != 0 ? result : (g_failures > 0 ? 2 : 0);
}

class CommandSetRoads : public ::testing::TestWithParam<const char*> {};

TEST_P(CommandSetRoads, RunInTheirOwnProcessAndExitCleanly) {
    const testsupport::ChildResult child = testsupport::RunSelf("E2E_ROAD", GetParam());
    EXPECT_EQ(child.exitCode, 0) << child.errors;
    EXPECT_EQ(child.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Roads, CommandSetRoads, ::testing::Values("link", "serial"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

int main(int argc, char** argv) {
    if (const char* road = std::getenv("E2E_ROAD")) return RunRoad(road);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
