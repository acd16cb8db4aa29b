// The answer receiver of one camera: the camera writes each answer to a command into its host
// range; the answers wait in the AnswerRing until an export takes them.
#pragma once

#include "camera-link/cam_receiver.h"
#include "camera-link/cam_status.h"
#include "camera-link/text_ring.h"

namespace corvane {

class CamAnswer final : public CamReceiver {
  public:
    static constexpr uint32_t kRequestCount = 10;
    using AnswerRing = TextRing<10>;

    explicit CamAnswer(CrvnDev& owner);
    ~CamAnswer() override;

    // Ok and the oldest answer (2048 bytes at most), or NoAnswer when none waits.
    CamStatus PopAnswer(char* text);
    void ClearRing() override { ring_.Clear(); }
    size_t Unread() const { return ring_.Unread(); }

  private:
    bool OnRequestComplete(platform::bus1394::IoRequest& request) override;

    AnswerRing ring_{RingOverflow::DropNewest};
};

}  // namespace corvane
