/*
 * Puts a camera's level, range or focus value, its automatic switches and a stalled-image warning
 * on the PC screen as dialogs. A request for the editor or the switch display passes MayOpen and
 * then creates its window, whose procedure queries the camera and shows the answers; the editor
 * also steps the value and sends it back. Window handles live in Link(), while their camera slots,
 * the closing flag and the requests put off during a set-up share one DialogWindows under its
 * lock. Once CloseCameraDialogs has run, those two dialogs are refused until ResetCameraDialogs.
 */
#include "camera-link/editor_dialogs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "camera-link/acquisition.h"
#include "camera-link/cam_slots.h"
#include "camera-link/camera_commands.h"
#include "camera-link/crvn_dev.h"
#include "corvane.h"
#include "platform/clock.h"
#include "platform/immortal.h"
#include "platform/messages.h"
#include "platform/trace.h"

namespace corvane {

namespace ui = platform::ui;

namespace {

constexpr int32_t kDialogCommandMs = 2000;
// Longest edit text that is read, and longest command the camera takes.
constexpr size_t kEditTextChars = 49;
constexpr size_t kCommandChars = 128;

// The camera link's dialog resources share their size and font.
ui::DialogTemplate CameraDialog(int id, const char* title,
                                std::vector<ui::DialogItemTemplate> items) {
    return {id, title, 186, 95, "MS Sans Serif", 8, std::move(items)};
}

const ui::DialogTemplate& EditorTemplate() {
    // Built on first use and kept for later runs. The title, the edit text and the label are
    // placeholders that InitEditor replaces according to the mode.
    static const ui::DialogTemplate t =
        CameraDialog(kEditorDialog, "Dialog",
                     {{1, ui::ItemKind::Button, "OK"},
                      {2, ui::ItemKind::Button, "Abbrechen"},
                      {kItemEditValue, ui::ItemKind::Edit, ""},
                      {kItemLabel, ui::ItemKind::Static, "Static"}});
    return t;
}

const ui::DialogTemplate& AutoSwitchTemplate() {
    static const ui::DialogTemplate t =
        CameraDialog(kAutoSwitchDialog, "Simulation Anzeige Autoschalter",
                     {{2, ui::ItemKind::Button, "Abbrechen"},
                      {kItemAutoLevel, ui::ItemKind::CheckBox, "Autolevel"},
                      {kItemAutoRange, ui::ItemKind::CheckBox, "Autorange"},
                      {kItemAutoFocus, ui::ItemKind::CheckBox, "Autofocus"}});
    return t;
}

const ui::DialogTemplate& StaleWarningTemplate() {
    static const ui::DialogTemplate t =
        CameraDialog(kStaleDialog, "Error isochrone Bilddaten",
                     {{kStaleItemTime, ui::ItemKind::Static, ""},
                      {kStaleItemLastImage, ui::ItemKind::Static, ""},
                      {kStaleItemLastData, ui::ItemKind::Static, ""}});
    return t;
}

// Which camera each routed dialog belongs to, and whether the library is unloading (then no
// dialog opens any more).
struct DialogWindows {
    // Guards the fields below and keeps each slot in step with its window handle in Link(). It
    // must not be held across a camera query: the query pumps messages, and a request handled
    // there takes this lock again in MayOpen.
    std::mutex lock;
    bool closing = false;
    int editorSlot = -1;
    int autoSwitchSlot = -1;
    // Requests that came while a dialog was being set up: its camera queries pump the thread's
    // messages, and a dialog opened from inside another's set-up would hold that one up (a modal
    // editor for as long as it is open). They are posted again once the set-up is done.
    int settingUp = 0;
    std::vector<std::pair<uintptr_t, intptr_t>> deferred;
};

DialogWindows& Windows() {
    return platform::Immortal<DialogWindows>();
}

// True when the request was kept for later.
bool DeferredWhileSettingUp(uintptr_t command, intptr_t param) {
    DialogWindows& w = Windows();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.settingUp == 0) return false;
    // Command and parameter are kept unchanged, so the message posted later is the same request,
    // with its slot and value still packed in the parameter.
    w.deferred.emplace_back(command, param);
    return true;
}

// Marks a dialog's set-up for as long as the object lives. It counts instead of setting a flag, so
// requests stay held until the last set-up ends. Create it outside any block that holds the
// DialogWindows lock, because both constructor and destructor take that lock.
class SetupScope {
  public:
    SetupScope() {
        DialogWindows& w = Windows();
        std::lock_guard<std::mutex> guard(w.lock);
        ++w.settingUp;
    }
    ~SetupScope() {
        std::vector<std::pair<uintptr_t, intptr_t>> again;
        {
            DialogWindows& w = Windows();
            std::lock_guard<std::mutex> guard(w.lock);
            // The list is swapped out under the lock and posted after its release, so the lock is
            // never held while messages are posted.
            if (--w.settingUp == 0) again.swap(w.deferred);
        }
        for (const auto& [command, param] : again) {
            platform::PostMessage(Link().HiddenWindow.load(), platform::WM_COMMAND, command, param);
        }
    }
    SetupScope(const SetupScope&) = delete;
    SetupScope& operator=(const SetupScope&) = delete;
};

bool SlotConnected(int index) {
    // The range check comes before SlotAt, so the -1 that marks a closed dialog simply counts as
    // not connected.
    if (index < 0 || index >= kSlotCount) return false;
    const CameraSlot& slot = SlotAt(index);
    return slot.Connected.load() != 0 && slot.Dev != nullptr;
}

// One command to the camera of the slot; nothing when it is not connected. The slot's lock is
// not taken: the exchange pumps this thread's messages, and a dialog opened from them must not
// hold up a close in another thread. The device lives until unload, which ends the dialogs first.
std::optional<Exchange> SlotCommand(int index, const std::string& command, int32_t timeoutMs) {
    if (!SlotConnected(index)) return std::nullopt;
    return Command(*SlotAt(index).Dev, command, timeoutMs);
}

// A command whose failure the user sees as the answer check's box over the dialog.
void SendChecked(ui::DialogId dialog, int slot, const std::string& command) {
    if (!SlotConnected(slot)) return;
    Command(*SlotAt(slot).Dev, command, kDialogCommandMs, dialog);
}

// A camera value of the editor: the answer's number, when the query passed the answer check.
std::optional<double> QueryValue(int slot, const char* query, const char* reply) {
    const std::optional<Exchange> e = SlotCommand(slot, query, kDialogCommandMs);
    if (!e || !e->ok) return std::nullopt;
    return AnswerDouble(e->answer, reply);
}

// A whole number that int can hold, or nothing.
std::optional<int> WholeValue(double v) {
    // The range is tested before the cast because converting a double that int cannot hold is
    // undefined. The lower bound is -INT_MAX, so a result can be negated without overflow. The
    // cast drops the fraction, 23.9 giving 23, which is why level and range are rounded before
    // they get here.
    if (!std::isfinite(v) || v > INT_MAX || v < -static_cast<double>(INT_MAX)) return std::nullopt;
    return static_cast<int>(v);
}

void SelectCursor(ui::DialogId dialog) {
    const int length = static_cast<int>(ui::ItemText(dialog, kItemEditValue).size());
    // EditorDigit counts from the right and the selection from the left. In "+0023" the length is
    // 5, so digit 0 selects index 4, the 3, and digit 4 selects index 0, the sign. A text too
    // short for the digit selects its first character.
    int at = length - 1 - Editor().EditorDigit;
    if (at < 0) at = 0;
    ui::SelectText(dialog, kItemEditValue, at, at + 1);
}

// The camera's current value into the edit field, or "Error".
void ShowCameraValue(ui::DialogId dialog) {
    EditorState& e = Editor();
    // Stays unset when the query fails, the answer holds no number or the number does not fit int.
    // The field then reads "Error", while EditorInt or EditorFocus keeps its earlier value.
    std::optional<std::string> text;
    if (e.EditorMode == kEditLevel) {
        // The camera reports kelvin: 300 K gives 26.85, rounded to 27 and shown as "+0027".
        if (const auto kelvin = QueryValue(e.Slot, "?level", "!level")) {
            // Whole degrees Celsius, halves away from zero.
            if (const auto c = WholeValue(std::round(*kelvin - 273.15))) {
                e.EditorInt = *c;
                text = LevelText(e.EditorInt);
            }
        }
    } else if (e.EditorMode == kEditRange) {
        if (const auto range = QueryValue(e.Slot, "?range", "!range")) {
            // Halves go up here, so 79.5 K becomes 80 and shows as "0080".
            if (const auto k = WholeValue(std::floor(*range + 0.5))) {
                e.EditorInt = *k;
                text = RangeText(e.EditorInt, ui::ItemText(dialog, kItemEditValue));
            }
        }
    } else if (const auto distance = QueryValue(e.Slot, "?distance", "!distance")) {
        // WholeValue serves only as a range test here. The fraction is kept, and a distance of 1.5
        // shows as "0001.50".
        if (WholeValue(*distance)) {
            e.EditorFocus = static_cast<float>(*distance);
            text = FocusText(e.EditorFocus);
        }
    }
    ui::SetItemText(dialog, kItemEditValue, text.value_or("Error"));
}

// Runs inside DialogBox, after RunEditorDialog has filled the editor state. EditorMode must be 1
// to 3, since it indexes the title and label tables.
void InitEditor(ui::DialogId dialog) {
    const SetupScope settingUp;
    EditorState& e = Editor();
    {
        DialogWindows& w = Windows();
        std::lock_guard<std::mutex> guard(w.lock);
        // The flag is read and the handle published under one lock. CloseCameraDialogs therefore
        // either came first and is noticed here, or comes later and finds the handle it has to
        // close.
        if (w.closing) {
            ui::EndDialog(dialog, ui::IdCancel);
            return;
        }
        Link().EditorDialog = dialog;
        w.editorSlot = e.Slot;
    }
    ui::BringToFront(dialog);
    ui::SetFocusItem(dialog, kItemEditValue);
    platform::SleepMs(50);
    static constexpr const char* kTitles[] = {"Simulation Kameraeditor - Level",
                                              "Simulation Kameraeditor - Range",
                                              "Simulation Kameraeditor - Focus"};
    static constexpr const char* kLabels[] = {"Level [°C]:", "Range [K]:", "Focus:"};
    ui::SetDialogTitle(dialog, kTitles[e.EditorMode - 1]);
    ui::SetItemText(dialog, kItemLabel, kLabels[e.EditorMode - 1]);
    if (SlotConnected(e.Slot)) ShowCameraValue(dialog);
    // Set after the query, whose pumped messages may already have moved the cursor. Editing starts
    // at the last character.
    e.EditorDigit = 0;
    // Fires once: EditorProc kills the timer on its first tick, then sets the focus and the cursor
    // selection again, by which time the set-up has returned.
    platform::SetTimer(dialog, kEditorTimer, 100);
}

// Camera keys up and down: the digit at the cursor changes.
void StepValue(ui::DialogId dialog, bool up) {
    EditorState& e = Editor();
    const int p = e.EditorDigit;
    std::string text;
    if (e.EditorMode == kEditFocus) {
        // Indexed by the cursor, from the right of a text such as "0012.50": hundredths, tenths,
        // the decimal point, ones and so on. The point has step 0, so a key there changes nothing.
        static constexpr float kSteps[7] = {0.01f, 0.1f, 0.0f, 1.0f, 10.0f, 100.0f, 1000.0f};
        if (p < 0 || p > 6) return;
        e.EditorFocus += up ? kSteps[p] : -kSteps[p];
        // The value stops at 0.01 instead of reaching zero, which ApplyEdit would refuse. From
        // 5.00, a step down at the tens gives -5 and ends as "0000.01".
        if (e.EditorFocus < 0.01f) e.EditorFocus = 0.01f;
        text = FocusText(e.EditorFocus);
    } else {
        static constexpr long long kSteps[4] = {1, 10, 100, 1000};
        // Wider than int, so that stepping a value near INT_MAX cannot overflow before the clamp.
        long long v = e.EditorInt;
        if (p >= 0 && p <= 3) {
            v += up ? kSteps[p] : -kSteps[p];
        } else if (p == 4) {
            // Position 4 is the sign of the level text. A range has four characters, so its cursor
            // never gets this far.
            v = -v;
        } else {
            return;
        }
        // Lowest level in °C and lowest range in K. Flipping the sign of 300 gives -300, which is
        // clamped to -273 and shown as "-0273".
        const long long lowest = e.EditorMode == kEditLevel ? -273 : 2;
        e.EditorInt = static_cast<int>(std::clamp<long long>(v, lowest, INT_MAX));
        text = e.EditorMode == kEditLevel
                   ? LevelText(e.EditorInt)
                   : RangeText(e.EditorInt, ui::ItemText(dialog, kItemEditValue));
    }
    ui::SetItemText(dialog, kItemEditValue, text);
    SelectCursor(dialog);
}

// The edit field's value to the camera, or a box when it is no value the camera takes.
void ApplyEdit(ui::DialogId dialog) {
    const EditorState& e = Editor();
    if (!SlotConnected(e.Slot)) return;
    const std::string text = ui::ItemText(dialog, kItemEditValue).substr(0, kEditTextChars);
    char* end = nullptr;
    // strtof skips the leading blank of a text such as " 1500" and accepts signs and leading
    // zeros. If it reads nothing, end stays at the start of the text, which is how a field showing
    // "Error" is recognised.
    const float v = std::strtof(text.c_str(), &end);
    // Infinities and not-a-number would reach the camera as words.
    const bool number = end != text.c_str() && std::isfinite(v);
    std::string command;
    const char* what = "Focus";
    if (e.EditorMode == kEditLevel) {
        what = "Level";
        // The field holds °C but the camera takes kelvin: "+0023" goes out as ":level 296.15". A
        // level at or below absolute zero leaves the command empty.
        if (number && v + 273.15 > 0) command = platform::Format(":level %.2f", v + 273.15);
    } else if (e.EditorMode == kEditRange) {
        what = "Range";
        if (number && v > 1.999) command = platform::Format(":range %.1f", v);
    } else if (number && v > 0) {
        command = platform::Format(":distance %.2f", v);
    }
    // An empty command means that the text was no number or lay outside the limits of its mode.
    // The box names the quantity, and nothing is sent. Both callers end the editor afterwards all
    // the same.
    if (command.empty() || command.size() > kCommandChars) {
        ui::MessageBoxRequest box;
        box.owner = dialog;
        box.text = what;
        box.caption = "Falsche Eingabe!";
        box.icon = ui::Icon::Warning;
        ui::MessageBox(box);
        return;
    }
    SendChecked(dialog, e.Slot, command);
}

void EndEditor(ui::DialogId dialog, intptr_t result) {
    ui::EndDialog(dialog, result);
}

// Returns 1 for a message it has handled and 0 for the rest. Button presses and camera keys both
// arrive as WM_COMMAND and differ only in wParam.
intptr_t EditorProc(ui::DialogId dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    EditorState& e = Editor();
    if (message == ui::WM_INITDIALOG) {
        InitEditor(dialog);
        return 1;
    }
    if (message == platform::WM_TIMER && wParam == kEditorTimer) {
        platform::KillTimer(dialog, kEditorTimer);
        ui::SetFocusItem(dialog, kItemEditValue);
        SelectCursor(dialog);
        return 0;
    }
    if (message != platform::WM_COMMAND) return 0;
    switch (wParam) {
        case ui::IdOk:
            // The two buttons report the end of editing to the camera, 1 for OK and 0 for cancel,
            // ahead of any value. The kKeyOk and kKeyEsc cases below send no ":editend".
            if (SlotConnected(e.Slot)) SendChecked(dialog, e.Slot, ":editend 1");
            ApplyEdit(dialog);
            EndEditor(dialog, ui::IdOk);
            return 1;
        case ui::IdCancel:
            if (SlotConnected(e.Slot)) SendChecked(dialog, e.Slot, ":editend 0");
            EndEditor(dialog, ui::IdCancel);
            return 1;
        case kKeyUp:
        case kKeyDown:
            StepValue(dialog, wParam == kKeyUp);
            return 1;
        case kKeyLeft:
            // Left raises the index because it counts from the right. It stops at the first
            // character, EditorDigits - 1.
            if (e.EditorDigit < e.EditorDigits - 1) ++e.EditorDigit;
            SelectCursor(dialog);
            return 1;
        case kKeyRight:
            if (e.EditorDigit > 0) --e.EditorDigit;
            SelectCursor(dialog);
            return 1;
        case kKeyOk:
            ApplyEdit(dialog);
            EndEditor(dialog, ui::IdOk);
            return 1;
        case kKeyEsc:
            EndEditor(dialog, ui::IdCancel);
            return 1;
        default:
            return 0;
    }
}

void ForgetAutoSwitch(ui::DialogId dialog) {
    DialogWindows& w = Windows();
    std::lock_guard<std::mutex> guard(w.lock);
    ui::DialogId expected = dialog;
    // Clears the handle only if it still names this dialog. When CloseCameraDialogs has already
    // taken it, the exchange fails and the slot is left alone.
    if (Link().AutoSwitchDialog.compare_exchange_strong(expected, 0)) w.autoSwitchSlot = -1;
}

intptr_t AutoSwitchProc(int slot, ui::DialogId dialog, uint32_t message, uintptr_t wParam,
                        intptr_t lParam) {
    if (message == ui::WM_INITDIALOG) {
        // Declared outside the block below, so that its destructor takes the lock only after the
        // guard there has released it, on the early return as well.
        const SetupScope settingUp;
        {
            DialogWindows& w = Windows();
            std::lock_guard<std::mutex> guard(w.lock);
            if (w.closing) {
                ui::DestroyDialog(dialog);
                return 1;
            }
            Link().AutoSwitchDialog = dialog;
            w.autoSwitchSlot = slot;
        }
        ui::BringToFront(dialog);
        static constexpr struct {
            int item;
            const char* query;
            const char* on;
        } kSwitches[] = {{kItemAutoLevel, "?autolevel", "!autolevel 1"},
                         {kItemAutoRange, "?autorange", "!autorange 1"},
                         {kItemAutoFocus, "?autofocus", "!autofocus 1"}};
        // They only show the camera's state.
        for (const auto& s : kSwitches) ui::EnableItem(dialog, s.item, false);
        // A box is ticked only on an exact "on" answer. A failed query, a camera that is not
        // connected or any other answer leaves it clear.
        for (const auto& s : kSwitches) {
            const std::optional<Exchange> e = SlotCommand(slot, s.query, kDialogCommandMs);
            if (e && e->result == LINK_OK && std::strcmp(e->answer, s.on) == 0) {
                ui::SetItemChecked(dialog, s.item, true);
            }
        }
        platform::SleepMs(50);
        return 1;
    }
    if (message != platform::WM_COMMAND) return 0;
    if (wParam == kCmdAutoSwitch) {
        const int value = RoutedValue(lParam);
        // Values come in pairs, odd for off and even for on, and the three item ids must stay
        // consecutive. For 4, (4 - 1) / 2 is 1, so Autorange is ticked; 3 clears it. The 0 that
        // OpenAutoSwitchDialog puts into a deferred request changes no box.
        if (value >= 1 && value <= 6) {
            ui::SetItemChecked(dialog, kItemAutoLevel + (value - 1) / 2, value % 2 == 0);
        }
        return 1;
    }
    if (wParam == ui::IdOk || wParam == ui::IdCancel) {
        ForgetAutoSwitch(dialog);
        ui::DestroyDialog(dialog);
        return 1;
    }
    return 0;
}

// Whether a request opens its dialog: not while another dialog is being set up (it is kept for
// later), not while the dialog is open (it comes to the front instead), not while unloading.
bool MayOpen(uintptr_t command, intptr_t param, const std::atomic<platform::Hwnd>& window) {
    if (DeferredWhileSettingUp(command, param)) return false;
    // A handle can outlast its window, so IsDialog has to confirm it before it counts as open.
    const ui::DialogId open = window.load();
    if (open != 0 && ui::IsDialog(open)) {
        ui::BringToFront(open);
        return false;
    }
    DialogWindows& w = Windows();
    std::lock_guard<std::mutex> guard(w.lock);
    return !w.closing;
}

}  // namespace

EditorState& Editor() {
    return platform::Immortal<EditorState>();
}

std::string LevelText(int v) {
    // Widened before taking the absolute value, because that of INT_MIN does not fit int.
    const long long a = std::llabs(static_cast<long long>(v));
    // From -999 to 9999 the text is five characters long, which the cursor arithmetic relies on.
    // From 1000 a blank takes the place of the plus sign: 1500 gives " 1500", 27 "+0027" and -5
    // "-0005".
    if (v > 999) return platform::Format(" %4d", v);
    if (v > 99) return platform::Format("+0%3d", v);
    if (v > 9) return platform::Format("+00%2d", v);
    if (v >= 0) return platform::Format("+000%1d", v);
    if (v > -10) return platform::Format("-000%lld", a);
    if (v > -100) return platform::Format("-00%2lld", a);
    return platform::Format("-0%3lld", a);
}

std::string RangeText(int v, const std::string& previous) {
    if (v >= 1000) return platform::Format("%4d", v);
    if (v >= 100) return platform::Format("0%3d", v);
    if (v >= 10) return platform::Format("00%2d", v);
    if (v >= 0) return platform::Format("000%1d", v);
    return previous;
}

std::string FocusText(float f) {
    const double v = f;
    // The limits lie just under the powers of ten because the output is rounded. 9.996 prints as
    // 10.00, so it takes the branch with two leading zeros and becomes "0010.00", still seven
    // characters.
    if (v > 999.99) return platform::Format("%7.2f", v);
    if (v > 99.99) return platform::Format("0%6.2f", v);
    if (v > 9.99) return platform::Format("00%5.2f", v);
    return platform::Format("000%4.2f", v);
}

void RunEditorDialog(int mode, int slot) {
    if (mode < kEditLevel || mode > kEditFocus) return;
    // A second request while the editor is open only brings it forward: editors never nest.
    if (!MayOpen(kCmdEditor, RoutedParam(slot, mode), Link().EditorDialog)) return;
    // Text lengths by mode, as LevelText, RangeText and FocusText produce them: "+0023", "0080",
    // "0001.50". They limit how far left the cursor can go.
    static constexpr int kDigits[] = {5, 4, 7};
    EditorState& e = Editor();
    // Must be complete before DialogBox, since InitEditor reads mode and slot from it.
    e = EditorState{};
    e.EditorMode = mode;
    e.EditorDigits = kDigits[mode - 1];
    e.Slot = slot;
    ui::DialogBox(EditorTemplate(), Link().HiddenWindow.load(), EditorProc);
    // DialogBox returns only when the editor has ended, so handle and slot are cleared together
    // here for every way of closing it.
    DialogWindows& w = Windows();
    std::lock_guard<std::mutex> guard(w.lock);
    Link().EditorDialog = 0;
    w.editorSlot = -1;
}

void OpenAutoSwitchDialog(int slot) {
    if (!MayOpen(kCmdAutoSwitch, RoutedParam(slot, 0), Link().AutoSwitchDialog)) return;
    // The dialog is modeless and its procedure runs on after this function returns, so the slot
    // number is captured by value.
    ui::CreateDialog(
        AutoSwitchTemplate(), Link().HiddenWindow.load(),
        [slot](ui::DialogId dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
            return AutoSwitchProc(slot, dialog, message, wParam, lParam);
        });
}

int EditorCameraSlot() {
    DialogWindows& w = Windows();
    std::lock_guard<std::mutex> guard(w.lock);
    return w.editorSlot;
}

int AutoSwitchCameraSlot() {
    DialogWindows& w = Windows();
    std::lock_guard<std::mutex> guard(w.lock);
    return w.autoSwitchSlot;
}

ui::DialogId OpenStaleWarning(CameraSlot& slot) {
    // The slot is captured by reference and must outlive the dialog. The new handle is only
    // returned; storing it in StaleWarning is left to the caller.
    return ui::CreateDialog(
        StaleWarningTemplate(), 0,
        [&slot](ui::DialogId dialog, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
            if (message == ui::WM_INITDIALOG) {
                ui::BringToFront(dialog);
                return 1;
            }
            if (message == platform::WM_CLOSE) {
                ui::DestroyDialog(dialog);
                // A later stall may open a new warning.
                auto guard = slot.Locked();
                // The comparison keeps the handle of a newer warning from being wiped when an
                // older one closes.
                if (slot.Acq.StaleWarning == dialog) slot.Acq.StaleWarning = 0;
                return 1;
            }
            // Commands are swallowed as handled, so only WM_CLOSE takes the warning down.
            return message == platform::WM_COMMAND ? 1 : 0;
        });
}

void CloseCameraDialogs() {
    DialogWindows& w = Windows();
    std::lock_guard<std::mutex> guard(w.lock);
    w.closing = true;
    const ui::DialogId editor = Link().EditorDialog.load();
    // The editor is only asked to close, as its modal loop may be running in another thread. Its
    // handle and slot stay set until RunEditorDialog gets control back.
    if (editor != 0) ui::PostCloseDialog(editor);
    const ui::DialogId autoSwitch = Link().AutoSwitchDialog.exchange(0);
    if (autoSwitch != 0) ui::DestroyDialog(autoSwitch);
    w.autoSwitchSlot = -1;
}

void ResetCameraDialogs() {
    DialogWindows& w = Windows();
    std::lock_guard<std::mutex> guard(w.lock);
    // Returns everything to the starting state. Requests still deferred are dropped without being
    // posted.
    w.closing = false;
    w.settingUp = 0;
    w.deferred.clear();
    w.editorSlot = -1;
    w.autoSwitchSlot = -1;
    Link().EditorDialog = 0;
    Link().AutoSwitchDialog = 0;
}

}  // namespace corvane
