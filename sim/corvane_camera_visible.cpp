// The simulated camera's visible-light sensor (its fields in the thermal stream and the image a
// data transfer reads), the microscan position its thermal frames show, and the plain settings
// its editor, auto switches, freeze, smoothing and sensor registers keep.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "platform/trace.h"
#include "sim/corvane_camera.h"
#include "sim/visible_scene.h"

namespace sim {

namespace {

using corvane::FramePrefix;

constexpr uint16_t kFirstHalf = FramePrefix::kVisibleFirstHalf;
constexpr uint16_t kSecondHalf = FramePrefix::kVisibleSecondHalf;
constexpr size_t kHalfBytes = corvane::kVisibleFieldBytes;
constexpr uint8_t kDamage = 0x5A;
// How often "?imgtestcmd" reports the image as still being taken.
constexpr int kImageTestBusyQueries = 2;
// Settings with a plain value: "?word" answers "!word value", ":word value" sets it.
constexpr const char* kPlainSettings[][2] = {
    {"cam", "ir"},      {"freeze", "off"},   {"refresh", "1"},   {"smooth", "2,1"},
    {"dnl", "1"},       {"vislvl", "120"},   {"calmatrix", "0"}, {"preparesave", "0"},
    {"editend", "0"},   {"level", "300.15"}, {"range", "20.0"},  {"distance", "2.50"},
    {"autolevel", "0"}, {"autorange", "0"},  {"autofocus", "0"},
};
constexpr const char* kSensorRegisters[][2] = {
    {"cmos15", "40"}, {"cmos16", "32"}, {"cmos17", "44"}, {"cmos18", "40"}};

bool ParseInt(std::string_view text, int& value) {
    const std::string s(text);
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || v < -1'000'000 || v > 1'000'000) return false;
    value = static_cast<int>(v);
    return true;
}

bool SensorRegister(int n) {
    return n >= 15 && n <= 18;
}

}  // namespace

void CorvaneCamera::InstallVisibleCommands() {
    visibleMosaic_ = VisibleSceneMosaic();
    for (const auto& [word, value] : kPlainSettings) settings_[word] = value;
    for (const auto& [word, value] : kSensorRegisters) settings_[word] = value;
    settings_["microscan"] = "0";

    for (const auto& entry : kPlainSettings) {
        const std::string word = entry[0];
        commands_["?" + word] = [word](CorvaneCamera& c, std::string_view) {
            std::lock_guard<std::mutex> guard(c.lock_);
            return std::optional<std::string>("!" + word + " " + c.settings_[word]);
        };
        commands_[":" + word] = [word](CorvaneCamera& c, std::string_view args) {
            std::lock_guard<std::mutex> guard(c.lock_);
            c.settings_[word] = std::string(args);
            return std::optional<std::string>("!" + word + " " + std::string(args));
        };
    }
    commands_["?microscan"] = [](CorvaneCamera& c, std::string_view) {
        std::lock_guard<std::mutex> guard(c.lock_);
        return std::optional<std::string>("!microscan " + c.settings_["microscan"]);
    };
    // The detector moves to one of its four half-pixel positions.
    commands_[":microscan"] = [](CorvaneCamera& c, std::string_view args) {
        int j = 0;
        if (!ParseInt(args, j) || j < 0 || j > 3) return std::optional<std::string>("!ERR,1");
        std::lock_guard<std::mutex> guard(c.lock_);
        c.settings_["microscan"] = std::to_string(j);
        return std::optional<std::string>("!microscan " + std::to_string(j));
    };
    commands_["?cmosbyte"] = [](CorvaneCamera& c, std::string_view args) {
        int n = 0;
        if (!ParseInt(args, n) || !SensorRegister(n)) return std::optional<std::string>("!ERR,1");
        std::lock_guard<std::mutex> guard(c.lock_);
        return std::optional<std::string>(platform::Format(
            "!cmosbyte %d,%s", n, c.settings_["cmos" + std::to_string(n)].c_str()));
    };
    commands_[":cmosprog"] = [](CorvaneCamera& c, std::string_view args) {
        const size_t comma = args.find(',');
        int n = 0;
        int value = 0;
        if (comma == std::string_view::npos || !ParseInt(args.substr(0, comma), n) ||
            !SensorRegister(n) || !ParseInt(args.substr(comma + 1), value)) {
            return std::optional<std::string>("!ERR,1");
        }
        std::lock_guard<std::mutex> guard(c.lock_);
        c.settings_["cmos" + std::to_string(n)] = std::to_string(value);
        return std::optional<std::string>(platform::Format("!cmosprog %d,%d", n, value));
    };
    commands_["?visadr"] = [](CorvaneCamera&, std::string_view) {
        return std::optional<std::string>(
            platform::Format("!visadr %d", static_cast<int>(kVisibleImageAddress)));
    };
    // 192 takes a visible image into the camera's memory; "?imgtestcmd" reports 0 once it is
    // there. The host reads it as quadlets and swaps the two bytes of every pair back.
    commands_[":imgtestcmd"] = [](CorvaneCamera& c, std::string_view args) {
        std::lock_guard<std::mutex> guard(c.lock_);
        if (args == "192") {
            c.imageTestQueries_ = kImageTestBusyQueries;
            const std::vector<uint8_t>& m = c.visibleMosaic_;
            for (size_t i = 0; i + 3 < m.size(); i += 4) {
                const uint8_t swapped[4] = {m[i + 1], m[i], m[i + 3], m[i + 2]};
                c.memory_[kVisibleImageAddress + static_cast<uint32_t>(i)] =
                    platform::LoadLE32(swapped);
            }
        }
        return std::optional<std::string>("!imgtestcmd " + std::string(args));
    };
    commands_["?imgtestcmd"] = [](CorvaneCamera& c, std::string_view) {
        std::lock_guard<std::mutex> guard(c.lock_);
        if (c.imageTestQueries_ > 0) {
            --c.imageTestQueries_;
            return std::optional<std::string>("!imgtestcmd 192");
        }
        return std::optional<std::string>("!imgtestcmd 0");
    };
    // Test aids with no counterpart in the camera, for tests that reach it only through the
    // libraries: visible fields in the thermal stream, and a message the camera sends as if
    // one of its keys or switches had produced it.
    commands_[":visfields"] = [](CorvaneCamera& c, std::string_view args) {
        c.SetVisibleFields(args == "1");
        return std::optional<std::string>("!visfields " + std::string(args));
    };
    commands_[":sendmsg"] = [](CorvaneCamera& c, std::string_view args) {
        std::lock_guard<std::mutex> guard(c.lock_);
        c.Schedule(10, [&c, text = std::string(args)] { c.SendMessage(text); });
        return std::optional<std::string>("!sendmsg");
    };
}

void CorvaneCamera::SetVisibleMosaic(std::vector<uint8_t> mosaic) {
    mosaic.resize(kVisibleMosaicBytes, 0);
    std::lock_guard<std::mutex> guard(lock_);
    visibleMosaic_ = std::move(mosaic);
}

std::vector<uint8_t> CorvaneCamera::VisibleMosaic() const {
    std::lock_guard<std::mutex> guard(lock_);
    return visibleMosaic_;
}

void CorvaneCamera::SetVisibleFields(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    visibleFields_ = on;
    fieldPhase_ = 0;
}

std::string CorvaneCamera::Setting(const std::string& word) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = settings_.find(word);
    return it != settings_.end() ? it->second : std::string();
}

void CorvaneCamera::SetSetting(const std::string& word, std::string value) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_[word] = std::move(value);
}

uint16_t CorvaneCamera::NextFieldBits() {
    if (!visibleFields_) return 0;
    static constexpr uint16_t kCycle[4] = {kSecondHalf, 0, kFirstHalf, 0};
    const uint16_t bits = kCycle[fieldPhase_ % 4];
    fieldPhase_ = (fieldPhase_ + 1) % 4;
    return bits;
}

void CorvaneCamera::FillFramePixels(uint8_t* pixels, size_t bytes, uint16_t fieldBits,
                                    bool damaged) const {
    if (fieldBits != 0) {
        const size_t from = (fieldBits & kFirstHalf) != 0 ? 0 : kHalfBytes;
        const size_t n = std::min(bytes, kHalfBytes);
        std::memcpy(pixels, visibleMosaic_.data() + from, n);
        if (damaged) {
            for (size_t i = 0; i < n; ++i) pixels[i] ^= kDamage;
        }
        return;
    }
    std::memcpy(pixels, thermalFrame_.data(), std::min(bytes, thermalFrame_.size()));
    // Each microscan position shows in the pixels, so that the four frames of a premium image
    // can be told apart.
    const auto it = settings_.find("microscan");
    const int j = it != settings_.end() ? std::atoi(it->second.c_str()) : 0;
    if (j == 0 || line_ == CameraLine::Lumetra) return;
    const size_t pixelCount = std::min(bytes / 2, raw_.size());
    for (size_t i = 0; i < pixelCount; ++i) {
        const uint32_t v = raw_[i] + static_cast<uint32_t>(j);
        platform::StoreLE16(pixels + 2 * i, static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF)));
    }
}

}  // namespace sim
