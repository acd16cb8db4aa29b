/*
 * Sets up a host range for a camera to write into and a slave thread that serves it for the
 * derived receiver. Start enables the range before it gives the camera the address, and starts the
 * slave last. Stop takes this down beginning with the slave, and Start calls it first, so a
 * receiver can be restarted.
 */
#include "camera-link/cam_receiver.h"

#include "camera-link/crvn_dev.h"
#include "camera-link/host_addr_allocator.h"

namespace corvane {

namespace bus = platform::bus1394;

CamReceiver::CamReceiver(CrvnDev& owner, uint32_t addressRegister, uint32_t requestCount,
                         uint32_t flagBit)
    : owner_(owner),
      addressRegister_(addressRegister),
      requestCount_(requestCount),
      flagBit_(flagBit) {}

// The derived receivers stop in their own destructors, while their rings still exist.
CamReceiver::~CamReceiver() = default;

bool CamReceiver::Start() {
    Stop();
    ClearRing();
    handle_ = owner_.OpenInterfaceHandle();
    if (!handle_) return false;
    bus::RangeSpec range;
    range.mode = bus::RangeMode::QueuedBuffers;
    range.length = kBlockBytes;
    range.access = bus::kAccessWrite;
    range.notifyFlags = 32;
    TheHostAddrAllocator().Allocate(range, *handle_);
    if (handle_->CreateRange(range) != bus::kOk) return false;
    // Set as soon as the range exists, so that a later Stop deletes it even when a step below
    // fails.
    rangeUp_ = true;
    if (handle_->EnableRange(true) != bus::kOk) return false;
    if (owner_.WriteHostAddress(addressRegister_, range.offset) != bus::kOk) return false;
    owner_.SetFlag(flagBit_);
    return slave_.Start(*handle_, *this, requestCount_, kBlockBytes);
}

void CamReceiver::Stop() {
    // Comes first, because the slave works on handle_ and its callbacks fill the ring that is
    // cleared below.
    slave_.Stop();
    if (handle_ && rangeUp_) {
        if (owner_.HasFlag(CrvnDev::kFlagConnected) && owner_.HasFlag(flagBit_)) {
            handle_->EnableRange(false);
            owner_.ClearFlag(flagBit_);
        }
        handle_->DeleteRange();
        rangeUp_ = false;
    }
    owner_.ClearFlag(flagBit_);
    ClearRing();
    handle_.reset();
}

bool CamReceiver::OnBeforeQueue(bus::IoRequest&) {
    // The request's transferred length was cleared when it was armed.
    return true;
}

}  // namespace corvane
