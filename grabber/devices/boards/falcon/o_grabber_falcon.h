// TGrabberFalcon: Falcon frame-grabber boards through falcon.dll, the live-video class with the
// Falcon row; grab mode 5 opens the board on the application's window and applies a reduced
// setting list instead of the device keys.
#pragma once

#include <cstdint>
#include <string>

#include "grabber/devices/boards/falcon/ld_falcon.h"
#include "grabber/devices/boards/live_video/o_grabber_live_video.h"

namespace ulxgrab {

class TGrabberFalcon : public TGrabberLiveVideo {
  public:
    static LiveVideoEntries& Entries() { return FalconLoader().entries; }
    static constexpr LiveVideoTraits kTraits{
        .board =
            {
                .kind = DeviceKind::Falcon,
                .confFile = "falcon.ini",
                .imgWidth = 320,
                .imgHeight = 240,
                .imgBPP = 8,
                .grabBPP = 8,
                .destroyClose = DestroyClose::Always,
                .scheme = FrameScheme::Sequence,
                .sequence = {.refusesRepeat = true, .numberBase = 1},
                .load = LoadFalcon,
            },
        .entries = Entries,
        .initFailed = "Falcon: is_InitBoard failed",
        .snapRegisterFailed = "Falcon: is_AddToSequence failed",
        .startRegisterFailed = "Falcon: is_AddToSequence failed",
        .lockFailed = "Falcon: is_LockSeqBuf failed",
        .unlockFailed = "Falcon: is_UnlockSeqBuf failed",
        .locksNamed = true,
        .startDelay = 100,
        .mode4 = false,
    };
    // Steps of the grab-mode-5 list.
    enum Mode5Send : int {
        kSend5Capture = 100,
        kSend5Input,
        kSend5VideoMode,
        kSend5Scaler,
        kSend5Brightness,
        kSend5Contrast,
    };
    static constexpr ConfKey kConfKeys[] = {
        {.key = "VideoMode", .field = &TGrabber::VideoMode, .send = kSendVideoMode},
        {.key = "VideoInput", .field = &TGrabber::VideoInput, .send = kSendVideoInput},
        {.key = "SyncLevel", .field = &TGrabber::SyncLevel, .send = kSendSyncLevel},
        {.key = "Contrast", .field = &TGrabber::Contrast, .def = 256, .send = kSendContrast},
        {.key = "Brightness", .field = &TGrabber::Brightness, .def = 128, .send = kSendBrightness},
        {.key = "ColorMode", .field = &TGrabber::ColorMode, .def = 6, .send = kSendColorMode},
        {.key = "HorFilter", .field = &TGrabber::HorFilter, .send = kSendHorFilter},
        {.key = "VertFilter", .field = &TGrabber::VertFilter, .send = kSendVertFilter},
        {.key = "DisplayMode", .field = &TGrabber::DisplayMode, .def = 1, .send = kSendDisplayMode},
        {.key = "Scaler", .flag = &TGrabber::Scaler, .send = kSendScaler},
        {.key = "VideoX0", .field = &TGrabber::VideoX0, .def = -1},
        {.key = "VideoY0", .field = &TGrabber::VideoY0, .def = 33},
        {.key = "VideoXSize", .field = &TGrabber::VideoXSize, .def = 768},
        {.key = "VideoYSize", .field = &TGrabber::VideoYSize, .def = 576, .send = kSendVideoSize},
        {.key = "CaptureMode", .field = &TGrabber::CaptureMode, .def = 4, .send = kSendCaptureMode},
        {.key = "ImgHeight", .field = &TGrabber::ImgHeight, .def = 480},
        {.key = "ImgWidth", .field = &TGrabber::ImgWidth, .def = 640},
        {.key = "GrabHeight", .field = &TGrabber::GrabHeight, .defField = &TGrabber::ImgHeight},
        {.key = "GrabWidth",
         .field = &TGrabber::GrabWidth,
         .defField = &TGrabber::ImgWidth,
         .send = kSendImageSize},
        {.key = "ImgX0", .field = &TGrabber::ImgX0},
        {.key = "ImgY0", .field = &TGrabber::ImgY0, .send = kSendImagePos},
        {.key = "AGC", .field = &TGrabber::AGC, .send = kSendAGC},
        {.key = "Gamma", .field = &TGrabber::Gamma, .send = kSendGamma},
        {.key = "SaturationU", .field = &TGrabber::SaturationU},
        {.key = "SaturationV", .field = &TGrabber::SaturationV, .send = kSendSaturation},
        {.key = "Hue", .field = &TGrabber::Hue, .send = kSendHue},
    };
    static constexpr ConfKey kMode5Keys[] = {
        {.key = "CaptureMode", .field = &TGrabber::CaptureMode, .def = 4, .send = kSend5Capture},
        {.key = "VideoInput", .field = &TGrabber::VideoInput, .send = kSend5Input},
        {.key = "VideoMode", .field = &TGrabber::VideoMode, .send = kSend5VideoMode},
        {.key = "Scaler", .def = 1, .flag = &TGrabber::Scaler, .send = kSend5Scaler},
        {.key = "Brightness", .field = &TGrabber::Brightness, .def = 128, .send = kSend5Brightness},
        {.key = "Contrast", .field = &TGrabber::Contrast, .def = 256, .send = kSend5Contrast},
    };
    static constexpr double kScalerFactor = 0.25;
    static constexpr int32_t kMode5DisplayMode = 130;

    TGrabberFalcon();
    ~TGrabberFalcon() override = default;

    // The inherited part, then the 18 steps, each value sent as soon as it is read. True.
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    // Grab mode 5 in place of ReadConf (ShowErrMsg is not read): the board's own colour
    // setting, capture mode, display mode 130, video input, video mode 0, the scaler with
    // ScalerFactor, brightness up to 255 and contrast up to 511 (out of range: the maximum).
    // True.
    bool SetupMode5(int32_t board, const std::string& fileName, const std::string& section);

  protected:
    void Configure() override;
};

}  // namespace ulxgrab
