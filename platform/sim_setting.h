// CORVANE_SIM: the setting that puts simulated cameras on the bus. A comma-separated list
// of serials (decimal, or hexadecimal with 0x), each optionally prefixed "lumetra:" for a camera
// of the second line. Both libraries read it: the camera link attaches the cameras, the grabber
// library's registry stand-in counts them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SimCameraEntry {
    uint16_t serial = 0;
    bool lumetra = false;
    friend bool operator==(const SimCameraEntry&, const SimCameraEntry&) = default;
};

struct SimSetting {
    std::vector<SimCameraEntry> cameras;
    // Entries that are no serial, as they were written (blanks around removed); an empty entry
    // (two commas in a row, a comma at an end) is one too.
    std::vector<std::string> rejected;
};

// Entries that do not parse (or do not fit 16 bits) are skipped, and so is a camera (serial and
// line) listed again: the first entry stands. An empty text lists no camera and rejects nothing.
SimSetting ParseSimSetting(std::string_view text);
std::vector<SimCameraEntry> ParseSimCameras(std::string_view text);
// The entries of CORVANE_SIM; nullopt when it is not set.
std::optional<std::vector<SimCameraEntry>> SimCamerasFromEnvironment();

// `CORVANE_SIM="4711,abc"` or `CORVANE_SIM is not set (no simulated camera)`: what a failure
// message says about the setting.
std::string DescribeSimSetting();
// What a user must be told about a setting: one line per rejected entry, naming it and the
// accepted forms, and one line when cameras of a line are listed that the camera link does not
// look for (`lumetraLine`: its [Version] Lumetra is 1). Each line ends with "\n".
std::vector<std::string> SimSettingProblems(std::string_view text, bool lumetraLine);

// CRVN2_SIM: the cameras of the stand-in for the second-generation camera link, a comma-separated
// list of 32-bit camera identifiers (decimal, or hexadecimal with 0x) in the order the stand-in
// finds them; the grabber library's registry stand-in counts them for that link's driver.
// Entries that do not parse are skipped; an identifier listed twice is two cameras.
std::vector<uint32_t> ParseCrvn2Cameras(std::string_view text);
// The identifiers of CRVN2_SIM; nullopt when it is not set.
std::optional<std::vector<uint32_t>> Crvn2CamerasFromEnvironment();

}  // namespace platform
