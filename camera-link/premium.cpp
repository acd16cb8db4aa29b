/*
 * Takes a premium recording through its steps on one camera slot and assembles the image from the
 * frames delivered. PremiumPrepare stores the camera's settings in the slot's PremiumState,
 * PremiumImage records, and PremiumEnd writes the settings back; the Prepared field enforces that
 * order, and PremiumFull runs all three. Mode 0 takes one plain frame, while modes 1 to 4 step the
 * detector through its positions and merge the frames with InterleaveMicroscan. On a synthetic
 * slot no settings are saved and the calibration and detector commands are skipped. PremiumState
 * has no lock of its own, so callers must hold the slot's lock.
 */
#include "camera-link/premium.h"

#include <array>
#include <cstring>
#include <vector>

#include "camera-link/acquisition.h"
#include "camera-link/cam_slots.h"
#include "camera-link/camera_commands.h"
#include "camera-link/crvn_dev.h"
#include "corvane.h"
#include "platform/clock.h"
#include "platform/immortal.h"
#include "platform/messages.h"
#include "protocol/ulx_header.h"

namespace corvane {

namespace {

constexpr int32_t kCommandMs = 1000;
constexpr int32_t kPrepareSaveMs = 4000;

std::array<PremiumState, kSlotCount>& States() {
    return platform::Immortal<std::array<PremiumState, kSlotCount>>();
}

bool Cmd(CrvnDev& dev, const std::string& command, int32_t timeoutMs = kCommandMs) {
    return CommandOk(dev, command, timeoutMs);
}

// Latest frames into `record` until one comes or `windowMs` have passed since `start`; every call
// is followed by a yield and one of the thread's window messages.
bool TakeFrame(CameraSlot& slot, CrvnDev& dev, uint8_t* record, uint32_t start, uint32_t windowMs,
               int32_t& newHeader) {
    // The time is checked only after a grab has failed, so at least one attempt is made even when
    // the window is already used up.
    for (;;) {
        int32_t loopPos = 0;
        int32_t fresh = 0;
        const int32_t result = GrabLatest(slot, dev, record, &loopPos, &fresh);
        platform::SleepMs(0);
        platform::PumpOne();
        if (result == LINK_OK) {
            newHeader = fresh;
            return true;
        }
        if (platform::TickCount() - start >= windowMs) return false;
    }
}

// The frame after the next one (the next may have been under way before the camera changed);
// false when none came in time or it is no 320 x 240 frame.
bool Capture(CameraSlot& slot, CrvnDev& dev, uint8_t* record, uint32_t windowMs, bool restartClock,
             int32_t& newHeader) {
    // With restartClock false both frames share one window: of 1000 ms, a first frame after 700 ms
    // leaves 300 ms for the second. With true the second frame gets a full window again. Both go
    // into the same record, the second overwriting the first.
    uint32_t start = platform::TickCount();
    int32_t discarded = 0;
    if (!TakeFrame(slot, dev, record, start, windowMs, discarded)) return false;
    if (restartClock) start = platform::TickCount();
    if (!TakeFrame(slot, dev, record, start, windowMs, newHeader)) return false;
    return ulx::Width.Get(record) == kFrameWidth && ulx::Height.Get(record) == kFrameHeight;
}

int32_t SingleImage(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t saveParam, int32_t* done,
                    bool synthetic) {
    // Both commands must succeed before the capture, and each gets 4000 ms instead of the usual
    // 1000. If one fails, dst has not been touched yet.
    if (!synthetic && (!Cmd(dev, ":calmatrix 1", kPrepareSaveMs) ||
                       !Cmd(dev, ":preparesave " + std::to_string(saveParam), kPrepareSaveMs))) {
        return LINK_ERR_FAILED;
    }
    int32_t newHeader = 0;
    if (!Capture(slot, dev, dst, 1000, false, newHeader)) return LINK_ERR_FAILED;
    if (!Cmd(dev, ":smooth 0") || !Cmd(dev, ":freeze off")) return LINK_ERR_FAILED;
    // Only a zero in *done is replaced; any other value the caller put there stays.
    if (done != nullptr && *done == 0) *done = newHeader;
    return LINK_OK;
}

int32_t MicroscanImage(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t mode,
                       int32_t saveParam, int32_t* done, bool synthetic) {
    if (!synthetic && !Cmd(dev, ":calmatrix 1", kPrepareSaveMs)) return LINK_ERR_FAILED;
    // The four frames are collected apart from dst, which has room for one header and the merged
    // pixels only. A failed frame therefore leaves dst unchanged.
    std::vector<uint8_t> records(4 * static_cast<size_t>(kImageRecordBytes));
    // Once the detector left position 0, a failure puts it back before giving up.
    bool moved = false;
    auto fail = [&] {
        if (moved) Cmd(dev, ":microscan 0");
        return LINK_ERR_FAILED;
    };
    for (int j = 0; j < 4; ++j) {
        uint8_t* record = records.data() + static_cast<size_t>(j) * kImageRecordBytes;
        if (!synthetic && !Cmd(dev, ":preparesave " + std::to_string(saveParam), kPrepareSaveMs)) {
            return fail();
        }
        int32_t newHeader = 0;
        // On a real camera the first frame is taken at position 0, where PremiumPrepare put the
        // detector. For the later ones, the frame that Capture discards covers the time in which
        // the move was still taking effect.
        if (!Capture(slot, dev, record, 500, true, newHeader)) return fail();
        if (!synthetic) {
            const int next = j < 3 ? j + 1 : 0;
            // Set before the command goes out, because one that fails by timeout may still have
            // moved the detector. The moves are 1, 2, 3 and back to 0, and only a successful
            // return to 0 clears the mark.
            moved = true;
            if (!Cmd(dev, ":microscan " + std::to_string(next))) return fail();
            moved = next != 0;
        }
        // The results are ignored here, unlike in SingleImage, so a refused command does not cost
        // the frame already taken.
        Cmd(dev, ":smooth 0");
        Cmd(dev, ":freeze off");
    }
    const uint8_t* frames[4];
    for (int j = 0; j < 4; ++j) {
        frames[j] = records.data() + static_cast<size_t>(j) * kImageRecordBytes + kUlxHeaderSize;
    }
    // The image inherits the header of the position 0 frame. Only its dimensions are rewritten,
    // with the last column and row counted from 0, hence 639 and 479.
    std::memcpy(dst, records.data(), kUlxHeaderSize);
    InterleaveMicroscan(frames, mode, dst + kUlxHeaderSize);
    ulx::Width.Set(dst, kPremiumWidth);
    ulx::Height.Set(dst, kPremiumHeight);
    ulx::LastColumn.Set(dst, kPremiumWidth - 1);
    ulx::LastRow.Set(dst, kPremiumHeight - 1);
    if (done != nullptr) *done = 1;
    return LINK_OK;
}

bool ValidImageArguments(const uint8_t* dst, int32_t mode, int32_t saveParam) {
    return dst != nullptr && mode >= 0 && mode <= 4 && saveParam >= 1;
}

}  // namespace

PremiumState& Premium(int slot) {
    return States()[static_cast<size_t>(slot)];
}

// This also drops settings saved by a PremiumPrepare that has not been ended; PremiumEnd then
// fails, because Prepared is 0 again.
void ResetPremiumStates() {
    States().fill(PremiumState{});
}

void InterleaveMicroscan(const uint8_t* const frames[4], int mode, uint8_t* out) {
    const int m = mode - 1;
    // Top-left, top-right, bottom-right, bottom-left of each cell.
    const uint8_t* corner[4];
    // Adding 4 keeps the index from going negative: mode 0 gives m = -1 and starts with frame 3.
    // Mode 2 gives the order 1, 2, 3, 0 and mode 4 gives 3, 0, 1, 2.
    for (int k = 0; k < 4; ++k) corner[k] = frames[((m + k) % 4 + 4) % 4];
    const size_t outRow = 2 * static_cast<size_t>(kPremiumWidth);
    for (int y = 0; y < kFrameHeight; ++y) {
        // One input row fills two output rows of 1280 bytes each. The four pixels at x = 5, y = 1
        // land in columns 10 and 11 of rows 2 and 3.
        uint8_t* top = out + static_cast<size_t>(2 * y) * outRow;
        uint8_t* bottom = top + outRow;
        const size_t in = static_cast<size_t>(y) * kFrameWidth * 2;
        for (int x = 0; x < kFrameWidth; ++x) {
            const size_t s = in + 2 * static_cast<size_t>(x);
            std::memcpy(top + 4 * x, corner[0] + s, 2);
            std::memcpy(top + 4 * x + 2, corner[1] + s, 2);
            std::memcpy(bottom + 4 * x + 2, corner[2] + s, 2);
            std::memcpy(bottom + 4 * x, corner[3] + s, 2);
        }
    }
}

int32_t PremiumPrepare(CameraSlot& slot, CrvnDev& dev) {
    PremiumState& p = Premium(slot.Index);
    // A second prepare is refused, since it would replace the saved settings with those the
    // recording has already changed.
    if (p.Prepared != 0) return LINK_ERR_FAILED;
    const int saveParam = p.SaveParam;
    p = PremiumState{};
    p.SaveParam = saveParam;
    if (slot.SynthState.load() > 0) {
        // The saved settings keep their defaults of -1 and empty, which makes PremiumEnd send
        // nothing.
        p.Prepared = 1;
        return LINK_OK;
    }
    if (!Cmd(dev, ":microscan 0")) return LINK_ERR_FAILED;
    Exchange e = Command(dev, "?refresh", kCommandMs);
    const std::optional<int> refresh = e.ok ? AnswerInt(e.answer, "!refresh") : std::nullopt;
    if (!refresh || *refresh < 0) return LINK_ERR_FAILED;
    e = Command(dev, "?smooth", kCommandMs);
    int smooth1 = -1;
    int smooth2 = -1;
    if (!e.ok || !AnswerIntPair(e.answer, "!smooth", smooth1, smooth2) || smooth1 < 0 ||
        smooth2 < 0) {
        return LINK_ERR_FAILED;
    }
    e = Command(dev, "?freeze", kCommandMs);
    const std::optional<std::string> freeze =
        e.ok ? AnswerWord(e.answer, "!freeze", kPremiumFreezeChars) : std::nullopt;
    if (!freeze) return LINK_ERR_FAILED;
    e = Command(dev, "?dnl", kCommandMs);
    const std::optional<int> dnl = e.ok ? AnswerInt(e.answer, "!dnl") : std::nullopt;
    if (!dnl || *dnl < 0) return LINK_ERR_FAILED;
    // Stored only after every query has succeeded, so a failure part-way leaves Prepared at 0 and
    // no half-filled record.
    p.Refresh = *refresh;
    p.Smooth1 = smooth1;
    p.Smooth2 = smooth2;
    p.Freeze = *freeze;
    p.Dnl = *dnl;
    p.Prepared = 1;
    return LINK_OK;
}

int32_t PremiumEnd(CameraSlot& slot, CrvnDev& dev) {
    PremiumState& p = Premium(slot.Index);
    if (p.Prepared == 0) return LINK_ERR_FAILED;
    // Restoring stops at the first failure and leaves Prepared set, so a later call can repeat the
    // whole sequence from the saved values.
    if (p.Refresh >= 0 && !Cmd(dev, ":refresh " + std::to_string(p.Refresh))) {
        return LINK_ERR_FAILED;
    }
    if (p.Smooth1 >= 0 && p.Smooth2 >= 0 &&
        !Cmd(dev, ":smooth " + std::to_string(p.Smooth1) + "," + std::to_string(p.Smooth2))) {
        return LINK_ERR_FAILED;
    }
    if (!p.Freeze.empty() && !Cmd(dev, ":freeze " + p.Freeze)) return LINK_ERR_FAILED;
    if (p.Dnl >= 0 && !Cmd(dev, ":dnl " + std::to_string(p.Dnl))) return LINK_ERR_FAILED;
    p.Prepared = 0;
    return LINK_OK;
}

int32_t PremiumImage(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t mode, int32_t saveParam,
                     int32_t* done) {
    PremiumState& p = Premium(slot.Index);
    if (p.Prepared == 0 || !ValidImageArguments(dst, mode, saveParam)) return LINK_ERR_FAILED;
    p.SaveParam = saveParam;
    // A stream started here lives only for this call.
    bool started = false;
    if (slot.Grab.load() == 0) {
        const int32_t result = StartThermal(slot, dev, 100);
        if (result != LINK_OK) return result;
        started = true;
    }
    const bool synthetic = slot.SynthState.load() > 0;
    const int32_t result = mode == 0
                               ? SingleImage(slot, dev, dst, saveParam, done, synthetic)
                               : MicroscanImage(slot, dev, dst, mode, saveParam, done, synthetic);
    // Grab is read again because the receive thread clears it when it gives up a damaged stream;
    // StopThermal is then not called.
    if (started && slot.Grab.load() != 0) StopThermal(slot, dev);
    return result;
}

int32_t PremiumFull(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t mode, int32_t saveParam,
                    int32_t* done) {
    if (!ValidImageArguments(dst, mode, saveParam)) return LINK_ERR_FAILED;
    const int32_t prepared = PremiumPrepare(slot, dev);
    if (prepared != LINK_OK) return prepared;
    const int32_t image = PremiumImage(slot, dev, dst, mode, saveParam, done);
    // The settings are restored even when the image failed, and the image's error then takes
    // precedence over the restore's result.
    const int32_t end = PremiumEnd(slot, dev);
    return image != LINK_OK ? image : end;
}

}  // namespace corvane
