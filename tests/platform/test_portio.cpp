// Driver devices through platform/portio on the Fg32Dev driver module stand-in: device names,
// the missing driver, handles, requests and closing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "platform/portio.h"
#include "tests/support/vendor_sim_control.h"

namespace {

using namespace platform::portio;

constexpr const char* kDevice = "\\\\.\\Fg32Dev";
constexpr uint32_t kCommand = 0x9C402850;

// Sets the variable for the whole process as long as the object lives. Being a scope guard, it
// also removes the variable when a failed ASSERT leaves the test early. An earlier value is
// replaced and not put back.
class LibraryPath {
  public:
    explicit LibraryPath(const std::string& folder) {
        ::setenv("ULX_LIBRARY_PATH", folder.c_str(), 1);
    }
    ~LibraryPath() { ::unsetenv("ULX_LIBRARY_PATH"); }
};

TEST(PortIo, DriverModuleOfADeviceName) {
    EXPECT_EQ(DriverModuleName(kDevice), "Fg32Dev.dll");
    EXPECT_EQ(DriverModuleName("\\\\.\\Other"), "Other.dll");
    // None of these names a module: the prefix is missing or different, nothing follows it, or the
    // rest contains a separator or is "..".
    for (const char* name : {"Fg32Dev", "\\\\.\\", "\\\\.\\a/b", "\\\\.\\a\\b", "\\\\.\\..",
                             "\\\\?\\Fg32Dev", "//./Fg32Dev", ""})
        EXPECT_EQ(DriverModuleName(name), "") << name;
}

TEST(PortIo, NoDriverModuleNoDevice) {
    // A writable array, because mkdtemp puts the chosen name into it. The new folder is empty, so
    // no driver can be found there.
    char folder[] = "/tmp/portio-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    {
        LibraryPath path(folder);
        EXPECT_EQ(OpenDevice(kDevice), kInvalidHandle);
        EXPECT_EQ(OpenDevice("\\\\.\\Unknown"), kInvalidHandle);
    }
    ::rmdir(folder);
    // Starts at a value other than 0 to show that a failing request still writes the count.
    uint32_t returned = 7;
    EXPECT_FALSE(DeviceIoControl(kInvalidHandle, kCommand, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(CloseDevice(kInvalidHandle));
    EXPECT_FALSE(CloseDevice(0));
}

TEST(PortIo, OpenRequestAndClose) {
    testsupport::VendorSim sim(std::string(VENDOR_SIM_DIR) + "/libFg32Dev.so");
    // Comes before the first open, since exact numbers of driver calls are compared at the end.
    sim.Reset();
    LibraryPath path(VENDOR_SIM_DIR);
    const Handle first = OpenDevice(kDevice);
    const Handle second = OpenDevice(kDevice);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);

    std::array<uint8_t, 16> record{};
    platform::StoreLE16(&record[0], 8);
    platform::StoreLE16(&record[2], 0x1234);
    uint32_t returned = 0;
    // Input and output share one buffer, so the word read back at offset 2 is taken from the
    // record after the request.
    EXPECT_TRUE(DeviceIoControl(first, kCommand, record.data(), 16, record.data(), 16, &returned));
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(platform::LoadLE16(&record[2]), 0x1234);
    EXPECT_FALSE(DeviceIoControl(first, 0x12345678, record.data(), 16, record.data(), 16, nullptr))
        << "a request the driver does not know";

    EXPECT_TRUE(CloseDevice(first));
    EXPECT_FALSE(CloseDevice(first)) << "closed once";
    EXPECT_FALSE(DeviceIoControl(first, kCommand, record.data(), 16, record.data(), 16, nullptr));
    // Closing the first handle must leave the second one working, although both belong to the same
    // device.
    EXPECT_TRUE(DeviceIoControl(second, kCommand, record.data(), 16, record.data(), 16, nullptr));
    EXPECT_EQ(OpenDevice(kDevice), first) << "a closed handle's number is taken again";
    EXPECT_TRUE(CloseDevice(first));
    EXPECT_TRUE(CloseDevice(second));
    // Three opens count first, second and the reopened first. The repeated close that failed above
    // is not among the three closes, so it never reached the driver.
    EXPECT_EQ(sim.Calls("open").size(), 3u);
    EXPECT_EQ(sim.Calls("close").size(), 3u);

    sim.SetResult("open", -1);
    EXPECT_EQ(OpenDevice(kDevice), kInvalidHandle) << "the driver refuses the device";
}

}  // namespace
