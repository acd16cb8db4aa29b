/*
 * Checks how the camera lists in CORVANE_SIM and CRVN2_SIM are read, from the parsers up to the
 * camera counts in the registry. The parser tests pass their text directly and leave the
 * environment alone. The registry tests publish the counts once and then change the variables, so
 * a value has to be worked out when it is read. They unset their variable before the final checks,
 * which expect no value.
 */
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
    // Each entry pairs a serial with true for the lumetra: prefix. From "abc,65536,0x,12x,,3" only
    // 3 survives: the others are no number, above 65535, a prefix without digits, digits with a
    // letter behind them, and empty. Duplicates are judged by number and prefix together, so 9 and
    // 0x9 are one camera while 9 and lumetra:9 are two.
    const Row rows[] = {
        {"4711", {{4711, false}}},
        {"0x4711, lumetra:12", {{0x4711, false}, {12, true}}},
        {"LUMETRA:0X1F,7", {{0x1F, true}, {7, false}}},
        {"", {}},
        {"abc,65536,0x,12x,,3", {{3, false}}},
        {"65535", {{65535, false}}},
        // A camera listed again is taken once, where it was first listed.
        {"4711,4711", {{4711, false}}},
        {"9, lumetra:9, 0x9, 7, LUMETRA:0x09", {{9, false}, {9, true}, {7, false}}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::ParseSimCameras(row.text), row.entries) << row.text;
}

TEST(SimSetting, EveryRejectedEntryAndAMissingLineAreReported) {
    const std::string forms =
        " was ignored; an entry is a serial 0..65535 in decimal (4711) or hexadecimal with 0x "
        "(0x1267), optionally prefixed lumetra: (lumetra:7), entries separated by commas\n";
    const std::string lumetraWanted =
        "CORVANE_SIM: lumetra: cameras are found only with [Version] Lumetra=1 in the Corvane.ini "
        "of the current folder; without it the camera link looks for Corvane cameras only\n";
    const std::string corvaneUnseen =
        "CORVANE_SIM: with [Version] Lumetra=1 in Corvane.ini the camera link looks for "
        "lumetra: cameras only; the Corvane cameras listed are not found\n";
    // Builds the expected line from the entry without its surrounding blanks: " 4711abc " is
    // reported as "4711abc".
    const auto rejected = [&](const std::string& entry) {
        return "CORVANE_SIM: \"" + entry + "\" is no camera serial and" + forms;
    };
    const std::string empty =
        "CORVANE_SIM: an empty entry (two commas in a row, or one at an end)" + forms;
    struct Row {
        const char* text;
        bool lumetraLine;
        std::vector<std::string> lines;
    };
    // Rejected entries are reported in list order, ahead of any line about the Lumetra setting.
    // "4711,,12," yields two reports, one for the gap in the middle and one for the end.
    // "lumetra:" without a number is rejected and does not count as a lumetra camera, so the
    // advice about the setting stays away.
    const Row rows[] = {
        {"4711", false, {}},
        {"", false, {}},
        {"abc", false, {rejected("abc")}},
        {"0x, 4711abc ,65536,-1",
         false,
         {rejected("0x"), rejected("4711abc"), rejected("65536"), rejected("-1")}},
        {"4711,,12,", false, {empty, empty}},
        {"lumetra:", false, {rejected("lumetra:")}},
        {"lumetra:7", false, {lumetraWanted}},
        {"lumetra:7", true, {}},
        {"4711,lumetra:7", true, {corvaneUnseen}},
        {"x,lumetra:7", false, {rejected("x"), lumetraWanted}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::SimSettingProblems(row.text, row.lumetraLine), row.lines) << row.text;
    // The last piece is a single blank, which is trimmed and reported as an empty entry.
    EXPECT_EQ(platform::ParseSimSetting(" 7 ,bad, ").rejected,
              (std::vector<std::string>{"bad", ""}));
}

// The second-generation link's identifiers are 32-bit, kept in their order, twice when listed
// twice.
TEST(SimSetting, ParsesSecondGenerationIdentifiers) {
    struct Row {
        const char* text;
        std::vector<uint32_t> identifiers;
    };
    // 4294967295 is the largest 32-bit value and equals 0xFFFFFFFF, so it appears twice;
    // 4294967296 is one too large and is dropped. The lumetra: prefix has no meaning in this list,
    // so that entry is dropped as well.
    const Row rows[] = {
        {"0x1234, 0x4660", {0x1234, 0x4660}},
        {"4294967295,0xFFFFFFFF,4294967296", {0xFFFFFFFF, 0xFFFFFFFF}},
        {"7,7,lumetra:3,x", {7, 7}},
        {"", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::ParseCrvn2Cameras(row.text), row.identifiers) << row.text;
}

TEST(Registry, TheSecondGenerationCountFollowsCrvn2Sim) {
    namespace reg = platform::registry;
    reg::PublishSimulatedCameraCounts();
    setenv("CRVN2_SIM", "1,2,3", 1);
    EXPECT_EQ(std::get<uint32_t>(
                  *reg::ReadValue(reg::Root::LocalMachine,
                                  "\\System\\CurrentControlSet\\Services\\Crvn2\\Enum", "Count")),
              3u);
    // Without the variable the value is missing altogether, which a reader can tell from a count
    // of 0.
    unsetenv("CRVN2_SIM");
    EXPECT_FALSE(reg::ReadValue(reg::Root::LocalMachine, reg::kCrvn2EnumKey, "Count"));
}

TEST(Registry, CameraCountsFollowCorvaneSim) {
    namespace reg = platform::registry;
    struct Row {
        const char* setting;
        uint32_t corvane;
        uint32_t lumetra;
    };
    // The counts are of distinct cameras: "lumetra:5,5,lumetra:0x5" has three entries but gives
    // one of each kind, because 5 and 0x5 are the same serial.
    const Row rows[] = {
        {"1,2,lumetra:3", 2, 1},
        {"4711,4711", 1, 0},  // as many as the bus holds
        {"lumetra:5,5,lumetra:0x5", 1, 1},
        {"", 0, 0},
    };
    reg::PublishSimulatedCameraCounts();
    // Nothing is published again inside the loop, so each row also shows that the count of the row
    // before is not kept. Key and value names are spelled in differing case here.
    for (const Row& row : rows) {
        setenv("CORVANE_SIM", row.setting, 1);
        EXPECT_EQ(std::get<uint32_t>(*reg::ReadValue(
                      reg::Root::LocalMachine,
                      "\\SYSTEM\\CurrentControlSet\\Services\\Corvane\\Enum", "count")),
                  row.corvane)
            << row.setting;
        EXPECT_EQ(std::get<uint32_t>(
                      *reg::ReadValue(reg::Root::LocalMachine, reg::kLumetraEnumKey, "Count")),
                  row.lumetra)
            << row.setting;
    }
    unsetenv("CORVANE_SIM");
    EXPECT_FALSE(reg::ReadValue(reg::Root::LocalMachine, reg::kCorvaneEnumKey, "Count"));
    EXPECT_FALSE(reg::ReadValue(reg::Root::LocalMachine, reg::kCorvaneEnumKey, "Other"));
}

}  // namespace
