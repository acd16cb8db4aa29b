// The grabber's ini classes and one-shot ini reads against small fixture files, the file and
// path helpers, the processor override, the log and the buffer routines.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "grabber/util/h_serial.h"
#include "grabber/util/o_ini_file_ex.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/t_log.h"
#include "grabber/util/u_converter.h"
#include "grabber/util/u_processor.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "grabber/util/xhlp_sys.h"
#include "platform/dynlib.h"
#include "test_support.h"

namespace ulxgrab {
namespace {

using test::TempDir;

// One section serves all the typed reads. Its order and length matter: ReadSectionW expects Int as
// the first key and 35 keys in total, so a key added here changes that count. The literal of Wide
// is split before the final e, because the compiler would otherwise read that letter as another
// digit of the hex escape.
const char* const kSettings =
    "[Grab]\n"
    "Int=42\n"
    "Hex=0x1F\n"
    "Dollar=$10\n"
    "Bad=12x\n"
    "Empty=\n"
    "BoolNo=No\n"
    "BoolWordNo=no\n"
    "BoolOff=off\n"
    "BoolZero=0\n"
    "BoolFalse=false\n"
    "BoolEmpty=\n"
    "Quoted=\"'inner'\"\n"
    "FloatPt=1.25\n"
    "FloatComma=1,25\n"
    "FloatBoth=1.234,5\n"
    "FloatExp=2.5e2\n"
    "FloatWord=abc\n"
    "Colour=clRed\n"
    "ColourNum=$00FF8000\n"
    "ColourBad=purple-ish\n"
    "Four=AB\n"
    "FourLong=ABCDE\n"
    "Range= 1,5 ; 2.5 \n"
    "RangeBad=1.5\n"
    "Hex4={0A1bFF7e}\n"
    "HexOdd={ABC}\n"
    "Point=3,-4\n"
    "PointBad=3\n"
    "Rect=1,2,3,4\n"
    "Form=10,20,300,400,2\n"
    "Wide=Gr\xC3\xBC\xC3\x9F"
    "e\n"
    "Date=2024-02-29\n"
    "BadDate=2023-02-29\n"
    "Time=13:45:30\n"
    "Stamp=1899-12-30 06:00:00\n";

// Every test gets its own folder and a fresh copy of the settings, so sections written by one test
// cannot be seen by another.
class IniFixture : public ::testing::Test {
  protected:
    void SetUp() override { path = dir.Write("settings.ini", kSettings); }
    TempDir dir;
    std::string path;
};

// Section names match without regard to case: the integers are read from "grab" although the file
// says [Grab].
TEST_F(IniFixture, IniFileTypedReads) {
    TXIniFile ini(path);
    struct Case {
        const char* key;
        int32_t def, expected;
    };
    // Both hex spellings are accepted, 0x1F as 31 and $10 as 16. Text with a trailing letter, an
    // empty value and an absent key all fall back to the default.
    const Case ints[] = {{"Int", 0, 42}, {"Hex", 0, 31},  {"Dollar", 0, 16},
                         {"Bad", 7, 7},  {"Empty", 7, 7}, {"Missing", -3, -3}};
    for (const auto& c : ints)
        EXPECT_EQ(ini.ReadInteger("grab", c.key, c.def), c.expected) << c.key;
    // Booleans go through the integer reader here, so 42 is true and 0 is false, while a word
    // leaves the default standing.
    EXPECT_TRUE(ini.ReadBool("Grab", "Int", false));
    EXPECT_FALSE(ini.ReadBool("Grab", "BoolZero", true));
    EXPECT_TRUE(ini.ReadBool("Grab", "BoolNo", true));  // not an integer: the default
    EXPECT_FALSE(ini.ReadBool("Grab", "BoolNo", false));
    EXPECT_EQ(ini.ReadString("Grab", "Quoted", "d"), "'inner'");
    EXPECT_EQ(ini.ReadString("Grab", "Missing", "d"), "d");
    // An empty value is a value for ReadString: the result is the empty string and not the
    // default, unlike ReadInteger above.
    EXPECT_EQ(ini.ReadString("Grab", "Empty", "d"), "");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Grab", "FloatExp", 0), 250);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Grab", "FloatComma", -1), -1);  // the locale's "." only
}

// Two kinds of failure must stay apart: an absent or empty value gives the default 9, but text
// that cannot be read as a plain number gives 0. Both separators are tried under both locale
// settings, so the result must not depend on the locale.
TEST_F(IniFixture, ReadFloatPtTakesPointOrComma) {
    TXIniFile ini(path);
    for (char separator : {'.', ','}) {
        ScopedDecimalSeparator locale(separator);
        EXPECT_DOUBLE_EQ(ini.ReadFloatPt("Grab", "FloatPt", 9), 1.25);
        EXPECT_DOUBLE_EQ(ini.ReadFloatPt("Grab", "FloatComma", 9), 1.25);
        EXPECT_DOUBLE_EQ(ini.ReadFloatPt("Grab", "FloatWord", 9), 0);  // text, not a number
        EXPECT_DOUBLE_EQ(ini.ReadFloatPt("Grab", "FloatExp", 9), 0);   // no exponent
        EXPECT_DOUBLE_EQ(ini.ReadFloatPt("Grab", "Empty", 9), 9);
        EXPECT_DOUBLE_EQ(ini.ReadFloatPt("Grab", "Missing", 9), 9);
    }
}

// Only a key that is absent yields the default. Any present value is true unless it is exactly one
// of the words for false, which is why "No" with a capital, 42 and even an empty value are true
// while "no", "off", "0" and "false" are not.
TEST_F(IniFixture, IniFileExBooleansAreCaseSensitiveWords) {
    TIniFileEx ini(path);
    struct Case {
        const char* key;
        bool def, expected;
    };
    const Case cases[] = {
        {"BoolNo", false, true},   {"BoolWordNo", true, false}, {"BoolOff", true, false},
        {"BoolZero", true, false}, {"BoolFalse", true, false},  {"BoolEmpty", false, true},
        {"Int", false, true},      {"Missing", true, true},     {"Missing", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.ReadBool("Grab", c.key, c.def), c.expected) << c.key;
}

TEST_F(IniFixture, IniFileExStringsAndFloats) {
    TIniFileEx ini(path);
    EXPECT_EQ(ini.ReadString("Grab", "Quoted", "d"), "inner");  // both layers of quotes go
    // An empty section or key name is answered with the default.
    EXPECT_EQ(ini.ReadString("", "Quoted", "d"), "d");
    EXPECT_EQ(ini.ReadString("Grab", "", "d"), "d");
    for (char separator : {'.', ','}) {
        ScopedDecimalSeparator locale(separator);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("Grab", "FloatPt", 0), 1.25);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("Grab", "FloatComma", 0), 1.25);
        // In "1.234,5" the point and the comma both occur, so neither can be taken as the decimal
        // sign, and the default 7 comes back.
        EXPECT_DOUBLE_EQ(ini.ReadFloat("Grab", "FloatBoth", 7), 7);  // two separators
        EXPECT_DOUBLE_EQ(ini.ReadDouble("Grab", "FloatExp", 0), 250);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("Grab", "FloatWord", 7), 7);
        // Writing uses the point whatever the locale's separator is. The text is read back with
        // ProfileReadString, past the class, so a matching mistake in its own reader cannot hide a
        // wrong text.
        EXPECT_TRUE(ini.WriteFloat("Out", "F", -0.5));
        EXPECT_EQ(platform::ProfileReadString(path, "Out", "F", ""), "-0.5");
    }
}

TEST_F(IniFixture, IniFileExTypedValues) {
    TIniFileEx ini(path);
    // Red sits in the lowest byte of a colour, so clRed is 0x0000FF. A number is taken as it
    // stands, and a name that is not known gives the default.
    EXPECT_EQ(ini.ReadColor("Grab", "Colour", 1), 0x0000FF);
    EXPECT_EQ(ini.ReadColor("Grab", "ColourNum", 1), 0x00FF8000);
    EXPECT_EQ(ini.ReadColor("Grab", "ColourBad", 1), 1);
    EXPECT_EQ(ini.ReadColor("Grab", "Missing", 5), 5);
    // The first character goes to the lowest byte and short codes are filled with zero bytes in
    // front: "AB" becomes 0, 0, 0x41, 0x42 from the lowest byte up. A longer text counts with its
    // first four characters only, so the E of "ABCDE" is dropped.
    EXPECT_EQ(ini.ReadFourCC("Grab", "Four", 9), 0x42410000u);  // "\0\0AB"
    EXPECT_EQ(ini.ReadFourCC("Grab", "FourLong", 9), 0x44434241u);
    EXPECT_EQ(ini.ReadFourCC("Grab", "Missing", 9), 9u);

    RangeRec def;
    // Negative defaults cannot be confused with the file's values, so a Low of -1 proves that a
    // range without its semicolon was refused. In the good range, blanks are ignored and the two
    // ends may use different decimal signs.
    SetRange(def, -1, -2);
    const RangeRec range = ini.ReadRange("Grab", "Range", def);
    EXPECT_DOUBLE_EQ(range.Low, 1.5);
    EXPECT_DOUBLE_EQ(range.High, 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadRange("Grab", "RangeBad", def).Low, -1);

    uint8_t bytes[4] = {};
    EXPECT_EQ(ini.ReadHexBytes("Grab", "Hex4", bytes, 4), 4);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0x1B);
    EXPECT_EQ(bytes[3], 0x7E);
    uint8_t small[2] = {};
    // The sign tells whether the buffer was large enough, the size how many bytes the text holds:
    // four bytes into room for two gives -4, with the two that fit stored. A null buffer also
    // gives -4, so a caller can ask for the length first.
    EXPECT_EQ(ini.ReadHexBytes("Grab", "Hex4", small, 2), -4);  // too small: negated count
    EXPECT_EQ(small[1], 0x1B);
    // Three digits make one whole byte, and the digit left over is not counted.
    EXPECT_EQ(ini.ReadHexBytes("Grab", "HexOdd", bytes, 4), 1);
    EXPECT_EQ(ini.ReadHexBytes("Grab", "Hex4", nullptr, 4), -4);

    EXPECT_EQ(ini.ReadPoint("Grab", "Point", {}).Y, -4);
    // A point with one number is refused as a whole; X is the default's 7 and not the 3 from the
    // file.
    EXPECT_EQ(ini.ReadPoint("Grab", "PointBad", TPoint{7, 8}).X, 7);
    const TRect rect = ini.ReadRect("Grab", "Rect", {});
    // Giving each side its own decimal place checks four fields and their order at once: 1 + 20 +
    // 300 + 4000 is 4321.
    EXPECT_EQ(rect.Left + rect.Top * 10 + rect.Right * 100 + rect.Bottom * 1000, 4321);

    TFormPlacement fixed;
    // A form that cannot be resized takes the position from the file but keeps its own width: Left
    // becomes 10 while Width stays 1.
    fixed.Sizeable = false;
    fixed.Width = 1;
    ini.ReadFormPos("Grab", "Form", fixed);
    EXPECT_EQ(fixed.Left, 10);
    EXPECT_EQ(fixed.Width, 1);
    TFormPlacement sizeable;
    ini.ReadFormPos("Grab", "Form", sizeable);
    EXPECT_EQ(sizeable.Height, 400);
    EXPECT_EQ(sizeable.WindowState, 2);

    EXPECT_EQ(ini.ReadStringW("Grab", "Wide", L"d"), L"Gr\u00FC\u00DFe");
    // ReadStringW treats an empty value as absent and returns the default, while TXIniFile's
    // ReadString returns the empty text.
    EXPECT_EQ(ini.ReadStringW("Grab", "Empty", L"d"), L"d");
    std::vector<std::wstring> keys;
    ini.ReadSectionW("Grab", keys);
    EXPECT_EQ(keys.front(), L"Int");
    EXPECT_EQ(keys.size(), 35u);
}

// Values are written through the class and then compared as raw file text, which fixes the format
// on disk. Reading the four-character code back at the end shows that the zero bytes dropped by
// the writer are restored by the reader.
TEST_F(IniFixture, IniFileExWritesReadBack) {
    TIniFileEx ini(path);
    ini.BoolAsWords = true;
    EXPECT_TRUE(ini.WriteBool("W", "words", true));
    ini.BoolAsWords = false;
    EXPECT_TRUE(ini.WriteBool("W", "c", true));
    EXPECT_TRUE(ini.WriteColor("W", "colour", 0x00FF00));
    // A colour without a name is written as $ and eight hex digits, a form that ReadColor accepts.
    EXPECT_TRUE(ini.WriteColor("W", "colour2", 0x123456));
    EXPECT_TRUE(ini.WriteFourCC("W", "four", 0x42410000u));
    EXPECT_TRUE(ini.WriteRange("W", "range", RangeRec{0.5, 1.5}));
    const uint8_t bytes[] = {0xAB, 0x01};
    EXPECT_TRUE(ini.WriteHexBytes("W", "hex", bytes, 2));
    EXPECT_TRUE(ini.WritePoint("W", "point", TPoint{1, 2}));
    EXPECT_TRUE(ini.WriteRect("W", "rect", TRect{1, 2, 3, 4}));
    // Entries are split at their first equals sign, so "b=x=y" stores "x=y" under b. Empty entries
    // and those without an equals sign are skipped without failing the call, and the keys already
    // in the section stay, as the later comparison of words and colour shows.
    EXPECT_TRUE(ini.WriteSectionValues("W", {"a=1", "", "noequals", "b=x=y"}));
    EXPECT_TRUE(ini.WriteStringW("W", "wide", L"\u00FC"));
    TFormPlacement form{1, 2, 3, 4, 0, true};
    EXPECT_TRUE(ini.WriteFormPos("W", "form", form));

    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"words", "yes"},     {"c", "1"},           {"colour", "clLime"}, {"colour2", "$00123456"},
        {"four", "AB"},       {"range", "0.5;1.5"}, {"hex", "{AB01}"},    {"point", "1,2"},
        {"rect", "1,2,3,4"},  {"a", "1"},           {"b", "x=y"},         {"wide", "\xC3\xBC"},
        {"form", "1,2,3,4,0"}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::ProfileReadString(path, "W", c.key, "?"), c.text) << c.key;
    EXPECT_EQ(ini.ReadString("W", "noequals", "none"), "none");
    EXPECT_EQ(ini.ReadFourCC("W", "four", 0), 0x42410000u);
}

// Dates are whole days and times are fractions of a day. 13:45:30 is 49530 of 86400 seconds, about
// 0.573; 06:00 on day zero is 0.25; and 45351.5 is written as noon of day 45351.
TEST_F(IniFixture, IniFileSectionsDatesAndStreams) {
    TIniFile ini(path);
    std::vector<std::string> list;
    ini.ReadSections(list);
    EXPECT_EQ(list, (std::vector<std::string>{"Grab"}));
    ini.ReadSectionValues("Grab", list);
    EXPECT_EQ(list[0], "Int=42");
    EXPECT_DOUBLE_EQ(ini.ReadDate("Grab", "Date", -1), 45351);  // days since 1899-12-30
    // 2023 has no 29 February, so the calendar check must refuse the text and return the default.
    EXPECT_DOUBLE_EQ(ini.ReadDate("Grab", "BadDate", -1), -1);
    EXPECT_NEAR(ini.ReadTime("Grab", "Time", -1), (13 * 3600 + 45 * 60 + 30) / 86400.0, 1e-12);
    EXPECT_DOUBLE_EQ(ini.ReadDateTime("Grab", "Stamp", -1), 0.25);
    EXPECT_TRUE(ini.WriteDateTime("D", "t", 45351.5));
    EXPECT_EQ(ini.ReadString("D", "t", ""), "2024-02-29 12:00:00");
    std::vector<uint8_t> stream{1, 0xFE};
    // Each byte becomes two capital hex digits, with a leading zero where needed: 1 and 0xFE are
    // stored as "01FE". The reader returns the number of bytes.
    EXPECT_TRUE(ini.WriteBinaryStream("D", "s", stream));
    EXPECT_EQ(ini.ReadString("D", "s", ""), "01FE");
    EXPECT_EQ(ini.ReadBinaryStream("D", "s", stream), 2);
    EXPECT_EQ(stream[1], 0xFE);
    EXPECT_TRUE(ini.DeleteKey("D", "s"));
    EXPECT_FALSE(ini.ValueExists("D", "s"));
    EXPECT_TRUE(ini.EraseSection("D"));
    EXPECT_FALSE(ini.SectionExists("D"));
}

// IniReadStr overwrites its output even when it finds nothing, so "old" must not survive.
// IniReadInt keeps two failures apart: an absent key gives 0, while unreadable text or an absent
// file gives -9999.
TEST_F(IniFixture, OneShotReads) {
    std::string value = "old";
    IniReadStr(path, "Grab", "Int", value);
    EXPECT_EQ(value, "42");
    IniReadStr(path, "Grab", "Missing", value);
    EXPECT_EQ(value, "");
    IniReadStr(dir.File("none.ini"), "Grab", "Int", value);
    EXPECT_EQ(value, "");
    EXPECT_EQ(IniReadInt(path, "Grab", "Int"), 42);
    EXPECT_EQ(IniReadInt(path, "Grab", "Missing"), 0);
    EXPECT_EQ(IniReadInt(path, "Grab", "Bad"), -9999);
    EXPECT_EQ(IniReadInt(path, "Grab", "Hex"), -9999);  // "0x" is not an integer text here
    EXPECT_EQ(IniReadInt(path, "Grab", "Dollar"), 16);
    EXPECT_EQ(IniReadInt(dir.File("none.ini"), "Grab", "Int"), -9999);
}

// The names on disk are chosen to catch pattern matching. "seq*.ulx" would match seq001.ulx as a
// pattern, and "frame[1].ulx" as a pattern would match frame1.ulx and not itself. A folder counts
// as existing.
TEST(Files, FileExistsTestsTheLiteralName) {
    TempDir dir;
    dir.Write("frame[1].ulx", "x");
    dir.Write("seq001.ulx", "x");
    dir.Write("odd*name?.ulx", "x");
    std::filesystem::create_directory(dir.File("sub"));
    EXPECT_TRUE(FileExistsFF(dir.File("seq001.ulx")));
    EXPECT_TRUE(FileExistsFF(dir.File("frame[1].ulx")));
    EXPECT_TRUE(FileExistsFF(dir.File("odd*name?.ulx")));
    // "*" and "?" are no wildcards: a name that would match other files names none.
    EXPECT_FALSE(FileExistsFF(dir.File("seq*.ulx")));
    EXPECT_FALSE(FileExistsFF(dir.File("seq00?.ulx")));
    EXPECT_FALSE(FileExistsFF(dir.File("*")));
    EXPECT_FALSE(FileExistsFF(dir.File("odd?name*.ulx")));
    EXPECT_FALSE(FileExistsFF(dir.File("frame1.ulx")));
    EXPECT_TRUE(FileExistsFF(dir.File("sub")));
    EXPECT_FALSE(FileExistsFF(dir.File("none")));
    EXPECT_FALSE(FileExistsFF(""));
    // A name whose first 255 characters name a file.
    const std::string exact = dir.File(std::string(255 - dir.Path().size() - 1, 'a'));
    // The folder, a slash and the run of letters must come to exactly 255 characters, or the cut
    // made by FileExistsFF255 would fall in the wrong place.
    ASSERT_EQ(exact.size(), 255u);
    // Write takes a name inside the folder, so the folder's path and the slash behind it are cut
    // off first.
    dir.Write(exact.substr(dir.Path().size() + 1), "x");
    EXPECT_TRUE(FileExistsFF255(exact + "-more"));
    EXPECT_FALSE(FileExistsFF(exact + "-more"));
}

// Only a leading dot followed by a slash or backslash stands for the program's folder. A dot
// further inside the path, a plain name and a name such as ".ini", where no slash follows the dot,
// come back unchanged.
TEST(Paths, ExpandDotPath) {
    const std::string exe = platform::ExecutablePath();
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    EXPECT_EQ(ExpandDotPath(".\\grabseq.ini"), folder + "grabseq.ini");
    EXPECT_EQ(ExpandDotPath("./itex.ini"), folder + "itex.ini");
    EXPECT_EQ(ExpandDotPath("data/./x.ini"), "data/./x.ini");
    EXPECT_EQ(ExpandDotPath("x.ini"), "x.ini");
    EXPECT_EQ(ExpandDotPath(".ini"), ".ini");
    const std::string host = HostIniPath();
    EXPECT_EQ(host.substr(0, folder.size()), folder);
    EXPECT_EQ(host.substr(host.size() - 4), ".ini");
    // The first dot behind the folder is also the start of the extension, so the name holds no
    // second one such as ".exe.ini".
    EXPECT_EQ(host.find('.', folder.size()), host.size() - 4);
}

// The host program's ini file is shared by every test of this program: each test writes the
// section it needs and removes the file afterwards.
class HostIni : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove(HostIniPath()); }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the code under test reads it.
    void Write(const std::string& text) { std::ofstream(HostIniPath()) << text; }
};

// The override can take a feature away but cannot grant one: 0 clears the flag, while 1 on a flag
// that is false leaves it false and shows a message. The order matters, because the first call
// needs the ini file to be absent and CpuHasSSE2 is asked while SSE2=0 is in it.
TEST_F(HostIni, ProcessorOverride) {
    test::UiRecorder ui;
    bool flag = true;
    ProcessorOverride(flag, "SSE2");  // no file: nothing changes
    EXPECT_TRUE(flag);
    Write("[Processor]\nSSE2=0\nMMX=1\n");
    ProcessorOverride(flag, "SSE2");
    EXPECT_FALSE(flag);
    bool mmx = false;
    ProcessorOverride(mmx, "MMX");
    EXPECT_FALSE(mmx);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0], "no MMX available!");
    bool present = true;
    ProcessorOverride(present, "MMX");  // 1 on a machine with the feature: no message
    EXPECT_TRUE(present);
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_FALSE(CpuHasSSE2());
#if defined(__x86_64__)
    EXPECT_TRUE(CpuHasMMX());  // every x86-64 processor has both
#endif
}

// A disabled log drops the line and does not create the file. Without a file name the text goes to
// a message box, and LastLine keeps the last line that was written to a file. A file that cannot
// be opened raises an exception.
TEST(Log, AppendsOrShows) {
    TempDir dir;
    test::UiRecorder ui;
    TLog log;
    log.FileName = dir.File("grab.log");
    LogAdd(log, "ignored while disabled");
    EXPECT_FALSE(std::filesystem::exists(log.FileName));
    log.Enabled = true;
    LogAdd(log, "first");
    LogAdd(log, "second");
    EXPECT_EQ(test::ReadFile(log.FileName), "first\nsecond\n");
    EXPECT_EQ(log.LastLine, "second");
    log.FileName.clear();
    LogAdd(log, "shown");
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"shown"}));
    EXPECT_EQ(log.LastLine, "second");
    log.FileName = dir.File("no/such/folder/x.log");
    EXPECT_THROW(LogAdd(log, "x"), std::system_error);
}

TEST(Buffers, AllocReallocFree) {
    // A bad pointer to begin with shows that a refused size sets it to null and does not merely
    // leave it alone.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_FALSE(AllocBuffer(p, 0));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(AllocBuffer(p, -5));
    EXPECT_TRUE(AllocBuffer(p, 16));
    // Touching the last byte of the block lets a memory checker notice an allocation that is too
    // small; the same is done after growing it to 64 bytes.
    static_cast<uint8_t*>(p)[15] = 1;
    EXPECT_TRUE(ReallocBuffer(p, 64));
    static_cast<uint8_t*>(p)[63] = 1;
    EXPECT_TRUE(FreeBuffer(p));
    EXPECT_EQ(p, nullptr);
    // Freeing twice is allowed, because the first call leaves a null pointer behind and null
    // counts as success.
    EXPECT_TRUE(FreeBuffer(p));
#if !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)  // sanitizers stop the program on such a request
    EXPECT_THROW(AllocBuffer(p, int64_t{1} << 62), std::bad_alloc);
#endif
    EXPECT_TRUE(HeapGetMem(p, 8));
    EXPECT_TRUE(HeapFreeMem(p));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(HeapGetMem(p, 0));
}

// HOME is replaced and XDG_CONFIG_HOME removed for the test, so the result does not depend on the
// user's account. Without the latter, application data falls back to .config under the home
// folder, and a folder number that is not known gives an empty path.
TEST(SpecialFolders, ResolveUnderHome) {
    test::ScopedEnv home("HOME", "/home/tester");
    test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(GetSpecialFolder(kFolderPersonal), "/home/tester");
    EXPECT_EQ(GetSpecialFolder(kFolderAppData), "/home/tester/.config");
    EXPECT_EQ(GetSpecialFolder(0x7777), "");
}

TEST(Baudrates, NamesCarryTheRates) {
    EXPECT_EQ(BaudrateValue(TBaudrate::br_000050), 50);
    EXPECT_EQ(BaudrateValue(TBaudrate::br_009600), 9600);
    EXPECT_EQ(BaudrateValue(TBaudrate::br_921600), 921600);
    // Ties kBaudrateCount to the enumeration: a rate added behind the last one, or a count that
    // was not raised with it, fails here.
    EXPECT_EQ(static_cast<int>(TBaudrate::br_921600), kBaudrateCount - 1);
}

}  // namespace
}  // namespace ulxgrab
