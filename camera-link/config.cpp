/*
 * Loads the settings from the ini file into the shared CorvaneConfig and the colour settings, and
 * writes four colour values back. IniPath must be set before the readers run, as an empty path
 * makes each value its default. The Lumetra setting then decides which interface class and product
 * bits the camera code uses, so ReadLoadSettings belongs before the first search for cameras.
 */
#include "camera-link/config.h"

#include <cstdio>

#include "camera-link/vis_colour.h"
#include "platform/immortal.h"
#include "platform/profile.h"

namespace corvane {

CorvaneConfig& Config() {
    return platform::Immortal<CorvaneConfig>();
}

// The local tag makes this a separate instantiation, so the path does not share its string with
// another Immortal<std::string>.
std::string& IniPath() {
    struct IniPathTag;
    return platform::Immortal<std::string, IniPathTag>();
}

namespace {

int ReadInt(const char* section, const char* key, int defaultValue) {
    if (IniPath().empty()) return defaultValue;
    return platform::ProfileReadInt(IniPath(), section, key, defaultValue);
}

// String values are read into a 20-character buffer and converted with "%f".
double ReadFloat(const char* section, const char* key, const char* defaultValue) {
    std::string text = IniPath().empty()
                           ? defaultValue
                           : platform::ProfileReadString(IniPath(), section, key, defaultValue);
    // 19 characters plus the terminator fill the 20-character buffer. Text that does not start
    // with a number gives 0, not the default.
    if (text.size() > 19) text.resize(19);
    float value = 0.0f;
    if (std::sscanf(text.c_str(), "%f", &value) != 1) value = 0.0f;
    return value;
}

}  // namespace

void ReadLoadSettings() {
    CorvaneConfig& c = Config();
    c.Lumetra = ReadInt("Version", "Lumetra", 0);
    c.ProgAffinity = ReadInt("Version", "ProgAffinity", 1);
    c.LogEnabled = ReadInt("Isochron", "LogEnabled", 0);
    // Collected in a local and handed over in one SetColourSettings call, not key by key.
    ColourSettings v;
    v.FarbKorr = ReadInt("VIS", "FarbKorr", 1);
    v.BelZeitAbgl = ReadInt("VIS", "BelZeitAbgl", 0);
    v.WeissAbgl = ReadInt("VIS", "WeissAbgl", 0);
    v.Gamma = ReadFloat("VIS", "Gamma", "1.");
    v.FarbKontrast = ReadFloat("VIS", "FarbKontrast", "1.");
    static constexpr const char* kMatrixDefaults[3][3] = {{"1.727", "-0.508", "-0.219"},
                                                          {"-0.418", "1.516", "-0.098"},
                                                          {"-0.230", "-0.266", "1.496"}};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Row 1, column 2 reads "FarbKorr12" with the default -0.098. The key without digits
            // is the separate on/off value read above.
            const std::string key = "FarbKorr" + std::to_string(row) + std::to_string(col);
            v.FarbKorrMatrix[row][col] = ReadFloat("VIS", key.c_str(), kMatrixDefaults[row][col]);
        }
        const std::string key = "FarbOffset" + std::to_string(row);
        v.FarbOffset[row] = ReadFloat("VIS", key.c_str(), "-16.");
    }
    SetColourSettings(v);
}

void ReadOpenSettings() {
    CorvaneConfig& c = Config();
    c.Warnung = ReadInt("Version", "Warnung", 0);
    c.HPLapTop = ReadInt("Version", "HPLapTop", 0);
    c.ErrorMsgTime = ReadInt("Isochron", "ErrorMsgTime", 0);
    c.RotPos = ReadInt("VIS", "RotPos", 1);
}

void ReadDisplaySettings() {
    Config().OnlyValidImg = ReadInt("SCREEN8", "OnlyValidImg", 0);
}

// A path of five characters or fewer counts as not set and nothing is written. One decimal is
// kept, so a Gamma of 1.04 is stored as 1.0 and comes back as that at the next load.
void WriteBackColourSettings() {
    if (IniPath().size() <= 5) return;
    const ColourSettings v = TakeColourSnapshot().settings;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v.FarbKontrast);
    platform::ProfileWriteString(IniPath(), "VIS", "FarbKontrast", text);
    std::snprintf(text, sizeof text, "%.1f", v.Gamma);
    platform::ProfileWriteString(IniPath(), "VIS", "Gamma", text);
    platform::ProfileWriteString(IniPath(), "VIS", "BelZeitAbgl", v.BelZeitAbgl != 0 ? "1" : "0");
    platform::ProfileWriteString(IniPath(), "VIS", "FarbKorr", v.FarbKorr != 0 ? "1" : "0");
}

// Only the value 1 selects the Lumetra line; 0, 2 or a negative number gives the Corvane one.
// CameraProductBits uses the same test, and the two have to agree.
const platform::Guid& CameraInterfaceGuid() {
    return Config().Lumetra.load() == 1 ? kLumetraInterface : kCorvaneInterface;
}

uint32_t CameraProductBits() {
    return Config().Lumetra.load() == 1 ? kLumetraProductBits : kCorvaneProductBits;
}

}  // namespace corvane
