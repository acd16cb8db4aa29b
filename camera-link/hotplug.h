// The two service threads of the camera link: ListenDevChange with its hidden window, which
// receives device-change notifications and the requests to open the camera dialogs, and
// GetBusReset, which waits for bus resets and removals on the connected cameras. They tell the
// application by window messages or reconnect and restart the cameras themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera-link/cam_status.h"
#include "platform/messages.h"

namespace corvane {

struct HotplugState {
    std::atomic<bool> RunFlag{false};
    std::atomic<int> ListenAlive{0};
    std::atomic<int> BusResetAlive{0};
    std::atomic<int> NotifyRegistered{0};
    std::atomic<platform::Hwnd> PlugWindow{0};
    std::atomic<uint32_t> PlugArrivalMsg{0};
    std::atomic<uint32_t> PlugRemovalMsg{0};
    std::atomic<int> EditorMode{0};
};

HotplugState& Hotplug();

// Starts both threads (the hidden window exists when this returns).
void StartServiceThreads();
// Asks both threads to end and waits up to 10 s of tick time, pumping the calling thread's
// messages. False when a thread did not end: its objects must then not be freed.
bool StopServiceThreads();

// Registers the device-change notification of `dev`'s slot on the hidden window.
NotifyStatus RegisterOnHiddenWindow(class CrvnDev& dev);

// What the ListenDevChange window does with a camera arrival or removal (also the removal
// handling of the bus-reset thread).
void HandleArrival();
void HandleRemoval();
// The restart of every running stream after a bus reset.
void RestartStreamsAfterBusReset();

}  // namespace corvane
