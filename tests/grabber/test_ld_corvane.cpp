// The camera loader units on libraries that are missing or lack every name, and the camera
// register block read on a stand-in for the camera link's bus read. The binding of the real
// camera link is tested with the Corvane grabber, which loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "grabber/devices/corvane/ld_corvane.h"
#include "grabber/devices/crvn2/ld_crvn2.h"
#include "grabber/devices/hadrel/ld_hadrel.h"
#include "platform/bytes.h"
#include "test_support.h"

namespace ulxgrab {
namespace {

// One loader unit as the tests drive it.
struct Unit {
    const char* file;  // the library file the loader looks for
    bool (*load)();
    void (*unload)();
    std::vector<const char*> (*names)();
    std::vector<const void*> (*addresses)();
    size_t count;
};

const Unit kUnits[] = {
    {"libCorvane.so", [] { return CorvaneLoader().Load(); }, [] { CorvaneLoader().Unload(); },
     EntryNames<CorvaneEntries>, [] { return EntryAddresses(Corvane()); }, kCorvaneEntryCount},
    {"libhdzethcon.so", [] { return HadrelLoader().Load(); }, [] { HadrelLoader().Unload(); },
     EntryNames<HadrelEntries>, [] { return EntryAddresses(Hadrel()); }, kHadrelEntryCount},
    {"libCrvn2.so", [] { return Crvn2Loader().Load(); }, [] { Crvn2Loader().Unload(); },
     EntryNames<Crvn2Entries>, [] { return EntryAddresses(Crvn2()); }, kCrvn2EntryCount},
};

void PrintTo(const Unit& unit, std::ostream* out) {
    *out << unit.file;
}

class LoaderUnits : public ::testing::TestWithParam<Unit> {};

TEST_P(LoaderUnits, NamesAreTheUnitsOwnList) {
    const Unit& unit = GetParam();
    const std::vector<const char*> names = unit.names();
    EXPECT_EQ(names.size(), unit.count);
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
}

TEST_P(LoaderUnits, MissingLibraryFailsAndTouchesNoEntry) {
    const Unit& unit = GetParam();
    // Loading by name finds a library that the process holds already, wherever it came from.
    if (void* held = ::dlopen(unit.file, RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(held);
        GTEST_SKIP() << unit.file << " is loaded in this process already";
    }
    test::TempDir empty;
    test::ScopedEnv path{"ULX_LIBRARY_PATH", empty.Path()};
    const std::vector<const void*> before = unit.addresses();
    EXPECT_FALSE(unit.load());
    EXPECT_EQ(unit.addresses(), before);
}

// A library that exports none of the names loads with True and leaves every entry null; lacking
// the open entry, it stays loaded when the unit ends.
TEST_P(LoaderUnits, LibraryWithoutTheNamesLoadsAndStays) {
    const Unit& unit = GetParam();
    test::TempDir dir;
    const std::string copy = dir.File(unit.file);
    std::filesystem::copy_file(std::string(VENDOR_SIM_DIR) + "/libQel.so", copy);
    test::ScopedEnv path{"ULX_LIBRARY_PATH", dir.Path()};

    ASSERT_TRUE(unit.load());
    for (const void* address : unit.addresses()) EXPECT_EQ(address, nullptr);

    unit.unload();
    void* still = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still) ::dlclose(still);
}

INSTANTIATE_TEST_SUITE_P(All, LoaderUnits, ::testing::ValuesIn(kUnits), [](const auto& info) {
    return std::string(info.param.file).substr(3, std::strlen(info.param.file) - 6);
});

// ---- the camera register block ----

struct BusRead {
    int32_t handle;
    AsyncRequest request;
    uint32_t length;
    int32_t timeoutMs;
};

// Stands in for crvn_async_read: records each call and answers with the camera's big-endian
// quadlets 0x00010203, 0x04050607, ... counted over the whole block.
struct FakeBus {
    static inline std::vector<BusRead> reads;
    static inline uint32_t status = 0;
    static inline uint32_t shortBy = 0;  // the transfer count comes back this much short

    static uint32_t Read(int32_t handle, AsyncRequest* request, void* data, uint32_t length,
                         uint32_t* transferred, int32_t timeoutMs) {
        reads.push_back({handle, *request, length, timeoutMs});
        const uint32_t first = (request->OffsetLow - 0x0EFFFC00) / 4;
        for (uint32_t q = 0; q < length / 4; ++q)
            platform::StoreBE32(static_cast<uint8_t*>(data) + 4 * q,
                                (first + q) * 0x04040404u + 0x00010203u);
        *transferred = length - shortBy;
        return status;
    }
};

class RegisterBlock : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Corvane();
        FakeBus::reads.clear();
        FakeBus::status = 0;
        FakeBus::shortBy = 0;
        Corvane().crvn_async_read = FakeBus::Read;
        block.assign(kCamRegisterBlockBytes, 0xEE);
    }
    void TearDown() override { Corvane() = saved; }

    CorvaneEntries saved;
    std::vector<uint8_t> block;
};

TEST_F(RegisterBlock, TwoReadsOfTheBlockInHostOrder) {
    ASSERT_TRUE(ReadCamRegisterBlock(3, block.data()));
    ASSERT_EQ(FakeBus::reads.size(), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        const BusRead& r = FakeBus::reads[k];
        EXPECT_EQ(r.handle, 3);
        EXPECT_EQ(r.request.OffsetLow, 0x0EFFFC00u + 384 * k);
        EXPECT_EQ(r.request.OffsetHigh, 0xFFFFu);
        EXPECT_EQ(r.length, 384u);
        EXPECT_EQ(r.timeoutMs, 500);
    }
    // Every quadlet in host order: the camera's quadlet q holds q * 0x04040404 + 0x00010203.
    for (uint32_t q = 0; q < kCamRegisterBlockBytes / 4; ++q)
        ASSERT_EQ(platform::LoadLE32(&block[4 * q]), q * 0x04040404u + 0x00010203u) << q;
}

TEST_F(RegisterBlock, FailuresLeaveTheBlockAlone) {
    struct Case {
        const char* what;
        int32_t handle;
        uint32_t status;
        uint32_t shortBy;
        bool bound;
        size_t reads;
    };
    const Case cases[] = {
        {"negative handle: the camera link is not asked", -1, 0, 0, true, 0},
        {"the first read fails", 0, 0xE0008003u, 0, true, 1},
        {"the first read comes back short", 0, 0, 4, true, 1},
        {"crvn_async_read not bound", 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        FakeBus::reads.clear();
        FakeBus::status = c.status;
        FakeBus::shortBy = c.shortBy;
        Corvane().crvn_async_read = c.bound ? FakeBus::Read : nullptr;
        block.assign(kCamRegisterBlockBytes, 0xEE);
        EXPECT_FALSE(ReadCamRegisterBlock(c.handle, block.data())) << c.what;
        EXPECT_EQ(FakeBus::reads.size(), c.reads) << c.what;
        EXPECT_EQ(block, std::vector<uint8_t>(kCamRegisterBlockBytes, 0xEE)) << c.what;
    }
    Corvane().crvn_async_read = FakeBus::Read;
    EXPECT_FALSE(ReadCamRegisterBlock(0, nullptr));
}

}  // namespace
}  // namespace ulxgrab
