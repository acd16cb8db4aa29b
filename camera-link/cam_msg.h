// The message receiver of one camera: texts the camera sends on its own go into the MsgRing and
// to the library's windows; calibration header blocks go into the camera's HeaderPuffer.
#pragma once

#include <atomic>

#include "camera-link/cam_receiver.h"
#include "camera-link/cam_status.h"
#include "camera-link/text_ring.h"

namespace corvane {

class CameraSlot;

// Commands posted to the library's windows for routed camera messages.
constexpr uintptr_t kCmdEditor = 8192;      // "*d ..." opens the editor dialog
constexpr uintptr_t kCmdAutoSwitch = 8193;  // "*a ..." to the auto-switch dialog
constexpr uintptr_t kCmdKeyUp = 257;        // "*dk up" .. "*dk esc": 257..262

class CamMsg final : public CamReceiver {
  public:
    static constexpr uint32_t kRequestCount = 30;
    using MsgRing = TextRing<30>;

    CamMsg(CrvnDev& owner, CameraSlot& slot);
    ~CamMsg() override;

    // Ok and the oldest message, or NoMessage when none waits.
    CamStatus PopMessage(char* text);
    void ClearRing() override { ring_.Clear(); }
    size_t Unread() const { return ring_.Unread(); }

    // Takes one block apart as it arrived (big-endian quadlets). Returns false when reception
    // ends (the block completed with an error).
    bool ParseMessage(uint32_t status, const uint8_t* block, uint32_t bytes);

  private:
    bool OnRequestComplete(platform::bus1394::IoRequest& request) override;
    void Route(const char* text);

    MsgRing ring_{RingOverflow::DropOldest};
    CameraSlot& slot_;
    uint32_t lastKeyTick_ = 0;
};

}  // namespace corvane
