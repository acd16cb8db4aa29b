// The camera slots that give camera handles their meaning, the result codes of the exports and
// the frame every handle export runs in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "camera-link/acquisition.h"
#include "camera-link/cam_status.h"
#include "corvane.h"
#include "platform/messages.h"

namespace corvane {

class CrvnDev;
class HeaderPuffer;

constexpr int kSlotCount = 5;

// One camera slot's record. Every field is one word, read and written whole by the export
// threads and the hot-plug threads.
struct CamSlot {
    std::atomic<uint32_t> GuidHi{0};
    std::atomic<uint32_t> GuidLo{0};
    std::atomic<int32_t> Handle{-1};
    std::atomic<int32_t> DevIndex{0};
    std::atomic<int32_t> Connected{0};
    std::atomic<int32_t> DcamGrab{0};
    std::atomic<int32_t> Grab{0};
    std::atomic<int32_t> Lost{0};

    void ResetRecord();  // zeroed, Handle -1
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

// Everything the link keeps for one camera slot: its record, its camera device, the headers its
// message receiver stores, what its frame receiver notes of every frame and the stream state of
// the grab exports. Slots live as long as the process (Link()), so the receivers of a slot's
// device hold a reference to it.
class CameraSlot : public CamSlot {
  public:
    explicit CameraSlot(int index);
    ~CameraSlot();
    CameraSlot(const CameraSlot&) = delete;
    CameraSlot& operator=(const CameraSlot&) = delete;

    // The position in the table; the slot's handle while it is open.
    const int Index;

    // Open, close, stop and restart of the slot run under its lock, so that an application
    // thread and the hot-plug threads never work on one camera at the same time.
    std::recursive_mutex Lock;
    std::unique_lock<std::recursive_mutex> Locked() { return std::unique_lock(Lock); }

    // The slot's camera device (CamDevTable entry DevIndex, always the slot's own); null where
    // none was made yet.
    std::unique_ptr<CrvnDev> Dev;
    // Made when it does not exist yet.
    CrvnDev& EnsureDev();

    // The headers (made at the slot's first open, freed at unload), and the time of the last
    // shutter event in seconds of the tick count.
    std::unique_ptr<HeaderPuffer> PufferOwner;
    std::atomic<HeaderPuffer*> Puffer{nullptr};
    std::atomic<uint32_t> NucTimeTable{0};
    // Made when it does not exist yet.
    HeaderPuffer& EnsurePuffer();

    // Of the frame receiver: the tick count at the last complete frame and that frame's
    // HeaderInd; whether frames without a valid header are published.
    std::atomic<uint32_t> LastDataTick{0};
    std::atomic<uint32_t> LastHeaderInd{0};
    std::atomic<int32_t> SynthState{0};
    // Whether the camera of the slot sends calibration headers (found out at open).
    std::atomic<int32_t> HeaderSupport{0};

    // The thermal and display stream state of the grab exports.
    Acquisition Acq;

    // Back to the state of a library start: record zeroed with Handle -1, the device (first:
    // its receivers write into the rest), headers, counters, frame ring and conversion freed.
    void Reset();
};

struct LinkState {
    LinkState();

    std::array<CameraSlot, kSlotCount> Slots;
    std::atomic<int32_t> OpenCount{0};
    std::atomic<int32_t> AutoReconnect{0};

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
// Slot `index` (0..kSlotCount-1) of Link().
CameraSlot& SlotAt(int index);

// Index of the slot whose Handle equals `handle` (the last match), or -1.
int FindCamSlot(int32_t handle);
// Whether a slot with that Handle is connected.
bool IsConnectedHandle(int32_t handle);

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
        const int index = FindCamSlot(handle);
        if (index < 0) return LINK_ERR_UNKNOWN;
        CameraSlot& slot = SlotAt(index);
        if (slot.Connected.load() == 0) return LINK_ERR_NOT_CONNECTED;
        CrvnDev* dev = slot.Dev.get();
        if (dev == nullptr) return LINK_ERR_NOT_CONNECTED;
        return body(slot, *dev);
    });
}

}  // namespace corvane
