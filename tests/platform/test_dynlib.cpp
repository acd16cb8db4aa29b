// Libraries by Windows name: file names tried, the search order, and decorated entry names.
// A copy of the system's zlib under other names stands for a library loaded by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/dynlib.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A name ending in .dll becomes lib, the stem and .so, followed by the name as given. The order
// counts, because the first file found in a folder is the one loaded.
TEST(DynLibNames, FileNamesTried) {
    EXPECT_EQ(LibraryFileNames("Qel.dll"), (std::vector<std::string>{"libQel.so", "Qel.dll"}));
    // The suffix matches in either case, but the literal name keeps its spelling, since file names
    // here are case-sensitive.
    EXPECT_EQ(LibraryFileNames("FGDll.DLL"),
              (std::vector<std::string>{"libFGDll.so", "FGDll.DLL"}));
    EXPECT_EQ(LibraryFileNames("libfoo.so.1"), (std::vector<std::string>{"libfoo.so.1"}));
    // With an empty stem no "lib.so" is made up; the name stays as it is.
    EXPECT_EQ(LibraryFileNames(".dll"), (std::vector<std::string>{".dll"}));
    // A library of this SDK: its versioned file first, which an installed runtime has without
    // the libName.so link.
    EXPECT_EQ(LibraryFileNames("Corvane.dll", "1"),
              (std::vector<std::string>{"libCorvane.so.1", "libCorvane.so", "Corvane.dll"}));
    // The version applies only to names that end in .dll.
    EXPECT_EQ(LibraryFileNames("libfoo.so", "1"), (std::vector<std::string>{"libfoo.so"}));
}

// A name is stripped only if it has a leading underscore, a non-empty name, an @ and then at least
// one digit with nothing else to the end. Everything else comes back unchanged, so "_tzl_Remote"
// keeps its underscore, and "_is_InitBoard@8" loses only the first one.
TEST(DynLibNames, DecoratedEntryNames) {
    struct Case {
        const char* decorated;
        const char* bound;
    };
    const Case cases[] = {
        {"_Name@12", "Name"},
        {"_is_InitBoard@8", "is_InitBoard"},
        {"_f@0", "f"},
        {"Name", "Name"},
        {"_tzl_Remote", "_tzl_Remote"},
        {"Name@12", "Name@12"},
        {"_Name@", "_Name@"},
        {"_Name@1x", "_Name@1x"},
        {"_@4", "_@4"},
    };
    for (const auto& c : cases) EXPECT_EQ(UndecoratedName(c.decorated), c.bound) << c.decorated;
}

// Takes the first folder that has the file and resolves links to the real file behind it. An empty
// result makes the fixture skip its tests.
std::optional<fs::path> SystemZlib() {
    for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/usr/lib64",
                            "/lib64", "/usr/lib", "/lib"}) {
        const fs::path p = fs::path(dir) / "libz.so.1";
        if (fs::exists(p)) return fs::canonical(p);
    }
    return std::nullopt;
}

// Gives each test its own temporary folder and an unset ULX_LIBRARY_PATH, and puts the variable
// back afterwards.
class DynLibSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        zlib_ = SystemZlib();
        // The skip leaves SetUp here, before root_ and oldPath_ are set. TearDown still runs and
        // uses the empty zlib_ to know that there is nothing to undo.
        if (!zlib_) GTEST_SKIP() << "no libz.so.1 to stand in for a library";
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "dynlib-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        // Copied into a string, because the pointer from getenv may not survive the change to the
        // variable that follows.
        if (const char* old = std::getenv("ULX_LIBRARY_PATH")) oldPath_ = old;
        ::unsetenv("ULX_LIBRARY_PATH");
    }
    void TearDown() override {
        if (!zlib_) return;
        // A variable that was unset before is unset again, not left as an empty string.
        if (oldPath_)
            ::setenv("ULX_LIBRARY_PATH", oldPath_->c_str(), 1);
        else
            ::unsetenv("ULX_LIBRARY_PATH");
        fs::remove_all(root_);
    }
    // A copy of the stand-in library as folder/name.
    std::string Place(const std::string& folder, const std::string& name) {
        fs::create_directories(root_ / folder);
        fs::copy_file(*zlib_, root_ / folder / name, fs::copy_options::overwrite_existing);
        return (root_ / folder / name).string();
    }
    std::string Folder(const std::string& folder) const { return (root_ / folder).string(); }

    std::optional<fs::path> zlib_;
    fs::path root_;
    std::optional<std::string> oldPath_;
};

TEST_F(DynLibSearch, SearchPathFoldersInOrderThenPreferredFileName) {
    // Folder a has only the literal name and b has both, so the result tells folder order and file
    // name order apart. The empty entries and the missing folder ahead of b are passed over.
    Place("a", "Zed.dll");
    const std::string bLib = Place("b", "libZed.so");
    Place("b", "Zed.dll");
    ::setenv("ULX_LIBRARY_PATH",
             ("::" + Folder("missing") + ":" + Folder("b") + ":" + Folder("a")).c_str(), 1);
    auto lib = DynLib::Load("Zed.dll");
    ASSERT_TRUE(lib) << LastDynLibError();
    EXPECT_EQ(lib->Path(), bLib);  // first folder that has it, libName.so before the literal name

    ::setenv("ULX_LIBRARY_PATH", Folder("a").c_str(), 1);
    // The first library is still loaded, yet the same name now gives another file: the search runs
    // again for each load. Folder a has no libZed.so, so the literal name is used.
    auto literal = DynLib::Load("Zed.dll");
    ASSERT_TRUE(literal) << LastDynLibError();
    EXPECT_EQ(literal->Path(), Folder("a") + "/Zed.dll");
}

TEST_F(DynLibSearch, DecoratedNamesBindTheirPlainEntry) {
    Place("a", "libZed.so");
    ::setenv("ULX_LIBRARY_PATH", Folder("a").c_str(), 1);
    auto lib = DynLib::Load("Zed.dll");
    ASSERT_TRUE(lib);
    void* plain = lib->Symbol("zlibVersion");
    ASSERT_NE(plain, nullptr);
    // The decorated name has to reach the very same address, not merely some entry.
    EXPECT_EQ(lib->Symbol("_zlibVersion@0"), plain);
    EXPECT_EQ(lib->Symbol("_noSuchEntry@4"), nullptr);
    EXPECT_FALSE(LastDynLibError().empty());
    using VersionFn = const char* (*)();
    EXPECT_NE(lib->Bind<VersionFn>("zlibVersion")(), nullptr);
}

TEST_F(DynLibSearch, BesideTheLoadingLibrary) {
    Place("home", "libLoader.so");
    Place("home", "libFriend.so");
    ::setenv("ULX_LIBRARY_PATH", Folder("home").c_str(), 1);
    auto loader = DynLib::Load("Loader.dll");
    ASSERT_TRUE(loader);
    ::unsetenv("ULX_LIBRARY_PATH");
    // An address inside the library leads back to its file, which also shows that the symbol came
    // from the copy and not from another zlib in the process.
    EXPECT_EQ(ModulePath(loader->Symbol("zlibVersion")), Folder("home") + "/libLoader.so");
    // ULX_LIBRARY_PATH is unset by now, so only the address passed as second argument can lead to
    // the home folder.
    auto friendLib = DynLib::Load("Friend.dll", loader->Symbol("zlibVersion"));
    ASSERT_TRUE(friendLib) << LastDynLibError();
    EXPECT_EQ(friendLib->Path(), Folder("home") + "/libFriend.so");
    // Searched from this program's folder instead, it is not there.
    EXPECT_FALSE(DynLib::Load("Friend.dll"));
}

TEST_F(DynLibSearch, NeverTheCurrentDirectory) {
    Place("cwd", "libHere.so");
    Place("cwd", "Here.dll");
    // The current directory belongs to the whole process, so it is put back right after the load,
    // before any check.
    const fs::path previous = fs::current_path();
    fs::current_path(Folder("cwd"));
    ::setenv("ULX_LIBRARY_PATH", ":", 1);  // empty entries do not mean "here"
    auto lib = DynLib::Load("Here.dll");
    fs::current_path(previous);
    EXPECT_FALSE(lib);
    EXPECT_FALSE(LastDynLibError().empty());
}

TEST_F(DynLibSearch, ExplicitFolderAndSystemPath) {
    const std::string placed = Place("x", "libThere.so");
    // A folder in the name limits the search to that folder, but the usual file names are still
    // tried there: There.dll finds libThere.so.
    auto lib = DynLib::Load(Folder("x") + "/There.dll");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->Path(), placed);
    EXPECT_FALSE(DynLib::Load(Folder("x") + "/Other.dll"));
    // A name the system path knows.
    auto system = DynLib::Load("libz.so.1");
    ASSERT_TRUE(system) << LastDynLibError();
    EXPECT_NE(system->Symbol("zlibVersion"), nullptr);
    EXPECT_FALSE(DynLib::Load(""));
}

// A failed load says where it looked, or why a file that was there did not load.
TEST_F(DynLibSearch, FailuresSayWhy) {
    ::setenv("ULX_LIBRARY_PATH", Folder("a").c_str(), 1);
    // The program's folder, cut at the last slash, as the messages below quote it.
    const std::string program = ExecutablePath().substr(0, ExecutablePath().rfind('/'));
    // Folder a does not exist yet, but the message lists it all the same, because it was part of
    // the search.
    EXPECT_FALSE(DynLib::Load("Nowhere.dll"));
    EXPECT_EQ(LastDynLibError(), "libNowhere.so or Nowhere.dll: not found in " + Folder("a") +
                                     ", " + program + " or the system's library path");
    EXPECT_FALSE(DynLib::Load(Folder("a") + "/Nowhere.dll"));
    EXPECT_EQ(LastDynLibError(), "libNowhere.so or Nowhere.dll: not found in " + Folder("a"));
    fs::create_directories(Folder("a"));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load tries the file.
    std::ofstream(Folder("a") + "/libBroken.so") << "no library";
    EXPECT_FALSE(DynLib::Load("Broken.dll"));
    EXPECT_NE(LastDynLibError().find(Folder("a") + "/libBroken.so"), std::string::npos)
        << "the loader's own reason for the file that is there: " << LastDynLibError();
    ::unsetenv("ULX_LIBRARY_PATH");
    EXPECT_FALSE(DynLib::Load("Nowhere.dll"));
    EXPECT_EQ(LastDynLibError(), "libNowhere.so or Nowhere.dll: not found in " + program +
                                     " or the system's library path (ULX_LIBRARY_PATH is not set)");
}

TEST(DynLibModules, ProgramPath) {
    // Static, so that its address lies in the program's own image; a local on the stack belongs to
    // no module.
    static const int here = 0;
    EXPECT_EQ(ModulePath(&here), ExecutablePath());
    EXPECT_TRUE(fs::exists(ExecutablePath()));
    EXPECT_EQ(ModulePath(nullptr), "");
}

}  // namespace
}  // namespace platform
