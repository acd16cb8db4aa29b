// The board libraries' loader units on their stand-ins: only the called names are bound, a
// library lacking one fails like a missing one and leaves the unit as it was, every load loads
// again, and the unit's release at unload lets the library go.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "grabber/devices/boards/board_loaders.h"
#include "grabber/devices/boards/fg9800/ld_fg9800.h"
#include "grabber/devices/boards/itex/ld_itex.h"
#include "grabber/devices/boards/pcdig/ld_ifc.h"
#include "grabber/devices/boards/vpp/ld_vpp.h"
#include "test_support.h"

namespace ulxgrab {
namespace {

struct Unit {
    const char* file;
    bool (*load)();
    void (*start)();
    void (*unload)();
    std::vector<const char*> (*names)();
    std::vector<const void*> (*addresses)();
    size_t count;
};

template <class UnitType, class Entries>
Unit Row(const char* file, UnitType& (*loader)(), bool (*load)(), size_t count) {
    static UnitType& (*theLoader)() = loader;
    return Unit{file,
                load,
                [] { theLoader().Start(); },
                [] { theLoader().Unload(); },
                EntryNames<Entries>,
                [] { return EntryAddresses(theLoader().entries); },
                count};
}

const Unit kUnits[] = {
    Row<ItexUnit, ItexEntries>("libitxco10.so", ItexLoader, LoadITEX, kItexEntryCount),
    Row<VppUnit, VppEntries>("libvpx32.so", VppLoader, LoadVPP, kVppEntryCount),
    Row<IfcUnit, IfcEntries>("libifcapi.so", IfcLoader, LoadIFC, kIfcEntryCount),
    Row<Fg9800Unit, Fg9800Entries>("libFGDll.so", Fg9800Loader, LoadFG9800, kFg9800EntryCount),
};

void PrintTo(const Unit& unit, std::ostream* out) {
    *out << unit.file;
}

std::string Full(const Unit& unit) {
    return std::string(VENDOR_SIM_DIR) + "/" + unit.file;
}

bool Held(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

bool AllBound(const std::vector<const void*>& addresses) {
    for (const void* a : addresses)
        if (!a) return false;
    return true;
}

class BoardLoaders : public ::testing::TestWithParam<Unit> {
  protected:
    void TearDown() override { GetParam().unload(); }
};

TEST_P(BoardLoaders, BindsTheCalledNamesOnly) {
    const Unit& unit = GetParam();
    const std::vector<const char*> names = unit.names();
    EXPECT_EQ(names.size(), unit.count);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    ASSERT_TRUE(unit.load());
    EXPECT_TRUE(AllBound(unit.addresses()));
}

TEST_P(BoardLoaders, MissingOrIncompleteLibraryFailsAndLeavesTheUnit) {
    const Unit& unit = GetParam();
    {
        test::TempDir empty;
        test::ScopedEnv path{"ULX_LIBRARY_PATH", empty.Path()};
        const std::vector<const void*> before = unit.addresses();
        EXPECT_FALSE(unit.load());
        EXPECT_EQ(unit.addresses(), before);
    }
    {
        test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
        ASSERT_TRUE(unit.load());
    }
    const std::vector<const void*> bound = unit.addresses();
    test::ScopedEnv path{"ULX_LIBRARY_PATH", std::string(VENDOR_SIM_DIR) + "/lacking"};
    EXPECT_FALSE(unit.load()) << "a library without one called entry";
    EXPECT_EQ(unit.addresses(), bound) << "the table stays";
    EXPECT_TRUE(Held(Full(unit))) << "and so does the library it points into";
    EXPECT_FALSE(Held(std::string(VENDOR_SIM_DIR) + "/lacking/" + unit.file));
}

TEST_P(BoardLoaders, EveryLoadLoadsAgainAndUnloadReleases) {
    const Unit& unit = GetParam();
    test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    ASSERT_TRUE(unit.load());
    ASSERT_TRUE(unit.load()) << "a second grabber of the kind";
    EXPECT_TRUE(Held(Full(unit)));
    unit.unload();
    EXPECT_FALSE(Held(Full(unit))) << "one release lets both loads go";
    EXPECT_EQ(unit.addresses(), std::vector<const void*>(unit.count, nullptr));
}

TEST_P(BoardLoaders, AttachForgetsTheFirstEntrySoDetachKeepsTheLibrary) {
    const Unit& unit = GetParam();
    test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    ASSERT_TRUE(unit.load());
    AttachBoardLoaders();
    EXPECT_EQ(unit.addresses().front(), nullptr);
    DetachBoardLoaders();
    EXPECT_TRUE(Held(Full(unit))) << "detach frees only while the first entry is bound";
    ASSERT_TRUE(unit.load());
    DetachBoardLoaders();
    EXPECT_FALSE(Held(Full(unit)));
}

INSTANTIATE_TEST_SUITE_P(Units, BoardLoaders, ::testing::ValuesIn(kUnits), [](const auto& info) {
    std::string name = info.param.file;
    return name.substr(3, name.size() - 6);
});

TEST(BoardLoaders, NothingPresentAttachesAndDetachesCleanly) {
    test::TempDir empty;
    test::ScopedEnv path{"ULX_LIBRARY_PATH", empty.Path()};
    AttachBoardLoaders();
    for (const Unit& unit : kUnits) EXPECT_FALSE(unit.load()) << unit.file;
    DetachBoardLoaders();
}

}  // namespace
}  // namespace ulxgrab
