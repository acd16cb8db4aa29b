/*
 * Parses the comma-separated camera lists of the CORVANE_SIM and CRVN2_SIM environment variables.
 * Both lists go through the same splitter and number parser, then part ways: the first collects
 * refused entries for a later report and drops repeated cameras, while the second logs bad entries
 * at once and keeps repeats. The variables are read afresh on each call, and nothing is cached.
 */
#include "platform/sim_setting.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/trace.h"

namespace platform {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only s is folded, so the prefix must be given in lower case.
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

// Accepts only digits after an optional 0x: signs and inner blanks give nothing, and a leading
// zero does not mean octal. "0x1267" runs through 1, 18 and 294 to 4711.
std::optional<uint32_t> ParseNumber(std::string_view s, uint32_t max) {
    int base = 10;
    if (StartsWithNoCase(s, "0x")) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Checked after each digit, so value is at most max before the next multiplication and
        // cannot overflow 64 bits. With a max of 65535, "65536" goes from 6553 to 65536 and is
        // refused.
        if (value > max) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Splits a comma-separated list into trimmed items; `take` sees each one, empty ones too (two
// commas in a row, a comma at an end). A text of blanks alone holds no item.
template <class Take>
void ForEachItem(std::string_view text, Take&& take) {
    // Without this an empty setting would yield one empty item and be reported as a bad entry.
    if (Trim(text).empty()) return;
    for (;;) {
        const size_t comma = text.find(',');
        take(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        // After a comma at the end the rest is empty, and one more round hands that empty item to
        // take: "1,,2," gives "1", "", "2" and "".
        text = text.substr(comma + 1);
    }
}

}  // namespace

SimSetting ParseSimSetting(std::string_view text) {
    SimSetting setting;
    std::vector<SimCameraEntry>& entries = setting.cameras;
    ForEachItem(text, [&](const std::string_view written) {
        std::string_view item = written;
        SimCameraEntry entry;
        if (StartsWithNoCase(item, "lumetra:")) {
            entry.lumetra = true;
            // The 8 is the length of "lumetra:". Blanks after the colon are allowed, blanks before
            // it are not.
            item = Trim(item.substr(8));
        }
        if (auto serial = ParseNumber(item, 0xFFFF)) {
            entry.serial = static_cast<uint16_t>(*serial);
            // Two nodes with one unique ID cannot be on one bus: the bus and the registry's
            // counts both see a camera listed twice once.
            if (std::find(entries.begin(), entries.end(), entry) != entries.end()) {
                DebugOutF("CORVANE_SIM: %scamera %u listed twice, taken once\n",
                          entry.lumetra ? "lumetra " : "", static_cast<unsigned>(entry.serial));
                // Leaves only the lambda; the items that follow are still read.
                return;
            }
            entries.push_back(entry);
        } else {
            // Said once, on stderr, when the camera link loads (SimSettingProblems).
            setting.rejected.emplace_back(written);
        }
    });
    return setting;
}

std::vector<SimCameraEntry> ParseSimCameras(std::string_view text) {
    return ParseSimSetting(text).cameras;
}

std::optional<std::vector<SimCameraEntry>> SimCamerasFromEnvironment() {
    const char* value = std::getenv("CORVANE_SIM");
    // Unset is kept apart from a list without cameras: the registry count is missing for the first
    // and 0 for the second.
    if (value == nullptr) return std::nullopt;
    return ParseSimCameras(value);
}

std::string DescribeSimSetting() {
    const char* value = std::getenv("CORVANE_SIM");
    if (value == nullptr) return "CORVANE_SIM is not set (no simulated camera)";
    return "CORVANE_SIM=\"" + std::string(value) + "\"";
}

std::vector<std::string> SimSettingProblems(std::string_view text, bool lumetraLine) {
    const SimSetting setting = ParseSimSetting(text);
    std::vector<std::string> lines;
    for (const std::string& entry : setting.rejected) {
        // Both wordings are built to run on into "was ignored" below.
        const std::string which = entry.empty()
                                      ? "an empty entry (two commas in a row, or one at an end)"
                                      : "\"" + entry + "\" is no camera serial and";
        lines.push_back("CORVANE_SIM: " + which +
                        " was ignored; an entry is a serial 0..65535 in decimal (4711) or "
                        "hexadecimal with 0x (0x1267), optionally prefixed lumetra: (lumetra:7), "
                        "entries separated by commas\n");
    }
    const auto listed = [&](bool lumetra) {
        return std::any_of(setting.cameras.begin(), setting.cameras.end(),
                           [&](const SimCameraEntry& c) { return c.lumetra == lumetra; });
    };
    // lumetraLine tells which kind of camera is looked for, so at most one of the two notes below
    // is given, and a list holding both kinds gets exactly one.
    if (!lumetraLine && listed(true)) {
        lines.push_back(
            "CORVANE_SIM: lumetra: cameras are found only with [Version] Lumetra=1 in the "
            "Corvane.ini of the current folder; without it the camera link looks for Corvane "
            "cameras only\n");
    }
    if (lumetraLine && listed(false)) {
        lines.push_back(
            "CORVANE_SIM: with [Version] Lumetra=1 in Corvane.ini the camera link looks for "
            "lumetra: cameras only; the Corvane cameras listed are not found\n");
    }
    return lines;
}

std::vector<uint32_t> ParseCrvn2Cameras(std::string_view text) {
    std::vector<uint32_t> identifiers;
    ForEachItem(text, [&](std::string_view item) {
        // The whole 32-bit range is allowed, and "7,7" stays two identifiers, which the registry
        // count then reports as 2.
        if (auto identifier = ParseNumber(item, 0xFFFFFFFFu))
            identifiers.push_back(*identifier);
        else if (!item.empty())
            DebugOutF("CRVN2_SIM: entry \"%.*s\" is no camera identifier, skipped\n",
                      static_cast<int>(item.size()), item.data());
    });
    return identifiers;
}

std::optional<std::vector<uint32_t>> Crvn2CamerasFromEnvironment() {
    const char* value = std::getenv("CRVN2_SIM");
    if (value == nullptr) return std::nullopt;
    return ParseCrvn2Cameras(value);
}

}  // namespace platform
