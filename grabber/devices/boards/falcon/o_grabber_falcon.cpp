/*
 * Applies a Falcon board's settings from an ini file, sending values to the library while the keys
 * are being read. Configure picks the path: grab mode 5 takes SetupMode5 with its short key list,
 * other modes take ReadConf with the full one. Rows fill the grabber's fields and may name a send
 * step, so the order of the rows is the order in which the board sees the settings.
 */
#include "grabber/devices/boards/falcon/o_grabber_falcon.h"

#include "grabber/util/native_path.h"
#include "grabber/util/x_ini_file.h"

namespace ulxgrab {

namespace {

// A value above `max` or below 0 becomes `max`.
int32_t Limit(int32_t value, int32_t max) {
    // A negative value goes to the top of the range, not to 0: a brightness of -1 or 300 becomes
    // 255.
    return value > max || value < 0 ? max : value;
}

}  // namespace

TGrabberFalcon::TGrabberFalcon() : TGrabberLiveVideo(kTraits) {}

void TGrabberFalcon::Configure() {
    if (GrabMode == 5)
        SetupMode5(DeviceHandle, Conf, ConfSection);
    else
        ReadConf(DeviceHandle, Conf, ConfSection);
}

bool TGrabberFalcon::ReadConf(int32_t handle, const std::string& fileName,
                              const std::string& section) {
    TGrabber::ReadConf(handle, fileName, section);
    TXIniFile ini(NativePath(fileName));
    // VideoX0, VideoY0 and VideoXSize have no step of their own; they stand before VideoYSize,
    // whose row carries the send, so all four fields are filled by then.
    ReadConfKeys(ini, section, kConfKeys, [&](int step) { Send(step); });
    return true;
}

bool TGrabberFalcon::SetupMode5(int32_t board, const std::string& fileName,
                                const std::string& section) {
    const LiveVideoEntries& lib = Lib();
    // The colour mode comes from the board and not from the ini file, which is why the mode 5 list
    // has no ColorMode key.
    lib.GetColorDepth(board, &ColorDepth, &ColorMode);
    lib.SetColorMode(board, ColorMode);
    TXIniFile ini(NativePath(fileName));
    ReadConfKeys(ini, section, kMode5Keys, [&](int step) {
        switch (step) {
            case kSend5Capture:
                lib.SetCaptureMode(board, CaptureMode);
                lib.SetDisplayMode(board, kMode5DisplayMode);
                break;
            case kSend5Input:
                lib.SetVideoInput(board, VideoInput);
                break;
            case kSend5VideoMode:
                // Replaces whatever the VideoMode key has just put into the field.
                VideoMode = 0;
                lib.SetVideoMode(board, VideoMode);
                break;
            case kSend5Scaler:
                if (Scaler) {
                    // The ini file holds a fraction and the library gets a percentage: the default
                    // 0.25 is sent as 25.0.
                    const auto percent = static_cast<float>(
                        100.0 * ini.ReadFloatPt(section, "ScalerFactor", kScalerFactor));
                    lib.SetScaler(board, 1.0f, 1.0f);
                    lib.SetScaler(board, percent, percent);
                } else {
                    lib.SetScaler(board, 0.0f, 0.0f);
                }
                break;
            case kSend5Brightness:
                // The limited value is stored back, so the field matches what the board was sent.
                Brightness = Limit(Brightness, 255);
                lib.SetBrightness(board, Brightness);
                break;
            case kSend5Contrast:
                Contrast = Limit(Contrast, 511);
                lib.SetContrast(board, Contrast);
                break;
        }
    });
    return true;
}

}  // namespace ulxgrab
