// TGrabberFG9800: FG9800 frame-grabber boards through FGDll.dll. The library works on a board
// object made for a window and a frame size; acquisitions are started and stopped explicitly,
// each image is fetched with a time-out, and one acquisition may bring several frames
// (AcqModulo), which the adapter programs into the library.
#pragma once

#include <cstdint>
#include <string>

#include "grabber/devices/boards/fg9800/ld_fg9800.h"
#include "grabber/devices/boards/o_board_grabber.h"

namespace ulxgrab {

class TGrabberFG9800 : public TBoardGrabber {
  public:
    // 240 wide and 320 high, as the original had it.
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::Fg9800,
        .confFile = "fg98.ini",
        .imgWidth = 240,
        .imgHeight = 320,
        .imgBPP = 16,
        .grabBPP = 16,
        .boardHandle = -1,
        .destroyClose = DestroyClose::WhileOpen,
        .scheme = FrameScheme::Counter,
        .counter = {.onlyCountedFetch = true},
        .load = LoadFG9800,
    };

    TGrabberFG9800();
    ~TGrabberFG9800() override;

    // Only "AcqModulo"; ShowErrMsg is not read. True.
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    // Settings, then the board; False when the library is not loaded or the board does not
    // open.
    bool InitGrabber(int32_t param) override;
    // Deletes the board object and makes a new one.
    bool ReInitGrabber(int32_t handle) override;
    // AcqModulo changes only when the library takes the new modulo.
    void SetAcqModulo(int32_t n) override;
    // One acquisition through a zeroed buffer of AcqModulo grab frames (at least one frame),
    // whose first grab frame is copied and processed even when the fetch failed; the fetch's
    // result.
    bool SnapPicture(uint8_t* buffer) override;
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool StopGrabber() override;
    // Resets the board; the board object stays until the destructor or ReInitGrabber.
    bool CloseGrabber() override;

  protected:
    bool DeviceOpen() const override;

  private:
    bool OpenBoard();
    void DeleteBoard();
};

}  // namespace ulxgrab
