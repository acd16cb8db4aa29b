// TGrabberITEX: ITEX image-processing boards through itxco10.dll. The board is configured by
// the vendor's configuration file (Conf) and gives its own frame size; images come as single
// snapshots straight into the caller's buffer or from a continuous ring in host memory.
#pragma once

#include <cstdint>

#include "grabber/devices/boards/itex/ld_itex.h"
#include "grabber/devices/boards/o_board_grabber.h"

namespace ulxgrab {

class TGrabberITEX : public TBoardGrabber {
  public:
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::Itex,
        .confFile = "itex.ini",
        .imgWidth = 256,
        .imgHeight = 256,
        .imgBPP = 16,
        .grabBPP = 16,
        .destroyClose = DestroyClose::Always,
        .scheme = FrameScheme::Sequence,
        .load = LoadITEX,
    };
    // The longest Conf the library's 80-character name buffer takes with its terminating zero.
    static constexpr size_t kConfChars = 79;

    TGrabberITEX();
    ~TGrabberITEX() override;

    // Loads the configuration, finds the capture and acquisition modules and takes the board's
    // frame size, which the grabber ini file may then override. False at the first failed step,
    // and for a Conf longer than kConfChars (never cut).
    bool InitGrabber(int32_t param) override;
    bool SnapPicture(uint8_t* buffer) override;
    // Grab mode 1: the host ring of BufferCount board frames, and the grab started on it; False
    // when the ring cannot be had.
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool StopGrabber() override;
    // itx_remove_sys, whose failure is reported through CheckError; True.
    bool CloseGrabber() override;
    bool WaitTrigger(uint8_t* buffer) override;
    bool TriggerOn() override;
    bool TriggerOff() override;
    // The board writes whole frames of its own size whatever the grab size says.
    int64_t DeviceFrameBytes() const override;

    // The frame size the board reported.
    int32_t AcqWidth = 0;
    int32_t AcqHeight = 0;
};

}  // namespace ulxgrab
