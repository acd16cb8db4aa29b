/*
 * Runs a circular acquisition over the bid and cid calls: InitGrabber opens the board and camera,
 * StartGrabber allocates the buffers and starts the ring, and FrameWait takes one filled frame at
 * a time. GrabMode picks the path: modes 1 and 4 wait on a running acquisition, while 0 and 2 go
 * through SnapPicture, which starts one if none runs. BfBoard, BfBufArray and Grabbing are the
 * state these steps share.
 */
#include "grabber/devices/boards/bitflow/o_grabber_bitflow.h"

#include "platform/bytes.h"

namespace ulxgrab {

TGrabberBitflow::TGrabberBitflow() : TBitflowCommon(kTraits) {}

TGrabberBitflow::~TGrabberBitflow() {
    // Called here and not left to the base destructor, where virtual calls no longer reach this
    // class's overrides.
    CloseForDestruction();
    DeviceHandle = -1;
}

bool TGrabberBitflow::InitGrabber(int32_t /*param*/) {
    ReadMainSettings(IniPath, IniSection);
    ApplyClassConf();
    if (!AcqHook()) return false;
    const BidEntries& bid = Bid();
    const CidEntries& cid = Cid();
    bid.BiBrdOpen(kBoardType, 0, &BfBoard);
    cid.CiCamOpen(BfBoard, Conf.c_str(), &BfCamera);
    cid.CiBrdCamSetCur(BfBoard, BfCamera, 1);
    int32_t work = 0;
    bid.BiBrdInquire(BfBoard, kInquiry, &work);
    // Not a library handle: any value but -1 makes DeviceOpen report the board as open.
    DeviceHandle = 1;
    if (GrabMode == 4) {
        const bool started = StartGrabber();
        Grabbing = true;
        return started;
    }
    Grabbing = false;
    return true;
}

bool TGrabberBitflow::StartGrabber() {
    if (Grabbing) return true;
    const BidEntries& bid = Bid();
    uint8_t* buffers = BfBufArray.data();
    int32_t work = 0;
    // The order matters, since the ring is set up over the buffers just allocated. The chain ends
    // at the first non-zero result, so no later step runs after a failure and Grabbing stays
    // false.
    if (bid.BiBrdInquire(BfBoard, kInquiry, &work) != 0 ||
        bid.BiBufferAllocCam(BfBoard, buffers, BufferCount) != 0 ||
        bid.BiCircAqSetup(BfBoard, buffers, 3, 4) != 0 ||
        bid.BiCirControl(BfBoard, buffers, 0, 0x80) != 0)
        return false;
    GrabErrors = 0;
    Grabbing = true;
    return true;
}

bool TGrabberBitflow::FrameWait(uint8_t* buffer, int32_t n) {
    const bool newest = n == -2 || n == -3;
    std::array<uint8_t, kBfFrameRecordBytes> record{};
    if (Bid().BiCirWaitDoneFrame(BfBoard, BfBufArray.data(), -1, record.data()) != 0) {
        if (newest) ++GrabErrors;
        return false;
    }
    auto* status = reinterpret_cast<uint8_t*>(
        static_cast<uintptr_t>(platform::LoadLE64(&record[kBfFrameStatus])));
    if (!status || platform::LoadLE32(status) != kBfFrameFilled) return false;
    if (!newest && static_cast<int32_t>(platform::LoadLE32(&record[kBfFrameNumber])) != n)
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(
        static_cast<uintptr_t>(platform::LoadLE64(&record[kBfFrameData])));
    const auto bytes =
        static_cast<int32_t>(platform::LoadLE32(&BfBufArray[kBfBufArrayBufferBytes]));
    if (!data || !CopyFrame(buffer, Capacity(), data, bytes)) return false;
    // Clearing the status word gives the buffer back, so it must follow the copy. The pipeline may
    // run afterwards because it works on the caller's copy.
    platform::StoreLE32(status, 0);
    Pipeline(buffer);
    return true;
}

bool TGrabberBitflow::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer) return false;
    if (GrabMode == 1 || GrabMode == 4) return FrameWait(buffer, frameSelector);
    if (GrabMode == 0 || GrabMode == 2) return SnapPicture(buffer);
    return false;
}

bool TGrabberBitflow::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    // Mode 4 acquires from InitGrabber on, so a snapshot neither starts nor stops anything.
    if (GrabMode == 4) return FrameWait(buffer, -2);
    if (!StartGrabber()) return false;
    const bool delivered = GrabMode <= 2 && FrameWait(buffer, -2);
    StopGrabber();
    return delivered;
}

bool TGrabberBitflow::StopGrabber() {
    if (GrabMode == 0 || GrabMode == 1) {
        Bid().BiCirControl(BfBoard, BfBufArray.data(), 4, 0x100);
        Bid().BiCircCleanUp(BfBoard, BfBufArray.data());
        Grabbing = false;
    }
    return true;
}

bool TGrabberBitflow::CloseGrabber() {
    const BidEntries& bid = Bid();
    if (GrabMode == 4 && BfBoard != 0) {
        bid.BiCirControl(BfBoard, BfBufArray.data(), 1, 0x80);
        bid.BiCircCleanUp(BfBoard, BfBufArray.data());
        Grabbing = false;
    }
    if (BfBoard == 0) return true;
    Cid().CiCamClose(BfBoard, BfCamera);
    const bool closed = bid.BiBrdClose(BfBoard) == 0;
    // Cleared even when the close failed, so a second call returns True without touching the
    // board.
    BfBoard = 0;
    return closed;
}

}  // namespace ulxgrab
