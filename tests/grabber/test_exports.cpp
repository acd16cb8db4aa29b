// The grabber exports and their GrabberTable with device classes that need no hardware.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "grabber/core/library.h"
#include "platform/messages.h"
#include "tests/support/ui_recorder.h"
#include "ulxgrab.h"

namespace {

// Drives the exported grabber functions the way a host program would, through integer handles and
// ini files. The fixture attaches the library before a test, and afterwards releases the handles,
// detaches the library and removes its folder, so a test can count on its first grabber getting
// handle 1. Ini writes the configuration that initgrabber reads, and the UI recorder shows whether
// a message box appeared.
class Exports : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("ulxgrab-exports-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ulxgrab::LibraryAttach();
    }
    void TearDown() override {
        // Covers the whole table, handles 1 to 10, and also 0 and handles that were never given
        // out, which release must tolerate.
        for (int32_t h = 0; h <= 10; ++h) releasegrabber(h);
        ulxgrab::LibraryDetach();
        std::filesystem::remove_all(dir_);
    }
    std::string Ini(const std::string& text, const std::string& name = "grabber.ini") {
        const auto path = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before its path is returned. A second call with the same name overwrites the file.
        std::ofstream(path) << text;
        return path.string();
    }

    std::filesystem::path dir_;
    // As a member it exists before SetUp and until after TearDown, so it is there during library
    // attach and detach too.
    testsupport::UiRecorder ui_;
};

TEST_F(Exports, HandlesComeFromTheTableAndAnEleventhIsRefused) {
    const std::string ini = Ini("[Cam]\nGrabber=Cam\nDevice=axis\n");
    std::vector<int32_t> handles;
    for (int i = 0; i < 10; ++i) handles.push_back(initgrabber(0, ini.c_str(), "Cam"));
    EXPECT_EQ(handles, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(initgrabber(0, ini.c_str(), "Cam"), 0);
    EXPECT_EQ(releasegrabber(5), 0);
    EXPECT_EQ(initgrabber(0, ini.c_str(), "Cam"), 5) << "the freed handle is handed out next";
    EXPECT_TRUE(ui_.Boxes().empty());
}

TEST_F(Exports, TheSectionChainNamesTheDevice) {
    // App names Mine through Grabber, Mine names Conf through ConfSection, and Conf holds the
    // Device. The kind is recognised inside a longer text and in capitals, and Numbered shows that
    // a number works as well.
    const std::string ini = Ini(
        "[Settings]\nShowErrMsg=1\n[App]\nGrabber=Mine\n[Mine]\nConfSection=Conf\n[Conf]\nDevice="
        "The AXIS board\n"
        "[Bad]\nGrabber=Bad\nDevice=novalid\n[Default]\n[Numbered]\nGrabber=Numbered\nDevice=11\n");
    EXPECT_EQ(initgrabber(0, ini.c_str(), "App"), 1);
    EXPECT_EQ(getimgwidth(1), 480);
    EXPECT_EQ(getimgheight(1), 640);
    EXPECT_EQ(initgrabber(0, ini.c_str(), "Numbered"), 2);
    // Failures that show nothing even with ShowErrMsg.
    EXPECT_EQ(initgrabber(0, ini.c_str(), "Bad"), 0);
    EXPECT_EQ(initgrabber(0, ini.c_str(), "Default"), 0) << "Device defaults to xxxx";
    EXPECT_EQ(initgrabber(0, ini.c_str(), "Missing"), 0);
    EXPECT_EQ(initgrabber(0, (dir_ / "none.ini").c_str(), "App"), 0);
    EXPECT_EQ(initgrabber(0, nullptr, "App"), 0);
    EXPECT_TRUE(ui_.Boxes().empty());
}

TEST_F(Exports, EdgeCasesOfAGrabberWithoutCalibration) {
    const std::string ini = Ini("[Cam]\nGrabber=Cam\nDevice=axis\n");
    const int32_t h = initgrabber(0, ini.c_str(), "Cam");
    ASSERT_EQ(h, 1);
    struct Row {
        const char* what;
        int32_t result;
        int32_t expected;
    };
    float lut[257] = {};
    char answer[2048] = "untouched";
    uint16_t flag = 0;
    std::vector<uint8_t> image(480 * 640);
    // The calls run here, from top to bottom, while the array is filled; the loop below only
    // compares stored results. The order of the rows therefore matters: closing and releasing come
    // last because the earlier rows need the open grabber. The failure value depends on the
    // export: for an empty handle grabpicture gives 1, getlut 0 and sendcommand -1. The getlut
    // size is in bytes, 257 floats of 4 bytes making 1028.
    const Row rows[] = {
        {"startgrabber in GrabMode 0", startgrabber(h), -1},
        {"startgrabber of handle 0", startgrabber(0), 0},
        {"stopgrabber", stopgrabber(h), -1},
        {"stopgrabber of an empty handle", stopgrabber(7), 0},
        {"grabpicture size query of another kind", grabpicture(h, nullptr, -2), 1},
        {"grabframe size query of another kind", grabframe(h, nullptr, -2, &flag), 1},
        {"grabvalues size query of another kind", grabvalues(h, nullptr, -2), 1},
        {"grabpicture", grabpicture(h, image.data(), -2), 1},
        {"grabvalues of a kind without calibration", grabvalues(h, lut, -2), 0},
        {"grabpicture of an empty handle", grabpicture(3, image.data(), -2), 1},
        {"getcalib of another kind", getcalib(h, nullptr, &flag), 0},
        {"getlut size query", getlut(h, nullptr), 1028},
        {"getlut of another kind", getlut(h, lut), 0},
        {"getlut of an empty handle", getlut(9, lut), 0},
        {"sendcommand answered ERROR", sendcommand(h, "?ver", answer, 100), 0},
        {"getimgwidth of an empty handle", getimgwidth(4), 0},
        {"handle 11", getimgheight(11), 0},
        {"handle -1", sendcommand(-1, "?ver", nullptr, 100), -1},
        {"handle 1000", grabpicture(1000, image.data(), -2), 1},
        {"closegrabber", closegrabber(h), -1},
        {"closegrabber again", closegrabber(h), -1},
        {"closegrabber of an empty handle", closegrabber(6), 0},
        {"releasegrabber", releasegrabber(h), 0},
        {"releasegrabber again", releasegrabber(h), 0},
    };
    for (const Row& row : rows) EXPECT_EQ(row.result, row.expected) << row.what;
    EXPECT_STREQ(answer, "ERROR");
    // The preset text shows that a call on a released handle leaves the buffer alone, whereas the
    // failed command on the live grabber wrote ERROR into its answer.
    char kept[16] = "untouched";
    EXPECT_EQ(sendcommand(h, "?ver", kept, 100), -1) << "released: an empty handle";
    EXPECT_STREQ(kept, "untouched");
}

TEST_F(Exports, ActiveWindowOfTheCallingThread) {
    const platform::Hwnd window = platform::CreateWindow("App", nullptr);
    platform::SetActiveWindow(window);
    EXPECT_EQ(gethwnd(), static_cast<int32_t>(window));
    platform::DestroyWindow(window);
    // Destroying the active window must also clear it as the active one, so no stale handle is
    // returned.
    EXPECT_EQ(gethwnd(), 0);
}

}  // namespace
