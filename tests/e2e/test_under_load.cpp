// The camera link under load and faults as an application meets it: a child process loads
// libCorvane.so by dlopen, grabs from one simulated camera on four threads while a fifth sends
// commands and the camera damages frames and resets the bus; and loads and unloads the library
// again and again with a camera open.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "platform/bytes.h"
#include "tests/support/child_process.h"

namespace {

constexpr size_t kHeaderBytes = 1728;
constexpr size_t kRecordBytes = kHeaderBytes + 320 * 240 * 2;
constexpr int kCamera = 4711;  // the camera of CORVANE_SIM (the e2e environment)
const std::vector<int> kCycle = {11, 12, 13, 14};
// MakerText of the UlxHeader: the simulated camera names each cycled header there.
constexpr size_t kMakerText = 1638;

// The exports the children use, bound by name as an application binds them.
struct CameraLink {
    void* library = nullptr;
    decltype(&crvn_open_connect) open = nullptr;
    decltype(&crvn_close_connect) close = nullptr;
    decltype(&crvn_operate_command) command = nullptr;
    decltype(&crvn_image_grab) grab = nullptr;
    decltype(&crvn_image_grab_latest) latest = nullptr;
    decltype(&crvn_image_grab_stop) stop = nullptr;

    bool Load() {
        library = dlopen(CORVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        auto bind = [&](auto& entry, const char* name) {
            entry =
                reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
            return entry != nullptr;
        };
        return bind(open, "crvn_open_connect") && bind(close, "crvn_close_connect") &&
               bind(command, "crvn_operate_command") && bind(grab, "crvn_image_grab") &&
               bind(latest, "crvn_image_grab_latest") && bind(stop, "crvn_image_grab_stop");
    }
    void Unload() {
        if (library != nullptr) dlclose(library);
        library = nullptr;
    }
    bool Set(int32_t handle, const std::string& fault) {
        char answer[2048] = {};
        return command(handle, (":simfault " + fault).c_str(), answer, 2000) == LINK_OK &&
               std::strcmp(answer, "!simfault") == 0;
    }
};

// Every row of a record carries the frame's number, and its header names the header that
// frame names.
bool Whole(const uint8_t* record) {
    const uint16_t frame = platform::LoadLE16(record + kHeaderBytes);
    for (int y = 1; y < 240; ++y) {
        if (platform::LoadLE16(record + kHeaderBytes + y * 640) != frame) return false;
    }
    const std::string named = "header " + std::to_string(kCycle[frame % kCycle.size()]);
    return std::strncmp(reinterpret_cast<const char*>(record + kMakerText), named.c_str(),
                        named.size() + 1) == 0;
}

// Calls the latest-frame export until it delivers, at most `attempts` times 5 ms apart.
bool Delivers(CameraLink& link, uint8_t* record, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        if (link.latest(0, record, 0, nullptr, nullptr) == LINK_OK) return true;
        usleep(5000);
    }
    return false;
}

int Stress() {
    CameraLink link;
    if (!link.Load()) return 10;
    if (link.open(kCamera) != 0) return 11;
    if (!link.Set(0, "cycleHeaders 11,12,13,14") || link.grab(0, 1) != LINK_OK) return 12;
    std::vector<uint8_t> first(kRecordBytes);
    if (!Delivers(link, first.data(), 1000)) return 13;
    if (!link.Set(0, "damageEvery 7") || !link.Set(0, "resetEvery 60") ||
        !link.Set(0, "resetBurst 3")) {
        return 14;
    }

    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0}, torn{0}, answers{0}, crossed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::vector<uint8_t> record(kRecordBytes);
            while (!stop.load()) {
                if (link.latest(0, record.data(), 0, nullptr, nullptr) != LINK_OK) {
                    usleep(1000);
                    continue;
                }
                ++delivered;
                if (!Whole(record.data())) ++torn;
            }
        });
    }
    threads.emplace_back([&] {
        char answer[2048];
        for (int n = 0; !stop.load(); ++n) {
            const std::string mine = "c" + std::to_string(n);
            const bool query = n % 10 == 9;
            if (link.command(0, query ? "?dcam" : ("?echo " + mine).c_str(), answer, 2000) !=
                LINK_OK) {
                continue;
            }
            ++answers;
            const bool own = query ? std::strncmp(answer, "!dcam ", 6) == 0 : mine == answer;
            if (!own) ++crossed;
        }
    });
    // A few seconds of load; the outcome is counted, not timed.
    sleep(4);
    const bool calmed = link.Set(0, "damageEvery 0") && link.Set(0, "resetEvery 0");
    stop = true;
    for (std::thread& thread : threads) thread.join();

    // The stream runs: once the camera is left alone, frames come (a restart may still be under
    // way; a stream given up would answer -124 for good).
    std::vector<uint8_t> record(kRecordBytes);
    const bool running = Delivers(link, record.data(), 2000) && Whole(record.data());
    std::fprintf(stderr, "delivered=%d torn=%d answers=%d crossed=%d running=%d\n",
                 delivered.load(), torn.load(), answers.load(), crossed.load(), running ? 1 : 0);
    link.stop(0);
    link.close(0);
    link.Unload();
    if (!calmed) return 15;
    if (torn.load() != 0) return 1;
    if (crossed.load() != 0) return 2;
    if (!running) return 3;
    return delivered.load() > 0 && answers.load() > 0 ? 0 : 4;
}

// Loads and unloads the library with a camera open, as a plug-in host does.
int Reload() {
    for (int cycle = 0; cycle < 20; ++cycle) {
        CameraLink link;
        if (!link.Load()) return 20;
        if (link.open(kCamera) != 0) return 21;
        link.Unload();
    }
    return 0;
}

// The child runs its road before the test framework starts, and ends with its result through
// exit (not _exit), so that the leak checker of the sanitizer builds looks at what it left behind.
const bool g_child = [] {
    const char* what = std::getenv("E2E_LOAD_CHILD");
    if (what != nullptr) std::exit(std::strcmp(what, "stress") == 0 ? Stress() : Reload());
    return false;
}();

TEST(UnderLoad, FourGrabbersACommanderDamagedFramesAndBusResets) {
    const testsupport::ChildResult child = testsupport::RunSelf("E2E_LOAD_CHILD", "stress");
    const std::string& text = child.errors;
    const int code = child.exitCode;
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("torn=0 "), std::string::npos) << text;
    EXPECT_NE(text.find("crossed=0 running=1"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

TEST(UnderLoad, LoadAndUnloadWithAnOpenCameraLeaveNothingBehind) {
    const testsupport::ChildResult child = testsupport::RunSelf("E2E_LOAD_CHILD", "reload");
    const std::string& text = child.errors;
    const int code = child.exitCode;
    EXPECT_EQ(code, 0) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

}  // namespace
