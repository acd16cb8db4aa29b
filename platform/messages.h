// Window messages as the libraries use them: windows of a window class with their procedure,
// per-thread message queues, posted messages, pumping, timers that fire while their thread pumps,
// the active window, and device-change broadcasts to registered windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/guid.h"

namespace platform {

using Hwnd = uint32_t;  // 0 = no window

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr uint32_t WM_USER = 0x0400;

// Device-change events (wParam of WM_DEVICECHANGE).
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr uint32_t DBT_DEVTYP_VOLUME = 2;
constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

// What lParam of WM_DEVICECHANGE points to while the message is dispatched.
struct DeviceBroadcast {
    uint32_t deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    Guid classGuid;    // device-interface broadcasts only
    std::string name;  // the interface's path
};

struct Msg {
    Hwnd hwnd = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::shared_ptr<const void> payload;  // keeps what lParam points to alive
};

using WndProc = std::function<intptr_t(Hwnd, uint32_t, uintptr_t, intptr_t)>;
using TimerProc = std::function<void(Hwnd, uint32_t timerId)>;
using ThreadQueueId = uint64_t;

// Creates a window of `className` owned by the calling thread: its messages are dispatched to
// `proc` when that thread pumps.
Hwnd CreateWindow(const std::string& className, WndProc proc);
bool DestroyWindow(Hwnd hwnd);
bool IsWindow(Hwnd hwnd);
std::string WindowClassName(Hwnd hwnd);

// Queues a message for the window's thread; any thread may post. False for no such window.
bool PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool PostMessage(Msg msg);

// Delivers a message to the window's procedure and waits for it to be handled: at once when the
// window belongs to the calling thread, otherwise when its thread next pumps. 0 when the window
// does not exist (or went away before its thread handled the message).
intptr_t SendMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

ThreadQueueId CurrentThreadQueue();
bool PostThreadMessage(ThreadQueueId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage();

// Dispatches every queued message and due timer of the calling thread; returns how many.
int PumpPending();
// Dispatches the oldest queued message of the calling thread, or else its due timers; returns
// how many were dispatched.
int PumpOne();
// Waits up to `ms` tick milliseconds for a message or a due timer of the calling thread.
bool WaitMessage(uint32_t ms);
// Takes the next message of the calling thread, waiting without limit; false on WM_QUIT.
bool GetMessage(Msg& msg);
void DispatchMessage(const Msg& msg);

// Timers of the calling thread: WM_TIMER to `hwnd`'s procedure, or `proc` when given.
// Returns the timer's id (non-zero). A timer fires only while its thread pumps.
uint32_t SetTimer(Hwnd hwnd, uint32_t id, uint32_t ms, TimerProc proc = nullptr);
bool KillTimer(Hwnd hwnd, uint32_t id);

Hwnd GetActiveWindow();
void SetActiveWindow(Hwnd hwnd);

// Device-change notification. A window registered for an interface class receives
// WM_DEVICECHANGE for broadcasts of that class.
using NotificationHandle = uint32_t;
NotificationHandle RegisterDeviceNotification(Hwnd hwnd, const Guid& interfaceClass);
bool UnregisterDeviceNotification(NotificationHandle handle);
// Posts WM_DEVICECHANGE (wParam = event, lParam = &broadcast) to every registered window.
void BroadcastDeviceChange(uint32_t event, const DeviceBroadcast& broadcast);

}  // namespace platform
