// An application's road to a network camera: libulxgrab.so opens an "ethernet" grabber from a
// grabber ini file and its conf file, talks to the simulated camera on 127.0.0.1 over TCP and
// takes its frames from UDP datagrams, in this process and in child processes that load the
// library at start or by dlopen and end as applications do.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/net_camera.h"
#include "tests/support/child_process.h"
#include "ulxgrab.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A folder with grabber.ini (sections Snap and Stream, grab modes 0 and 1) and camera.ini, whose
// sections of the same names point at the camera's command port and a free UDP port.
fs::path WriteIniFiles(uint16_t commandPort, uint16_t udpPort, const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("ulxgrab-net-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string camera =
        "TCPClientHost=127.0.0.1\nTCPClientPort=" + std::to_string(commandPort) +
        "\nUDPServerPort=" + std::to_string(udpPort) + "\nUDPMaxSize=1400\n";
    std::ofstream(dir / "camera.ini") << "[Snap]\n" << camera << "[Stream]\n" << camera;
    const std::string device = "Device=ethernet\nConf=" + (dir / "camera.ini").string() + "\n";
    std::ofstream(dir / "grabber.ini") << "[Snap]\nGrabber=Snap\n"
                                       << device << "GrabMode=0\n[Stream]\nGrabber=Stream\n"
                                       << device << "GrabMode=1\n";
    return dir;
}

std::vector<uint8_t> Pattern(uint32_t frame) {
    return sim::NetCamera::Pattern(frame, kWidth * kHeight);
}

template <typename Grab>
bool Eventually(Grab&& grab) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (grab() == 1) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class EthernetRoad : public ::testing::Test {
  protected:
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    sim::NetCamera camera_;
    uint16_t udpPort_ = sim::NetCamera::FreeUdpPort();
    fs::path dir_ = WriteIniFiles(camera_.CommandPort(), udpPort_, "road");
    std::string ini_ = (dir_ / "grabber.ini").string();
};

TEST_F(EthernetRoad, SnapshotsCommandsAndClose) {
    const int32_t h = initgrabber(0, ini_.c_str(), "Snap");
    ASSERT_GT(h, 0);
    const std::vector<std::string> opening{":udp 127.0.0.1," + std::to_string(udpPort_), ":delay 2",
                                           ":bsize 1400", ":zip off"};
    EXPECT_EQ(camera_.Commands(), opening);
    EXPECT_EQ(getimgwidth(h), kWidth);
    EXPECT_EQ(getimgheight(h), kHeight);
    EXPECT_EQ(grabpicture(h, nullptr, -2), 1) << "no size query for this kind";
    EXPECT_EQ(getcalib(h, nullptr, nullptr), 0);

    std::vector<uint8_t> image(kWidth * kHeight);
    ASSERT_EQ(grabpicture(h, image.data(), -2), 1);
    EXPECT_EQ(image, Pattern(0)) << "76800 bytes from 56 datagrams";
    EXPECT_EQ(startgrabber(h), -1) << "grab mode 0 starts nothing";
    char answer[64] = {};
    EXPECT_EQ(sendcommand(h, "?ver", answer, 100), 0);
    EXPECT_STREQ(answer, "ERROR");

    EXPECT_EQ(closegrabber(h), -1);
    ASSERT_TRUE(camera_.WaitForCommands(6, 10s));
    EXPECT_EQ(camera_.Commands()[4], "?snap");
    EXPECT_EQ(camera_.Commands()[5], ":quit");
    EXPECT_EQ(grabpicture(h, image.data(), -2), 0) << "closed";
    EXPECT_EQ(releasegrabber(h), 0);
}

TEST_F(EthernetRoad, StreamBetweenStartAndStop) {
    const int32_t h = initgrabber(0, ini_.c_str(), "Stream");
    ASSERT_GT(h, 0);
    std::vector<uint8_t> image(kWidth * kHeight);
    EXPECT_EQ(grabpicture(h, image.data(), -2), 0) << "nothing before the start";
    ASSERT_EQ(startgrabber(h), -1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Eventually([&] { return grabpicture(h, image.data(), -2); }));
        bool known = false;
        for (uint32_t k = 0; k < camera_.FramesSent() && !known; ++k) known = image == Pattern(k);
        EXPECT_TRUE(known) << "a whole frame of the camera's";
    }
    EXPECT_EQ(stopgrabber(h), -1);
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);
    const auto commands = camera_.Commands();
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(commands[4], ":grab on");
    EXPECT_EQ(commands[5], ":grab off");
    EXPECT_EQ(commands[6], ":quit");
}

TEST(EthernetUnreachable, NoListenerGivesNoHandle) {
    uint16_t port;
    {
        sim::NetCamera gone;  // its port is free again once it is gone
        port = gone.CommandPort();
    }
    const fs::path dir = WriteIniFiles(port, sim::NetCamera::FreeUdpPort(), "gone");
    EXPECT_EQ(initgrabber(0, (dir / "grabber.ini").c_str(), "Snap"), 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// ---- the same road in child processes ----

// Linked: snap and close as an application does, then a normal exit with the library loaded.
int LinkedChild(const std::string& ini) {
    const int32_t h = initgrabber(0, ini.c_str(), "Snap");
    if (h <= 0) return 10;
    std::vector<uint8_t> image(kWidth * kHeight);
    if (grabpicture(h, image.data(), -2) != 1) return 11;
    if (image != Pattern(0)) return 12;
    if (closegrabber(h) != -1) return 13;
    releasegrabber(h);
    return 0;
}

// By dlopen of a copy of the library of its own: stream, and unload it without closing the
// grabber, so that its sockets are still open and the camera still sends.
int LoadedChild(const std::string& ini) {
    const fs::path copy = fs::path(ini).parent_path() / "libulxgrab.so";
    std::error_code error;
    fs::copy_file(ULXGRAB_LIBRARY, copy, fs::copy_options::overwrite_existing, error);
    if (error) return 20;
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 21;
    const auto init = reinterpret_cast<decltype(&initgrabber)>(dlsym(library, "initgrabber"));
    const auto start = reinterpret_cast<decltype(&startgrabber)>(dlsym(library, "startgrabber"));
    const auto grab = reinterpret_cast<decltype(&grabpicture)>(dlsym(library, "grabpicture"));
    if (init == nullptr || start == nullptr || grab == nullptr) return 22;
    const int32_t h = init(0, ini.c_str(), "Stream");
    if (h <= 0) return 23;
    if (start(h) != -1) return 24;
    std::vector<uint8_t> image(kWidth * kHeight);
    if (!Eventually([&] { return grab(h, image.data(), -2); })) return 25;
    if (dlclose(library) != 0) return 26;
    std::this_thread::sleep_for(50ms);  // datagrams keep coming after the unload
    return 0;
}

const bool g_netChild = [] {
    const char* ini = std::getenv("E2E_NET_CHILD_INI");
    const char* mode = std::getenv("E2E_NET_CHILD");
    if (ini == nullptr || mode == nullptr) return false;
    std::exit(std::string(mode) == "linked" ? LinkedChild(ini) : LoadedChild(ini));
}();

class EthernetChild : public EthernetRoad, public ::testing::WithParamInterface<const char*> {};

TEST_P(EthernetChild, RunsAndExitsCleanly) {
    setenv("E2E_NET_CHILD_INI", ini_.c_str(), 1);
    const testsupport::ChildResult child = testsupport::RunSelf("E2E_NET_CHILD", GetParam());
    unsetenv("E2E_NET_CHILD_INI");
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.errors, "");
    const auto commands = camera_.Commands();
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[0], ":udp 127.0.0.1," + std::to_string(udpPort_));
    EXPECT_EQ(commands[4], std::string(GetParam()) == "linked" ? "?snap" : ":grab on");
}

INSTANTIATE_TEST_SUITE_P(Loads, EthernetChild, ::testing::Values("linked", "dlopen"));

}  // namespace
