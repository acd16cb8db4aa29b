// The camera link's settings from Corvane.ini, and the camera line they select.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/guid.h"

namespace corvane {

struct CorvaneConfig {
    // [Version]
    std::atomic<int> Lumetra{0};
    std::atomic<int> ProgAffinity{1};
    std::atomic<int> Warnung{0};
    std::atomic<int> HPLapTop{0};
    // [Isochron]
    std::atomic<int> LogEnabled{0};
    std::atomic<int> ErrorMsgTime{0};
    // [VIS]
    std::atomic<int> RotPos{1};
    // [SCREEN8]
    std::atomic<int> OnlyValidImg{0};
};

CorvaneConfig& Config();

// Full path of Corvane.ini, fixed at library load (the current directory then).
std::string& IniPath();

// Re-reads the keys that every crvn_open_connect reads again.
void ReadOpenSettings();
// Re-reads [SCREEN8] OnlyValidImg (at every display-stream start).
void ReadDisplaySettings();

// Interface class and product bits of the camera line in use ([Version] Lumetra).
extern const platform::Guid kCorvaneInterface;
extern const platform::Guid kLumetraInterface;
constexpr uint32_t kCorvaneProductBits = 0x60000;
constexpr uint32_t kLumetraProductBits = 0x210000;
constexpr uint32_t kCameraGuidLo = 0x44C00;

const platform::Guid& CameraInterfaceGuid();
uint32_t CameraProductBits();

}  // namespace corvane
