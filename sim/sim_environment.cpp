#include "sim/sim_environment.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/trace.h"

namespace sim {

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

std::optional<uint16_t> ParseSerial(std::string_view text) {
    int base = 10;
    if (StartsWithNoCase(text, "0x")) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

std::vector<CameraSpec> ParseCameraList(std::string_view list) {
    std::vector<CameraSpec> cameras;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view entry = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);

        CameraSpec spec;
        std::string_view number = entry;
        if (StartsWithNoCase(number, "lumetra:")) {
            spec.line = CameraLine::Lumetra;
            number = Trim(number.substr(8));
        }
        const std::optional<uint16_t> serial = ParseSerial(number);
        if (!serial) {
            platform::DebugOutF("CORVANE_SIM: entry \"%.*s\" skipped\n",
                                static_cast<int>(entry.size()), entry.data());
            continue;
        }
        spec.serial = *serial;
        if (std::find(cameras.begin(), cameras.end(), spec) != cameras.end()) {
            platform::DebugOutF("CORVANE_SIM: camera \"%.*s\" listed twice, skipped\n",
                                static_cast<int>(entry.size()), entry.data());
            continue;
        }
        cameras.push_back(spec);
    }
    return cameras;
}

std::shared_ptr<SimBus> MakeSimBus(const std::vector<CameraSpec>& cameras) {
    auto bus = std::make_shared<SimBus>();
    for (const CameraSpec& c : cameras) {
        bus->Attach(std::make_shared<CorvaneCamera>(c.serial, c.line));
    }
    return bus;
}

std::shared_ptr<SimBus> AttachFromEnvironment() {
    const char* value = std::getenv("CORVANE_SIM");
    if (value == nullptr) return nullptr;
    return MakeSimBus(ParseCameraList(value));
}

}  // namespace sim
