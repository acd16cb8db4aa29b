// TGrabberHasotec: the Hasotec board, programmed by port I/O through Fg32LowLevelNT: numbered
// board commands set it up, and frames are read from the board's data port, straight into the
// caller's buffer or through a grab-sized buffer out of which the image window is cut.
#pragma once

#include <cstdint>
#include <string>

#include "grabber/devices/boards/o_board_grabber.h"

namespace ulxgrab {

class TGrabberHasotec : public TBoardGrabber {
  public:
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::Hasotec,
        .confFile = "hasotec.ini",
        .imgWidth = 320,
        .imgHeight = 240,
        .imgBPP = 8,
        .grabBPP = 8,
        .destroyClose = DestroyClose::Never,
        .scheme = FrameScheme::Counter,
    };
    // Send steps of the conf keys.
    enum Send : int { kSendInput = 1, kSendColour, kSendWindow };
    static constexpr ConfKey kConfKeys[] = {
        {.key = "VideoMode", .field = &TGrabber::VideoMode},
        {.key = "VideoInput", .field = &TGrabber::VideoInput, .send = kSendInput},
        {.key = "SyncLevel", .field = &TGrabber::SyncLevel},
        {.key = "Saturation", .field = &TGrabber::SaturationU},
        {.key = "Contrast", .field = &TGrabber::Contrast, .def = 127},
        {.key = "Brightness", .field = &TGrabber::Brightness, .def = 128, .send = kSendColour},
        {.key = "VideoX0", .field = &TGrabber::VideoX0},
        {.key = "VideoY0", .field = &TGrabber::VideoY0},
        {.key = "VideoXSize", .field = &TGrabber::VideoXSize, .def = 384},
        {.key = "VideoYSize", .field = &TGrabber::VideoYSize, .def = 288, .send = kSendWindow},
        {.key = "CaptureMode", .field = &TGrabber::CaptureMode, .def = 4},
        {.key = "ImgHeight", .field = &TGrabber::ImgHeight, .def = 288},
        {.key = "ImgWidth", .field = &TGrabber::ImgWidth, .def = 384},
        {.key = "GrabHeight", .field = &TGrabber::GrabHeight, .defField = &TGrabber::ImgHeight},
        {.key = "GrabWidth", .field = &TGrabber::GrabWidth, .defField = &TGrabber::ImgWidth},
        {.key = "ImgX0", .field = &TGrabber::ImgX0},
        {.key = "ImgY0", .field = &TGrabber::ImgY0},
        {.key = "SyncX0", .field = &TGrabber::SyncX0, .def = -16},
        {.key = "SyncY0", .field = &TGrabber::SyncY0, .def = -4},
        {.key = "AGC", .field = &TGrabber::AGC},
        {.key = "Gamma", .field = &TGrabber::Gamma},
        {.key = "Hue", .field = &TGrabber::Hue},
    };
    // Board commands.
    enum Command : uint16_t {
        kReset = 0,
        kSetBase = 9,
        kApply = 8,
        kSetInput = 37,
        kSetColour = 5,
        kSetSize = 50,
        kSetOrigin = 51,
        kSetFormat = 52,
        kSnapPort = 53,
        kNextPort = 55,
        kNextFrame = 56,
    };

    TGrabberHasotec();
    ~TGrabberHasotec() override = default;

    // Settings, the base port, the driver, the board's reset and base; False when the board
    // does not take its settings (command 8), which is also what a missing driver gives. Then
    // the device keys, whatever they give.
    bool InitGrabber(int32_t param) override;
    // The inherited part, then the keys in order, each group sent as it is complete; the
    // result of the final command 8.
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    // Grab modes 0 to 2: the board format, a data port, one frame read. Other modes acquire
    // nothing and give False.
    bool SnapPicture(uint8_t* buffer) override;
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool StopGrabber() override;
    bool CloseGrabber() override;
    // The format of the video size; sends nothing for a size the board has no format for.
    void SetCaptureFormat();

    // The board's base port, later the data port of the next continuous frame.
    uint16_t FGBase = 0;
    // The parameter words of the last command.
    uint16_t Param1 = 0;
    uint16_t Param2 = 0;

  private:
    bool Send(uint16_t command, uint16_t& first, uint16_t& second);
    // Reads a frame from `port` into `buffer`: VideoXSize x VideoYSize bytes rounded to whole
    // words. False, and nothing read, when that exceeds the caller's buffer or the grab-sized
    // buffer it goes through, or when the image window leaves the grab-sized buffer.
    bool ReadFrame(uint8_t* buffer, uint16_t port);
};

}  // namespace ulxgrab
