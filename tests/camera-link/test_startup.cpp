// Library load and unload: Corvane.ini, the log file, the processor affinity and power calls,
// and a prompt unload with cameras still streaming.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>

#include "camera-link/cam_slots.h"
#include "camera-link/config.h"
#include "camera-link/vis_colour.h"
#include "sim_fixture.h"
#include "support/process_recorder.h"

namespace {

using testsupport::SimLink;
using testsupport::TheProcessRecorder;

// Counts the threads of this process as Linux lists them, one directory entry per thread; the
// names starting with a dot are "." and "..". Returns 0 if the directory cannot be opened.
int ThreadCount() {
    int n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) n += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return n;
}

class Startup : public SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        // Cleared after the base SetUp, so the recorder holds only the calls the test itself
        // causes by loading and unloading.
        TheProcessRecorder().Clear();
    }
};

// Without an ini file the Corvane line is searched, the process is pinned and no log is written.
// Two cameras are plugged in, but only the one of the searched line is counted.
TEST_F(Startup, MissingIniGivesTheDefaults) {
    Plug(4711);
    Plug(12, sim::CameraLine::Lumetra);
    Load();
    EXPECT_EQ(corvane::Config().Lumetra.load(), 0);
    // The value is a processor mask: 1 has only bit 0 set, which is the first processor.
    EXPECT_EQ(TheProcessRecorder().Affinity(), std::vector<uint64_t>{1})
        << "pinned to the first processor";
    EXPECT_EQ(TheProcessRecorder().Power(), std::vector<int32_t>{0});
    EXPECT_EQ(corvane::Link().FoundCams().count, 1) << "the Corvane line";
    Unload();
    EXPECT_FALSE(FileExists("CorvaneDll.Log"));
    // The load made one power call with 0 and the unload makes the second, so the list grows from
    // one entry to two.
    EXPECT_EQ(TheProcessRecorder().Power(), (std::vector<int32_t>{0, 0}));
    // Unloading creates the file with the colour keys even though none existed at load.
    EXPECT_EQ(ReadFile("Corvane.ini"),
              "[VIS]\nFarbKontrast=1.0\nGamma=1.0\nBelZeitAbgl=0\nFarbKorr=1\n");
}

// The load takes the bus of the first bus backend that offers one: with CORVANE_SIM the
// simulated cameras of the setting (a camera listed twice once) instead of the bus installed
// before; the unload takes the library's bus away again.
TEST_F(Startup, CorvaneSimPutsItsCamerasOnTheBusFromTheLoadOn) {
    // This camera is on the bus installed before the load. It must not be found, because
    // CORVANE_SIM takes precedence.
    Plug(1);
    setenv("CORVANE_SIM", "4711,4711,lumetra:12", 1);
    Load();
    // The environment belongs to the whole process, so the variable is removed straight after the
    // load, before it can affect a later test.
    unsetenv("CORVANE_SIM");
    int32_t count = 0;
    int32_t serials[corvane::kSlotCount] = {};
    EXPECT_EQ(crvn_find_cameras_fast(&count, serials), LINK_OK);
    // Of the three entries the repeated 4711 counts once, and lumetra:12 is left out because the
    // default search is for the Corvane line.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(serials[0], 4711);
    Unload();
    // Not even camera 1 is seen now: the unload removes the library's bus and does not put the
    // earlier one back.
    EXPECT_EQ(platform::bus1394::CurrentBus().CountDevices(corvane::kCorvaneInterface), 0u);
}

// The unload rewrites the values of its own keys in place. The comment, the blank line, the key
// order, foreign keys and other sections must come through unchanged.
TEST_F(Startup, WriteBackChangesOnlyItsKeys) {
    const std::string before =
        "; site settings\n[Version]\nProgAffinity=0\nWarnung=1\n\n[VIS]\nRotPos=2\nGamma=2.50\n"
        "FarbKontrast = "
        "0.75\nFarbKorr01=-0.5\nBelZeitAbgl=1\nFarbKorr=0\n[SCREEN8]\nOnlyValidImg=1\n";
    WriteIni(before);
    Load();
    EXPECT_TRUE(TheProcessRecorder().Affinity().empty());
    corvane::ColourSettings colour = corvane::TakeColourSnapshot().settings;
    EXPECT_DOUBLE_EQ(colour.Gamma, 2.5);
    EXPECT_NEAR(colour.FarbKontrast, 0.75, 1e-6);
    EXPECT_NEAR(colour.FarbKorrMatrix[0][1], -0.5, 1e-6);
    // The ini has no key for this matrix element, so the built-in value stays; only the element
    // named by FarbKorr01 was replaced.
    EXPECT_NEAR(colour.FarbKorrMatrix[2][2], 1.496, 1e-6);
    colour.Gamma = 1.8;
    VisColorSettings block;
    // The setter takes the complete settings as one block of bytes, so the current settings are
    // read, changed in one field and encoded again as a whole.
    const corvane::VisColorBlock bytes = corvane::EncodeColourSettings(colour);
    std::copy(bytes.begin(), bytes.end(), block.Bytes);
    ASSERT_EQ(crvn_setvisbild_farbkorr(0, block), LINK_OK);
    Unload();
    // Numbers are written with one decimal, so 0.75 becomes 0.8, and the spaces around that equals
    // sign go. FarbKorr01 keeps its value although its name begins like the FarbKorr key.
    const std::string after =
        "; site settings\n[Version]\nProgAffinity=0\nWarnung=1\n\n[VIS]\nRotPos=2\nGamma=1.8\n"
        "FarbKontrast=0.8\nFarbKorr01=-0.5\nBelZeitAbgl=1\nFarbKorr=0\n[SCREEN8]\nOnlyValidImg=1\n";
    EXPECT_EQ(ReadFile("Corvane.ini"), after);
}

// The second load appends to the log of the first, so two rounds leave four lines in the order
// attach, detach, attach, detach.
TEST_F(Startup, LogGetsOneLineAtLoadAndOneAtUnload) {
    WriteIni("[Isochron]\nLogEnabled=1\n[Version]\nProgAffinity=0\n");
    Load();
    Unload();
    Load();
    Unload();
    const std::string log = ReadFile("CorvaneDll.Log");
    // The time stamp has the ctime layout, in which a day below 10 is padded with a space. Each
    // line ends in two carriage returns and a line feed.
    const std::regex line(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} - "
        "(DLL_PROCESS_[A-Z]+)\r\r\n");
    std::vector<std::string> texts;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        texts.push_back((*it)[1]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"DLL_PROCESS_ATTACH", "DLL_PROCESS_DETACH",
                                               "DLL_PROCESS_ATTACH", "DLL_PROCESS_DETACH"}));
    // A line is 24 characters of time, 3 for " - ", 18 for the text and 3 for the ending, 48 in
    // all. Four lines make 192, so nothing the pattern skipped can be hiding in the file.
    EXPECT_EQ(log.size(), 2 * (24 + 3 + 18 + 3) + 2 * (24 + 3 + 18 + 3));
}

// One camera sends thermal frames and the other the display stream, and the caller stops neither.
// The unload has to stop both, close them and join its threads by itself.
TEST_F(Startup, UnloadWithStreamingCamerasIsPromptAndLeavesNoThread) {
    auto first = Plug(4711);
    auto second = Plug(4712);
    // Counted after both cameras are plugged in, so threads the simulation has by then belong to
    // the baseline.
    const int threadsBefore = ThreadCount();
    Load();
    ASSERT_EQ(crvn_open_connect(4711), 0);
    ASSERT_EQ(crvn_open_connect(4712), 1);
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    ASSERT_EQ(crvn_image_dcam(1, 1), LINK_OK);
    // Frames must really be flowing before the unload, or the test would only cover streams that
    // were just starting.
    ASSERT_TRUE(first->WaitFrames(3, 2000));
    const auto start = std::chrono::steady_clock::now();
    Unload();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(ThreadCount(), threadsBefore);
    for (const auto& camera : {first, second}) {
        EXPECT_EQ(camera->Streaming(), sim::StreamKind::Off);
        EXPECT_EQ(camera->HandshakeWrites().back(), 0x33333333u)
            << "closed with the close handshake";
    }
    // And the library loads again on the same bus.
    Load();
    // Camera 4712 gets handle 1 again although 4711 was not opened this time, so the handle does
    // not depend on the order of opening.
    EXPECT_EQ(crvn_open_connect(4712), 1);
}

}  // namespace
