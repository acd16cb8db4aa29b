#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/registry.h"
#include "platform/sim_setting.h"

namespace {

using platform::SimCameraEntry;

TEST(SimSetting, ParsesSerialsAndLines) {
    struct Row {
        const char* text;
        std::vector<SimCameraEntry> entries;
    };
    const Row rows[] = {
        {"4711", {{4711, false}}},
        {"0x4711, lumetra:12", {{0x4711, false}, {12, true}}},
        {"LUMETRA:0X1F,7", {{0x1F, true}, {7, false}}},
        {"", {}},
        {"abc,65536,0x,12x,,3", {{3, false}}},
        {"65535", {{65535, false}}},
    };
    for (const Row& row : rows) EXPECT_EQ(platform::ParseSimCameras(row.text), row.entries) << row.text;
}

TEST(Registry, CameraCountsFollowCorvaneSim) {
    namespace reg = platform::registry;
    setenv("CORVANE_SIM", "1,2,lumetra:3", 1);
    reg::PublishSimulatedCameraCounts();
    EXPECT_EQ(std::get<uint32_t>(*reg::ReadValue(reg::Root::LocalMachine,
                                                  "\\SYSTEM\\CurrentControlSet\\Services\\Corvane\\Enum", "count")),
              2u);
    EXPECT_EQ(std::get<uint32_t>(*reg::ReadValue(reg::Root::LocalMachine, reg::kLumetraEnumKey, "Count")), 1u);
    unsetenv("CORVANE_SIM");
    EXPECT_FALSE(reg::ReadValue(reg::Root::LocalMachine, reg::kCorvaneEnumKey, "Count"));
    EXPECT_FALSE(reg::ReadValue(reg::Root::LocalMachine, reg::kCorvaneEnumKey, "Other"));
}

}  // namespace
