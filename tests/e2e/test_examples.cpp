// The examples as a user meets them, run as programs: every wrong input maps to its exit code and
// the message that says what went wrong; the good roads exit 0, and the temperature picture is a
// PNG that decodes to the image with its colour bar.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One run of an example program and what it must give back. The rows are written by position, so a
// new field belongs at the end with a default, like readOnly. The texts are substrings, so a row
// fixes only the part of a message that matters. The two lists differ when empty: an empty out
// asks nothing of stdout, while an empty err makes Check demand a silent stderr.
struct Row {
    const char* program;
    std::vector<std::string> args;
    // Added after RunExample's own settings. A row that names CORVANE_SIM therefore puts that key
    // in the list twice and counts on the later entry winning; nullopt asks for the variable to be
    // unset.
    Env env;
    int exitCode;
    std::vector<std::string> out;  // texts stdout must hold
    std::vector<std::string> err;  // texts stderr must hold
    bool readOnly = false;         // the working folder cannot be written
};

// The run as a shell-like line, used in failure messages, by PrintTo and for the test names. Only
// the file name of the program is kept, so the build folder stays out of them.
std::string Describe(const Row& row) {
    std::string text = fs::path(row.program).filename().string();
    for (const auto& arg : row.args) text += " " + arg;
    for (const auto& [key, value] : row.env) text += " " + key + "=" + value.value_or("(unset)");
    return text + (row.readOnly ? " in a read-only folder" : "");
}

// The working folder of one run, filled with the ini files the rows refer to and removed with the
// object. Each run has its own, so rows running side by side never meet each other's files.
struct Folder {
    Folder() {
        // mkdtemp writes the chosen name over the six X in place, so the pattern has to be a
        // writable string of its own.
        std::string pattern = (fs::temp_directory_path() / "ulx-examples-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        // mkdtemp creates the folder with mode 0700, which would shut out a child that runs as
        // another user.
        fs::permissions(path, fs::perms(0755));
        // The camera link would pin the process to the first processor without it.
        std::ofstream(path / "Corvane.ini") << "[Version]\nProgAffinity=0\n";
        // The explicit length keeps the zero byte in the middle, where a plain C string would end
        // after four bytes. The literal is split because a hex escape swallows the hex digits that
        // follow it, and E is one.
        std::ofstream(path / "garbage.ini", std::ios::binary) << std::string(
            "\x7f"
            "ELF\0\xff[",
            7);
        // Has the [Thermo] section that garbage.ini lacks, so the run gets past the section lookup
        // and fails on the device name instead.
        std::ofstream(path / "unknown.ini") << "[Thermo]\nGrabber=Thermo\nDevice=thermovision\n";
    }
    // Write permission comes back first, because entries of a 0555 folder cannot be deleted by an
    // ordinary user. The error code keeps a failed removal from throwing out of the destructor.
    ~Folder() {
        fs::permissions(path, fs::perms(0755));
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// The names in the folder, sorted.
std::vector<std::string> FilesIn(const Folder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, and the callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Uses the row's inputs only; comparing the result with the row's expectations is left to the
// caller. The folder is passed in so that a test can look at the files after the run.
testsupport::ChildResult RunExample(const Row& row, const Folder& folder) {
    testsupport::ChildRun run;
    run.program = row.program;
    run.args = row.args;
    run.cwd = folder.path.string();
    // One simulated camera by default. The trace is unset so that a value from the caller's own
    // shell cannot put extra lines on stderr and fail the rows that want it empty.
    run.env = {{"CORVANE_SIM", "4711"}, {"CORVANE_TRACE", std::nullopt}};
    for (const auto& setting : row.env) run.env.push_back(setting);
    // Done only now, after Folder has written its ini files. A privileged user may write despite
    // mode 0555, so such a row also needs the child to run unprivileged.
    if (row.readOnly) fs::permissions(folder.path, fs::perms(0555));
    run.unprivileged = row.readOnly;
    return testsupport::RunChild(run);
}

// Runs a row and compares signal, exit code and texts. These are EXPECTs, so one failing run
// reports each mismatch at once.
void Check(const Row& row) {
    const Folder folder;
    const testsupport::ChildResult result = RunExample(row, folder);
    const std::string what = Describe(row);
    EXPECT_EQ(result.signal, 0) << what << "\n" << result.errors;
    EXPECT_EQ(result.exitCode, row.exitCode) << what << "\nstdout:\n"
                                             << result.out << "stderr:\n"
                                             << result.errors;
    for (const auto& text : row.out)
        EXPECT_NE(result.out.find(text), std::string::npos)
            << what << ": stdout lacks \"" << text << "\":\n"
            << result.out;
    for (const auto& text : row.err)
        EXPECT_NE(result.errors.find(text), std::string::npos)
            << what << ": stderr lacks \"" << text << "\":\n"
            << result.errors;
    // A good run must not warn. A row that succeeds with a warning has to list it, as the one with
    // CORVANE_SIM=4711,,12 does.
    if (row.err.empty()) {
        EXPECT_EQ(result.errors, "") << what;
    }
}

// Starts with the closing quote of the entry: put after CORVANE_SIM: "abc it completes the quoted
// entry and the complaint about it.
const std::string kRejected = "\" is no camera serial and was ignored; an entry is a serial";

// The table of runs. Exit code 2 stands for a command line that is refused, 1 for a run that fails
// later, 0 for success. So --serial 0x is 2, while a well-formed serial 12 that no camera has is
// 1. Serials may be hexadecimal: 0x1267 is 4711, the default camera, but 0x4711 is 18193 and needs
// its own entry in CORVANE_SIM.
std::vector<Row> Rows() {
    const char* gt = GRAB_TEMPERATURES;
    const char* fc = FIRST_CAMERA;
    const char* rs = REPLAY_SEQUENCE;
    const char* vi = VISIBLE_IMAGE;
    const Env noSim = {{"CORVANE_SIM", std::nullopt}};
    const Env trace = {{"CORVANE_TRACE", "1"}};
    std::vector<Row> rows = {
        {gt,
         {"--help"},
         {},
         0,
         {"usage: grab_temperatures", "--serial", "--frames", "--output"},
         {}},
        {gt, {"--bogus"}, {}, 2, {}, {"usage: grab_temperatures"}},
        {gt, {"--frames", "0"}, {}, 2, {}, {"--frames 0: a count of 1 or more"}},
        {gt, {"--serial", "18"}, {}, 2, {}, {"--serial 18: the grabber library names a camera"}},
        {gt, {}, noSim, 1, {}, {"CORVANE_SIM is not set", "CORVANE_TRACE=1"}},
        {gt,
         {},
         {{"CORVANE_SIM", std::nullopt}, {"CORVANE_TRACE", "1"}},
         1,
         {},
         {"initgrabber: Grabber: InitGrabber failed: the camera driver counts no camera; "
          "CORVANE_SIM is not set"}},
        {gt,
         {},
         {{"CORVANE_SIM", "lumetra:7"}},
         1,
         {},
         {"lumetra: cameras are found only with [Version] Lumetra=1", "CORVANE_SIM=\"lumetra:7\""}},
        {gt,
         {"-o", "picture.png"},
         {{"CORVANE_SIM", "4711,,12"}},
         0,
         {"frame 1:"},
         {"CORVANE_SIM: an empty entry"}},
        {gt, {"--ini", "missing.ini"}, {}, 1, {}, {"missing.ini: No such file or directory"}},
        {gt,
         {"--ini", "garbage.ini"},
         trace,
         1,
         {},
         {"initgrabber: no section [Thermo] in \"garbage.ini\"", "opened no grabber"}},
        {gt,
         {"--ini", "unknown.ini"},
         trace,
         1,
         {},
         {"initgrabber: Device=thermovision in [Thermo] names no device kind"}},
        {gt, {}, {}, 1, {}, {"cannot write thermo.ini.tmp", "Permission denied"}, true},
        {gt,
         {"-o", "/nonexistent/folder/t.png"},
         {},
         1,
         {"frame 1:"},
         {"cannot write /nonexistent/folder/t.png.tmp", "No such file or directory"}},
        {gt, {"--serial", "4712"}, {}, 1, {}, {"opened no grabber", "CORVANE_SIM=\"4711\""}},
        {gt, {"--serial", "0x4711"}, {{"CORVANE_SIM", "4711,0x4711"}}, 0, {"frame 1:"}, {}},
        {fc, {"--help"}, {}, 0, {"usage: first_camera", "--serial", "--frames"}, {}},
        {fc, {}, noSim, 1, {}, {"no camera found", "CORVANE_SIM is not set"}},
        {fc,
         {},
         {{"CORVANE_SIM", "abc"}},
         1,
         {},
         {"CORVANE_SIM: \"abc" + kRejected, "no camera found", "CORVANE_SIM=\"abc\""}},
        {fc, {"--serial", "12"}, {}, 1, {}, {"no camera with serial 12 among the 1 found: 4711"}},
        {fc, {"-n", "2"}, {}, 0, {"cameras found: 1; connecting serial 4711", "frame 2 "}, {}},
        {rs, {"--help"}, {}, 0, {"usage: replay_sequence", "--frames", "--output"}, {}},
        {rs,
         {"-o", "/nonexistent"},
         {},
         2,
         {},
         {"--output /nonexistent: No such file or directory"}},
        {rs, {}, {}, 1, {}, {"cannot make the folder replay-seq: Permission denied"}, true},
        {rs, {"-n", "3"}, {}, 0, {"simulation grabber 1: 64 x 48", "frame 3: raw min"}, {}},
        {vi, {"--help"}, {}, 0, {"usage: visible_image", "--serial", "--visible", "--premium"}, {}},
        {vi, {"--bogus"}, {}, 2, {}, {"usage: visible_image"}},
        {vi, {"extra"}, {}, 2, {}, {"unexpected argument extra", "usage: visible_image"}},
        {vi, {"-s", "0x"}, {}, 2, {}, {"--serial 0x: a serial is 0..65535"}},
        {vi, {}, noSim, 1, {}, {"no camera found", "CORVANE_SIM is not set"}},
        {vi, {"--serial", "12"}, {}, 1, {}, {"no camera with serial 12 among the 1 found: 4711"}},
        {vi,
         {"-s", "0x1267"},
         {},
         0,
         {"visible.ppm: 640 x 480 colour", "premium.pgm: 640 x 480, raw values"},
         {}},
        // Neither picture can be written, and each says why.
        {vi,
         {},
         {},
         1,
         {},
         {"cannot write visible.ppm.tmp", "cannot write premium.pgm.tmp", "Permission denied"},
         true},
        {vi,
         {"-v", "/nonexistent/v.ppm"},
         {},
         1,
         {"premium.pgm: 640 x 480"},
         {"cannot write /nonexistent/v.ppm.tmp", "No such file or directory"}},
    };
    // Every form of entry that is no serial is named, with the accepted forms.
    for (const char* entry : {"abc", "0x", "4711abc", "65536", "-1"}) {
        // The entries cover no digits, a prefix without digits, trailing letters, one past the
        // upper limit of 65535, and a negative number. Each is the only entry, so no camera
        // remains and the run exits 1.
        rows.push_back({gt,
                        {},
                        {{"CORVANE_SIM", entry}},
                        1,
                        {},
                        {"CORVANE_SIM: \"" + std::string(entry) + kRejected,
                         "CORVANE_SIM=\"" + std::string(entry) + "\"", "CORVANE_TRACE=1"}});
    }
    return rows;
}

// GoogleTest finds this through the namespace of Row; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << Describe(row);
}

// One test per row, so that the rows run side by side.
class ExampleRuns : public ::testing::TestWithParam<Row> {};

TEST_P(ExampleRuns, ExitCodeAndMessages) {
    Check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRuns, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // Test names must be unique, and dropping punctuation could make two
                             // rows look alike, so the index goes first.
                             std::string name = std::to_string(info.index) + "_";
                             // GoogleTest takes only letters, digits and underscores here. The
                             // cast matters because isalnum is undefined for a negative char.
                             for (char c : Describe(info.param))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// The picture of the good road: the image and, right of it, the colour bar from the hottest
// colour (white) at the top to the coldest (black) at the bottom.
TEST(Examples, TheTemperaturePictureDecodes) {
    // Kept in the test rather than made by Check, since the picture is read after the run has
    // ended.
    const Folder folder;
    Row row{GRAB_TEMPERATURES, {"-n", "2", "-o", "scene.png"}, {}, 0, {"frame 2:"}, {}};
    const testsupport::ChildResult result = RunExample(row, folder);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(result.out.find("false-colour picture: scene.png (450 x 240"), std::string::npos)
        << result.out;

    png_image image{};
    // libpng's simplified reader wants the structure zeroed and the version set before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (folder.path / "scene.png").c_str()))
        << image.message;
    // Set between the two read calls: libpng then converts to 8-bit RGB whatever the file holds,
    // and PNG_IMAGE_SIZE depends on this format.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.width, 320u + 130u) << "the camera's 320 columns and the colour bar";
    EXPECT_EQ(image.height, 240u);
    const auto pixel = [&](unsigned x, unsigned y) {
        // Rows are packed without padding, as the row stride of 0 asked for. Pixel (330, 239)
        // starts at 3 * (239 * 450 + 330) = 323640.
        const png_byte* p = &rgb[3 * (static_cast<size_t>(y) * image.width + x)];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Column 330 lies ten columns inside the bar, which begins at 320.
    EXPECT_EQ(pixel(330, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(pixel(330, 239), (std::vector<int>{0, 0, 0}));
    // Raw pixels would take 324000 bytes; the file must stay below three quarters of that, 243000.
    EXPECT_LT(fs::file_size(folder.path / "scene.png"), 450u * 240u * 3u / 4u)
        << "the picture is compressed";
    // The whole listing is compared, so a leftover .tmp file would show. The run itself adds
    // thermo.ini; capitals sort before small letters.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"Corvane.ini", "garbage.ini", "scene.png",
                                                         "thermo.ini", "unknown.ini"}))
        << "no temporary file stays behind";
}

// The pictures of the visible road: a colour PPM and a grey PGM of 640 x 480, whole, under their
// own names, and no temporary file left.
TEST(Examples, TheVisibleAndPremiumPicturesAreWhole) {
    const Folder folder;
    Row row{VISIBLE_IMAGE, {"-v", "colour.ppm", "-p", "micro.pgm"}, {}, 0, {"colour.ppm"}, {}};
    const testsupport::ChildResult result = RunExample(row, folder);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // A file that is missing reads as an empty string, which the size checks below catch.
    const auto read = [&](const char* name) {
        std::ifstream in(folder.path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string colour = read("colour.ppm");
    const std::string ppmHead = "P6\n640 480\n255\n";
    // 15 header bytes and 921600 pixel bytes, 921615 in all. It is an ASSERT because the code
    // below indexes by this layout.
    ASSERT_EQ(colour.size(), ppmHead.size() + 640u * 480u * 3u);
    EXPECT_EQ(colour.substr(0, ppmHead.size()), ppmHead);
    // The simulated camera's scene has colour: not every pixel is grey.
    bool coloured = false;
    // Steps over whole pixels after the header and stops at the first whose three bytes differ.
    for (size_t i = ppmHead.size(); i + 2 < colour.size() && !coloured; i += 3)
        coloured = colour[i] != colour[i + 1] || colour[i + 1] != colour[i + 2];
    EXPECT_TRUE(coloured);
    const std::string grey = read("micro.pgm");
    const std::string pgmHead = "P5\n640 480\n255\n";
    ASSERT_EQ(grey.size(), pgmHead.size() + 640u * 480u);
    EXPECT_EQ(grey.substr(0, pgmHead.size()), pgmHead);
    // Stretched over the whole 8 bits.
    const auto [lo, hi] = std::minmax_element(
        grey.begin() + static_cast<ptrdiff_t>(pgmHead.size()), grey.end(),
        [](char a, char b) { return static_cast<uint8_t>(a) < static_cast<uint8_t>(b); });
    // Compared as unsigned here and in the search above, since a signed char would turn 255 into
    // -1 and rank it below 0.
    EXPECT_EQ(static_cast<uint8_t>(*lo), 0);
    EXPECT_EQ(static_cast<uint8_t>(*hi), 255);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"Corvane.ini", "colour.ppm", "garbage.ini",
                                                         "micro.pgm", "unknown.ini"}))
        << "no temporary file stays behind";
}

}  // namespace
