// The visible-image, premium and dialog roads as an application runs them: a child process loads
// libCorvane.so by dlopen with a simulated camera on the bus, goes the road through the exports,
// unloads the library and exits; the parent checks its exit status and what it wrote to stderr.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvane.h"
#include "support/child_process.h"

namespace {

// ---- the child ----

struct Link {
    void* library = nullptr;
    template <typename Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(library, name));
    }
};
#define LINK_FN(link, name) (link).Get<decltype(&::name)>(#name)

int Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("FAIL: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    return 1;
}

int32_t Head(const std::vector<uint8_t>& record, int at) {
    int32_t v = 0;
    std::memcpy(&v, record.data() + at, 4);
    return v;
}

int VisibleRoad(const Link& link, int32_t h) {
    char answer[2048];
    if (LINK_FN(link, crvn_image_grab)(h, 4) != LINK_OK) return Fail("crvn_image_grab");
    // A test aid of the simulated camera: its visible fields in the thermal stream.
    if (LINK_FN(link, crvn_operate_command)(h, ":visfields 1", answer, 2000) != LINK_OK) {
        return Fail(":visfields");
    }
    const struct {
        int type;
        size_t bytes;
        int32_t kind, width, height;
    } types[] = {{0, 307'472, 0, 640, 480},
                 {1, 230'672, 3, 320, 240},
                 {2, 921'872, 3, 640, 480},
                 {3, 921'872, 3, 640, 480},
                 {-1, 272, 0, 0, 0}};
    std::vector<uint8_t> isochronMosaic;
    for (const auto& t : types) {
        // Exactly the record's size: a write beyond it is a heap overrun.
        std::vector<uint8_t> record(t.bytes);
        const int32_t r = LINK_FN(link, crvn_getvisbild_isochron)(h, record.data(), t.type, 5000);
        if (r != LINK_OK) return Fail("isochron type %d: %d", t.type, r);
        if (std::memcmp(record.data(), "\x73\x69\x76\xFF", 4) != 0 || Head(record, 4) != t.kind ||
            Head(record, 8) != t.width || Head(record, 12) != t.height) {
            return Fail("isochron type %d: head", t.type);
        }
        if (t.type == 0) isochronMosaic = record;
    }
    if (LINK_FN(link, crvn_image_grab_stop)(h) != LINK_OK) return Fail("grab stop");
    for (const auto& t : types) {
        if (t.type == 3 || t.type < 0) continue;
        std::vector<uint8_t> record(t.bytes);
        const int32_t r = LINK_FN(link, crvn_visibleimage)(h, t.type, 0, record.data());
        if (r != LINK_OK) return Fail("visibleimage type %d: %d", t.type, r);
        if (Head(record, 4) != t.kind || Head(record, 8) != t.width) {
            return Fail("visibleimage type %d: head", t.type);
        }
        if (t.type == 0 && record != isochronMosaic) return Fail("the two roads differ");
    }
    std::vector<uint8_t> r(640 * 480), g(640 * 480), b(640 * 480);
    if (LINK_FN(link, crvn_visibleimage_bhkvminterpolation)(isochronMosaic.data() + 272, r.data(),
                                                            g.data(), b.data()) != LINK_OK) {
        return Fail("bhkvminterpolation");
    }
    VisColorSettings settings;
    if (LINK_FN(link, crvn_getvisbild_farbkorr)(0, &settings) != LINK_OK) return Fail("get");
    const double gamma = 1.5;
    std::memcpy(settings.Bytes + VIS_GAMMA, &gamma, 8);
    if (LINK_FN(link, crvn_setvisbild_farbkorr)(0, settings) != LINK_OK) return Fail("set");
    return 0;
}

int PremiumRoad(const Link& link, int32_t h) {
    std::vector<uint8_t> record(616'128);
    int32_t done = 0;
    int32_t r = LINK_FN(link, crvn_image_premium_full)(h, record.data(), 1, 1, &done);
    if (r != LINK_OK || done != 1) return Fail("premium full: %d", r);
    uint16_t width = 0, height = 0;
    std::memcpy(&width, record.data() + 4, 2);
    std::memcpy(&height, record.data() + 6, 2);
    if (width != 640 || height != 480) return Fail("premium size %dx%d", width, height);
    if (LINK_FN(link, crvn_premiumprepare)(h) != LINK_OK) return Fail("prepare");
    std::vector<uint8_t> single(1728 + 320 * 240 * 2);
    r = LINK_FN(link, crvn_image_premium)(h, single.data(), 0, 2, nullptr);
    if (r != LINK_OK) return Fail("premium mode 0: %d", r);
    if (LINK_FN(link, crvn_premiumend)(h) != LINK_OK) return Fail("end");
    return 0;
}

// The camera opens its editor and changes an auto switch: the dialogs open in the library's
// thread, nobody presses anything, and the unload still ends that thread.
int DialogRoad(const Link& link, int32_t h) {
    char answer[2048];
    // One at a time: each dialog asks the camera as it opens, and this thread's commands wait
    // until it has.
    for (const char* message : {":sendmsg *a level 1", ":sendmsg *d level"}) {
        if (LINK_FN(link, crvn_operate_command)(h, message, answer, 2000) != LINK_OK) {
            return Fail("%s", message);
        }
        usleep(500'000);
    }
    return 0;
}

// An application thread that went through the library's message pumping (every command does)
// and ends only after the library was unloaded.
int LateThreadRoad(const Link& link, int32_t h, std::thread& late, std::atomic<bool>& release) {
    std::atomic<int> result{-1};
    late = std::thread([&link, h, &result, &release] {
        char answer[2048];
        result = LINK_FN(link, crvn_operate_command)(h, "?ver", answer, 2000);
        while (!release.load()) usleep(1000);
    });
    while (result.load() == -1) usleep(1000);
    return result.load() == LINK_OK ? 0 : Fail("?ver from a thread: %d", result.load());
}

// Application threads convert a frame through one conversion handle, pixel by pixel, while the
// main thread closes a second handle that other threads still convert through; one converting
// thread ends only after the library was unloaded.
int TemperatureRoad(const Link& link, int32_t h, std::thread& late, std::atomic<bool>& release) {
    constexpr int kHeader = 1728, kPixels = 320 * 240;
    std::vector<uint8_t> record(kHeader + 2 * kPixels);
    if (LINK_FN(link, crvn_image_grab)(h, 4) != LINK_OK) return Fail("crvn_image_grab");
    bool got = false;
    for (int i = 0; i < 500 && !got; ++i) {
        int32_t position = 0, newHeader = 0;
        got = LINK_FN(link, crvn_image_grab_latest)(h, record.data(), 0, &position, &newHeader) ==
              LINK_OK;
        if (!got) usleep(5000);
    }
    LINK_FN(link, crvn_image_grab_stop)(h);
    if (!got) return Fail("no frame");
    const auto convert = LINK_FN(link, crvn_tempalg_gettemp_frompixel);
    const auto pixel = [&](int i) {
        return static_cast<int32_t>(record[kHeader + 2 * i] | record[kHeader + 2 * i + 1] << 8);
    };
    const int32_t kept = LINK_FN(link, crvn_tempalg_init)(record.data());
    const int32_t closed = LINK_FN(link, crvn_tempalg_init)(record.data());
    if (kept <= 0 || closed <= 0) return Fail("crvn_tempalg_init");
    std::vector<double> expected(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        int32_t flag = -1;
        if (convert(kept, pixel(i), &flag, &expected[static_cast<size_t>(i)]) != LINK_OK)
            return Fail("convert");
    }
    // Each thread converts through both handles; a conversion through the closed one either
    // gives the same kelvin or says the handle is gone, and once gone it stays gone.
    std::atomic<int> faults{0}, running{0};
    auto work = [&] {
        running.fetch_add(1);
        bool gone = false;
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kPixels; ++i) {
                int32_t flag = -1;
                double kelvin = 0.0;
                if (convert(kept, pixel(i), &flag, &kelvin) != LINK_OK ||
                    kelvin != expected[static_cast<size_t>(i)])
                    faults.fetch_add(1);
                const int32_t r = convert(closed, pixel(i), &flag, &kelvin);
                if (r == LINK_OK && (gone || kelvin != expected[static_cast<size_t>(i)]))
                    faults.fetch_add(1);
                if (r != LINK_OK && r != LINK_ERR_BAD_TEMPALG) faults.fetch_add(1);
                gone = gone || r == LINK_ERR_BAD_TEMPALG;
            }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    while (running.load() < 4) usleep(100);
    if (LINK_FN(link, crvn_tempalg_close_handle)(closed) != LINK_OK) return Fail("close");
    for (std::thread& t : threads) t.join();
    if (faults.load() != 0) return Fail("%d conversions went wrong", faults.load());
    std::atomic<int> lateResult{1};
    late = std::thread([&, kept] {
        int32_t flag = -1;
        double kelvin = 0.0;
        lateResult = convert(kept, pixel(0), &flag, &kelvin);
        while (!release.load()) usleep(1000);
    });
    while (lateResult.load() == 1) usleep(1000);
    if (lateResult.load() != LINK_OK) return Fail("late thread: %d", lateResult.load());
    return LINK_FN(link, crvn_tempalg_close_handle)(kept) == LINK_OK ? 0 : Fail("close kept");
}

int RunChild(const std::string& road) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("corvane-road-" + road + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream("Corvane.ini") << "[Version]\nProgAffinity=0\n";
    setenv("CORVANE_SIM", "4711", 1);
    Link link;
    link.library = dlopen(CORVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (link.library == nullptr) return Fail("dlopen: %s", dlerror());
    int32_t count = 0;
    int32_t serials[5] = {};
    LINK_FN(link, crvn_find_cameras_fast)(&count, serials);
    const int32_t h = count > 0 ? LINK_FN(link, crvn_open_connect)(serials[0]) : -1;
    int result = h < 0 ? Fail("no camera") : 0;
    std::thread late;
    std::atomic<bool> release{false};
    if (result == 0) {
        result = road == "visible"        ? VisibleRoad(link, h)
                 : road == "premium"      ? PremiumRoad(link, h)
                 : road == "thread"       ? LateThreadRoad(link, h, late, release)
                 : road == "temperatures" ? TemperatureRoad(link, h, late, release)
                                          : DialogRoad(link, h);
    }
    if (h >= 0) LINK_FN(link, crvn_close_connect)(h);
    dlclose(link.library);
    release = true;
    if (late.joinable()) late.join();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

// ---- the parent ----

// Runs this program as the child of `road`; its stderr and exit status.
std::pair<std::string, int> Child(const std::string& road) {
    const testsupport::ChildResult result = testsupport::RunSelf("E2E_ROAD", road);
    return {result.errors, result.exitCode};
}

struct Road {
    const char* name;
    const char* errors;  // what the child must write to stderr
};

class CameraLinkRoads : public ::testing::TestWithParam<Road> {};

TEST_P(CameraLinkRoads, RunsInItsOwnProcessAndExitsCleanly) {
    const auto [errors, status] = Child(GetParam().name);
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(errors, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CameraLinkRoads,
    ::testing::Values(
        // The visible image by stream, by transfer and demosaiced; the colour settings.
        Road{"visible", ""}, Road{"premium", ""},
        // A thread that went through the library's message pumping ends after its unload.
        Road{"thread", ""},
        // Threads of the application convert pixels while a handle closes under them.
        Road{"temperatures", ""},
        // The dialogs that the camera's messages open end with the library.
        Road{"dialog",
             "[Simulation Anzeige Autoschalter] (dialog 102)\n"
             "[Simulation Kameraeditor - Level] (dialog 101)\n"}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    if (const char* road = std::getenv("E2E_ROAD")) return RunChild(road);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
