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

// The colour settings of the visible image ([VIS], read at load; four of them written back at
// unload).
struct ColourSettings {
    int FarbKorr = 1;
    int BelZeitAbgl = 0;
    int WeissAbgl = 0;
    double Gamma = 1.0;
    double FarbKontrast = 1.0;
    double FarbKorrMatrix[3][3] = {
        {1.727, -0.508, -0.219}, {-0.418, 1.516, -0.098}, {-0.230, -0.266, 1.496}};
    double FarbOffset[3] = {-16.0, -16.0, -16.0};
};

CorvaneConfig& Config();
ColourSettings& Colour();

// Reads the keys read at load ([Version] Lumetra and ProgAffinity, [Isochron] LogEnabled, the
// [VIS] colour settings).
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
