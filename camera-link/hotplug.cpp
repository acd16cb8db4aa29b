/*
 * Turns device-change messages and bus-reset results into camera recovery. Both threads call
 * HandleRemoval, which marks a missing camera's slot Lost, and HandleArrival later looks for slots
 * with that mark. If the application gave a window and a message number it is told and decides
 * itself; otherwise AutoReconnect = 1 lets the handlers disconnect, reconnect and restart.
 * StartServiceThreads must run before notifications are registered, since its thread creates the
 * window they go to, and StopServiceThreads ends both loops through RunFlag.
 */
#include "camera-link/hotplug.h"

#include <mutex>
#include <thread>

#include "camera-link/cam_msg.h"
#include "camera-link/cam_slots.h"
#include "camera-link/config.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/editor_dialogs.h"
#include "camera-link/link_ops.h"
#include "camera-link/receive_picture.h"
#include "corvane.h"
#include "platform/clock.h"
#include "platform/immortal.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "platform/ui.h"

namespace corvane {

namespace {

struct Threads {
    std::thread listen;
    std::thread busReset;
    platform::Event windowReady{true};
    std::atomic<platform::Hwnd> window{0};
    // Set as the last act of each thread: only a thread that got there is joined.
    std::atomic<bool> listenDone{true};
    std::atomic<bool> busResetDone{true};
};

Threads& TheThreads() {
    return platform::Immortal<Threads>();
}

// Both GUID halves must match. An empty list matches no slot, so after an empty enumeration each
// connected slot counts as removed.
bool Among(const FoundCamList& found, const CamSlot& slot) {
    for (int i = 0; i < found.count; ++i) {
        if (found.guids[static_cast<size_t>(i)].hi == slot.GuidHi.load() &&
            found.guids[static_cast<size_t>(i)].lo == slot.GuidLo.load()) {
            return true;
        }
    }
    return false;
}

FoundCamList EnumerateOnce() {
    FoundCamList found;
    FindCameraDevices(CameraProductBits(), kCameraGuidLo, found);
    return found;
}

// Runs the body with the slot's lock held and skips slots without a device. Sleeps and connection
// retries inside a body therefore keep that slot locked too.
template <typename Body>
void ForEachSlot(Body&& body) {
    for (CameraSlot& slot : Link().Slots) {
        auto guard = slot.Locked();
        CrvnDev* dev = slot.Dev.get();
        if (dev != nullptr) body(slot, *dev);
    }
}

// Restarts a stream into the ring of its last start in the mode it ran in.
bool Restart(CamSlot& slot, CrvnDev& dev) {
    return dev.StartGrab(slot.GuidHi.load(), slot.GuidLo.load(), dev.GrabRing.load(),
                         dev.GrabRingBytes.load(), dev.GrabFrameBytes.load()) == CamStatus::Ok;
}

intptr_t DevChangeWndProc(platform::Hwnd hwnd, uint32_t message, uintptr_t wParam,
                          intptr_t lParam) {
    if (message == platform::WM_COMMAND) {
        if (wParam == kCmdEditor) {
            Hotplug().EditorMode = RoutedValue(lParam);
            RunEditorDialog(RoutedValue(lParam), RoutedSlot(lParam));
        } else if (wParam == kCmdAutoSwitch) {
            OpenAutoSwitchDialog(RoutedSlot(lParam));
        }
        return 0;
    }
    if (message == platform::WM_DEVICECHANGE &&
        (wParam == platform::DBT_DEVICEARRIVAL || wParam == platform::DBT_DEVICEREMOVECOMPLETE)) {
        if (IsCameraInterface(reinterpret_cast<const platform::DeviceBroadcast*>(lParam))) {
            if (wParam == platform::DBT_DEVICEARRIVAL) {
                HandleArrival();
            } else {
                HandleRemoval();
            }
        }
        return 0;
    }
    (void)hwnd;
    return 0;
}

void ListenDevChange() {
    const platform::Hwnd window = platform::CreateWindow("MemoryWClass", DevChangeWndProc);
    Link().HiddenWindow = window;
    TheThreads().window = window;
    Hotplug().ListenAlive = 1;
    // Set only after both window handles are stored, because StartServiceThreads waits for it and
    // its caller then registers notifications on HiddenWindow.
    TheThreads().windowReady.Set();
    platform::Msg msg;
    // RunFlag is tested between messages, so StopServiceThreads posts one to bring the loop round
    // to this test.
    while (Hotplug().RunFlag.load()) {
        if (!platform::GetMessage(msg)) break;
        platform::DispatchMessage(msg);
        platform::SleepMs(0);
    }
    Link().HiddenWindow = 0;
    platform::DestroyWindow(window);
    Hotplug().ListenAlive = 0;
    TheThreads().listenDone = true;
}

CameraSlot* HighestConnectedSlot() {
    // Searches from the top: with slots 0 and 2 connected, the bus-reset thread waits on slot 2.
    for (int i = kSlotCount - 1; i >= 0; --i) {
        if (SlotAt(i).Connected.load() != 0) return &SlotAt(i);
    }
    return nullptr;
}

void GetBusReset() {
    HotplugState& hp = Hotplug();
    hp.BusResetAlive = 1;
    while (hp.RunFlag.load()) {
        CameraSlot* slot = HighestConnectedSlot();
        if (slot == nullptr) {
            platform::SleepMs(30);
            continue;
        }
        CrvnDev* dev = slot->Dev.get();
        const BusResetWait result = dev != nullptr ? dev->CheckBusReset() : BusResetWait::Nothing;
        if (result != BusResetWait::Nothing) {
            platform::DebugOutF("Res=%d bei kxx_get_busreset\n", static_cast<int>(result));
        }
        // The wait may have ended because StopServiceThreads cancelled it, and no stream may be
        // restarted once shutdown has begun.
        if (!hp.RunFlag.load()) break;
        if (result == BusResetWait::BusReset) RestartStreamsAfterBusReset();
        if (result == BusResetWait::DeviceGone) {
            platform::DebugOut("Corvane wurde abgezogen (BR 0xe0000200)!\n");
            HandleRemoval();
            platform::SleepMs(200);
        }
        platform::SleepMs(30);
    }
    hp.BusResetAlive = 0;
    TheThreads().busResetDone = true;
}

}  // namespace

HotplugState& Hotplug() {
    return platform::Immortal<HotplugState>();
}

void RestartStreamsAfterBusReset() {
    // Each stream flag is cleared before its stop and set again only if the restart succeeds, so
    // after a failed restart the slot counts as not streaming. Grab keeps the device's present
    // StreamMode, while DcamGrab goes back to display mode.
    ForEachSlot([](CamSlot& slot, CrvnDev& dev) {
        if (slot.Connected.load() == 0) return;
        if (slot.Grab.load() != 0) {
            slot.Grab = 0;
            platform::SleepMs(50);
            dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
            platform::DebugOut("BR: kxx_grab_stop\n");
            platform::SleepMs(50);
            // The thermal stream restarts in the mode it ran in: a camera started through the
            // grab-control register would not start through ":dcam" commands.
            if (Restart(slot, dev)) slot.Grab = 1;
            platform::DebugOut("BR: kxx_grab_start\n");
        }
        if (slot.DcamGrab.load() != 0) {
            slot.DcamGrab = 0;
            platform::SleepMs(50);
            dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
            platform::DebugOut("BR: kxx_grab_stop(8)\n");
            platform::SleepMs(50);
            dev.StreamMode = kStreamDisplay;
            if (Restart(slot, dev)) slot.DcamGrab = 1;
            platform::DebugOut("BR: kxx_grab_start(8)\n");
        }
    });
}

void HandleArrival() {
    platform::DebugOut("Corvane wurde angesteckt!\n");
    HotplugState& hp = Hotplug();
    const platform::Hwnd window = hp.PlugWindow.load();
    if (window != 0 && hp.PlugArrivalMsg.load() != 0) {
        FoundCamList found;
        // A camera just plugged in may not be enumerated yet, so the search repeats every 500 ms
        // until one is found or 6000 ms have passed, at most 13 passes. Any camera ends it, even
        // one that was connected all along.
        const uint32_t start = platform::TickCount();
        for (;;) {
            found = EnumerateOnce();
            platform::DebugOutF("kxx_find_camera: CamNr=%d\n", found.count);
            if (found.count > 0 || platform::TickCount() - start >= 6000) break;
            platform::SleepMs(500);
        }
        if (found.count > 0) {
            ForEachSlot([&](CamSlot& slot, CrvnDev& dev) {
                if (slot.Lost.load() == 0) return;
                // Cleared before the camera is looked for: in message mode the mark does not
                // outlast the first arrival that finds any camera.
                slot.Lost = 0;
                if (!Among(found, slot)) return;
                const bool connected = ConnectWithRetries(dev, slot.GuidHi.load(),
                                                          slot.GuidLo.load()) == CamStatus::Ok;
                platform::SleepMs(200);
                if (connected) {
                    // The application decides: the camera is left closed cleanly.
                    dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
                    platform::DebugOut("kxx_grab_stop\n");
                    platform::SleepMs(200);
                    dev.Disconnect(slot.GuidHi.load(), slot.GuidLo.load());
                }
            });
        }
        // Sent even when no camera was found, and after ForEachSlot has released its locks, so a
        // handler that opens a camera does not meet a slot lock held by this thread.
        platform::SendMessage(window, hp.PlugArrivalMsg.load(), 0, 0);
        return;
    }
    if (Link().AutoReconnect.load() != 1) return;
    const FoundCamList found = EnumerateOnce();
    if (found.count == 0) return;
    ForEachSlot([&](CamSlot& slot, CrvnDev& dev) {
        // Here Lost is cleared only at the end, so a camera that is not found or does not connect
        // stays marked and is tried again at the next arrival.
        if (slot.Lost.load() == 0 || !Among(found, slot)) return;
        if (ConnectWithRetries(dev, slot.GuidHi.load(), slot.GuidLo.load()) != CamStatus::Ok)
            return;
        if (slot.Grab.load() != 0) {
            dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
            platform::SleepMs(200);
            // The mode is asked from the camera once it is connected again. Bit 0 of the answer
            // decides: 3 gives kStreamDcam, 2 gives kStreamGrabControl.
            dev.StreamMode = (dev.QueryDcamMode() & 1) != 0 ? kStreamDcam : kStreamGrabControl;
            Restart(slot, dev);
        }
        slot.Lost = 0;
    });
}

// Finds the missing camera by comparison, without event data: a connected slot whose GUID is not
// in a fresh enumeration is lost. This lets the bus-reset thread use the same path.
void HandleRemoval() {
    platform::DebugOut("Corvane wurde abgezogen!\n");
    HotplugState& hp = Hotplug();
    const platform::Hwnd window = hp.PlugWindow.load();
    const bool messageMode = window != 0 && hp.PlugRemovalMsg.load() != 0;
    if (!messageMode && Link().AutoReconnect.load() != 1) return;
    const FoundCamList found = EnumerateOnce();
    ForEachSlot([&](CamSlot& slot, CrvnDev& dev) {
        if (slot.Connected.load() == 0 || Among(found, slot)) return;
        // In message mode the slot is only marked, and closing it is left to the application.
        // Otherwise stream and connection end here, but Connected and Grab are not cleared, and
        // HandleArrival reads Grab to decide on a restart.
        if (!messageMode) {
            if (slot.Grab.load() != 0) dev.StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
            dev.Disconnect(slot.GuidHi.load(), slot.GuidLo.load());
        }
        slot.Lost = 1;
    });
    if (messageMode) platform::SendMessage(window, hp.PlugRemovalMsg.load(), 0, 0);
}

NotifyStatus RegisterOnHiddenWindow(CrvnDev& dev) {
    return dev.RegisterDevNotification(Link().HiddenWindow.load(), 0, 1);
}

void StartServiceThreads() {
    HotplugState& hp = Hotplug();
    Threads& t = TheThreads();
    hp.RunFlag = true;
    ResetCameraDialogs();
    t.windowReady.Reset();
    // Both flags go down before the threads exist; cleared later, they could wipe out the mark of
    // a thread that had already ended.
    t.listenDone = false;
    t.busResetDone = false;
    t.listen = std::thread(ListenDevChange);
    platform::DebugOutF("Start ListenDevChange - ThrId=%zx!\n",
                        std::hash<std::thread::id>{}(t.listen.get_id()));
    t.busReset = std::thread(GetBusReset);
    platform::DebugOutF("Start GetBusReset - ThrId=%zx!\n",
                        std::hash<std::thread::id>{}(t.busReset.get_id()));
    // Opens right after the load register on the hidden window: it must exist by then.
    t.windowReady.Wait(1000);
}

// Wakes each loop in the way it blocks: the message loop by closing dialogs and posting a message,
// the bus-reset thread by cancelling its wait. RunFlag falls first, so a woken thread sees it and
// leaves.
bool StopServiceThreads() {
    HotplugState& hp = Hotplug();
    Threads& t = TheThreads();
    hp.RunFlag = false;
    // An open editor would hold ListenDevChange in its modal loop.
    CloseCameraDialogs();
    const platform::Hwnd hidden = t.window.exchange(0);
    if (hidden != 0) platform::PostMessage(hidden, platform::WM_COMMAND, 1000, 0);
    // A bus-reset wait ends at once instead of sitting out the 10 s.
    for (CameraSlot& slot : Link().Slots) {
        if (!slot.Dev) continue;
        if (auto handle = slot.Dev->CommandHandle()) handle->CancelWaits();
    }
    const uint32_t start = platform::TickCount();
    // Messages are pumped while waiting, because a service thread may be inside SendMessage to a
    // window of this thread and could not end until it is handled.
    while ((!t.listenDone.load() || !t.busResetDone.load()) &&
           platform::TickCount() - start < 10'000) {
        platform::PumpPending();
        platform::SleepMs(20);
    }
    platform::SleepMs(100);
    bool ended = true;
    for (std::thread* thread : {&t.listen, &t.busReset}) {
        // After join or detach neither object is joinable, which the next StartServiceThreads
        // needs: assigning to a joinable std::thread terminates the process.
        if (!thread->joinable()) continue;
        const bool done = thread == &t.listen ? t.listenDone.load() : t.busResetDone.load();
        if (!done) {
            thread->detach();
            ended = false;
        } else {
            thread->join();
        }
    }
    return ended;
}

}  // namespace corvane

using namespace corvane;

extern "C" {

CRVN_API int32_t CRVN_CALL crvn_get_devchange(int32_t /*reserved1*/, int32_t /*reserved2*/) {
    return GuardExport([]() -> int32_t {
        HotplugState& hp = Hotplug();
        NotifyStatus result = NotifyStatus::NotRegistered;
        // With NotifyRegistered already set, for example by OpenConnect, nothing is registered and
        // the result is NotRegistered.
        if (hp.NotifyRegistered.load() == 0) {
            CrvnDev* dev = SlotAt(0).Dev.get();
            result = dev != nullptr ? RegisterOnHiddenWindow(*dev) : NotifyStatus::Failed;
        }
        hp.NotifyRegistered = 1;
        platform::DebugOutF("WM_DEVCHANGE an lhwnd=%d (virtuell)\n",
                            static_cast<int>(Link().HiddenWindow.load()));
        return static_cast<int32_t>(result);
    });
}

// Registers through slot 0's device and stores the three values whatever the result. A zero
// message number turns off reports for its direction: with removalMsg 0, arrivals are still
// reported while removals follow AutoReconnect.
CRVN_API int32_t CRVN_CALL crvn_get_device_plugged(uint32_t window, uint32_t arrivalMsg,
                                                   uint32_t removalMsg) {
    return GuardExport([&]() -> int32_t {
        CrvnDev* dev = SlotAt(0).Dev.get();
        // A new registration replaces the last one, so that each change is reported once.
        const NotifyStatus result =
            dev != nullptr ? RegisterOnHiddenWindow(*dev) : NotifyStatus::Failed;
        HotplugState& hp = Hotplug();
        hp.PlugWindow = window;
        hp.PlugArrivalMsg = arrivalMsg;
        hp.PlugRemovalMsg = removalMsg;
        return static_cast<int32_t>(result);
    });
}

}  // extern "C"
