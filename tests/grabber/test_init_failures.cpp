// Every way initgrabber refuses, each with the one trace line that says why, and the message
// boxes it shows for ShowErrMsg.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grabber/core/grabber_types.h"
#include "grabber/core/library.h"
#include "platform/dynlib.h"
#include "platform/trace.h"
#include "tests/grabber/test_support.h"
#include "tests/support/ui_recorder.h"
#include "ulx_sdk_version.h"
#include "ulxgrab.h"

namespace ulxgrab {
namespace {

// The trace lines of initgrabber for as long as the object lives.
class InitTrace {
  public:
    // Installs a sink that keeps only lines starting with the twelve characters "initgrabber:", so
    // other trace output cannot disturb the comparison. The sink captures this object's address,
    // hence the object must stay where it is while installed.
    InitTrace() {
        platform::SetTraceSink([this](std::string_view text) {
            if (text.substr(0, 12) == "initgrabber:") lines_.emplace_back(text);
        });
    }
    // Takes the sink out before lines_ is destroyed; a later trace would otherwise write into a
    // dead object.
    ~InitTrace() { platform::SetTraceSink(nullptr); }
    // Hands the lines over and leaves the list empty, so each check sees only what was traced
    // since the previous one.
    std::vector<std::string> Take() { return std::exchange(lines_, {}); }

  private:
    std::vector<std::string> lines_;
};

// Brackets every test with attach and detach, and releases all ten handles in between, whether or
// not they were opened, so that a full table does not carry over into the next test.
class InitFailures : public ::testing::Test {
  protected:
    void SetUp() override { LibraryAttach(); }
    void TearDown() override {
        for (int32_t h = 1; h <= 10; ++h) releasegrabber(h);
        LibraryDetach();
    }

    // Both variables are cleared as members, which happens before SetUp runs. Settings of the
    // machine that runs the tests can therefore neither supply a camera nor change the search path
    // quoted in the expected text.
    test::ScopedEnv noCameras{"CORVANE_SIM", std::nullopt};
    test::ScopedEnv noLibraries{"ULX_LIBRARY_PATH", std::nullopt};
    test::TempDir dir;
    testsupport::UiRecorder ui;
    InitTrace trace;
};

// Each section of the ini text leads to one refusal, mostly through its own device section. The
// expected line names that section, so a row fails if initgrabber stops too early, too late or for
// a different reason.
TEST_F(InitFailures, OneTraceLineWithTheReasonForEachRefusal) {
    // A kind whose class is not built yet, by keyword and by number (its own plus 128); the
    // list shrinks as device classes join the factory.
    const std::vector<int> missingKinds = MissingGrabberKinds();
    // Looks for the first kind that is not built and whose keyword parses back to its own number.
    // If there is none it stays -1; the two sections made from it are then written but not used,
    // since their rows are added only for 0 and above.
    int notBuilt = -1;
    for (int kind : missingKinds)
        if (notBuilt < 0 && ParseGrabberType(GrabberTypeNames[kind]) == kind) notBuilt = kind;
    const std::string notBuiltKeyword = notBuilt < 0 ? "" : GrabberTypeNames[notBuilt];
    const std::string ini = dir.Write(
        "grab.ini",
        "[NotBuilt]\nGrabber=G5\n[G5]\nDevice=the " + notBuiltKeyword +
            " device\n"
            "[ByNumber]\nGrabber=G6\n[G6]\nDevice=" +
            std::to_string(notBuilt + 128) +
            "\n"
            "[Settings]\nShowErrMsg=0\n"
            "[NoGrabberKey]\nDevice=simul\n"
            "[Elsewhere]\nGrabber=Gone\n"
            "[ConfGone]\nGrabber=G1\n[G1]\nConfSection=Nowhere\n"
            "[NoDevice]\nGrabber=G2\n[G2]\nGrabMode=0\n"
            "[Unknown]\nGrabber=G3\n[G3]\nDevice=thermovision 3000\n"
            "[NoValid]\nGrabber=G4\n[G4]\nDevice=novalid\n"
            "[NoWidth]\nGrabber=G8\n[G8]\nDevice=simul\nGrabWidth=0\nGrabHeight=240\n"
            "[NegativeHeight]\nGrabber=G9\n[G9]\nDevice=simul\nGrabWidth=320\nGrabHeight=-5\n"
            "[NoImgWidth]\nGrabber=G10\n[G10]\nDevice=simul\nGrabWidth=320\nImgWidth=0\n"
            "[NoImgHeight]\nGrabber=G11\n[G11]\nDevice=simul\nGrabHeight=240\nImgHeight=-1\n"
            "[NetNoWidth]\nGrabber=G13\n[G13]\nDevice=ethernet\nGrabWidth=-1\n"
            "[Camera]\nGrabber=G12\n[G12]\nDevice=corvane\nGrabBPP=16\n");
    // The length 8 is passed because the text holds a zero byte that would otherwise end it. The
    // literal is split after \x7f since the E that follows would be read as a hex digit. The lone
    // bracket must not be taken for a section.
    const std::string garbage = dir.Write("garbage.ini", std::string("\x7f"
                                                                     "ELF\0\x01\xff[",
                                                                     8));
    const std::string file = '"' + ini + '"';
    struct Row {
        const char* iniFile;
        const char* section;
        std::string line;
    };
    const auto noImage = [&](const std::string& size, const std::string& section) {
        return "Grabber: InitGrabber failed: " + size +
               ": an image needs a width and a height of 1 or more in [" + section + "] of " + file;
    };
    // The keywords that open a device, in type order: simul, corvane, ..., axis.
    std::string built;
    // Builds the expected list from the same table of names and leaves out the last type, so the
    // text stays right when a device class is added.
    for (int kind = 0; kind < kGrabberTypeCount - 1; ++kind) {
        if (std::find(missingKinds.begin(), missingKinds.end(), kind) != missingKinds.end())
            continue;
        built += (built.empty() ? "" : ", ") + std::string(GrabberTypeNames[kind]);
    }
    // These paths get names of their own because Row stores bare pointers; the strings behind them
    // must live until the loop over the rows has ended.
    const std::string missing = dir.File("missing.ini");
    const std::string folder = dir.Path();
    std::vector<Row> rows = {
        {nullptr, "Cam", "no ini file given"},
        {ini.c_str(), nullptr, "no section given"},
        {missing.c_str(), "Cam", '"' + missing + "\" does not exist"},
        {folder.c_str(), "Cam", '"' + folder + "\" is a folder, not an ini file"},
        {garbage.c_str(), "Cam", "no section [Cam] in \"" + garbage + '"'},
        {ini.c_str(), "Cam", "no section [Cam] in " + file},
        {ini.c_str(), "NoGrabberKey",
         "[NoGrabberKey] has no Grabber= and " + file + " has no section [Grabber]"},
        {ini.c_str(), "Elsewhere", "Grabber=Gone in [Elsewhere] names no section of " + file},
        {ini.c_str(), "ConfGone", "ConfSection=Nowhere in [G1] names no section of " + file},
        {ini.c_str(), "NoDevice", "[G2] has no Device= (built device kinds: " + built + ")"},
        {ini.c_str(), "Unknown",
         "Device=thermovision 3000 in [G3] names no device kind (built: " + built + ")"},
        {ini.c_str(), "NoValid",
         "Device=novalid in [G4] names no device kind (built: " + built + ")"},
        {ini.c_str(), "NoWidth", noImage("GrabWidth is 0", "G8")},
        {ini.c_str(), "NegativeHeight", noImage("GrabHeight is -5", "G9")},
        {ini.c_str(), "NoImgWidth", noImage("ImgWidth is 0", "G10")},
        {ini.c_str(), "NoImgHeight", noImage("ImgHeight is -1", "G11")},
        {ini.c_str(), "NetNoWidth", noImage("GrabWidth is -1", "G13")},
    };
    if (notBuilt >= 0) {
        const std::string kind = ": device kind " + std::to_string(notBuilt) + " is not built";
        // The same kind is refused by word and by number, and the reason names the plain kind in
        // both cases: if it were 5, the ini file would say 133 and the message 5.
        rows.push_back(
            {ini.c_str(), "NotBuilt", "Device=the " + notBuiltKeyword + " device in [G5]" + kind});
        rows.push_back({ini.c_str(), "ByNumber",
                        "Device=" + std::to_string(notBuilt + 128) + " in [G6]" + kind});
    }
    // Once loaded (by a test before this one in the same process), the camera link is found
    // whatever the search path says.
    if (void* loaded = ::dlopen("libCorvane.so", RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(loaded);
    } else {
        // This row is added only when the library is not in the process yet. The message lists the
        // names tried and the program's own folder, so that folder is worked out here.
        const std::string exe = platform::ExecutablePath();
        rows.push_back({ini.c_str(), "Camera",
                        "Grabber: DLLInit failed: the camera link Corvane.dll cannot be loaded: "
                        "libCorvane.so." ULX_SDK_SOVERSION
                        " or libCorvane.so or Corvane.dll: not found in " +
                            exe.substr(0, exe.rfind('/')) +
                            " or the system's library path (ULX_LIBRARY_PATH is not set)"});
    }
    for (const Row& row : rows) {
        EXPECT_EQ(initgrabber(-1, row.iniFile, row.section), 0) << row.line;
        // Comparing the whole vector proves that exactly one line was traced; a second line would
        // fail the row as surely as a wrong one.
        EXPECT_EQ(trace.Take(), std::vector<std::string>{"initgrabber: " + row.line + "\n"});
    }

    // The table is full.
    const std::string axis = dir.Write("axis.ini", "[A]\nGrabber=A\nDevice=axis\n");
    // Handles are given out from 1 upwards with no gaps, which also shows that the refusals above
    // did not use up any places in the table. The eleventh request finds it full.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(initgrabber(0, axis.c_str(), "A"), i + 1);
    EXPECT_TRUE(trace.Take().empty()) << "a grabber that opens leaves no such line";
    EXPECT_EQ(initgrabber(0, axis.c_str(), "A"), 0);
    EXPECT_EQ(trace.Take(),
              std::vector<std::string>{"initgrabber: all 10 grabber handles are in use\n"});
    EXPECT_TRUE(ui.Boxes().empty()) << "ShowErrMsg is 0";
}

// With ShowErrMsg=1 the two refusals differ: an unknown device text is only traced, while a bad
// width shows a box. The unknown device comes first, so the single box at the end must belong to
// the width.
TEST_F(InitFailures, TheTwoBoxesHaveACaption) {
    const std::string ini = dir.Write("grab.ini",
                                      "[Settings]\nShowErrMsg=1\n"
                                      "[Sim]\nGrabber=Sim\nDevice=simul\nGrabWidth=-1\n"
                                      "[Unknown]\nGrabber=Unknown\nDevice=nothing known\n");
    EXPECT_EQ(initgrabber(0, ini.c_str(), "Unknown"), 0);
    EXPECT_TRUE(ui.Boxes().empty()) << "a device text that names nothing shows no box";
    EXPECT_EQ(initgrabber(0, ini.c_str(), "Sim"), 0);
    const auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Grabber: InitGrabber failed");
    EXPECT_EQ(boxes[0].caption, "ulxgrab");
}

}  // namespace
}  // namespace ulxgrab
