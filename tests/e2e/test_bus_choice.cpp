// The bus an application gets from libCorvane.so, which this program links: without
// CORVANE_SIM the kernel's FireWire devices (on a machine without a FireWire controller no camera,
// and the trace says why), with it the simulated cameras, and CORVANE_BUS forcing either. Each
// case runs in a child process of its own, since the library chooses its bus when it loads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "corvane.h"
#include "platform/fw_device_files.h"

namespace {

// The child: what the application sees of the cameras, as an exit code (0 as expected). The
// enumeration status tells a bus without cameras (2), on which crvn_find_cameras keeps looking
// for 40 s, from no device list at all (3), as without a FireWire controller.
int Child(int expectedCount, int expectedStatus) {
    uint16_t found = 99;
    int32_t serials[5] = {};
    const int32_t status = crvn_get_camguids(&found, serials);
    if (found != expectedCount || status != expectedStatus) return 10;
    int32_t count = -1;
    if (crvn_find_cameras_fast(&count, serials) != LINK_OK || count != expectedCount) return 11;
    if (expectedStatus != 2 &&
        (crvn_find_cameras(&count, serials) != LINK_OK || count != expectedCount)) {
        return 12;
    }
    if (expectedCount == 0 && crvn_open_connect(4711) != LINK_ERR_UNKNOWN) return 13;
    return 0;
}

struct ChildRun {
    int exit = -1;
    std::string stderrText;
};

ChildRun RunChild(int count, int status, std::optional<std::string> sim,
                  std::optional<std::string> forced) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("corvane-bus-choice-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Corvane.ini") << "[Version]\nProgAffinity=0\n";
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        if (chdir(dir.c_str()) != 0) _exit(90);
        setenv("CORVANE_TRACE", "1", 1);
        setenv("BUS_CHOICE_CHILD", (std::to_string(count) + "," + std::to_string(status)).c_str(),
               1);
        sim ? setenv("CORVANE_SIM", sim->c_str(), 1) : unsetenv("CORVANE_SIM");
        forced ? setenv("CORVANE_BUS", forced->c_str(), 1) : unsetenv("CORVANE_BUS");
        execl("/proc/self/exe", "e2e_bus_choice_tests", static_cast<char*>(nullptr));
        _exit(92);
    }
    close(pipeFd[1]);
    ChildRun run;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0)
        run.stderrText.append(buffer, static_cast<size_t>(n));
    close(pipeFd[0]);
    int wait = 0;
    waitpid(pid, &wait, 0);
    run.exit = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return run;
}

bool MachineHasFireWire() {
    return !platform::bus1394::SystemDeviceFiles()->DeviceNames().empty();
}

TEST(BusChoice, WithoutCorvaneSimTheKernelsDevicesAreAskedAndNoCameraIsFound) {
    if (MachineHasFireWire()) GTEST_SKIP() << "this machine has a FireWire controller";
    for (const auto& forced : {std::optional<std::string>{}, std::optional<std::string>{"linux"}}) {
        // Forcing the Linux bus passes over the simulated cameras.
        const ChildRun run =
            RunChild(0, 3, forced ? std::optional<std::string>{"4711"} : std::nullopt, forced);
        EXPECT_EQ(run.exit, 0) << run.stderrText;
        EXPECT_NE(run.stderrText.find("bus1394: no /dev/fw* exists"), std::string::npos)
            << run.stderrText;
    }
}

TEST(BusChoice, CorvaneSimPutsTheSimulatedCamerasOnTheBusUnlessAnotherIsForced) {
    ChildRun run = RunChild(1, 0, "4711", std::nullopt);
    EXPECT_EQ(run.exit, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText.find("bus1394:"), std::string::npos) << "the kernel is not asked";
    run = RunChild(1, 0, "4711", "sim");
    EXPECT_EQ(run.exit, 0) << run.stderrText;
    run = RunChild(0, 2, std::nullopt, "sim");
    EXPECT_EQ(run.exit, 0) << "no cameras, and no other bus: " << run.stderrText;
    run = RunChild(0, 2, "4711", "usb");
    EXPECT_EQ(run.exit, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("CORVANE_BUS=usb names no bus backend"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* expected = std::getenv("BUS_CHOICE_CHILD")) {
        int count = 0;
        int status = 0;
        if (std::sscanf(expected, "%d,%d", &count, &status) != 2) return 91;
        return Child(count, status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
