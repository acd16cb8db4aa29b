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
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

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
        if (value > max) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Splits a comma-separated list into trimmed items; `take` sees each one.
template <class Take>
void ForEachItem(std::string_view text, Take&& take) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        take(Trim(text.substr(0, comma)));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
}

}  // namespace

std::vector<SimCameraEntry> ParseSimCameras(std::string_view text) {
    std::vector<SimCameraEntry> entries;
    ForEachItem(text, [&](std::string_view item) {
        SimCameraEntry entry;
        if (StartsWithNoCase(item, "lumetra:")) {
            entry.lumetra = true;
            item = Trim(item.substr(8));
        }
        if (auto serial = ParseNumber(item, 0xFFFF)) {
            entry.serial = static_cast<uint16_t>(*serial);
            // Two nodes with one unique ID cannot be on one bus: the bus and the registry's
            // counts both see a camera listed twice once.
            if (std::find(entries.begin(), entries.end(), entry) != entries.end()) {
                DebugOutF("CORVANE_SIM: %scamera %u listed twice, taken once\n",
                          entry.lumetra ? "lumetra " : "", static_cast<unsigned>(entry.serial));
                return;
            }
            entries.push_back(entry);
        } else if (!item.empty()) {
            DebugOutF("CORVANE_SIM: entry \"%.*s\" is no camera serial, skipped\n",
                      static_cast<int>(item.size()), item.data());
        }
    });
    return entries;
}

std::optional<std::vector<SimCameraEntry>> SimCamerasFromEnvironment() {
    const char* value = std::getenv("CORVANE_SIM");
    if (value == nullptr) return std::nullopt;
    return ParseSimCameras(value);
}

std::vector<uint32_t> ParseCrvn2Cameras(std::string_view text) {
    std::vector<uint32_t> identifiers;
    ForEachItem(text, [&](std::string_view item) {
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
