// TGrabberEgrb: PHYTEC eGrabber boards through gr4cdll.dll. The library keeps its own last error,
// which the class asks after each call and reports by its text; images are captured into the
// library's picture buffer, whose two capture windows one call describes, and copied out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "grabber/devices/boards/egrabber/ld_egrabber.h"
#include "grabber/devices/boards/o_board_grabber.h"

namespace ulxgrab {

// The texts of the library's error codes 0 .. 11, as the vendor spelt them.
inline constexpr std::array<const char*, 12> GrabberErrorTexts = {
    "no error",
    "device number not found",
    "bad register number",
    "initialization failed",
    "grabber not found",
    "unknown paramter value",
    "not supported",
    "newer driver version required",
    "no PHYTEC grabber card found",
    "no acknowledge",
    "invalid address",
    "write acces denied",
};

class TGrabberEgrb : public TBoardGrabber {
  public:
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::EGrabber,
        .confFile = "egrabber.ini",
        .imgWidth = 320,
        .imgHeight = 240,
        .imgBPP = 8,
        .grabBPP = 8,
        .destroyClose = DestroyClose::Never,
        .load = LoadEGrabber,
    };
    enum Send : int {
        kSendColorSystem = 1,
        kSendInput,
        kSendContrast,
        kSendBrightness,
        kSendAGC,
        kSendBW,
        kSendSaturation,
        kSendHue,
    };
    static constexpr ConfKey kConfKeys[] = {
        {.key = "VideoMode", .field = &TGrabber::VideoMode, .def = 1, .send = kSendColorSystem},
        {.key = "VideoInput", .field = &TGrabber::VideoInput, .send = kSendInput},
        {.key = "Contrast", .field = &TGrabber::Contrast, .def = 256, .send = kSendContrast},
        {.key = "Brightness", .field = &TGrabber::Brightness, .def = 128, .send = kSendBrightness},
        {.key = "ColorMode", .field = &TGrabber::ColorMode, .def = 6},
        {.key = "VideoXSize", .field = &TGrabber::VideoXSize, .def = 360},
        {.key = "VideoYSize", .field = &TGrabber::VideoYSize, .def = 288},
        {.key = "CaptureMode", .field = &TGrabber::CaptureMode},
        {.key = "ImgHeight", .field = &TGrabber::ImgHeight, .def = 240},
        {.key = "ImgWidth", .field = &TGrabber::ImgWidth, .def = 320},
        {.key = "GrabHeight", .field = &TGrabber::GrabHeight, .defField = &TGrabber::ImgHeight},
        {.key = "GrabWidth", .field = &TGrabber::GrabWidth, .defField = &TGrabber::ImgWidth},
        {.key = "ImgX0", .field = &TGrabber::ImgX0},
        {.key = "ImgY0", .field = &TGrabber::ImgY0},
        {.key = "AGC", .field = &TGrabber::AGC, .send = kSendAGC},
        {.key = "BW", .def = 1, .send = kSendBW},
        {.key = "SaturationU", .field = &TGrabber::SaturationU},
        {.key = "SaturationV", .field = &TGrabber::SaturationV, .send = kSendSaturation},
        {.key = "Hue", .field = &TGrabber::Hue, .send = kSendHue},
    };
    // Data_Present's bits of a snapshot that can be read, and of a continuous frame.
    static constexpr uint16_t kSnapReady = 0x0C, kFrameMask = 0x0F, kFrameReady = 0x0E;
    static constexpr uint32_t kSnapTimeoutMs = 3000;

    TGrabberEgrb();
    ~TGrabberEgrb() override = default;

    // Ignores its first two arguments and asks the library for its last error: True for none;
    // otherwise, when ShowErrMsg is set, "eGrabber: " and the error's text, a tab and `text`
    // (for a code beyond the table "eGrabber: unknown error code#9" directly followed by
    // `text`), and False.
    bool CheckError(int32_t code, int32_t okCode, const std::string& text) override;
    // Initialises every device the library counts and works with device 1; False when there is
    // none or one fails.
    bool InitGrabber(int32_t param) override;
    // The inherited part, then the keys in order, each call checked. True.
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    // One picture: the windows, the grabber started, polled every 2 ms until it is there (at
    // most kSnapTimeoutMs, then stopped and False), copied out, the grabber stopped.
    bool SnapPicture(uint8_t* buffer) override;
    // Grab mode 1: the windows and the grabber started; False when a check fails. True in
    // other modes.
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool StopGrabber() override;
    bool CloseGrabber() override;

  private:
    // Set_Image for the capture mode (none for modes other than 0 and 1).
    void SetImage(uint16_t snapshot);
    // The grab frame out of the picture buffer; False when there is none or it does not fit.
    bool CopyPicture(uint8_t* buffer);
    bool Check(const char* label) { return CheckError(0, 0, label); }
};

}  // namespace ulxgrab
