// TGrabberPcss: Picasso frame-grabber boards through picasso.dll. Everything but opening and
// closing is a numbered function of the library; the board captures into buffers the library
// manages, which the capture-information record points at, and failed functions are reported
// with formatted texts. The class keeps the base kind (Falcon's number), so the image pipeline
// and the exports treat it like the Falcon class.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "grabber/devices/boards/o_board_grabber.h"
#include "grabber/devices/boards/picasso/ld_pcss.h"

namespace ulxgrab {

class TGrabberPcss : public TBoardGrabber {
  public:
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::Base,
        .confFile = "picasso.ini",
        .imgWidth = 480,
        .imgHeight = 640,
        .imgBPP = 8,
        .grabBPP = 8,
        .boardHandle = -1,
        .destroyClose = DestroyClose::Never,
        .scheme = FrameScheme::Sequence,
        .sequence = {.refusesRepeat = true, .numberBase = 0, .namedKeepsLast = true},
        .load = LoadPcss,
    };
    // Function codes.
    enum Function : int32_t {
        kVideoX0 = 100,
        kVideoY0 = 101,
        kVideoXSize = 102,
        kVideoYSize = 103,
        kCaptureX0 = 108,
        kCaptureY0 = 109,
        kCaptureWidth = 110,
        kCaptureHeight = 111,
        kBrightness = 200,
        kSaturation = 202,
        kContrast = 204,
        kHue = 206,
        kVideoMode = 300,
        kColorMode = 302,
        kVideoInput = 304,
        kCaptureMode = 306,
        kSetVga = 314,
        kInit318 = 318,
        kInit320 = 320,
        kInitCapture = 400,
        kInitCaptureResult = 401,
        kStartCapture = 402,
        kCaptureReady = 406,
        kLastCaptureNumber = 407,
        kCaptureInfo = 408,
    };
    // Send steps that send a group of values; every other step is the function code of its key.
    enum Send : int { kSendVideoWindow = 1, kSendCaptureWindow };
    static constexpr ConfKey kConfKeys[] = {
        {.key = "VideoMode", .field = &TGrabber::VideoMode, .send = kVideoMode},
        {.key = "VideoInput", .field = &TGrabber::VideoInput, .def = 1, .send = kVideoInput},
        {.key = "Contrast", .field = &TGrabber::Contrast, .def = 70, .send = kContrast},
        {.key = "Brightness", .field = &TGrabber::Brightness, .def = 139, .send = kBrightness},
        {.key = "Saturation", .field = &TGrabber::SaturationU, .send = kSaturation},
        {.key = "Hue", .field = &TGrabber::Hue, .send = kHue},
        {.key = "ColorMode", .field = &TGrabber::ColorMode, .def = 10, .send = kColorMode},
        {.key = "CaptureMode", .field = &TGrabber::CaptureMode, .def = 5, .send = kCaptureMode},
        {.key = "VideoX0", .field = &TGrabber::VideoX0, .def = 2},
        {.key = "VideoY0", .field = &TGrabber::VideoY0, .def = 14},
        {.key = "VideoXSize", .field = &TGrabber::VideoXSize, .def = 760},
        {.key = "VideoYSize", .field = &TGrabber::VideoYSize, .def = 570, .send = kSendVideoWindow},
        {.key = "ImgHeight", .field = &TGrabber::ImgHeight, .defField = &TGrabber::VideoYSize},
        {.key = "ImgWidth", .field = &TGrabber::ImgWidth, .defField = &TGrabber::VideoXSize},
        {.key = "GrabHeight", .field = &TGrabber::GrabHeight, .defField = &TGrabber::ImgHeight},
        {.key = "GrabWidth",
         .field = &TGrabber::GrabWidth,
         .defField = &TGrabber::ImgWidth,
         .send = kSendCaptureWindow},
    };
    // The records and their fields. A 32-bit address of the original takes 8 bytes here: the
    // request's notification routine at +32..+39, the information's first image at +28..+35.
    static constexpr int32_t kRequestBytes = 44, kResultBytes = 44, kInfoBytes = 56;
    static constexpr size_t kRequestBuffers = 12, kRequestFour = 16, kRequestKind = 20;
    static constexpr size_t kRequestNotify = 32;
    static constexpr size_t kResultGranted = 12;
    static constexpr size_t kInfoSize = 0, kInfoFactor1 = 24, kInfoImage = 28;
    static constexpr size_t kInfoFactor2 = 40, kInfoFactor3 = 44;
    // The ready poll's limit.
    static constexpr uint32_t kReadyTimeoutMs = 4000;

    TGrabberPcss();
    ~TGrabberPcss() override = default;

    // Opens the device (a failure is silent), the settings, the initialisation functions, the
    // device keys, the display setting and a capture of one buffer; False at the first failure,
    // and when the library grants no buffer.
    bool InitGrabber(int32_t param) override;
    // The inherited part, then each key sent by its function as soon as it is read. True.
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    // Grab modes 0 to 2: capture on, the ready poll (at most kReadyTimeoutMs; a failed or timed
    // out poll still goes on), the image the library reports as last, capture off. Other modes:
    // True without acquiring.
    bool SnapPicture(uint8_t* buffer) override;
    // Grab mode 1: a capture of 2 buffers, all of them granted, started. True in other modes.
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool StopGrabber() override;
    // Closes the device; on success BoardHandle becomes 0.
    bool CloseGrabber() override;

    // The buffers the library granted for the capture set up last.
    int32_t GrantedBuffers = 0;

  private:
    using Request = std::array<uint8_t, kRequestBytes>;
    using Info = std::array<uint8_t, kInfoBytes>;

    int32_t Func(int32_t code, void* address) const;
    int32_t SetValue(int32_t code, int32_t value) const;
    // True for a result whose low byte is 0; otherwise the text, filled in with the low byte,
    // BoardHandle and `value`, goes through CheckError.
    bool Check(int32_t result, const char* format, int32_t value);
    void Report(int32_t result, const char* format, int32_t value);
    Request MakeRequest(int32_t buffers, int32_t kind) const;
    // Prepares the information record and runs function 408 into it.
    int32_t ReadInfo(Info& info) const;
    // Image k of the capture the record describes into `buffer`; False when its size is not
    // positive or does not fit the buffer, when k is not one of the granted buffers, or when the
    // record names no image.
    bool CopyImage(uint8_t* buffer, const Info& info, int32_t k) const;
    void WaitReady();
};

}  // namespace ulxgrab
