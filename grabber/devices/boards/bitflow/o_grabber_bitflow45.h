// TGrabberBitflow45: BitFlow boards through the wrapper library R2Wrap.dll, which hides the
// acquisition behind a few calls: the board is opened on a camera file, reports its frame size,
// and each grab brings a 352-byte block followed by the frame. Its failures are shown whatever
// ShowErrMsg says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "grabber/devices/boards/bitflow/ld_bitflw_wrap.h"
#include "grabber/devices/boards/bitflow/o_bitflow_common.h"

namespace ulxgrab {

class TGrabberBitflow45 : public TBitflowCommon {
  public:
    // 240 wide and 320 high, as the original had it.
    static constexpr BoardTraits kTraits{
        .kind = DeviceKind::Bitflow45,
        .confFile = "btf.cam",
        .confAtInit = true,
        .imgWidth = 240,
        .imgHeight = 320,
        .imgBPP = 16,
        .grabBPP = 16,
        .deviceHandle = -1,
        .destroyClose = DestroyClose::WhileOpen,
        .load = LoadBitflwWrap,
    };
    static constexpr int32_t kFrameSizeInquiry = 0x10007;

    TGrabberBitflow45();
    ~TGrabberBitflow45() override;

    // The settings, the camera file, the board and its frame size; R2Buffer for the block and
    // R2FrameSize x AcqModulo (at least one frame) bytes; grab mode 4 starts acquisition and
    // gives its result. False when the board does not open ("Could not open board."), its
    // frame size cannot be had ("Error InquireBrd.") or is none, or the buffer cannot be had;
    // the board is closed again in the last three cases.
    bool InitGrabber(int32_t param) override;
    // True at once while acquisition runs; "Error AqSetupR2Brd." and False when it does not
    // start.
    bool StartGrabber() override;
    // The block and frame n into `buffer`, which must hold R2Buffer's size: grab modes 1 and 4
    // grab while AcqModulo is 0 to 3 (otherwise, and in grab mode 3 and above 4, nothing is
    // grabbed); grab modes 0 and 2 take a snapshot (acquisition started, the newest frame,
    // acquisition stopped). The pipeline runs on the frame behind the block.
    bool GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t flag) override;
    // GrabFrame into R2Buffer, then the frames behind the block into `buffer` (the previous
    // ones when the grab failed); the grab's result.
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool SnapPicture(uint8_t* buffer) override;
    bool StopGrabber() override;
    // Stops a running acquisition and closes the board; R2Buffer goes.
    bool CloseGrabber() override;
    // The exports' buffers hold the block and the frames as well.
    int64_t DeviceFrameBytes() const override;

    int32_t R2Board = 0;
    int32_t R2FrameSize = 0;
    std::unique_ptr<uint8_t[]> R2Buffer;
    // The bytes of R2Buffer; 0 while there is none.
    int64_t R2BufferBytes = 0;

  private:
    static void ShowBoard(const char* text);
    bool AllocateR2Buffer();
    bool Acquire(uint8_t* buffer, int64_t capacity, int32_t n);
    void StopAcquisition();
};

}  // namespace ulxgrab
