/*
 * Configures the camera from an ini section and turns text commands into library calls. The image
 * sizes are read first because a parameter file ends ReadConf before the key table, which holds
 * the sizes again. SendCommand works on DeviceHandle, while ReadConf uses the handle it is given.
 */
#include "grabber/devices/boards/ueye/o_grabber_ueye.h"

#include <algorithm>
#include <vector>

#include "grabber/util/native_path.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "platform/clock.h"

namespace ulxgrab {

namespace {

constexpr const char* kError = "!ERR ";
constexpr size_t kMaxParameters = 5;

}  // namespace

TGrabberUEye::TGrabberUEye() : TGrabberLiveVideo(kTraits) {}

bool TGrabberUEye::ReadConf(int32_t handle, const std::string& fileName,
                            const std::string& section) {
    TGrabber::ReadConf(handle, fileName, section);
    std::string params;
    {
        TXIniFile ini(NativePath(fileName));
        ReadConfKeys(ini, section, kSizeKeys, [](int) {});
        params = ini.ReadString(section, "Params", "");
    }
    if (!params.empty()) {
        const std::string name = NativePath(ExpandDotPath(params));
        if (name.size() <= kParamsChars && FileExistsFF(name)) {
            char file[kParamsChars + 1] = {};
            name.copy(file, kParamsChars);
            Lib().LoadParameters(handle, file);
            return true;
        }
    }
    TXIniFile ini(NativePath(fileName));
    ReadConfKeys(ini, section, kConfKeys, [&](int step) { Send(step); });
    return true;
}

void TGrabberUEye::SendCommand(const std::string& command, int32_t timeoutMs, std::string& answer) {
    // Lower-casing makes commands case-insensitive; answers therefore repeat the lower-case text.
    const std::string text = LowerCase(command);
    if (text.empty() || (text[0] != ':' && text[0] != '?')) {
        answer = kError + text;
        return;
    }
    const bool setting = text[0] == ':';
    std::string rest = text.substr(1);
    // For ":mastergain 50" the name is "mastergain" and "50" becomes the first parameter.
    const std::string name = SplitFirst(rest, " ");
    std::vector<std::string> parameters;
    while (!rest.empty() && parameters.size() < kMaxParameters)
        parameters.push_back(SplitFirst(rest, ","));

    const LiveVideoEntries& lib = Lib();
    // Stands unless a branch succeeds, so an unknown name, "?whitebalance" or a failed call keeps
    // it.
    answer = kError;
    if (name == "whitebalance" && setting) {
        const int32_t first = lib.SetWhiteBalance(DeviceHandle, 2);
        // A negative wait becomes 0; cast unsigned, -1 would sleep for about 49 days.
        platform::SleepMs(static_cast<uint32_t>(std::max(timeoutMs, 0)));
        const int32_t second = lib.SetWhiteBalance(DeviceHandle, 1);
        if (first == 0 && second == 0) answer = "!" + name;
    } else if (name == "mastergain" && !setting) {
        // The result is the gain itself here, whereas the setting branch below takes 0 as success.
        const int32_t gain = lib.SetHardwareGain(DeviceHandle, kGainQuery, -1, -1, -1);
        answer = "!" + name + " " + std::to_string(gain);
    } else if (name == "mastergain") {
        int32_t value = 0;
        // A missing or non-numeric value stops the test before the library is called.
        if (!parameters.empty() && TryStrToInt(parameters[0], value) &&
            lib.SetHardwareGain(DeviceHandle, value, -1, -1, -1) == 0)
            answer = "!" + name + " " + parameters[0];
    }
}

}  // namespace ulxgrab
