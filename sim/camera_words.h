// The settings words of the simulated Corvane camera: one table that the camera on the simulated
// bus and the serial camera both answer from. A query "?word" answers "!word value", a setting
// ":word value" stores it and answers "!word value"; "?calibs" and "?hexblock" answer with a
// header line "!word n" and n lines behind it, joined by "\r\n".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class CameraWords {
  public:
    CameraWords();

    // The answer to one command word with its arguments (trimmed); none for a word it does not
    // know.
    std::optional<std::string> Answer(std::string_view word, std::string_view args);

    // The stored text of a setting ("emissivity" -> "0.95"); empty when never set.
    std::string Value(const std::string& name) const;
    void SetValue(const std::string& name, const std::string& value);

    // The lines of "?calibs" ("4012,263.15,423.15,lens,b").
    // `announced` makes the header line name that count, whatever follows (a stalled list).
    void SetCalibrations(std::vector<std::string> lines,
                         std::optional<int> announced = std::nullopt);
    // The bytes of "?hexblock", `perLine` to a line as hexadecimal digit pairs.
    void SetBlock(std::vector<uint8_t> bytes, size_t perLine = 16);

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> calibrations_;
    std::optional<int> announced_;
    std::vector<uint8_t> block_;
    size_t perLine_ = 16;
};

}  // namespace sim
