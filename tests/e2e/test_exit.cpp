// Processes that use the libraries the ways applications do, each run as a child whose exit
// status is checked: dlopen with and without dlclose, a stream still running at exit, a program
// linked against both libraries, and the camera link loaded alone with a camera open. The
// filter library's stand-in is on the search path, so its binding is unloaded at exit too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

// One way for an application to use the libraries: the child program, its arguments and the
// grabber settings it finds in its working folder.
struct ExitCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const char* grabberSection;  // the [Open] section's keys
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

// Puts the keys between fixed lines, so they must end in a newline or QelUsed would run into the
// last one. Empty keys are fine and leave a section without a device.
std::string Sections(const char* keys) {
    return std::string("[Open]\nGrabber=Open\n") + keys + "QelUsed=1\n";
}

class ExitRoads : public ::testing::TestWithParam<ExitCase> {};

// Gives the child a fresh folder with both ini files, runs it there and judges only how it ends,
// because trouble in unloading shows after the child's own work is done.
TEST_P(ExitRoads, TheProcessExitsWithStatusZero) {
    const ExitCase& c = GetParam();
    std::string pattern = (fs::temp_directory_path() / "ulx-exit-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    std::ofstream(dir / "Corvane.ini") << "[Version]\nProgAffinity=0\n";
    std::ofstream(dir / "grabber.ini") << Sections(c.grabberSection);
    testsupport::ChildRun run;
    run.program = c.program;
    run.args = c.args;
    run.cwd = dir.string();
    // The trace is unset because its lines on stderr would fail the check for silence.
    run.env = {{"CORVANE_SIM", "4711"},
               {"ULX_LIBRARY_PATH", VENDOR_SIM_DIR},
               {"CORVANE_TRACE", std::nullopt}};
    const testsupport::ChildResult result = testsupport::RunChild(run);
    // Checked apart from the exit code, so a crash during unloading is reported as such, with the
    // stderr text.
    EXPECT_EQ(result.signal, 0) << c.name << ": killed by a signal; stderr:\n" << result.errors;
    EXPECT_EQ(result.exitCode, 0) << c.name << "; stderr:\n" << result.errors;
    // Status 0 is not enough: a complaint printed while the libraries shut down fails the case
    // too.
    EXPECT_EQ(result.errors, "") << c.name;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

const char* const kSimul = "Device=simul\nGrabBPP=16\n";
// Differs from kStreamFromInit only in GrabMode, so a pair of cases that differ in nothing else
// points to the grab mode.
const char* const kStreamOnStart = "Device=corvane\nGrabMode=1\nGrabBPP=16\nGUID=-1\n";
const char* const kStreamFromInit = "Device=corvane\nGrabMode=4\nGrabBPP=16\nGUID=-1\n";

// The argument "close" makes the child unload the library itself; without it the library is still
// loaded when the process exits. The grabber settings are run both ways, since the two take
// different paths through the shutdown.
INSTANTIATE_TEST_SUITE_P(
    Applications, ExitRoads,
    ::testing::Values(
        ExitCase{"dlopen, replay grabber open", EXIT_CHILD, {"grabber", ULXGRAB_LIBRARY}, kSimul},
        ExitCase{"dlopen, camera grabber open",
                 EXIT_CHILD,
                 {"grabber", ULXGRAB_LIBRARY},
                 kStreamOnStart},
        ExitCase{"dlopen and dlclose, replay grabber open",
                 EXIT_CHILD,
                 {"grabber", ULXGRAB_LIBRARY, "close"},
                 kSimul},
        ExitCase{"dlopen and dlclose, camera grabber streaming",
                 EXIT_CHILD,
                 {"grabber", ULXGRAB_LIBRARY, "close"},
                 kStreamOnStart},
        ExitCase{"exit while a grab-mode-4 stream runs",
                 EXIT_CHILD,
                 {"grabber", ULXGRAB_LIBRARY},
                 kStreamFromInit},
        ExitCase{"dlclose while a grab-mode-4 stream runs",
                 EXIT_CHILD,
                 {"grabber", ULXGRAB_LIBRARY, "close"},
                 kStreamFromInit},
        ExitCase{"linked against both libraries", LINKED_CHILD, {}, kStreamOnStart},
        ExitCase{
            "camera link alone, camera streaming", EXIT_CHILD, {"camera", CORVANE_LIBRARY}, ""},
        ExitCase{"camera link alone, dlclose with the camera streaming",
                 EXIT_CHILD,
                 {"camera", CORVANE_LIBRARY, "close"},
                 ""}),
    [](const ::testing::TestParamInfo<ExitCase>& info) {
        // Only letters and digits survive and no index is added, so case names must differ in more
        // than punctuation: "dlopen, replay grabber open" becomes dlopenreplaygrabberopen.
        std::string name;
        for (const char* p = info.param.name; *p != '\0'; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

}  // namespace
