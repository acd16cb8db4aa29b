/*
 * Drives an FG9800 board through a library-side board object whose handle is kept in BoardHandle,
 * with -1 meaning none. InitGrabber reads the settings and then makes the object; ReInitGrabber
 * replaces it. Grab modes 0 and 2 run a complete start, fetch and stop inside SnapPicture, while
 * mode 1 needs StartGrabber first, fetches in GrabPicture and ends with StopGrabber. Closing
 * resets the board but keeps the object.
 */
#include "grabber/devices/boards/fg9800/o_grabber_fg9800.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "grabber/util/native_path.h"
#include "grabber/util/x_ini_file.h"
#include "platform/messages.h"

namespace ulxgrab {

TGrabberFG9800::TGrabberFG9800() : TBoardGrabber(kTraits) {}

TGrabberFG9800::~TGrabberFG9800() {
    CloseForDestruction();
    // DeleteBoard calls through the library's entry table, so it needs the library loaded as well
    // as a live handle.
    if (DLLLoaded && DeviceOpen()) DeleteBoard();
}

bool TGrabberFG9800::DeviceOpen() const {
    return BoardHandle != -1;
}

bool TGrabberFG9800::ReadConf(int32_t /*handle*/, const std::string& fileName,
                              const std::string& section) {
    return ReadConfKeysOf(fileName, section, kAcqModuloKeys);
}

bool TGrabberFG9800::OpenBoard() {
    if (!AcqHook()) return false;
    const Fg9800Entries& fg = Fg9800();
    if (fg.NewFg9800(&BoardHandle, platform::GetActiveWindow(), static_cast<int16_t>(GrabWidth),
                     static_cast<int16_t>(GrabHeight), -1, 0, 0) != 0) {
        // What the failed call left there is no board the destructor may delete.
        BoardHandle = -1;
        return false;
    }
    // The chain stops at the first step that returns zero. The board object then still exists
    // although the open failed, and the handle stays set so that the destructor or ReInitGrabber
    // can delete it.
    const bool ok = fg.ResetFg9800(BoardHandle) != 0 &&
                    fg.InitControlerIDFg9800(BoardHandle, 0) != 0 &&
                    fg.InitFg9800(BoardHandle) != 0;
    SetAcqModulo(AcqModulo);
    return ok;
}

void TGrabberFG9800::DeleteBoard() {
    Fg9800().DeleteFg9800(BoardHandle);
    BoardHandle = -1;
}

bool TGrabberFG9800::InitGrabber(int32_t /*param*/) {
    if (!ReadMainSettings(IniPath, IniSection)) return false;
    // Must come before OpenBoard, which passes the AcqModulo read here to the library.
    ReadConf(DeviceHandle, Conf, ConfSection);
    if (!DLLLoaded) return false;
    return OpenBoard();
}

bool TGrabberFG9800::ReInitGrabber(int32_t /*handle*/) {
    if (!DLLLoaded) return false;
    // The old object is reset and deleted first, because OpenBoard overwrites BoardHandle and the
    // old handle would be lost.
    if (BoardHandle != -1) {
        CloseGrabber();
        DeleteBoard();
    }
    return OpenBoard();
}

void TGrabberFG9800::SetAcqModulo(int32_t n) {
    if (Fg9800().SetFrameModuloFg9800(BoardHandle, n) != 0) AcqModulo = n;
}

bool TGrabberFG9800::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    const Fg9800Entries& fg = Fg9800();
    if (fg.StartAcquisitionFg9800(BoardHandle, -1) == 0) return false;
    // An AcqModulo of 0 or less counts as one frame, which also keeps the division below valid.
    const int64_t frames = std::max(AcqModulo, 1);
    const int64_t frameBytes = DeviceFrameBytes();
    std::unique_ptr<uint8_t[]> temp;
    // Dividing the limit instead of multiplying the sizes avoids overflow in the test. With
    // AcqModulo 4 and frames of 153600 bytes, 614400 bytes are needed. Too large a size or a
    // failed allocation leaves temp null, and the snap returns false.
    if (frameBytes < kBufferSizeLimit / frames)
        temp.reset(new (std::nothrow) uint8_t[static_cast<size_t>(frames * frameBytes)]());
    bool ok = false;
    if (temp) {
        std::array<uint8_t, kFg9800InfoBytes> info{};
        ok = fg.GetImageFg9800(BoardHandle, temp.get(), GrabberTO, info.data()) != 0;
        CopyFrame(buffer, Capacity(), temp.get(), FrameSize());
        Pipeline(buffer);
    }
    // Balances the start above, also when there was no buffer to fetch into.
    fg.StopAcquisitionFg9800(BoardHandle);
    return ok;
}

bool TGrabberFG9800::StartGrabber() {
    FrameCounter = 0;
    // The other modes start their acquisition in SnapPicture, so there is nothing to do here.
    if (GrabMode != 1) return true;
    return Fg9800().StartAcquisitionFg9800(BoardHandle, -1) != 0;
}

bool TGrabberFG9800::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer) return false;
    if (GrabMode == 0 || GrabMode == 2) return SnapPicture(buffer);
    if (GrabMode != 1) return false;
    // The fetch is passed as a callback and writes straight into the caller's buffer, without
    // SnapPicture's temporary one.
    return CounterGrab(buffer, frameSelector, [&] {
        std::array<uint8_t, kFg9800InfoBytes> info{};
        return Fg9800().GetImageFg9800(BoardHandle, buffer, GrabberTO, info.data()) != 0;
    });
}

bool TGrabberFG9800::StopGrabber() {
    if (GrabMode != 1) return true;
    return Fg9800().StopAcquisitionFg9800(BoardHandle) != 0;
}

bool TGrabberFG9800::CloseGrabber() {
    return Fg9800().ResetFg9800(BoardHandle) != 0;
}

}  // namespace ulxgrab
