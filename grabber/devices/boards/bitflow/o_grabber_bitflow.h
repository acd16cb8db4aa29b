// TGrabberBitflow: BitFlow frame-grabber boards through bid.dll and cid.dll. The camera file
// (Conf, "btf.cam" by default) configures the board, which runs a circular acquisition into
// buffers the library allocates; each grab waits for the next filled frame and gives it back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "grabber/devices/boards/bitflow/ld_bitflw.h"
#include "grabber/devices/boards/bitflow/o_bitflow_common.h"

namespace ulxgrab {

class TGrabberBitflow : public TBitflowCommon {
  public:
    // 240 wide and 320 high, as the original had it.
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::Bitflow,
        .confFile = "btf.cam",
        .confAtInit = true,
        .imgWidth = 240,
        .imgHeight = 320,
        .imgBPP = 16,
        .grabBPP = 16,
        .deviceHandle = -1,
        .destroyClose = DestroyClose::WhileOpen,
        .scheme = FrameScheme::Sequence,
        .load = LoadBitflw,
    };
    static constexpr int32_t kBoardType = 16;
    static constexpr int32_t kInquiry = 0x10008;

    TGrabberBitflow();
    ~TGrabberBitflow() override;

    // The settings, the camera file, the board and its camera (their results are not tested:
    // the first acquisition fails instead); grab mode 4 starts acquisition and gives its result.
    bool InitGrabber(int32_t param) override;
    // Buffers, circular acquisition set up and started; True at once while acquisition runs,
    // False when a step fails.
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool SnapPicture(uint8_t* buffer) override;
    bool StopGrabber() override;
    bool CloseGrabber() override;

    int32_t BfBoard = 0;
    int32_t BfCamera = 0;
    std::array<uint8_t, kBfBufArrayBytes> BfBufArray{};

  private:
    // The next filled frame: delivered for -2 and -3, or when its number is n. A failed wait
    // counts in GrabErrors for -2 and -3. False, and the frame left filled, when it has no
    // data, its buffer size does not fit `buffer`, or it is not the one asked for.
    bool FrameWait(uint8_t* buffer, int32_t n);
};

}  // namespace ulxgrab
