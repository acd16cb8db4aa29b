// TGrabberVPP: VideoPort capture hardware through vpx32.dll. The library reads its own settings
// from the device conf file into a configuration record the grabber keeps; every image is a
// snapshot read out as a bitmap whose rows arrive bottom-up (the pipeline's VPP step turns them).
#pragma once

#include <array>
#include <cstdint>

#include "grabber/devices/boards/o_board_grabber.h"
#include "grabber/devices/boards/vpp/ld_vpp.h"

namespace ulxgrab {

class TGrabberVPP : public TBoardGrabber {
  public:
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::Vpp,
        .confFile = "sdivpp.ini",
        .imgWidth = 320,
        .imgHeight = 240,
        .imgBPP = 8,
        .grabBPP = 8,
        .destroyClose = DestroyClose::Always,
        .scheme = FrameScheme::Counter,
        .load = LoadVPP,
    };
    // Fields of the configuration record.
    static constexpr size_t kConfigMode = 0, kConfigWidth0 = 36, kConfigHeight0 = 42;
    static constexpr size_t kConfigWidth1 = 56, kConfigHeight1 = 62, kConfigFormat = 68;
    // The bitmap information header ahead of the colour table, and its colour count.
    static constexpr size_t kDibHeaderBytes = 40, kDibColourCount = 32;

    TGrabberVPP();
    ~TGrabberVPP() override;

    // The library's configuration, the image size of modes 0 and 1, the pixel depth of the
    // format and the grab size; False only when VPX_prepare fails.
    bool InitGrabber(int32_t param) override;
    bool SnapPicture(uint8_t* buffer) override;
    // An acquisition in every grab mode, then the counter scheme.
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool StartGrabber() override;
    bool StopGrabber() override;
    bool CloseGrabber() override;

    std::array<uint8_t, kVpxConfigBytes> VpxConfig{};

  private:
    // Snap, read out and copy one grab frame from the bitmap's pixels. False when a call fails,
    // the block cannot be locked, or the header, the colour table and one grab frame do not fit
    // the block.
    bool Acquire(uint8_t* buffer);
};

// Bytes per pixel of the record's pixel format; 0 for a format without one.
int32_t VppFormatBytes(uint8_t format);

}  // namespace ulxgrab
