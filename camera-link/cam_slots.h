// The camera slots that give camera handles their meaning, the result codes of the exports and
// the frame every handle export runs in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "corvane.h"
#include "platform/messages.h"

namespace corvane {

class CrvnDev;
class HeaderPuffer;

constexpr int kSlotCount = 5;

// Internal statuses of the camera operations (MapStatus turns them into LINK_* codes).
enum : int {
    kStatusOk = 0,
    kStatusFailed = 1,
    kStatusNotFound = 4,
    kStatusNoAnswer = 7,
    kStatusTimeout = 10,
    kStatusNoMessage = 11,
    kStatusNoFrame = 13,
};

// One camera slot. Every field is one word, read and written whole by the export threads and
// the hot-plug threads.
struct CamSlot {
    std::atomic<uint32_t> GuidHi{0};
    std::atomic<uint32_t> GuidLo{0};
    std::atomic<int32_t> Handle{-1};
    std::atomic<int32_t> DevIndex{0};
    std::atomic<int32_t> Connected{0};
    std::atomic<int32_t> DcamGrab{0};
    std::atomic<int32_t> Grab{0};
    std::atomic<int32_t> Lost{0};

    void Reset();  // zeroed, Handle -1
    uint16_t Serial() const { return static_cast<uint16_t>(GuidHi.load() & 0xFFFF); }
};

struct GuidPair {
    uint32_t hi = 0;
    uint32_t lo = 0;
};

// The result of the last enumeration, in the order the bus enumeration found the cameras.
struct FoundCamList {
    uint8_t count = 0;
    std::array<GuidPair, kSlotCount> guids{};
};

struct LinkState {
    std::array<CamSlot, kSlotCount> CamSlotTable;
    std::array<std::unique_ptr<CrvnDev>, kSlotCount> CamDevTable;
    std::atomic<int32_t> OpenCount{0};
    std::atomic<int32_t> AutoReconnect{0};

    // Open, close, stop and restart of one slot run under its lock, so that an application
    // thread and the hot-plug threads never work on one camera at the same time.
    std::array<std::recursive_mutex, kSlotCount> SlotLocks;

    // Per-slot tables of the message receivers: the headers (made at the slot's first open,
    // freed at unload) and the time of the last shutter event in seconds of the tick count.
    std::array<std::unique_ptr<HeaderPuffer>, kSlotCount> HeaderPufferOwners;
    std::array<std::atomic<HeaderPuffer*>, kSlotCount> HeaderPuffers{};
    std::array<std::atomic<uint32_t>, kSlotCount> NucTimeTable{};

    // Per-slot tables of the frame receivers: the tick count at the last complete frame and
    // that frame's HeaderInd; whether frames without a valid header are published.
    std::array<std::atomic<uint32_t>, kSlotCount> LastDataTick{};
    std::array<std::atomic<uint32_t>, kSlotCount> LastHeaderInd{};
    std::array<std::atomic<int32_t>, kSlotCount> SynthState{};
    // Whether the camera of the slot sends calibration headers (found out at open).
    std::array<std::atomic<int32_t>, kSlotCount> HeaderSupport{};

    // Windows of the library that camera messages are routed to (0 while they do not exist).
    std::atomic<platform::Hwnd> HiddenWindow{0};
    std::atomic<platform::Hwnd> AutoSwitchDialog{0};
    std::atomic<platform::Hwnd> EditorDialog{0};

    FoundCamList FoundCams() const;
    void SetFoundCams(const FoundCamList& found);

private:
    mutable std::mutex foundLock_;
    FoundCamList found_;
};

LinkState& Link();

int32_t MapStatus(int status);
// Index of the slot whose Handle equals `handle` (the last match), or -1.
int FindCamSlot(int32_t handle);

// 1 when `status` is 0 and the answer does not begin with "!ERR"; otherwise 0, with a warning
// box over `window` when one is given.
int CheckAnswer(platform::Hwnd window, const char* answer, const char* caption, int status);

// Dispatches the calling thread's window messages for `ms` milliseconds.
void PumpMessages(uint32_t ms);

// Whether a device-change broadcast is for the camera line's device interface.
bool IsCameraInterface(const platform::DeviceBroadcast* broadcast);

// Runs an export body, turning any exception into LINK_ERR_FAILED.
template <typename Body>
int32_t GuardExport(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return LINK_ERR_FAILED;
    }
}

// The frame of every handle export: -7 for a handle in no slot, -122 for a slot that is not
// connected, otherwise body(slot, device) with the slot's CrvnDev.
template <typename Body>
int32_t ExportFrame(int32_t handle, Body&& body) noexcept {
    return GuardExport([&]() -> int32_t {
        const int slot = FindCamSlot(handle);
        if (slot < 0) return LINK_ERR_UNKNOWN;
        LinkState& link = Link();
        CamSlot& camSlot = link.CamSlotTable[static_cast<size_t>(slot)];
        if (camSlot.Connected.load() == 0) return LINK_ERR_NOT_CONNECTED;
        CrvnDev* dev = link.CamDevTable[static_cast<size_t>(camSlot.DevIndex.load())].get();
        if (dev == nullptr) return LINK_ERR_NOT_CONNECTED;
        return body(slot, camSlot, *dev);
    });
}

}  // namespace corvane
