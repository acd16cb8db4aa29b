// The camera link's dialogs: the camera editor (101) and the auto-switch display (102), which
// mirror the camera's own editor and automatic switches on the PC when its messages report them,
// and the stale-image warning (103) of the thermal stream.
#pragma once

#include <cstdint>
#include <string>

#include "camera-link/cam_msg.h"
#include "platform/ui.h"

namespace corvane {

class CameraSlot;

constexpr int kEditorDialog = 101;
constexpr int kAutoSwitchDialog = 102;
// Items.
constexpr int kItemEditValue = 1000;
constexpr int kItemLabel = 1005;
constexpr int kItemAutoLevel = 1006;
constexpr int kItemAutoRange = 1007;
constexpr int kItemAutoFocus = 1008;
constexpr uint32_t kEditorTimer = 1;
// The camera keys of the editor, as commands to dialog 101.
constexpr uintptr_t kKeyUp = kCmdKeyUp;
constexpr uintptr_t kKeyDown = kCmdKeyUp + 1;
constexpr uintptr_t kKeyLeft = kCmdKeyUp + 2;
constexpr uintptr_t kKeyRight = kCmdKeyUp + 3;
constexpr uintptr_t kKeyOk = kCmdKeyUp + 4;
constexpr uintptr_t kKeyEsc = kCmdKeyUp + 5;

// What the editor edits (EditorMode).
constexpr int kEditLevel = 1;
constexpr int kEditRange = 2;
constexpr int kEditFocus = 3;

// The parameter of a command routed from a camera message to the library's windows: the value
// (the editor mode, the switch state 1..6) in the low byte, the slot of the camera whose message
// it was above it.
constexpr intptr_t RoutedParam(int slot, int value) {
    return (static_cast<intptr_t>(slot) << 8) | (value & 0xFF);
}
constexpr int RoutedSlot(intptr_t param) {
    return static_cast<int>(param >> 8);
}
constexpr int RoutedValue(intptr_t param) {
    return static_cast<int>(param & 0xFF);
}

// The editor's state while dialog 101 is open (the ListenDevChange thread's).
struct EditorState {
    int EditorMode = 0;     // kEditLevel, kEditRange, kEditFocus
    int EditorInt = 0;      // the level in whole °C or the range in whole K
    float EditorFocus = 0;  // the focus distance
    int EditorDigits = 0;   // characters of the edit text: 5, 4 or 7
    int EditorDigit = 0;    // the cursor, counted from the right (0 = last character)
    int Slot = 0;           // the camera whose message opened the editor
};
EditorState& Editor();

// The edit texts.
std::string LevelText(int level);
// Negative ranges leave `previous` as it is.
std::string RangeText(int range, const std::string& previous);
std::string FocusText(float focus);

// Runs dialog 101 modally for `mode` on the camera of `slot` (the thread's messages are pumped
// meanwhile); an editor that is open already is brought to the front instead.
void RunEditorDialog(int mode, int slot);
// Opens dialog 102 for the camera of `slot`, or brings the open one to the front.
void OpenAutoSwitchDialog(int slot);
// The windows that camera messages are routed to, and the slot each belongs to (-1 when closed).
int EditorCameraSlot();
int AutoSwitchCameraSlot();

// Dialog 103 for the slot, modeless in the calling thread, which must pump its messages for it
// to respond. Closing it clears the slot's StaleWarning.
platform::ui::DialogId OpenStaleWarning(CameraSlot& slot);

// Unload: ends the editor and closes the auto-switch dialog (from any thread); no dialog opens
// after it until ResetCameraDialogs.
void CloseCameraDialogs();
void ResetCameraDialogs();

}  // namespace corvane
