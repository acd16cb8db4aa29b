// The camera link's settings from Corvane.ini, and the camera line they select.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/guid.h"
#include "protocol/camera_ids.h"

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

// Reads the keys read at load ([Version] Lumetra and ProgAffinity, [Isochron] LogEnabled, the
// [VIS] colour settings of vis_colour.h).
void ReadLoadSettings();
// Writes FarbKontrast, Gamma, BelZeitAbgl and FarbKorr back; the rest of the file is kept.
void WriteBackColourSettings();

// Full path of Corvane.ini, fixed at library load (the current directory then).
std::string& IniPath();

// Re-reads the keys that every crvn_open_connect reads again.
void ReadOpenSettings();
// Re-reads [SCREEN8] OnlyValidImg (at every display-stream start).
void ReadDisplaySettings();

// Interface class and product bits of the camera line in use ([Version] Lumetra).
const platform::Guid& CameraInterfaceGuid();
uint32_t CameraProductBits();

}  // namespace corvane
