// The board libraries' loader units on their stand-ins: only the called names are bound, a
// library lacking one (or a second library missing) fails like a missing one and leaves the
// unit as it was, every load loads again, and each unit's attach and detach rule decides what
// library load forgets and whether unload lets the libraries go.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "grabber/devices/boards/bitflow/ld_bitflw.h"
#include "grabber/devices/boards/bitflow/ld_bitflw_wrap.h"
#include "grabber/devices/boards/board_loaders.h"
#include "grabber/devices/boards/egrabber/ld_egrabber.h"
#include "grabber/devices/boards/falcon/ld_falcon.h"
#include "grabber/devices/boards/fg9800/ld_fg9800.h"
#include "grabber/devices/boards/itex/ld_itex.h"
#include "grabber/devices/boards/pcdig/ld_ifc.h"
#include "grabber/devices/boards/picasso/ld_pcss.h"
#include "grabber/devices/boards/ueye/ld_ueye.h"
#include "grabber/devices/boards/vpp/ld_vpp.h"
#include "test_support.h"
#include "tests/support/vendor_sim_control.h"

namespace ulxgrab {
namespace {

// Runs the same load, unload, attach and detach checks over board loader units of different types.
// Row flattens a typed unit into plain function pointers, kUnits collects the rows, and the
// BoardLoaders fixture hands one row to a test and unloads it afterwards. The tests steer a load
// through ULX_LIBRARY_PATH and then compare the entry addresses, and ask the dynamic linker which
// libraries are still in the process. The names and addresses run in the same order, the first
// library's before the second's, and the attach test relies on that.
struct Unit {
    std::vector<const char*> files;  // the first library, and the second where there is one
    bool (*load)();
    void (*start)();
    void (*unload)();
    std::vector<const char*> (*names)();
    std::vector<const void*> (*addresses)();
    size_t count;
    // The folder below the stand-ins' where the library lacks a called entry (or the second
    // library is missing); null when there is no such variant.
    const char* incomplete;
    // Both rules are copied from the unit's own policy, so the tests prove that the behaviour
    // follows the declared rule, not that the rule is the right one for the library.
    AttachRule attach;
    DetachRule detach;
};

// Joins both entry tables, the first library's in front. For a unit with one library the second
// table must add nothing, since the tests require the size to equal count.
template <class UnitType>
std::vector<const void*> AllAddresses(UnitType& unit) {
    std::vector<const void*> addresses = EntryAddresses(unit.entries);
    for (const void* a : EntryAddresses(unit.second)) addresses.push_back(a);
    return addresses;
}

template <class UnitType, class Entries>
Unit Row(std::vector<const char*> files, UnitType& (*loader)(), bool (*load)(), size_t count,
         const char* incomplete) {
    // Captureless lambdas convert to plain function pointers, and a static can be used inside them
    // without a capture. The static belongs to one instantiation and is set by its first call, so
    // two rows with the same UnitType and Entries would share the first row's loader.
    static UnitType& (*theLoader)() = loader;
    using Policy = typename UnitType::PolicyType;
    return Unit{files,
                load,
                [] { theLoader().Start(); },
                [] { theLoader().Unload(); },
                [] {
                    std::vector<const char*> names = EntryNames<Entries>();
                    for (const char* n : EntryNames<typename UnitType::Second>())
                        names.push_back(n);
                    return names;
                },
                [] { return AllAddresses(theLoader()); },
                count,
                incomplete,
                Policy::attach,
                Policy::detach};
}

// A row with nullptr ends the incomplete-library test after its missing-library half. The count of
// the two-library row is the sum of both tables, because names and addresses are joined as well.
const Unit kUnits[] = {
    Row<ItexUnit, ItexEntries>({"libitxco10.so"}, ItexLoader, LoadITEX, kItexEntryCount, "lacking"),
    Row<VppUnit, VppEntries>({"libvpx32.so"}, VppLoader, LoadVPP, kVppEntryCount, "lacking"),
    Row<IfcUnit, IfcEntries>({"libifcapi.so"}, IfcLoader, LoadIFC, kIfcEntryCount, "lacking"),
    Row<Fg9800Unit, Fg9800Entries>({"libFGDll.so"}, Fg9800Loader, LoadFG9800, kFg9800EntryCount,
                                   "lacking"),
    Row<FalconUnit, FalconEntries>({"libfalcon.so"}, FalconLoader, LoadFalcon, kFalconEntryCount,
                                   "lacking"),
    Row<UEyeUnit, UEyeEntries>({"libueye_api.so"}, UEyeLoader, LoadUEye, kUEyeEntryCount, nullptr),
    Row<PcssUnit, PcssEntries>({"libpicasso.so"}, PcssLoader, LoadPcss, kPcssEntryCount, "lacking"),
    Row<EGrabberUnit, EGrabberEntries>({"libgr4cdll.so"}, EGrabberLoader, LoadEGrabber,
                                       kEGrabberEntryCount, nullptr),
    Row<BitflwUnit, BidEntries>({"libbid.so", "libcid.so"}, BitflwLoader, LoadBitflw,
                                kBidEntryCount + kCidEntryCount, "without-cid"),
    Row<BitflwWrapUnit, R2WrapEntries>({"libR2Wrap.so"}, BitflwWrapLoader, LoadBitflwWrap,
                                       kR2WrapEntryCount, "lacking"),
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Unit;
// without it a failure would print the raw bytes of the row.
void PrintTo(const Unit& unit, std::ostream* out) {
    *out << unit.files.front();
}

std::string Full(const char* file, const std::string& folder = VENDOR_SIM_DIR) {
    return folder + "/" + file;
}

// RTLD_NOLOAD yields a handle only if the library is already in the process, and never loads it. A
// hit still adds a reference, so it is closed at once; otherwise the probe itself would keep the
// library loaded and falsify later checks.
bool Held(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

bool AnyHeld(const Unit& unit) {
    for (const char* file : unit.files)
        if (Held(Full(file))) return true;
    return false;
}

// True for an empty list too, so the caller checks the size first.
bool AllBound(const std::vector<const void*>& addresses) {
    for (const void* a : addresses)
        if (!a) return false;
    return true;
}

class BoardLoaders : public ::testing::TestWithParam<Unit> {
  protected:
    // Runs after a failed assertion as well, so the next test does not inherit loaded libraries.
    // Unload is therefore also called on units that are already empty.
    void TearDown() override { GetParam().unload(); }
};

TEST_P(BoardLoaders, BindsTheCalledNamesOnly) {
    const Unit& unit = GetParam();
    const std::vector<const char*> names = unit.names();
    EXPECT_EQ(names.size(), unit.count);
    // The set drops duplicates, so a name listed twice makes the sizes differ.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    ASSERT_TRUE(unit.load());
    EXPECT_EQ(unit.addresses().size(), unit.count);
    EXPECT_TRUE(AllBound(unit.addresses()));
}

TEST_P(BoardLoaders, MissingOrIncompleteLibraryFailsAndLeavesTheUnit) {
    const Unit& unit = GetParam();
    {
        test::TempDir empty;
        test::ScopedEnv path{"ULX_LIBRARY_PATH", empty.Path()};
        // A snapshot instead of a list of nulls, so the check does not depend on the state the
        // unit was in before.
        const std::vector<const void*> before = unit.addresses();
        EXPECT_FALSE(unit.load());
        EXPECT_EQ(unit.addresses(), before);
    }
    if (!unit.incomplete) return;
    {
        test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
        // Loads the complete library first, so that the failing load below has a bound table it
        // could damage.
        ASSERT_TRUE(unit.load());
    }
    const std::vector<const void*> bound = unit.addresses();
    const std::string folder = std::string(VENDOR_SIM_DIR) + "/" + unit.incomplete;
    test::ScopedEnv path{"ULX_LIBRARY_PATH", folder};
    EXPECT_FALSE(unit.load()) << "a library without one called entry, or without its partner";
    EXPECT_EQ(unit.addresses(), bound) << "the table stays";
    EXPECT_TRUE(Held(Full(unit.files.front()))) << "and so does the library it points into";
    // The rejected load must close what it opened. For the row with two libraries that is
    // libbid.so, which is present here while its partner is not.
    EXPECT_FALSE(Held(Full(unit.files.front(), folder)));
}

TEST_P(BoardLoaders, EveryLoadLoadsAgainAndUnloadReleases) {
    const Unit& unit = GetParam();
    test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    ASSERT_TRUE(unit.load());
    // The dynamic linker counts references. If this load dropped the first handle without closing
    // it, the single unload below would leave the count above zero and AnyHeld would still find
    // the library.
    ASSERT_TRUE(unit.load()) << "a second grabber of the kind";
    for (const char* file : unit.files) EXPECT_TRUE(Held(Full(file))) << file;
    unit.unload();
    EXPECT_FALSE(AnyHeld(unit)) << "one release lets both loads go";
    EXPECT_EQ(unit.addresses(), std::vector<const void*>(unit.count, nullptr));
}

TEST_P(BoardLoaders, AttachAndDetachFollowTheUnitsRules) {
    const Unit& unit = GetParam();
    test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    ASSERT_TRUE(unit.load());
    const std::vector<const void*> bound = unit.addresses();
    AttachBoardLoaders();
    const std::vector<const void*> attached = unit.addresses();
    // Starts from the bound table and clears what the rule forgets: with entries a, b, c,
    // ForgetOpenEntry expects null, b, c and ForgetAllButLast expects null, null, c.
    std::vector<const void*> expected = bound;
    switch (unit.attach) {
        case AttachRule::ForgetOpenEntry:
            expected.front() = nullptr;
            break;
        case AttachRule::ForgetAllButLast:
            std::fill(expected.begin(), expected.end() - 1, nullptr);
            break;
        case AttachRule::Nothing:
            break;
    }
    EXPECT_EQ(attached, expected);
    DetachBoardLoaders();
    // Only a WhileOpenEntryBound unit whose first entry was cleared by attach keeps its library.
    // With AttachRule::Nothing the first entry is still bound, so detach frees it under either
    // rule.
    const bool kept = unit.detach == DetachRule::WhileOpenEntryBound && !expected.front();
    EXPECT_EQ(AnyHeld(unit), kept) << "detach frees while the first entry is bound, or always";
    // Loading again binds the first entry anew, so this detach must free the library under either
    // rule, including a reference kept from the first load.
    ASSERT_TRUE(unit.load());
    DetachBoardLoaders();
    EXPECT_FALSE(AnyHeld(unit));
}

INSTANTIATE_TEST_SUITE_P(Units, BoardLoaders, ::testing::ValuesIn(kUnits), [](const auto& info) {
    std::string name = info.param.files.front();
    // Cuts "lib" and ".so", as the dot is not allowed in a test name: libvpx32.so has 11
    // characters, so 5 are taken from position 3, giving vpx32.
    return name.substr(3, name.size() - 6);
});

// The parameterised suite is registered as Units/BoardLoaders, so plain tests can use the bare
// name. They do not run the fixture's TearDown and must unload for themselves.
TEST(BoardLoaders, NothingPresentAttachesAndDetachesCleanly) {
    test::TempDir empty;
    test::ScopedEnv path{"ULX_LIBRARY_PATH", empty.Path()};
    AttachBoardLoaders();
    for (const Unit& unit : kUnits) EXPECT_FALSE(unit.load()) << unit.files.front();
    DetachBoardLoaders();
}

TEST(BoardLoaders, PicassoAsksVersionAndCardsOnceAfterEachLoad) {
    test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    ASSERT_TRUE(LoadPcss());
    testsupport::VendorSim sim(Full("libpicasso.so"));
    // Clears the calls of the first load, so the log compared below holds those of the second load
    // alone, in order and without repeats.
    sim.Reset();
    ASSERT_TRUE(LoadPcss());
    EXPECT_EQ(sim.Log(), (std::vector<std::string>{"PcssGetVersion()", "GetNumPcssCards()"}));
    PcssLoader().Unload();
}

TEST(BoardLoaders, PicassoWithoutItsVersionEntryFailsBeforeCallingAnything) {
    test::ScopedEnv path{"ULX_LIBRARY_PATH", std::string(VENDOR_SIM_DIR) + "/lacking"};
    EXPECT_FALSE(LoadPcss());
    // A failed load leaves the table as it was, so this holds only if no earlier test left the
    // Picasso unit bound.
    EXPECT_EQ(Pcss().GetNumPcssCards, nullptr);
}

}  // namespace
}  // namespace ulxgrab
