/*
 * Answers command words from a map that is seeded with the default values, so its keys are also
 * the list of words that can be queried or set. The two list words are built from vectors of their
 * own before the map is consulted. One mutex guards all of this state; each public method takes it
 * once and calls no other public method, since the mutex is not recursive.
 */
#include "sim/camera_words.h"

#include <cstdio>

namespace sim {
namespace {

// The words this camera keeps a value for, with the value it starts with.
const std::map<std::string, std::string, std::less<>>& Defaults() {
    // Built on the first call, so an object constructed during static initialisation still finds
    // its defaults.
    static const std::map<std::string, std::string, std::less<>> defaults = {
        {"emissivity", "1.0"},
        {"envtemp", "293.15"},
        {"pathtemp", "293.15"},
        {"distance", "2.0"},
        {"tau", "1.0"},
        {"absorp", "0"},
        {"level", "300"},
        {"range", "20"},
        {"zoom", "1"},
        {"autoimage", "80"},
        {"freeze", "off"},
        {"comment", "corvane"},
        {"calib", "4012"},
        {"focsteps", "0"},
        {"led", "1"},
        {"smooth", "2,1"},
        {"exposure", "1.0"},
        {"autonuc", "300"},
        {"veba", "on"},
        {"chtemp", "308.15"},
        {"datetime", "20260101120000"},
        {"calibm", "4012 lens:&wide angle,x"},
        {"calmatrix", "-254"},
        {"proc", "10C,2"},
    };
    return defaults;
}

}  // namespace

CameraWords::CameraWords() : values_(Defaults()) {
    calibrations_ = {"4012,263.15,423.15,wide,b", "4013,373.15,773.15,wide,b",
                     "4020,233.15,323.15,tele,g"};
    for (int i = 0; i < 16; ++i) block_.push_back(static_cast<uint8_t>(i));
}

std::optional<std::string> CameraWords::Answer(std::string_view word, std::string_view args) {
    if (word.size() < 2 || (word[0] != '?' && word[0] != ':')) return std::nullopt;
    const std::string name(word.substr(1));
    std::lock_guard<std::mutex> guard(lock_);
    // Compared with its prefix, so ":calibs" goes on to the map like an ordinary setting.
    if (word == "?calibs") {
        // An announced count wins over the real one, even when it is zero.
        const std::string count =
            std::to_string(announced_ ? *announced_ : static_cast<int>(calibrations_.size()));
        std::string answer = "!calibs " + count;
        for (const auto& line : calibrations_) answer += "\r\n" + line;
        return answer;
    }
    if (word == "?hexblock") {
        // The number is the count of bytes, not of lines: 20 bytes at 16 per line give "!hexblock
        // 20", a line of 32 digits and one of 8.
        std::string answer = "!hexblock " + std::to_string(block_.size());
        for (size_t i = 0; i < block_.size(); ++i) {
            if (i % perLine_ == 0) answer += "\r\n";
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", block_[i]);
            answer += pair;
        }
        return answer;
    }
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    // A setting without arguments stores an empty text. An unknown word has already been turned
    // away and is not added.
    if (word[0] == ':') it->second = std::string(args);
    return "!" + name + " " + it->second;
}

std::string CameraWords::Value(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

void CameraWords::SetValue(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Unlike a ":word" command this adds a missing name, which Answer knows from then on.
    values_[name] = value;
}

void CameraWords::SetCalibrations(std::vector<std::string> lines, std::optional<int> announced) {
    std::lock_guard<std::mutex> guard(lock_);
    calibrations_ = std::move(lines);
    // Leaving `announced` out also cancels a count set earlier.
    announced_ = announced;
}

void CameraWords::SetBlock(std::vector<uint8_t> bytes, size_t perLine) {
    std::lock_guard<std::mutex> guard(lock_);
    block_ = std::move(bytes);
    // Zero would make Answer divide by zero, so it falls back to 16.
    perLine_ = perLine > 0 ? perLine : 16;
}

}  // namespace sim
