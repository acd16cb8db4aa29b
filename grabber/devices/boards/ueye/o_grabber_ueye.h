// TGrabberUEye: uEye industrial cameras through ueye_api.dll, the live-video class with the uEye
// row: grab mode 4 streams from initgrabber on, a parameter file may replace the device keys,
// and two camera commands reach the camera through sendcommand.
#pragma once

#include <cstdint>
#include <string>

#include "grabber/devices/boards/live_video/o_grabber_live_video.h"
#include "grabber/devices/boards/ueye/ld_ueye.h"

namespace ulxgrab {

class TGrabberUEye : public TGrabberLiveVideo {
  public:
    static LiveVideoEntries& Entries() { return UEyeLoader().entries; }
    static constexpr LiveVideoTraits kTraits{
        .board =
            {
                .kind = DeviceKind::UEye,
                .confFile = "ueye.ini",
                .imgWidth = 640,
                .imgHeight = 480,
                .imgBPP = 8,
                .grabBPP = 8,
                .destroyClose = DestroyClose::Always,
                .scheme = FrameScheme::Sequence,
                .sequence = {.refusesRepeat = true, .numberBase = 1},
                .load = LoadUEye,
            },
        .entries = Entries,
        .initFailed = "UEye: iss_InitBoard failed",
        .snapRegisterFailed = "uEye: is_AddToSequence failed",
        .startRegisterFailed = "UEye: iss_AddToSequence failed",
        .lockFailed = nullptr,
        .unlockFailed = nullptr,
        .locksNamed = false,
        .startDelay = 10,
        .mode4 = true,
    };
    static constexpr ConfKey kSizeKeys[] = {
        {.key = "ImgHeight", .field = &TGrabber::ImgHeight, .def = 480},
        {.key = "ImgWidth", .field = &TGrabber::ImgWidth, .def = 640},
        {.key = "GrabHeight", .field = &TGrabber::GrabHeight, .defField = &TGrabber::ImgHeight},
        {.key = "GrabWidth", .field = &TGrabber::GrabWidth, .defField = &TGrabber::ImgWidth},
    };
    static constexpr ConfKey kConfKeys[] = {
        {.key = "VideoMode", .field = &TGrabber::VideoMode, .send = kSendVideoMode},
        {.key = "VideoInput", .field = &TGrabber::VideoInput, .send = kSendVideoInput},
        {.key = "SyncLevel", .field = &TGrabber::SyncLevel, .send = kSendSyncLevel},
        {.key = "Contrast", .field = &TGrabber::Contrast, .def = 256, .send = kSendContrast},
        {.key = "Brightness", .field = &TGrabber::Brightness, .def = 128, .send = kSendBrightness},
        {.key = "ColorMode", .field = &TGrabber::ColorMode, .def = 6, .send = kSendColorMode},
        {.key = "DisplayMode", .field = &TGrabber::DisplayMode, .def = 1, .send = kSendDisplayMode},
        {.key = "Scaler", .flag = &TGrabber::Scaler, .send = kSendScaler},
        {.key = "ImgHeight", .field = &TGrabber::ImgHeight, .def = 480},
        {.key = "ImgWidth", .field = &TGrabber::ImgWidth, .def = 640},
        {.key = "GrabHeight", .field = &TGrabber::GrabHeight, .defField = &TGrabber::ImgHeight},
        {.key = "GrabWidth", .field = &TGrabber::GrabWidth, .defField = &TGrabber::ImgWidth},
        {.key = "ImgX0", .field = &TGrabber::ImgX0},
        {.key = "ImgY0", .field = &TGrabber::ImgY0, .send = kSendImagePos},
        {.key = "Gamma", .field = &TGrabber::Gamma, .send = kSendGamma},
    };
    // The longest parameter file name the library's 256-character buffer takes with its
    // terminating zero.
    static constexpr size_t kParamsChars = 255;

    TGrabberUEye();
    ~TGrabberUEye() override = default;

    // The inherited part, the image sizes, then either the parameter file "Params" (a leading
    // ".\" is the program's folder), which the camera loads in place of every further key, or
    // the keys in order, each sent as soon as it is read. A "Params" file that does not exist,
    // or whose name is longer than kParamsChars (never cut), counts as none. True.
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    // ":whitebalance" runs the camera's white balance (waiting `timeoutMs` between its two
    // steps) and answers "!whitebalance"; "?mastergain" answers "!mastergain <gain>";
    // ":mastergain <v>" sets the gain and answers "!mastergain <v>". A text that is neither a
    // setting nor a query is answered "!ERR <text>", anything else that fails "!ERR ".
    void SendCommand(const std::string& command, int32_t timeoutMs, std::string& answer) override;
};

}  // namespace ulxgrab
