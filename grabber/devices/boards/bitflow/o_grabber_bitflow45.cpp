/*
 * Drives the board through the R2Wrap entries. InitGrabber opens it, asks for its frame size and
 * sizes R2Buffer; Acquire then fetches frames, either straight into the caller's buffer for
 * GrabFrame or into R2Buffer, from which GrabPicture copies what lies behind the block. In grab
 * modes 0 and 2 Acquire starts and stops acquisition around each grab, while in 1 and 4 it leaves
 * the starting to others.
 */
#include "grabber/devices/boards/bitflow/o_grabber_bitflow45.h"

#include <algorithm>
#include <new>

#include "grabber/util/xhlp_sys.h"

namespace ulxgrab {

TGrabberBitflow45::TGrabberBitflow45() : TBitflowCommon(kTraits) {}

// The class's boxes show whatever ShowErrMsg says.
void TGrabberBitflow45::ShowBoard(const char* text) {
    ShowGrabberMessage(text, platform::ui::Icon::Error);
}

TGrabberBitflow45::~TGrabberBitflow45() {
    CloseForDestruction();
    DeviceHandle = -1;
}

// GrabFrame has the library write the block and frames directly into the caller's buffer, and
// Acquire refuses one smaller than R2BufferBytes, so the size given here must never fall below
// that.
int64_t TGrabberBitflow45::DeviceFrameBytes() const {
    return std::max(TBoardGrabber::DeviceFrameBytes(), R2BufferBytes);
}

bool TGrabberBitflow45::AllocateR2Buffer() {
    // Dropped first, so that a failure below leaves no buffer and a size of 0, which Acquire
    // tests.
    R2Buffer.reset();
    R2BufferBytes = 0;
    const int64_t frames = std::max(AcqModulo, 1);
    // Dividing the limit keeps the total below kBufferSizeLimit before anything is multiplied. For
    // example, a frame of 153600 bytes with AcqModulo 4 needs 614400 + 352 = 614752 bytes;
    // AcqModulo 0 counts as one frame.
    if (R2FrameSize <= 0 || R2FrameSize >= (kBufferSizeLimit - kR2BlockBytes) / frames)
        return false;
    const int64_t bytes = int64_t{R2FrameSize} * frames + kR2BlockBytes;
    // The empty parentheses zero the buffer, so GrabPicture copies zeros, not stray memory, when
    // the first grab fails.
    R2Buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    if (!R2Buffer) return false;
    R2BufferBytes = bytes;
    return true;
}

bool TGrabberBitflow45::InitGrabber(int32_t /*param*/) {
    ReadMainSettings(IniPath, IniSection);
    ApplyClassConf();
    if (!AcqHook()) return false;
    const R2WrapEntries& r2 = R2Wrap();
    r2.SetErrorBehavior(1);
    if (r2.InitR2Brd(&R2Board, 0, Conf.c_str()) != 0) {
        ShowBoard("Could not open board.");
        return false;
    }
    if (r2.InquireBrd(R2Board, kFrameSizeInquiry, &R2FrameSize) != 0) {
        ShowBoard("Error InquireBrd.");
        r2.CloseR2Brd(R2Board);
        return false;
    }
    // A frame size of none, or one no buffer can hold, leaves nothing to grab into.
    if (!AllocateR2Buffer()) {
        r2.CloseR2Brd(R2Board);
        return false;
    }
    if (GrabMode == 4) {
        const bool started = StartGrabber();
        Grabbing = true;
        return started;
    }
    Grabbing = false;
    return true;
}

bool TGrabberBitflow45::StartGrabber() {
    if (Grabbing) return true;
    if (R2Wrap().AqStartR2Brd(R2Board, BufferCount) != 0) {
        ShowBoard("Error AqSetupR2Brd.");
        return false;
    }
    GrabErrors = 0;
    Grabbing = true;
    return true;
}

void TGrabberBitflow45::StopAcquisition() {
    R2Wrap().AqStoppR2Brd(R2Board);
    Grabbing = false;
}

bool TGrabberBitflow45::Acquire(uint8_t* buffer, int64_t capacity, int32_t n) {
    // Only a buffer that holds what the library writes is handed to it.
    if (!buffer || R2BufferBytes == 0 || capacity < R2BufferBytes) return false;
    const R2WrapEntries& r2 = R2Wrap();
    if (GrabMode == 0 || GrabMode == 2) {
        if (!StartGrabber()) return false;
        const int32_t r = r2.GrabR2Brd(R2Board, buffer, -2);
        // Stopped before the result is tested, so a failed grab leaves nothing running.
        // StopGrabber would not do here, as it ignores mode 2.
        StopAcquisition();
        if (r != 0) {
            ++GrabErrors;
            return false;
        }
    } else if ((GrabMode == 1 || GrabMode == 4) && AcqModulo >= 0 && AcqModulo <= 3) {
        if (r2.GrabR2Brd(R2Board, buffer, n) != 0) {
            ++GrabErrors;
            return false;
        }
    }
    ProcessImage(buffer + kR2BlockBytes, static_cast<size_t>(capacity - kR2BlockBytes));
    return true;
}

bool TGrabberBitflow45::GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t /*flag*/) {
    return Acquire(buffer, static_cast<int64_t>(Capacity()), frameSelector);
}

bool TGrabberBitflow45::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer || !R2Buffer) return false;
    const bool grabbed = Acquire(R2Buffer.get(), R2BufferBytes, frameSelector);
    const bool copied = CopyFrame(buffer, Capacity(), R2Buffer.get() + kR2BlockBytes,
                                  R2BufferBytes - kR2BlockBytes);
    return grabbed && copied;
}

bool TGrabberBitflow45::SnapPicture(uint8_t* buffer) {
    // These modes need no start here: Acquire does it for 0 and 2, and InitGrabber did it for 4.
    // In mode 1 the path below also ends an acquisition that was already running.
    if (GrabMode == 0 || GrabMode == 2 || GrabMode == 4) return GrabPicture(buffer, -2);
    if (!StartGrabber()) return false;
    const bool delivered = GrabPicture(buffer, -2);
    StopGrabber();
    return delivered;
}

bool TGrabberBitflow45::StopGrabber() {
    if (GrabMode == 0 || GrabMode == 1) StopAcquisition();
    return true;
}

bool TGrabberBitflow45::CloseGrabber() {
    if (Grabbing && !StopGrabber()) return false;
    const bool closed = R2Wrap().CloseR2Brd(R2Board) == 0;
    // The handle and buffer are given up even when the library reports a failed close; only the
    // result tells of it.
    DeviceHandle = -1;
    R2Buffer.reset();
    R2BufferBytes = 0;
    return closed;
}

}  // namespace ulxgrab
