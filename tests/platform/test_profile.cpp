// The ini engine against small fixture files: look-up rules, write-back that keeps every other
// line, and the one-shot calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/profile.h"

namespace platform {
namespace {

class ProfileFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "profile-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        path_ = dir_ + "/fixture.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
    std::string path_;
};

const char* const kFixture =
    "; camera settings\n"
    "top=ignored\n"
    "[Camera]\n"
    "Serial = 1234 \n"
    "serial=9999\n"
    "Empty=\n"
    "Quoted=\"  padded  \"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Mixed='a\"\n"
    "; Commented=1\n"
    "NoEquals\n"
    "\n"
    "[  Spaced  ]\n"
    "Key = value with = sign\n"
    "[camera]\n"
    "Serial=5555\n"
    "Only=second\n";

TEST(ProfileDocument, LookupRules) {
    const ProfileDocument doc(kFixture);
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Camera", "Serial", "1234"},         // blanks around the value go
        {"CAMERA", "SERIAL", "1234"},         // names compare without case
        {"camera", "Only", std::nullopt},     // only the first matching section is seen
        {"Camera", "Empty", ""},              // present but empty
        {"Camera", "Missing", std::nullopt},  // missing is not empty
        {"Camera", "Quoted", "  padded  "},   // one pair of enclosing quotes goes
        {"Camera", "Single", "x"},
        {"Camera", "Half", "\"open"},  // an unpaired quote stays
        {"Camera", "Mixed", "'a\""},   // quotes of two kinds are no pair
        {"Camera", "; Commented", std::nullopt},
        {"Camera", "NoEquals", std::nullopt},
        {"Spaced", "key", "value with = sign"},  // section names are trimmed; first "=" splits
        {"", "top", std::nullopt},               // lines before the first section belong to none
        {"Nowhere", "Serial", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.Read(c.section, c.key), c.expected) << c.section << "/" << c.key;
    EXPECT_TRUE(doc.HasSection("SPACED"));
    EXPECT_FALSE(doc.HasSection("Nowhere"));
}

TEST(ProfileDocument, ListsSectionsKeysAndValues) {
    const ProfileDocument doc(kFixture);
    EXPECT_EQ(doc.Sections(), (std::vector<std::string>{"Camera", "Spaced"}));
    EXPECT_EQ(doc.Keys("camera"),
              (std::vector<std::string>{"Serial", "Empty", "Quoted", "Single", "Half", "Mixed"}));
    const auto values = doc.Values("Spaced");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, "Key");
    EXPECT_EQ(values[0].second, "value with = sign");
}

TEST(ProfileDocument, WriteChangesOnlyItsLine) {
    ProfileDocument doc("; head\r\n[A]\r\nx = 1 ; note\r\n\r\n[B]\r\ny=2\r\n");
    EXPECT_TRUE(doc.Write("a", "X", "10"));  // replaces the first match, keeps its spelling
    EXPECT_TRUE(doc.Write("A", "z", "3"));   // new key after the last line of its section
    EXPECT_TRUE(doc.Write("C", "w", "4"));   // new section at the end
    EXPECT_EQ(doc.Text(), "; head\r\n[A]\r\nx=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nw=4\r\n");
}

TEST(ProfileDocument, RefusesTextsThatBreakTheFile) {
    ProfileDocument doc("[A]\nx=1\n");
    EXPECT_FALSE(doc.Write("A", "x", "1\n[B]"));
    EXPECT_FALSE(doc.Write("A", "k=v", "1"));
    EXPECT_FALSE(doc.Write("A", "[k", "1"));
    EXPECT_FALSE(doc.Write("A", "", "1"));
    EXPECT_FALSE(doc.Write("A]", "k", "1"));
    EXPECT_EQ(doc.Text(), "[A]\nx=1\n");
}

TEST(ProfileDocument, DeleteKeyAndEraseSection) {
    ProfileDocument doc("[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nx=4\n");
    EXPECT_TRUE(doc.DeleteKey("A", "X"));
    EXPECT_FALSE(doc.DeleteKey("A", "X"));  // the second [a] is not searched
    EXPECT_TRUE(doc.EraseSection("b"));
    EXPECT_FALSE(doc.EraseSection("B"));
    EXPECT_EQ(doc.Text(), "[A]\ny=2\n[a]\nx=4\n");
}

TEST(ProfileDocument, KeepsAFileWithoutFinalLineEnd) {
    ProfileDocument doc("\xEF\xBB\xBF[A]\nx=1");
    EXPECT_EQ(doc.Read("A", "x"), "1");
    EXPECT_EQ(doc.Text(), "[A]\nx=1");
    doc.Write("A", "y", "2");
    EXPECT_EQ(doc.Text(), "[A]\nx=1\ny=2\n");
}

TEST_F(ProfileFileTest, ReadsTheFileAsItIsNow) {
    ProfileFile file(path_);
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(file.Read("A", "x"), std::nullopt);
    Write("[A]\nx=1\n");
    EXPECT_TRUE(file.Exists());
    EXPECT_EQ(file.Read("A", "x"), "1");
    Write("[A]\nx=22\n");  // another writer; the size changes
    EXPECT_EQ(file.Read("A", "x"), "22");
    std::filesystem::remove(path_);
    EXPECT_EQ(file.Read("A", "x"), std::nullopt);
}

TEST_F(ProfileFileTest, WritesCreateTheFileAndKeepOtherLines) {
    EXPECT_TRUE(ProfileWriteString(path_, "Log", "Enabled", "1"));
    EXPECT_EQ(Contents(), "[Log]\nEnabled=1\n");
    Write("; keep me\n[Log]\nEnabled=1\n\n[Colour]\nGain=2\n");
    ProfileFile file(path_);
    EXPECT_TRUE(file.Write("colour", "gain", "3"));
    EXPECT_TRUE(file.Write("Log", "Name", "x.log"));
    EXPECT_EQ(Contents(), "; keep me\n[Log]\nEnabled=1\nName=x.log\n\n[Colour]\nGain=3\n");
    EXPECT_TRUE(file.DeleteKey("Log", "Enabled"));
    EXPECT_TRUE(file.EraseSection("Colour"));
    EXPECT_EQ(Contents(), "; keep me\n[Log]\nName=x.log\n\n");
    EXPECT_FALSE(ProfileWriteString(dir_ + "/no/such/folder.ini", "A", "x", "1"));
}

TEST_F(ProfileFileTest, OneShotReads) {
    Write("[S]\nn=  -42xyz\ne=\nt=abc\nbig=4294967295\nq=\"7\"\n");
    EXPECT_EQ(ProfileReadString(path_, "s", "T", "d"), "abc");
    EXPECT_EQ(ProfileReadString(path_, "s", "missing", "d"), "d");
    EXPECT_EQ(ProfileReadString(path_, "s", "e", "d"), "");
    EXPECT_EQ(ProfileReadInt(path_, "S", "n", 5), -42);
    EXPECT_EQ(ProfileReadInt(path_, "S", "e", 5), 5);  // empty value: the default
    EXPECT_EQ(ProfileReadInt(path_, "S", "t", 5), 0);  // no digits: 0
    EXPECT_EQ(ProfileReadInt(path_, "S", "missing", 5), 5);
    EXPECT_EQ(ProfileReadInt(path_, "S", "big", 5), -1);
    EXPECT_EQ(ProfileReadInt(path_, "S", "q", 5), 7);
    EXPECT_EQ(ProfileReadInt(dir_ + "/none.ini", "S", "n", 5), 5);
}

TEST_F(ProfileFileTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            ProfileFile file(path_);
            for (int i = 0; i < 25; ++i)
                file.Write("W" + std::to_string(t), "k" + std::to_string(i), std::to_string(i));
        });
    for (auto& w : writers) w.join();
    ProfileFile file(path_);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(file.Keys("W" + std::to_string(t)).size(), 25u) << t;
}

// A reader that opened the file before a write still reads the whole old text: the new text
// arrives under the file's name in one step, never half-written. The file keeps its mode, a
// link keeps pointing at its file, and nothing else is left in the folder.
TEST_F(ProfileFileTest, SavesReplaceTheFileInOneStep) {
    Write("[Version]\nProgAffinity=0\n");
    std::filesystem::permissions(path_, std::filesystem::perms(0640));
    std::ifstream early(path_, std::ios::binary);
    ASSERT_TRUE(ProfileWriteString(path_, "VIS", "Gamma", "1.0"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(early), {}),
              "[Version]\nProgAffinity=0\n");
    EXPECT_EQ(Contents(), "[Version]\nProgAffinity=0\n\n[VIS]\nGamma=1.0\n");
    EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0640));

    const std::string link = dir_ + "/link.ini";
    std::filesystem::create_symlink(path_, link);
    ASSERT_TRUE(ProfileWriteString(link, "VIS", "Gamma", "2.0"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Contents(), "[Version]\nProgAffinity=0\n\n[VIS]\nGamma=2.0\n");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.exists();
    EXPECT_EQ(files, 2u) << "no temporary file stays behind";
}

}  // namespace
}  // namespace platform
