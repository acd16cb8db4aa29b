// An application's road through the exports: libulxgrab.so opens a Corvane grabber from a grabber
// ini file, loads libCorvane.so by name, finds the simulated camera, and delivers frames with
// their headers, temperatures and tables.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "sim/thermal_scene.h"
#include "tests/support/child_process.h"
#include "ulx_sdk_version.h"
#include "ulxgrab.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kHeader = 1728;

// One working folder for the process: the camera link reads Corvane.ini from the current
// directory when it loads (ProgAffinity=0 keeps the test process on all processors).
class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("CORVANE_SIM", "4711", 1);
        dir_ =
            std::filesystem::temp_directory_path() / ("ulxgrab-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        std::ofstream("Corvane.ini") << "[Version]\nProgAffinity=0\n";
        std::ofstream("grabber.ini") << "[Settings]\nShowErrMsg=0\n"
                                        "[Mode0]\nGrabber=Mode0\nDevice=corvane\nGrabMode="
                                        "0\nGrabWidth=320\nGrabHeight=240\nGrabBPP=16\n"
                                        "[Mode1]\nGrabber=Mode1\nDevice=corvane\nGrabMode="
                                        "1\nGrabWidth=320\nGrabHeight=240\nGrabBPP=16\n"
                                        "[Mode4]\nGrabber=Mode4\nDevice=corvane\nGrabMode="
                                        "4\nGrabWidth=320\nGrabHeight=240\nGrabBPP=16\n";
    }
    void TearDown() override {
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static inline std::filesystem::path dir_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Calls a grab export until it delivers (the stream needs a few frames to come up, which takes
// longer on a loaded machine or under a sanitizer: the bound is generous, not a measurement).
template <typename Grab>
bool Eventually(Grab&& grab) {
    for (int i = 0; i < 2000; ++i) {
        if (grab() == 1) return true;
        usleep(5000);
    }
    return false;
}

class CorvaneRoad : public ::testing::TestWithParam<int> {};

TEST_P(CorvaneRoad, FramesTemperaturesTablesAndCommands) {
    const std::string section = "Mode" + std::to_string(GetParam());
    const int32_t h = initgrabber(-1, "grabber.ini", section.c_str());
    ASSERT_GT(h, 0);
    EXPECT_EQ(grabpicture(h, nullptr, -2), kWidth * kHeight * 2);
    EXPECT_EQ(grabframe(h, nullptr, -2, nullptr), kWidth * kHeight * 4 + kHeader);
    EXPECT_EQ(grabvalues(h, nullptr, -2), kWidth * kHeight * 4);
    EXPECT_EQ(getcalib(h, nullptr, nullptr), kHeader);
    EXPECT_EQ(startgrabber(h), -1);

    // What the caller's buffer held before stays nowhere: behind the frame's pixels it reads as
    // zero, the second time too.
    std::vector<uint8_t> frame(static_cast<size_t>(grabframe(h, nullptr, -2, nullptr)), 0xAB);
    uint16_t flag = 0;
    for (uint8_t fill : {0xAB, 0x5C}) {
        std::fill(frame.begin(), frame.end(), fill);
        ASSERT_TRUE(Eventually([&] { return grabframe(h, frame.data(), -2, &flag); }));
        EXPECT_EQ(platform::LoadLE16(frame.data() + 4), kWidth) << "the header's Width";
        EXPECT_EQ(platform::LoadLE32(frame.data() + 44), 101u)
            << "HeaderVersion of the 1728-byte layout";
        const auto tail = frame.begin() + kHeader + kWidth * kHeight * 2;
        EXPECT_EQ(std::count(tail, frame.end(), uint8_t{0}), frame.end() - tail);
        EXPECT_NE(std::count(frame.begin() + kHeader, tail, uint8_t{0}),
                  tail - frame.begin() - kHeader);
    }

    std::vector<float> values(kWidth * kHeight);
    ASSERT_TRUE(Eventually([&] { return grabvalues(h, values.data(), -2); }));
    double worst = 0;
    for (int y = 0; y < kHeight; y += 7) {
        for (int x = 0; x < kWidth; x += 5) {
            worst = std::max(worst, std::fabs(values[static_cast<size_t>(y * kWidth + x)] -
                                              sim::Scene::TemperatureK(x, y, kWidth)));
        }
    }
    EXPECT_LT(worst, 0.05) << "emissivity 1: the scene's temperatures";

    // In the stream modes the table comes with the next frame.
    float lut[257] = {};
    ASSERT_TRUE(Eventually([&] { return getlut(h, lut) == 1028 ? 1 : 0; }));
    for (int i = 1; i < 257; ++i) EXPECT_GT(lut[i], lut[i - 1]) << i;
    EXPECT_NEAR(lut[0], 253.15, 0.5);

    char answer[2048] = {};
    EXPECT_EQ(sendcommand(h, "?ver", answer, 2000), -1);
    EXPECT_EQ(std::string(answer).substr(0, 4), "!ver");
    EXPECT_EQ(sendcommand(h, "?ver", answer, -1), 0) << "a wait that is over before it began";
    EXPECT_STREQ(answer, "ERR,-123");
    EXPECT_EQ(sendcommand(h, "?nonsense", answer, 2000), 0) << "the camera rejects it";
    EXPECT_EQ(std::string(answer).substr(0, 4), "!ERR");
    EXPECT_EQ(sendcommand(h, "?echo", answer, 2000), -1) << "an empty answer";
    EXPECT_STREQ(answer, "");
    EXPECT_EQ(sendcommand(h, "?echo xERRx", answer, 2000), 0) << "ERR anywhere in the answer";
    EXPECT_STREQ(answer, "xERRx");

    EXPECT_EQ(stopgrabber(h), -1);
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);
    EXPECT_EQ(getimgwidth(h), 0);
}

INSTANTIATE_TEST_SUITE_P(GrabModes, CorvaneRoad, ::testing::Values(0, 1, 4));

// A copy of libulxgrab.so alone in a folder finds no camera link beside it.
int InitWithoutCameraLink(bool showErrors) {
    const auto lonely =
        std::filesystem::temp_directory_path() / ("ulxgrab-lonely-" + std::to_string(::getpid()));
    std::filesystem::create_directories(lonely);
    std::filesystem::copy_file(ULXGRAB_LIBRARY, lonely / "libulxgrab.so",
                               std::filesystem::copy_options::overwrite_existing);
    unsetenv("ULX_LIBRARY_PATH");
    std::ofstream(lonely / "grabber.ini") << "[Settings]\nShowErrMsg=" << (showErrors ? 1 : 0)
                                          << "\n[Cam]\nGrabber=Cam\nDevice=corvane\n";
    void* library = dlopen((lonely / "libulxgrab.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    int result = 90;
    if (library != nullptr) {
        auto init = reinterpret_cast<decltype(&initgrabber)>(dlsym(library, "initgrabber"));
        result = init != nullptr ? init(-1, (lonely / "grabber.ini").c_str(), "Cam") : 91;
    }
    std::error_code ignored;
    std::filesystem::remove_all(lonely, ignored);
    return result;
}

// The child runs in a fresh process image of this program (no threads, no libraries loaded
// by the parent's tests), before the test framework starts.
const bool g_child = [] {
    const char* mode = std::getenv("E2E_LONELY_CHILD");
    if (mode != nullptr) _exit(InitWithoutCameraLink(std::strcmp(mode, "1") == 0));
    return false;
}();

// Runs this program as that child and returns what it wrote to stderr and its exit code.
std::pair<std::string, int> LonelyChild(bool showErrors) {
    testsupport::ChildRun run;
    run.program = "/proc/self/exe";
    run.env = {{"E2E_LONELY_CHILD", showErrors ? "1" : "0"}, {"CORVANE_TRACE", "1"}};
    const testsupport::ChildResult result = testsupport::RunChild(run);
    return {result.errors, result.exitCode};
}

TEST(CameraLinkMissing, InitgrabberFailsAndSaysSoOnlyWhenAsked) {
    const std::string traced =
        "initgrabber: Grabber: DLLInit failed: the camera link Corvane.dll "
        "cannot be loaded: libCorvane.so." ULX_SDK_SOVERSION
        " or libCorvane.so or Corvane.dll: not found in ";
    const auto [quiet, quietResult] = LonelyChild(false);
    EXPECT_EQ(quietResult, 0);
    EXPECT_EQ(quiet.find("[ulxgrab]"), std::string::npos) << "no box without ShowErrMsg";
    EXPECT_NE(quiet.find(traced), std::string::npos) << "the trace says why all the same:\n"
                                                     << quiet;
    const auto [shown, shownResult] = LonelyChild(true);
    EXPECT_EQ(shownResult, 0);
    EXPECT_NE(shown.find("[ulxgrab] Grabber: DLLInit failed\n"), std::string::npos) << shown;
}

}  // namespace
