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

// Entries that do not parse (or do not fit 16 bits) are skipped, and so is a camera (serial and
// line) listed again: the first entry stands.
std::vector<SimCameraEntry> ParseSimCameras(std::string_view text);
// The entries of CORVANE_SIM; nullopt when it is not set.
std::optional<std::vector<SimCameraEntry>> SimCamerasFromEnvironment();

// CRVN2_SIM: the cameras of the stand-in for the second-generation camera link, a comma-separated
// list of 32-bit camera identifiers (decimal, or hexadecimal with 0x) in the order the stand-in
// finds them; the grabber library's registry stand-in counts them for that link's driver.
// Entries that do not parse are skipped; an identifier listed twice is two cameras.
std::vector<uint32_t> ParseCrvn2Cameras(std::string_view text);
// The identifiers of CRVN2_SIM; nullopt when it is not set.
std::optional<std::vector<uint32_t>> Crvn2CamerasFromEnvironment();

}  // namespace platform
