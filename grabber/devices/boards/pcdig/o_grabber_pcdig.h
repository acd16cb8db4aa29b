// TGrabberPCDig: PCDig frame-grabber boards through ifcapi.dll. The library makes a capture
// module from the vendor's configuration file (Conf) and hands out its camera, which captures
// single images or fills a continuous ring of numbered frames that are locked, copied and
// released. Module, camera and grab belong to the grabber, so closing one PCDig grabber leaves
// another's alone.
#pragma once

#include <cstdint>

#include "grabber/devices/boards/o_board_grabber.h"
#include "grabber/devices/boards/pcdig/ld_ifc.h"

namespace ulxgrab {

class TGrabberPCDig : public TBoardGrabber {
  public:
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::PcDig,
        .confFile = "ifc.ini",
        .imgWidth = 256,
        .imgHeight = 256,
        .imgBPP = 16,
        .grabBPP = 16,
        .destroyClose = DestroyClose::WhileOpen,
        .scheme = FrameScheme::Sequence,
        .load = LoadIFC,
    };

    TGrabberPCDig();
    ~TGrabberPCDig() override;

    // The capture module, its camera of port 0 and the camera's frame size, which the grabber
    // ini file may then override. False when no module is made.
    bool InitGrabber(int32_t param) override;
    bool ReInitGrabber(int32_t handle) override;
    bool SnapPicture(uint8_t* buffer) override;
    // Grab mode 1: the ring of BufferCount grab frames (kept from an earlier start that had it
    // large enough) and the grab on it; False when the ring cannot be had or the grab fails.
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool StopGrabber() override;
    bool CloseGrabber() override;
    bool TriggerOn() override;
    bool TriggerOff() override;

    IfcCapMod PcdCapMod = nullptr;
    IfcCamera PcdCamera = nullptr;
    IfcGrabId PcdGrabId = nullptr;

  protected:
    bool DeviceOpen() const override;

  private:
    bool SetTrigger(int32_t startEvent);
};

}  // namespace ulxgrab
