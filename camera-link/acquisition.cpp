/*
 * Starts and stops a camera's thermal and display streams into one ring of frames and hands
 * pictures out of it. Thermal pixels and their headers arrive apart: a frame's prefix carries an
 * index, and the header with that index is looked up in the slot's HeaderPuffer or, in synthetic
 * mode, made up. The grab calls lease a frame, so that it stays put while it is copied or
 * converted. Ring, header cache and counters live in slot.Acq; the flags Grab and DcamGrab tell
 * which stream runs, and each start refuses while the other stream is on. The latest-frame calls
 * need a started stream, whereas a snapshot starts and stops one itself when none runs.
 */
#include "camera-link/acquisition.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "camera-link/cam_receiver.h"
#include "camera-link/cam_slots.h"
#include "camera-link/config.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/editor_dialogs.h"
#include "camera-link/header_puffer.h"
#include "camera-link/link_ops.h"
#include "camera-link/receive_picture.h"
#include "corvane.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/ui.h"
#include "protocol/ulx_header.h"

namespace corvane {

// Replaces the ring only when its total size changes, so a restart of the same size keeps the
// address and the old contents. Since the old memory is freed, no stream may be filling it: both
// starts get here only with Grab and DcamGrab at 0, and after checking the frame count that is
// multiplied here.
void Acquisition::EnsureLoop(int frames, uint32_t frameBytes) {
    const uint32_t bytes = static_cast<uint32_t>(frames) * frameBytes;
    if (LoopBuffer && LoopBytes != bytes) {
        LoopBuffer.reset();
        LoopBytes = 0;
    }
    if (!LoopBuffer) {
        LoopBuffer.reset(new uint8_t[bytes]());
        LoopBytes = bytes;
    }
    if (!GoodImage) GoodImage.reset(new uint8_t[kThermalPixelBytes]());
}

// The converter handle and the dialog are closed first, as the assignment would overwrite the only
// record of them. It also gives up the ring, so the stream must have been stopped before.
void Acquisition::Reset() {
    if (Conv8 != 0) crvn_tempalg_close_handle(Conv8);
    if (StaleWarning != 0) platform::ui::DestroyDialog(StaleWarning);
    *this = Acquisition{};
}

namespace {

bool Lumetra() {
    return Config().Lumetra.load() == 1;
}

// Pixels of one ring frame (its pixel area, after the FramePrefix) into an image record.
void CopyPixels(const uint8_t* framePixels, uint8_t* dst) {
    if (!Lumetra()) {
        std::memcpy(dst, framePixels, kThermalPixelBytes);
        return;
    }
    // Source lines lie kLumetraLineBytes apart, but the record holds its rows without gaps. Only
    // the first kLumetraSide pixels of a line, two bytes each, are taken; dst beyond the square
    // stays untouched.
    for (int row = 0; row < kLumetraSide; ++row) {
        std::memcpy(dst + static_cast<size_t>(row) * kLumetraSide * 2,
                    framePixels + static_cast<size_t>(row) * kLumetraLineBytes, kLumetraSide * 2);
    }
}

// Lastshut of a handed-out header from the time of the camera's last shutter event.
void StampHeader(const CameraSlot& slot, uint16_t headerInd, uint8_t* header) {
    // One stored header serves many frames, so the bit is cleared as well as set; otherwise it
    // would show the state of another frame.
    uint8_t flags = ulx::FrameFlags.Get(header);
    flags = (headerInd & FramePrefix::kHeaderFlagBit8) != 0
                ? static_cast<uint8_t>(flags | ulx::kFrameFlagHeaderBit8)
                : static_cast<uint8_t>(flags & ~ulx::kFrameFlagHeaderBit8);
    ulx::FrameFlags.Set(header, flags);
    if (Lumetra()) {
        ulx::Width.Set(header, kLumetraSide);
        ulx::Height.Set(header, kLumetraSide);
    }
    // Zero means no shutter time is known, and the header keeps its own value. Otherwise the age
    // is in seconds: a tick count of 125,000 ms and a shutter time of 100 give 25.
    const uint32_t nuc = slot.NucTimeTable.load();
    if (nuc != 0) {
        ulx::Lastshut.Set(header, static_cast<uint16_t>(platform::TickCount() / 1000 - nuc));
    }
}

// The header of a frame with index byte `b`: the cached position while it still holds that
// index, else the lowest position that does. Copies into `out`; false when none holds it.
bool TakeHeader(CameraSlot& slot, uint16_t b, uint8_t* out, bool& isNew) {
    Acquisition& a = slot.Acq;
    HeaderPuffer* puffer = slot.Puffer.load();
    if (puffer == nullptr) return false;
    // CopyIfIndex checks the index again while copying, since the position may have been refilled
    // with another header since the last call.
    if (b == a.LastHeaderIndex && a.LastHeaderSlot >= 0 &&
        puffer->CopyIfIndex(a.LastHeaderSlot, b, out)) {
        return true;
    }
    // Set before the search, so it is true for a failed search as well. It is never cleared here:
    // callers start with false. A failed search leaves LastHeaderSlot at -1, which forces a full
    // search on the next call.
    isNew = true;
    a.LastHeaderSlot = puffer->Find(b, out);
    if (a.LastHeaderSlot < 0) return false;
    a.LastHeaderIndex = b;
    return true;
}

// Only bit 0 decides: mode 3 gives kStreamDcam, mode 2 gives kStreamGrabControl.
uint32_t StreamModeFromDcam(CrvnDev& dev) {
    return (dev.QueryDcamMode() & 1) != 0 ? kStreamDcam : kStreamGrabControl;
}

// Restarts the thermal stream into the ring of its last start.
bool RestartThermal(CameraSlot& slot, CrvnDev& dev) {
    // Uses the ring address and sizes the device still holds, so that ring must not have been
    // freed. If the start fails, Grab stays at the 0 its caller set, and later grabs are refused
    // until a new StartThermal.
    dev.StreamMode = static_cast<int32_t>(StreamModeFromDcam(dev));
    if (dev.StartGrab(slot.GuidHi.load(), slot.GuidLo.load(), dev.GrabRing.load(),
                      dev.GrabRingBytes.load(), dev.GrabFrameBytes.load()) != CamStatus::Ok) {
        return false;
    }
    slot.Grab = 1;
    return true;
}

void StaleImageCheck(CameraSlot& slot) {
    Acquisition& a = slot.Acq;
    const int limit = Config().ErrorMsgTime.load();
    const uint32_t lastData = slot.LastDataTick.load();
    // A limit below 1 turns the warning off, an open warning is not opened twice, and a tick of 0
    // means that no data has come yet.
    if (limit < 1 || a.StaleWarning != 0 || lastData == 0) return;
    // Measured from the last complete frame: polling faster than the frame rate is no stale image.
    const uint32_t now = platform::TickCount();
    // Unsigned subtraction stays right when the tick counter wraps. The tick of the last data is
    // read before the present one, so a frame arriving in between cannot make the difference
    // negative. Seconds are cut off, not rounded: with a limit of 5, a gap of 5,900 ms counts as 5
    // and stays quiet, 6,000 ms warns.
    const uint32_t sinceData = (now - lastData) / 1000;
    if (sinceData <= static_cast<uint32_t>(limit)) return;
    a.StaleWarning = OpenStaleWarning(slot);
    platform::ui::SetItemText(a.StaleWarning, kStaleItemLastImage,
                              platform::Format("Letztes Bild (gültig) vor %d s",
                                               static_cast<int>((now - a.LastValidTick) / 1000)));
    platform::ui::SetItemText(
        a.StaleWarning, kStaleItemLastData,
        platform::Format("(Letzte Daten vor %d s, HeaderIndex=%x)", static_cast<int>(sinceData),
                         slot.LastHeaderInd.load()));
    const std::time_t t = std::time(nullptr);
    platform::ui::SetItemText(a.StaleWarning, kStaleItemTime,
                              platform::Format("%s", std::ctime(&t)));
}

// Polls a latest-frame call until it delivers or `timeoutMs` have passed since the first call.
template <typename Latest>
bool PollLatest(uint32_t timeoutMs, Latest&& latest) {
    // A timeout of 0 makes no attempt at all; any other makes at least one, because the deadline
    // is checked after the call. Every result but LINK_OK is tried again, which also carries a
    // snapshot over the first grab in HPLapTop mode, where no earlier picture is held yet. A slow
    // last call can overrun the timeout.
    if (timeoutMs == 0) return false;
    const uint32_t start = platform::TickCount();
    for (;;) {
        if (latest() == LINK_OK) return true;
        if (platform::TickCount() - start >= timeoutMs) return false;
        platform::SleepMs(0);
    }
}

// newHeader is null for the 8-bit snapshot, which logs nothing.
template <typename Latest>
int32_t Snap(CameraSlot& slot, CrvnDev& dev, uint32_t timeoutMs, int32_t* newHeader,
             Latest&& latest) {
    const bool logged = newHeader != nullptr;
    // A running stream is used as it is and left running, with its loop settings unchanged.
    if (slot.Grab.load() != 0) {
        if (!PollLatest(timeoutMs, latest)) return LINK_ERR_FAILED;
        if (logged) {
            platform::DebugOut("crvn_image_snap\n");
            *newHeader = 1;
        }
        return LINK_OK;
    }
    if (StartThermal(slot, dev, 4) != LINK_OK) return LINK_ERR_FAILED;
    if (logged) {
        platform::SleepMs(50);
        platform::DebugOut("Grab gestartet!\n");
    }
    const bool got = PollLatest(timeoutMs, latest);
    if (logged) {
        platform::SleepMs(50);
        if (!got) platform::DebugOut("Snap - Kein Bild!\n");
    }
    // The stream started above is stopped even when no frame came, so a failed snapshot does not
    // leave the camera sending. A failed stop fails the snapshot, even with a picture in the
    // buffer.
    if (StopThermal(slot, dev) != LINK_OK) return LINK_ERR_FAILED;
    if (logged) {
        platform::DebugOut("crvn_image_snap\n");
        *newHeader = 1;
    }
    return got ? LINK_OK : LINK_ERR_FAILED;
}

}  // namespace

// Resets the bookkeeping only: it neither stops the device nor frees the ring. The values make the
// next stream begin afresh: 1000 lies outside the index byte, so no frame matches the cached
// header, and a counter of -1 makes the first grab report position 0.
void ClearStreamState(CameraSlot& slot, CrvnDev& dev) {
    slot.Grab = 0;
    slot.DcamGrab = 0;
    dev.StreamMode = kStreamGrabControl;
    dev.OnlyValid = 0;
    Acquisition& a = slot.Acq;
    a.LoopCounter = -1;
    a.LastHeaderIndex = 1000;
    a.LastHeaderSlot = -1;
    a.GoodImageValid = false;
    a.LastDisplayFrame = -1;
}

// Writes a header and then the pixels to dst, which needs room for kUlxHeaderSize +
// kThermalPixelBytes. A failing call may already have written the header part. newHeader is set
// once the header step is reached, even if that step fails; loopPos is set only when the call gets
// to the end.
int32_t GrabLatest(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t* loopPos,
                   int32_t* newHeader) {
    if (slot.Grab.load() == 0) return LINK_ERR_FAILED;
    if (slot.HeaderSupport.load() == 0) return LINK_ERR_NO_HEADER;
    if (dst == nullptr) return LINK_ERR_FAILED;
    Acquisition& a = slot.Acq;
    FrameLease lease;
    const CamStatus status = dev.GetLatestFrame(&lease, 2);
    if (status != CamStatus::Ok) {
        StaleImageCheck(slot);
        return MapStatus(status);
    }
    const uint8_t* frame = lease.Frame();
    const uint16_t headerInd = FramePrefix::HeaderInd.Get(frame);
    const uint16_t frameStatus = FramePrefix::FrameStatus.Get(frame);
    // A field of the visible image is no thermal frame.
    if ((headerInd & FramePrefix::kVisibleField) != 0) return LINK_ERR_NO_IMAGE;
    int32_t fresh = 0;
    auto& synth = slot.SynthState;
    // State 1 is a synthetic header not yet announced: it is reported as new once, then the state
    // moves to 2 and later frames count as having the same header.
    if (synth.load() > 0) {
        SyntheticHeader(dst, nullptr);
        if (synth.load() == 1) {
            fresh = 1;
            synth = 2;
        }
    } else {
        const uint16_t b = headerInd & FramePrefix::kHeaderIndex;
        bool isNew = false;
        // A non-zero frame status skips the lookup, so such a frame takes the same recovery path
        // as one without a header.
        const bool have = frameStatus == 0 && TakeHeader(slot, b, dst, isNew);
        if (isNew || !have) fresh = 1;
        if (!have) {
            if (newHeader != nullptr) *newHeader = fresh;
            // The stream may be stopped below: its frame goes back first.
            lease.Release();
            if (Config().HPLapTop.load() != 0 && slot.Grab.load() != 0) {
                // The held picture dates from before the restart and is dropped, so the next good
                // frame is only stored and a picture comes out with the one after it. This call
                // fails whether or not the restart worked.
                slot.Grab = 0;
                dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
                platform::SleepMs(20);
                RestartThermal(slot, dev);
                a.GoodImageValid = false;
                platform::DebugOut("*** GrabStop-GrabStart wegen Bildfehler ***\n");
            } else if (Config().HPLapTop.load() == 0 && headerInd <= FramePrefix::kHeaderIndex) {
                char answer[CamReceiver::kBlockBytes];
                OperateCommand(dev, "?ulx", answer, 1000);
                platform::DebugOutF("HeadNr %x im HeaderPuffer nicht vorhanden!\n", b);
            }
            return LINK_ERR_FAILED;
        }
    }

    int32_t result = LINK_OK;
    uint8_t* pixels = dst + kUlxHeaderSize;
    const uint8_t* framePixels = frame + FramePrefix::kBytes;
    if (Config().HPLapTop.load() == 0) {
        CopyPixels(framePixels, pixels);
    } else {
        // In this mode pictures come out one frame late: for frames A, B, C the calls give no
        // image, A, B. The held picture must be copied out before the new one overwrites it. It is
        // kept in the layout of the ring, so CopyPixels gathers the Lumetra rows only on the way
        // out.
        if (a.GoodImageValid) {
            CopyPixels(a.GoodImage.get(), pixels);
        } else {
            result = LINK_ERR_NO_IMAGE;
        }
        std::memcpy(a.GoodImage.get(), framePixels, kThermalPixelBytes);
        a.GoodImageValid = true;
    }
    StampHeader(slot, headerInd, dst);
    // Counts grabs from 0 to ImgAnz - 1 and is not the frame's place in the ring: with ImgAnz 4 it
    // runs 0, 1, 2, 3, 0. FrameAtLoopPos and GrabLatest8 work with real ring positions instead.
    a.LoopCounter = a.LoopCounter < a.ImgAnz - 1 ? a.LoopCounter + 1 : 0;
    if (loopPos != nullptr) *loopPos = a.LoopCounter;
    if (newHeader != nullptr) *newHeader = fresh;
    a.LastValidTick = platform::TickCount();
    return result;
}

// Writes only the converted picture to dst; the header stays in a local and serves to set up the
// converter.
int32_t GrabLatest8(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t* loopPos) {
    if (slot.Grab.load() == 0 || dst == nullptr) return LINK_ERR_FAILED;
    Acquisition& a = slot.Acq;
    FrameLease lease;
    const CamStatus status = dev.GetLatestFrame(&lease, 2);
    if (status != CamStatus::Ok) return MapStatus(status);
    const uint8_t* frame = lease.Frame();
    const uint16_t position = lease.Position();
    const uint16_t headerInd = FramePrefix::HeaderInd.Get(frame);
    if ((headerInd & FramePrefix::kVisibleField) != 0) return LINK_ERR_NO_IMAGE;
    UlxHeader header{};
    bool isNew = false;
    auto& synth = slot.SynthState;
    if (synth.load() > 0) {
        SyntheticHeader(header.data(), nullptr);
        if (synth.load() == 1) {
            isNew = true;
            synth = 2;
        }
    } else if (!TakeHeader(slot, headerInd & FramePrefix::kHeaderIndex, header.data(), isNew)) {
        // The frame goes back to the receiver before the wait for the camera's answer, so that the
        // ring is not short of it meanwhile.
        lease.Release();
        char answer[CamReceiver::kBlockBytes];
        OperateCommand(dev, "?ulx", answer, 1000);
        platform::DebugOutF("HeadNr %x im HeaderPuffer nicht vorhanden!\n",
                            headerInd & FramePrefix::kHeaderIndex);
        return LINK_ERR_FAILED;
    }
    // Must come before the size is read: the check below and the converter both go by these two
    // fields.
    if (Lumetra()) {
        ulx::Width.Set(header.data(), kLumetraSide);
        ulx::Height.Set(header.data(), kLumetraSide);
    }
    const uint32_t width = ulx::Width.Get(header.data());
    const uint32_t height = ulx::Height.Get(header.data());
    // The frame holds 153,600 pixel bytes: a header asking for more is not converted.
    if (width * height * 2 > kThermalPixelBytes) return LINK_ERR_FAILED;
    // The converter and its table are kept between calls and rebuilt only for a new header, so a
    // changed Level or Range takes effect together with that header. After a failed init the
    // handle is 0, and the next call tries again.
    if (a.Conv8 == 0 || isNew) {
        if (a.Conv8 != 0) crvn_tempalg_close_handle(a.Conv8);
        a.Conv8 = crvn_tempalg_init(header.data());
        if (a.Conv8 == 0) return LINK_ERR_FAILED;
        crvn_tempalg_compute_lut(a.Conv8, ulx::Level.Get(header.data()),
                                 ulx::Range.Get(header.data()), nullptr);
    }
    const uint8_t* framePixels = frame + FramePrefix::kBytes;
    std::unique_ptr<uint16_t[]> gathered;
    const uint16_t* source = reinterpret_cast<const uint16_t*>(framePixels);
    // The converter gets a bare pointer and no line length, so the Lumetra rows are closed up
    // first. Otherwise it reads straight from the ring, which is why the lease lasts until the
    // function returns.
    if (Lumetra()) {
        gathered.reset(new uint16_t[kLumetraSide * kLumetraSide]);
        CopyPixels(framePixels, reinterpret_cast<uint8_t*>(gathered.get()));
        source = gathered.get();
    }
    const int32_t converted = crvn_tempalg_img16bit_tovideoimage(a.Conv8, source, dst);
    if (converted != LINK_OK) return converted;
    // The ring can hold more frames than were asked for. Its position is then folded into the
    // caller's range: position 3 with ImgAnz 2 is reported as 1.
    if (loopPos != nullptr)
        *loopPos = a.ImgAnz != a.LoopFrames && a.ImgAnz > 0 ? position % a.ImgAnz : position;
    return LINK_OK;
}

int32_t StartThermal(CameraSlot& slot, CrvnDev& dev, int32_t imgAnz) {
    if (slot.DcamGrab.load() != 0) return LINK_ERR_FAILED;
    Acquisition& a = slot.Acq;
    // With the stream already on, only the count the caller sees changes and the ring stays. The
    // limit is kMinLoopFrames because every ring has at least that many frames.
    if (slot.Grab.load() != 0) {
        if (imgAnz < 1 || imgAnz > kMinLoopFrames) return LINK_ERR_FAILED;
        a.ImgAnz = imgAnz;
        a.LoopCounter = -1;
        platform::DebugOutF("ImgAnz=%d\n", imgAnz);
        return LINK_OK;
    }
    // A ring of no frames divides by zero, one beyond the 16-bit packet count overflows it.
    if (imgAnz < 1 || imgAnz > kMaxLoopFrames) return LINK_ERR_FAILED;
    a.GoodImageValid = false;
    HeaderPuffer* puffer = slot.Puffer.load();
    // Frames carry only a header index, so without a stored header none could be handed out. The
    // camera is asked for one first, and no answer means no start. Synthetic mode needs none.
    if ((puffer == nullptr || !puffer->AnyStored()) && slot.SynthState.load() == 0) {
        char answer[CamReceiver::kBlockBytes];
        if (OperateCommand(dev, "?ulx", answer, 20'000) != LINK_OK) return LINK_ERR_FAILED;
    }
    a.LoopCounter = -1;
    a.ImgAnz = imgAnz;
    a.LoopFrames = imgAnz > kMinLoopFrames ? imgAnz : kMinLoopFrames;
    a.EnsureLoop(a.LoopFrames, kThermalFrameBytes);
    a.LastHeaderSlot = -1;
    a.LastHeaderIndex = 1000;
    platform::DebugOutF("crvn_image_grab - Handle=%d\n", slot.Index);
    dev.StreamMode = static_cast<int32_t>(StreamModeFromDcam(dev));
    const CamStatus status = dev.StartGrab(slot.GuidHi.load(), slot.GuidLo.load(),
                                           a.LoopBuffer.get(), a.LoopBytes, kThermalFrameBytes);
    if (status == CamStatus::Ok) {
        platform::DebugOutF("ImgAnz=%d\n", imgAnz);
        slot.Grab = 1;
        // LastValidTick starts at the grab's start, so the age shown in the stale warning does not
        // reach back to an earlier stream.
        a.GrabStartTick = a.LastValidTick = platform::TickCount();
    }
    return MapStatus(status);
}

int32_t StopThermal(CameraSlot& slot, CrvnDev& dev) {
    if (slot.Grab.load() == 0) return LINK_ERR_FAILED;
    platform::DebugOutF("crvn_image_grab_stop - Handle=%d\n", slot.Index);
    const CamStatus status = dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
    // Cleared even if the device reports an error, so a new start is possible. The ring is kept,
    // and FrameAtLoopPos asks for the ring and not for a running stream.
    slot.Grab = 0;
    return MapStatus(status);
}

// Here pos is a place in the ring, from 0 to LoopFrames - 1, which may go beyond the ImgAnz the
// caller asked for.
int32_t FrameAtLoopPos(CameraSlot& slot, CrvnDev& dev, void* dst, int32_t pos) {
    Acquisition& a = slot.Acq;
    if (!a.LoopBuffer) return LINK_ERR_NOT_CONNECTED;
    if (pos < 0 || pos >= a.LoopFrames || dst == nullptr) return LINK_ERR_FAILED;
    // A ring made for the display stream holds smaller frames.
    if ((static_cast<uint64_t>(pos) + 1) * kThermalFrameBytes > a.LoopBytes) return LINK_ERR_FAILED;
    // Only a whole frame that the receiver is not filling is handed out, and it is not queued
    // again while it is copied.
    FrameLease lease;
    const CamStatus leased = dev.Picture().LeaseFrameAt(
        a.LoopBuffer.get() + static_cast<size_t>(pos) * kThermalFrameBytes, lease);
    if (leased != CamStatus::Ok) return MapStatus(leased);
    const uint8_t* frame = lease.Frame();
    auto* out = static_cast<uint8_t*>(dst);
    const uint16_t b = FramePrefix::HeaderInd.Get(frame) & FramePrefix::kHeaderIndex;
    HeaderPuffer* puffer = slot.Puffer.load();
    // Searches the puffer without touching the cached position and index, so looking at old frames
    // does not change what GrabLatest reports as a new header. A stored header comes first here
    // and the synthetic one is the fallback, the reverse of GrabLatest.
    if (puffer == nullptr || puffer->Find(b, out) < 0) {
        auto& synth = slot.SynthState;
        if (synth.load() > 0) {
            SyntheticHeader(out, nullptr);
            if (synth.load() == 1) synth = 2;
        } else {
            platform::DebugOutF("HeadNr %x im HeaderPuffer nicht vorhanden!\n", b);
            return LINK_ERR_FAILED;
        }
    }
    CopyPixels(frame + FramePrefix::kBytes, out + kUlxHeaderSize);
    // Only the size is adapted; StampHeader is not called, so the flags and Lastshut stay as the
    // header has them.
    if (Lumetra()) {
        ulx::Width.Set(out, kLumetraSide);
        ulx::Height.Set(out, kLumetraSide);
    }
    return LINK_OK;
}

int32_t Snapshot(CameraSlot& slot, CrvnDev& dev, void* dst, uint32_t timeoutMs,
                 int32_t* newHeader) {
    // Nowhere to put the image: no frame could ever be taken, however long the wait.
    if (dst == nullptr) return LINK_ERR_FAILED;
    int32_t loopPos = 0;
    int32_t fresh = 0;
    int32_t reported = 0;
    const int32_t result = Snap(slot, dev, timeoutMs, &reported, [&] {
        return GrabLatest(slot, dev, static_cast<uint8_t*>(dst), &loopPos, &fresh);
    });
    // The caller's value comes from Snap, not from the lookup in GrabLatest: a successful snapshot
    // reports 1 even if the header was cached. When Snap reports nothing, the caller's variable is
    // left alone.
    if (newHeader != nullptr && reported != 0) *newHeader = reported;
    return result;
}

int32_t Snapshot8(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, uint32_t timeoutMs) {
    if (dst == nullptr) return LINK_ERR_FAILED;
    int32_t loopPos = 0;
    // The null argument also skips the 50 ms pauses around a temporary stream.
    return Snap(slot, dev, timeoutMs, nullptr,
                [&] { return GrabLatest8(slot, dev, dst, &loopPos); });
}

int32_t StartDisplay(CameraSlot& slot, CrvnDev& dev, int32_t imgAnz) {
    if (slot.Grab.load() != 0) return LINK_ERR_FAILED;
    Acquisition& a = slot.Acq;
    if (slot.DcamGrab.load() != 0) {
        if (imgAnz < 1 || imgAnz > kMinLoopFrames) return LINK_ERR_FAILED;
        a.ImgAnz = imgAnz;
        platform::DebugOutF("ImgAnz=%d\n", imgAnz);
        a.LoopCounter = -1;
        return LINK_OK;
    }
    // Needs bit 1 or bit 2 of the mode: mode 1 gives 0 and is refused, modes 2 and 4 go on.
    if ((dev.QueryDcamMode() & 0x6) == 0) return LINK_ERR_FAILED;
    if (imgAnz < 1 || imgAnz > kMaxDisplayLoopFrames) return LINK_ERR_FAILED;
    a.GoodImageValid = false;
    a.ImgAnz = imgAnz;
    a.LoopCounter = -1;
    a.LoopFrames = imgAnz > kMinLoopFrames ? imgAnz : kMinLoopFrames;
    // Display frames differ in size from thermal ones, so changing streams usually replaces the
    // ring and the thermal pictures in it are gone.
    a.EnsureLoop(a.LoopFrames, kDisplayFrameBytes);
    a.LastHeaderSlot = -1;
    platform::DebugOutF("crvn_image_dcam - Handle=%d\n", slot.Index);
    ReadDisplaySettings();
    dev.OnlyValid = Config().OnlyValidImg.load() != 0 ? 1 : 0;
    dev.StreamMode = kStreamDisplay;
    const CamStatus status = dev.StartGrab(slot.GuidHi.load(), slot.GuidLo.load(),
                                           a.LoopBuffer.get(), a.LoopBytes, kDisplayFrameBytes);
    if (status != CamStatus::Ok) {
        // A failed start puts the mode back, so the device is not left set for a display stream
        // that does not run.
        dev.StreamMode = kStreamGrabControl;
        return MapStatus(status);
    }
    platform::DebugOutF("ImgAnz=%d\n", imgAnz);
    slot.DcamGrab = 1;
    a.GrabStartTick = platform::TickCount();
    return LINK_OK;
}

int32_t DisplayLatest(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t* loopPos) {
    if (slot.DcamGrab.load() == 0 || dst == nullptr) return LINK_ERR_FAILED;
    Acquisition& a = slot.Acq;
    FrameLease lease;
    const CamStatus status = dev.GetLatestFrame(&lease, 2);
    if (status != CamStatus::Ok) return MapStatus(status);
    const uint8_t* frame = lease.Frame();
    const uint16_t position = lease.Position();
    const int n = platform::LoadLE16(frame) & kDisplayFrameNumber;
    if (Config().HPLapTop.load() != 0 && a.LastDisplayFrame >= 0) {
        if (n != a.LastDisplayFrame) platform::DebugOutF("%d - %d\n", a.LastDisplayFrame, n);
        // Frames the caller skipped because it is slower than the camera are no loss: only
        // a gap the receiver saw between two frames it received, or a frame number outside
        // the camera's 8-bit counter, is.
        const bool lost = dev.Picture().TakeDisplayLoss() || n > 255;
        if (lost && slot.Connected.load() != 0 && slot.DcamGrab.load() != 0) {
            // The lease is given back before the stream is stopped, as in GrabLatest. The -1 below
            // makes the first frame after the restart a beginning, not a jump in the count. If the
            // restart fails, DcamGrab stays 0 and further calls are refused until StartDisplay.
            // Even a successful restart delivers no picture in this call.
            lease.Release();
            platform::DebugOut("*** GrabStop wegen Bildfehler (8) ***\n");
            slot.DcamGrab = 0;
            dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
            a.LastDisplayFrame = -1;
            platform::SleepMs(50);
            dev.StreamMode = kStreamDisplay;
            if (dev.StartGrab(slot.GuidHi.load(), slot.GuidLo.load(), dev.GrabRing.load(),
                              dev.GrabRingBytes.load(),
                              dev.GrabFrameBytes.load()) == CamStatus::Ok) {
                slot.DcamGrab = 1;
            }
            platform::DebugOut("*** GrabStop-GrabStart wegen Bildfehler (8) ***\n");
            platform::SleepMs(50);
            return LINK_ERR_FAILED;
        }
    } else {
        // The result is dropped on purpose: a loss noted before the first frame of a stream must
        // not cause a restart at the second.
        dev.Picture().TakeDisplayLoss();
    }
    a.LastDisplayFrame = n;
    // Copies the frame as it came, its number word included, so dst needs kDisplayFrameBytes.
    std::memcpy(dst, frame, kDisplayFrameBytes);
    if (loopPos != nullptr)
        *loopPos = a.ImgAnz != a.LoopFrames && a.ImgAnz > 0 ? position % a.ImgAnz : position;
    return LINK_OK;
}

int32_t StopDisplay(CameraSlot& slot, CrvnDev& dev) {
    if (slot.DcamGrab.load() == 0) return LINK_ERR_FAILED;
    platform::DebugOutF("crvn_image_dcam_stop - Handle=%d\n", slot.Index);
    const CamStatus status = dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
    dev.StreamMode = kStreamGrabControl;
    slot.DcamGrab = 0;
    // Without this the first frame of the next display stream would be compared with the last
    // number of this one.
    slot.Acq.LastDisplayFrame = -1;
    return MapStatus(status);
}

}  // namespace corvane
