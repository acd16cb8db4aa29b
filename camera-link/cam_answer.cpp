/*
 * Turns each block the camera writes into its answer range into text and queues it until PopAnswer
 * takes it. The base class runs the range and the thread; a block that completed with an error
 * ends reception.
 */
#include "camera-link/cam_answer.h"

#include <array>

#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "platform/bytes.h"

namespace corvane {

namespace bus = platform::bus1394;

CamAnswer::CamAnswer(CrvnDev& owner)
    : CamReceiver(owner, reg::kAnswerAddress, kRequestCount, CrvnDev::kFlagAnswerAddress) {}

CamAnswer::~CamAnswer() {
    Stop();
}

bool CamAnswer::OnRequestComplete(bus::IoRequest& request) {
    if (request.status() != bus::kOk) return false;
    std::array<char, kBlockBytes> text{};
    const uint32_t bytes = std::min<uint32_t>(request.transferred(), request.size());
    // The length is rounded up to whole quadlets, so 5 received bytes are swapped as 8.
    platform::SwapQuadlets(text.data(), request.buffer(),
                           std::min<uint32_t>((bytes + 3) & ~3u, kBlockBytes));
    text.back() = '\0';
    ring_.Push(std::string_view(text.data(), text.size()));
    return true;
}

CamStatus CamAnswer::PopAnswer(char* text) {
    return ring_.Pop(text) ? CamStatus::Ok : CamStatus::NoAnswer;
}

}  // namespace corvane
