// Applications' roads through libulxgrab.so to the Hadrel, second-generation Corvane and
// virtual-grabber device classes, with the stand-in libraries playing the devices. Each road runs
// in a child process of its own, started from this program with the road's environment, and
// must end with exit status 0 and only the texts it expects on stderr: a crash at exit or at
// unload fails it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "sim/vendor/crvn2/crvn2_sim.h"
#include "sim/vendor/hadrel/hadrel_sim.h"
#include "sim/vendor/tessel/tessel_sim.h"
#include "ulxgrab.h"

namespace {

namespace fs = std::filesystem;

// ---- what the children run ----

// The stand-in the grabber library loaded, opened again: the same copy, with its record. Opened
// only after the grabber library found it, so that the test does not find it for the library.
class StandIn {
  public:
    // A path that fails to load leaves a null handle, and Bind then returns null. Pass the object
    // by reference, as the record helpers do: a copy would close the same handle a second time.
    explicit StandIn(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW)) {}
    ~StandIn() {
        if (handle_) dlclose(handle_);
    }
    // Fn stands only in the return type, so the caller has to name it. The record helpers call the
    // result unchecked, so the library must be loaded and export the name.
    template <class Fn>
    Fn Bind(const char* name) const {
        return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
    }

  private:
    void* handle_;
};

// The path is relative: RunRoad has already moved the child into the road's own folder. The
// temporary stream closes at the end of the statement, so the file is complete before initgrabber
// reads it.
void WriteIni(const std::string& text) {
    std::ofstream("grabber.ini") << "[Settings]\nShowErrMsg=0\n" << text;
}

// Only a result of 1 ends the wait. Any other value counts as "not yet", for up to 1000 tries with
// 2 ms pauses, so about two seconds at the least.
template <class Grab>
bool Eventually(Grab&& grab) {
    for (int i = 0; i < 1000; ++i) {
        if (grab() == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Returns a snapshot by value. Counters that change later show up only in a fresh call, which is
// why the roads ask again after each step they check.
HadrelSimRecord HadrelRecord(const StandIn& sim) {
    HadrelSimRecord r{};
    sim.Bind<HadrelSimRecordFn>("hadrelsim_record")(&r);
    return r;
}

Crvn2SimRecord Crvn2Record(const StandIn& sim) {
    Crvn2SimRecord r{};
    sim.Bind<Crvn2SimRecordFn>("crvn2sim_record")(&r);
    return r;
}

const std::string kHadrelKeys = "Device=hadrel\nGrabBPP=16\nIPAdress=10.1.2.3\n";

// A camera connection the application opened itself, taken over by handle; the frame comes as
// the camera sent it, the temperatures from its calibration.
void HadrelAdopted() {
    WriteIni("[Cam]\nGrabber=Cam\n" + kHadrelKeys + "GrabMode=0\nMirrorHoriz=1\nRotate=1\n");
    const int32_t h = initgrabber(5, "grabber.ini", "Cam");
    ASSERT_GT(h, 0);
    StandIn sim(VENDOR_SIM_DIR "/libhdzethcon.so");
    EXPECT_EQ(HadrelRecord(sim).openCalls, 0);
    EXPECT_NE(std::string(HadrelRecord(sim).commands).find(":webtimeout 20\n"), std::string::npos);

    // The size query allows 4 bytes per pixel: 360 * 240 * 4 + 744 = 346344. The 16-bit pixels
    // checked below fill only the first 172800 bytes after the header.
    EXPECT_EQ(grabframe(h, nullptr, -2, nullptr), 360 * 240 * 4 + 744);
    EXPECT_EQ(grabframe(h, nullptr, -2, nullptr), 346344);
    std::vector<uint8_t> frame(346344);
    ASSERT_EQ(grabframe(h, frame.data(), -2, nullptr), 1);
    EXPECT_EQ(platform::LoadLE32(&frame[44]), 100u) << "the 744-byte layout";
    EXPECT_EQ(platform::LoadLE16(&frame[48 + 8]), 2) << "calibration kind 2";
    // The section asks for mirroring and rotation, yet the pixels must match in the order sent.
    // Collecting into one flag gives a single failure instead of up to 86400.
    bool asSent = true;
    for (size_t i = 0; i < 240 * 360; ++i)
        asSent = asSent && platform::LoadLE16(&frame[744 + 2 * i]) == HadrelSimPixel(i);
    EXPECT_TRUE(asSent) << "neither mirrored nor rotated";

    std::vector<float> values(240 * 360);
    ASSERT_EQ(grabvalues(h, values.data(), -2), 1);
    EXPECT_NEAR(values[0], 373.15, 0.01) << "raw 9000";
    EXPECT_EQ(values[1], values[2]) << "raw 1000 converts as MinRaw, 5000";

    // Starts at 0, so the 0xFFFF expected below can only have been written by getcalib.
    uint16_t flag = 0;
    std::vector<uint8_t> header(744);
    EXPECT_EQ(getcalib(h, nullptr, &flag), 744);
    EXPECT_EQ(getcalib(h, header.data(), &flag), 744);
    EXPECT_EQ(flag, 0xFFFF);
    EXPECT_EQ(std::memcmp(header.data(), frame.data(), 744), 0);
    // 257 floats of 4 bytes are the 1028 bytes that getlut reports.
    float lut[257];
    EXPECT_EQ(getlut(h, lut), 1028);
    EXPECT_LT(lut[10], lut[200]);

    EXPECT_EQ(closegrabber(h), -1);
    // Read between close and release: closing the grabber must close the adopted connection too,
    // and exactly once.
    EXPECT_EQ(HadrelRecord(sim).closeCalls, 1);
    EXPECT_EQ(releasegrabber(h), 0);
}

// A connection by address with the library's ring; the last grabber is left running at exit.
void HadrelRing() {
    WriteIni("[Cam]\nGrabber=Cam\n" + kHadrelKeys + "GrabMode=1\n");
    const int32_t h = initgrabber(-1, "grabber.ini", "Cam");
    ASSERT_GT(h, 0);
    StandIn sim(VENDOR_SIM_DIR "/libhdzethcon.so");
    HadrelSimRecord r = HadrelRecord(sim);
    EXPECT_EQ(r.openCalls, 1);
    EXPECT_STREQ(r.lastAddress, "10.1.2.3");
    EXPECT_EQ(r.lastConnectMode, 32769);
    EXPECT_EQ(startgrabber(h), -1);
    // The size query's answer becomes the buffer length, 240 * 360 * 2 = 172800. The assertion
    // stops the road before a grab could write into a buffer of another size.
    std::vector<uint8_t> picture(static_cast<size_t>(grabpicture(h, nullptr, -2)));
    ASSERT_EQ(picture.size(), 240u * 360 * 2);
    ASSERT_TRUE(Eventually([&] { return grabpicture(h, picture.data(), -2); }));
    EXPECT_EQ(platform::LoadLE16(&picture[2 * 77]), HadrelSimPixel(77));
    // The record is taken anew, because the copy above dates from before the start.
    r = HadrelRecord(sim);
    EXPECT_GT(r.releaseCalls, 0);
    EXPECT_EQ(r.framesHeld, 0) << "every frame taken was given back";
    // No stop comes before this second start, so it meets a ring that is still running.
    EXPECT_EQ(startgrabber(h), -1) << "a second start replaces the ring";
    EXPECT_EQ(HadrelRecord(sim).grabsWhileFilling, 0);
    EXPECT_EQ(stopgrabber(h), -1);
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);

    // This grabber is never stopped, closed or released. The teardown at process exit has to cope
    // with a ring that is still filling, and the parent sees the outcome in the exit status and on
    // stderr.
    const int32_t left = initgrabber(-1, "grabber.ini", "Cam");
    ASSERT_GT(left, 0);
    EXPECT_EQ(startgrabber(left), -1);
    EXPECT_TRUE(HadrelRecord(sim).filling);
}

// GrabBPP is left to each section, since Display needs 8 bits and the others 16.
const std::string kCrvn2Keys = "Device=crvn2\nGrabWidth=320\nGrabHeight=240\n";

void Crvn2Frames() {
    WriteIni("[Pick]\nGrabber=Pick\n" + kCrvn2Keys + "GrabBPP=16\nGrabMode=1\nGUID=4660\n" +
             "[Missing]\nGrabber=Missing\n" + kCrvn2Keys + "GrabBPP=16\nGUID=3\n" +
             "[Display]\nGrabber=Display\n" + kCrvn2Keys + "GrabBPP=8\nGrabMode=1\nGUID=-1\n");
    const int32_t h = initgrabber(-1, "grabber.ini", "Pick");
    ASSERT_GT(h, 0);
    StandIn sim(VENDOR_SIM_DIR "/libCrvn2.so");
    // The digits of GUID=4660 are read as hexadecimal. Decimal 4660 would be 0x1234, which is the
    // other camera listed in CRVN2_SIM, so a wrong reading opens the wrong one.
    EXPECT_EQ(Crvn2Record(sim).lastOpened, 0x4660);
    EXPECT_EQ(startgrabber(h), -1);
    // The answer is 1 and not a byte count, so the road has to work out the buffer size itself.
    EXPECT_EQ(grabframe(h, nullptr, -2, nullptr), 1) << "the size query of this kind";
    // Header and 16-bit image, and not a byte more.
    const size_t told = 1728 + 320 * 240 * 2;
    // Sixteen guard bytes of 0xEE follow the 155328 expected ones. The last pixel, number 76799,
    // lies at 1728 + 2 * 76799 = 155326, directly before them.
    std::vector<uint8_t> frame(told + 16, 0xEE);
    ASSERT_EQ(grabframe(h, frame.data(), -2, nullptr), 1);
    EXPECT_EQ(platform::LoadLE32(&frame[44]), 101u);
    EXPECT_EQ(platform::LoadLE16(&frame[1728]), Crvn2SimPixel(0));
    EXPECT_EQ(platform::LoadLE16(&frame[told - 2]), Crvn2SimPixel(320 * 240 - 1));
    EXPECT_EQ(frame[told], 0xEE);
    EXPECT_EQ(frame[told + 15], 0xEE);
    std::vector<uint8_t> picture(320 * 240 * 2);
    ASSERT_EQ(grabpicture(h, picture.data(), -2), 1);
    EXPECT_EQ(platform::LoadLE16(&picture[2 * 400]), Crvn2SimPixel(400));
    EXPECT_EQ(stopgrabber(h), -1);
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);

    // Kept for comparison: the failed initgrabber must not have opened any camera on its way.
    const int opened = Crvn2Record(sim).openCalls;
    EXPECT_EQ(initgrabber(-1, "grabber.ini", "Missing"), 0) << "position 3 holds no camera";
    EXPECT_EQ(Crvn2Record(sim).openCalls, opened);

    // Set before the grabber is opened, so the answer is in place whenever it is asked for. 1280
    // is 0x500, the two bits 0x100 and 0x400 together.
    sim.Bind<Crvn2SimSetDcamAnswerFn>("crvn2sim_set_dcam_answer")("!dcam 1280");
    const int32_t d = initgrabber(-1, "grabber.ini", "Display");
    ASSERT_GT(d, 0);
    EXPECT_EQ(startgrabber(d), -1);
    EXPECT_EQ(Crvn2Record(sim).lastDcamStream, 0x400) << "0x100 | 0x400 starts 0x400";
    std::vector<uint8_t> display(320 * 240);
    ASSERT_EQ(grabpicture(d, display.data(), -2), 1);
    EXPECT_EQ(display[1], Crvn2SimDisplayByte(1));
    // Closed without a stop before it, which must succeed as well.
    EXPECT_EQ(closegrabber(d), -1);
    EXPECT_EQ(releasegrabber(d), 0);
}

const TesselSimRecord& TesselRecord(const StandIn& sim) {
    return *sim.Bind<TesselSimRecordFn>("tesselsim_record")();
}

void TesselParamsAndOffset() {
    WriteIni("[Cam]\nGrabber=Cam\nDevice=tessel\nGrabBPP=16\nGrabMode=1\n");
    const int32_t h = initgrabber(-5, "grabber.ini", "Cam");
    ASSERT_GT(h, 0);
    StandIn sim(VENDOR_SIM_DIR "/libTessel.so");
    const TesselSimRecord& r = TesselRecord(sim);
    EXPECT_EQ(platform::LoadLE32(&r.initParams[0]), 3440u);
    EXPECT_EQ(platform::LoadLE32(&r.initParams[24]), 8u);
    // The int32_t -5 must arrive sign-extended. Zero extension would give 0x00000000FFFFFFFB
    // instead.
    EXPECT_EQ(platform::LoadLE64(&r.initParams[36]), 0xFFFFFFFFFFFFFFFBull) << "-5, 64 bits";
    EXPECT_EQ(platform::LoadLE32(&r.initParams[44]), 240u);
    EXPECT_EQ(platform::LoadLE32(&r.initParams[48]), 320u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&r.initParams[368]), "Prismex_FF.cam");
    EXPECT_STREQ(reinterpret_cast<const char*>(&r.initParams[1392]), "ZENFAFG98.dll");

    // Set before the start, so that the grab below meets an image that does not begin at the front
    // of its buffer.
    sim.Bind<TesselSimSetFn>("tesselsim_set")(kTesselSimImageOffset, 200);
    EXPECT_EQ(startgrabber(h), -1);
    EXPECT_EQ(grabpicture(h, nullptr, -2), 1);
    std::vector<uint8_t> picture(240 * 320 * 2);
    ASSERT_EQ(grabpicture(h, picture.data(), -2), 1);
    bool moved = true;
    for (size_t i = 0; i < 240 * 320; ++i)
        moved = moved && platform::LoadLE16(&picture[2 * i]) == TesselSimPixel(i);
    EXPECT_TRUE(moved) << "the image moved from its offset to the start";
    EXPECT_EQ(stopgrabber(h), -1);
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);
}

void TesselFiltered() {
    WriteIni("[Cam]\nGrabber=Cam\nDevice=tessel\nGrabBPP=16\nGrabMode=1\nQelUsed=1\n");
    const int32_t h = initgrabber(0, "grabber.ini", "Cam");
    ASSERT_GT(h, 0);
    EXPECT_EQ(startgrabber(h), -1);
    std::vector<uint8_t> first(240 * 320 * 2), second(240 * 320 * 2);
    ASSERT_EQ(grabpicture(h, first.data(), -2), 1);
    ASSERT_EQ(grabpicture(h, second.data(), -2), 1);
    bool unfiltered = true, filtered = true;
    for (size_t i = 0; i < 240 * 320; ++i) {
        unfiltered = unfiltered && platform::LoadLE16(&first[2 * i]) == TesselSimPixel(i);
        // The sum is an int, so the cast brings it back to 16 bits: a pixel of 65535 would have to
        // come out as 0, not 65536.
        filtered = filtered && platform::LoadLE16(&second[2 * i]) ==
                                   static_cast<uint16_t>(TesselSimPixel(i) + 1);
    }
    EXPECT_TRUE(unfiltered) << "the first image starts the filter";
    EXPECT_TRUE(filtered) << "the next ones are filtered";
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);
}

void TesselWithoutReInit() {
    // Written directly because WriteIni turns the messages off. With ShowErrMsg=1 each failure
    // writes one line, and the road table expects two.
    std::ofstream("grabber.ini") << "[Settings]\nShowErrMsg=1\n[Cam]\nGrabber=Cam\nDevice=tessel\n";
    EXPECT_EQ(initgrabber(0, "grabber.ini", "Cam"), 0);
    EXPECT_EQ(initgrabber(0, "grabber.ini", "Cam"), 0) << "every load fails, not just the first";
}

void TesselWithoutRemote() {
    WriteIni("[Cam]\nGrabber=Cam\nDevice=tessel\nGrabBPP=16\nGrabMode=0\n");
    // Both grabbers are open at once and the second one grabs. Mode 0 needs no startgrabber here,
    // and both are released without a close.
    const int32_t first = initgrabber(0, "grabber.ini", "Cam");
    const int32_t second = initgrabber(0, "grabber.ini", "Cam");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    std::vector<uint8_t> picture(240 * 320 * 2);
    EXPECT_EQ(grabpicture(second, picture.data(), -2), 1);
    EXPECT_EQ(platform::LoadLE16(&picture[2 * 3]), TesselSimPixel(3));
    EXPECT_EQ(releasegrabber(first), 0);
    EXPECT_EQ(releasegrabber(second), 0);
}

// The name serves as folder suffix, E2E_ROAD value and test name, so it must be unique and consist
// of letters, digits and underscores.
struct Road {
    const char* name;
    void (*body)();
    std::map<std::string, std::string> environment;
    std::vector<std::string> stderrLines;  // every line the road writes to stderr, in order
};

const std::vector<Road>& AllRoads() {
    // Static, because main registers tests that hold references to these entries until
    // RUN_ALL_TESTS uses them. Parent and child build the same table, so the name alone identifies
    // a road.
    static const std::vector<Road> roads = {
        {"HadrelAdopted", HadrelAdopted, {{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR}}, {}},
        {"HadrelRing", HadrelRing, {{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR}}, {}},
        {"Crvn2Frames",
         Crvn2Frames,
         {{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR}, {"CRVN2_SIM", "0x1234,0x4660"}},
         {}},
        {"TesselParamsAndOffset",
         TesselParamsAndOffset,
         {{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR}},
         {}},
        {"TesselFiltered", TesselFiltered, {{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR}}, {}},
        {"TesselWithoutReInit",
         TesselWithoutReInit,
         {{"ULX_LIBRARY_PATH", TESSEL_WITHOUT_REINIT_DIR ":" VENDOR_SIM_DIR}},
         {"Grabber: DLLInit failed", "Grabber: DLLInit failed"}},
        {"TesselWithoutRemote",
         TesselWithoutRemote,
         {{"ULX_LIBRARY_PATH", TESSEL_WITHOUT_REMOTE_DIR ":" VENDOR_SIM_DIR}},
         {}},
    };
    return roads;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Road's namespace. Without
// it a parameter prints as raw bytes.
void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

// Wraps a plain function as a test body, so that its ASSERT and EXPECT failures count for the
// registered test.
class RoadTest : public ::testing::Test {
  public:
    explicit RoadTest(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

  private:
    void (*body_)();
};

// ---- the parent: each road as a child process ----

struct ChildResult {
    // Stays -1 when no pipe could be made, which fails the parent's check for 0.
    int status = -1;
    std::string out, err;
};

// Takes over the descriptor and closes it. End of file comes only once every write end is closed,
// so the caller must close its own copy first.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

ChildResult RunRoad(const Road& road, const fs::path& folder) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // _exit skips the exit handlers and stdio buffers that fork copied from the parent. 93
        // means the folder could not be entered, 92 that the program could not be started.
        if (chdir(folder.c_str()) != 0) _exit(93);
        // Values inherited from the parent's environment go first, then the road's own are set, so
        // a road sees only those of these three that it names.
        unsetenv("ULX_LIBRARY_PATH");
        unsetenv("CRVN2_SIM");
        unsetenv("CORVANE_SIM");
        for (const auto& [name, value] : road.environment) setenv(name.c_str(), value.c_str(), 1);
        setenv("E2E_ROAD", road.name, 1);
        // Starts this same program in a fresh image without the parent's command-line flags.
        // E2E_ROAD tells main which road to run.
        execl("/proc/self/exe", "e2e_vendor_tests", static_cast<char*>(nullptr));
        _exit(92);
    }
    close(out[1]);
    close(err[1]);
    ChildResult result;
    // Both pipes are emptied at the same time. Read one after the other, a child that filled the
    // second pipe would block, and the first would never reach its end.
    std::thread drainOut([&] { result.out = Drain(out[0]); });
    result.err = Drain(err[0]);
    drainOut.join();
    int status = 0;
    // Waits only after both pipes have ended, since a child blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    // Death by signal maps above 128, for example signal 11 to 139, so a crash never looks like
    // success.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb" gives "a", ""
// and "b". For a last line without newline, substr cuts the oversized length at the end of the
// text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

class Roads : public ::testing::TestWithParam<Road> {};

TEST_P(Roads, RunAsAnApplicationAndExitCleanly) {
    const Road& road = GetParam();
    // Process id and road name together keep the ini files of parallel runs and of different roads
    // apart.
    const fs::path folder =
        fs::temp_directory_path() / ("ulxgrab-road-" + std::to_string(getpid()) + "-" + road.name);
    fs::create_directories(folder);
    const ChildResult child = RunRoad(road, folder);
    std::error_code ignored;
    // Removed before the checks, so a failing road leaves no folder behind either.
    fs::remove_all(folder, ignored);
    EXPECT_EQ(child.status, 0) << child.out << child.err;
    // The default message handler writes each box as a line with its caption in front.
    std::vector<std::string> lines;
    for (const std::string& line : Lines(child.err))
        if (!line.empty()) lines.push_back(line);
    // The exact count makes any unexpected line a failure, and stops before the loop could index
    // past the shorter list.
    ASSERT_EQ(lines.size(), road.stderrLines.size()) << child.err;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(road.stderrLines[i]), std::string::npos) << lines[i];
}

INSTANTIATE_TEST_SUITE_P(Vendors, Roads, ::testing::ValuesIn(AllRoads()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The filter must name just this road: the Roads tests are compiled into the child too, and
    // would start children of their own without end. It is set after InitGoogleTest, which may set
    // the filter itself.
    if (const char* name = std::getenv("E2E_ROAD")) {
        // A child: only its road runs.
        for (const Road& road : AllRoads()) {
            if (road.name != std::string(name)) continue;
            ::testing::RegisterTest(
                "Road", road.name, nullptr, nullptr, __FILE__, __LINE__,
                [&road]() -> ::testing::Test* { return new RoadTest(road.body); });
        }
        ::testing::GTEST_FLAG(filter) = std::string("Road.") + name;
    }
    // The result becomes the exit status the parent checks. Returning from main also runs the
    // static destructors and library teardown, so a crash there changes that status.
    return RUN_ALL_TESTS();
}
