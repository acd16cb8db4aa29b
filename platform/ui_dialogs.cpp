// Dialog windows over platform/messages.h: a registry of their item states beside the window
// registry, a window procedure that turns the user's actions into the dialog's messages, and the
// modal loop.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "platform/immortal.h"
#include "platform/messages.h"
#include "platform/ui.h"

namespace platform::ui {
namespace {

// Internal messages a dialog's window procedure handles itself.
constexpr uint32_t kUserType = 0x7FFE0001;     // wParam item, lParam the text
constexpr uint32_t kCloseDialog = 0x7FFE0002;  // from PostCloseDialog

struct ItemState {
    ItemKind kind = ItemKind::Static;
    std::string text;
    bool checked = false;
    bool enabled = true;
    TextSelection selection;
};

// For a modal dialog, Close hands the outcome to the DialogBox loop through ended and result; a
// modeless dialog is destroyed instead and leaves both untouched.
struct DialogState {
    int resource = 0;
    bool modal = false;
    bool ended = false;
    intptr_t result = 0;
    std::string title;
    std::map<int, ItemState> items;
    int focus = 0;
    DialogProc proc;
};

// The lock guards the map and every state in it. Handler and dialog procedure are called after it
// is released, because they may call functions here that take it again, and std::mutex is not
// recursive.
struct Dialogs {
    std::mutex lock;
    std::map<DialogId, DialogState> open;
};

Dialogs& TheDialogs() {
    return Immortal<Dialogs>();
}

// Runs `change` on the dialog's state under the lock; false when there is no such dialog.
template <class Change>
bool WithDialog(DialogId id, Change&& change) {
    Dialogs& d = TheDialogs();
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.open.find(id);
    if (it == d.open.end()) return false;
    // The callback must not call anything that takes the dialog lock. Its own return value is
    // passed on, so false can also mean that it refused the change.
    return change(it->second);
}

// Runs `change` on one item; false when the dialog or the item does not exist.
template <class Change>
bool WithItem(DialogId id, int item, Change&& change) {
    return WithDialog(id, [&](DialogState& state) {
        auto it = state.items.find(item);
        if (it == state.items.end()) return false;
        return change(it->second);
    });
}

DialogProc ProcOf(DialogId id) {
    DialogProc proc;
    WithDialog(id, [&](DialogState& state) {
        // A copy lets the procedure run without the lock and stay alive even if it destroys its
        // own dialog during the call.
        proc = state.proc;
        return true;
    });
    return proc;
}

intptr_t CallProc(DialogId id, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const DialogProc proc = ProcOf(id);
    // A dialog that is gone, or has an empty procedure, answers 0, which for WM_CLOSE counts as
    // not handled.
    return proc ? proc(id, message, wParam, lParam) : 0;
}

void Destroy(DialogId id) {
    bool existed = false;
    {
        Dialogs& d = TheDialogs();
        std::lock_guard<std::mutex> guard(d.lock);
        // Whether an entry was erased decides if the handler hears of the close. DialogBox calls
        // Destroy again for a dialog already destroyed under its loop, and OnDialogClose must not
        // be repeated for it.
        existed = d.open.erase(id) != 0;
    }
    platform::DestroyWindow(id);
    if (existed) CurrentHandler().OnDialogClose(id);
}

// Ends a modal dialog by recording the result only: its window stays until the DialogBox loop sees
// the flag and destroys it. A further call before that replaces the result.
void Close(DialogId id, intptr_t result) {
    bool modal = false;
    if (!WithDialog(id, [&](DialogState& state) {
            modal = state.modal;
            if (modal) {
                state.ended = true;
                state.result = result;
            }
            return true;
        })) {
        return;
    }
    // Done after WithDialog has returned, because Destroy takes the same lock.
    if (!modal) Destroy(id);
}

// Handles the two internal messages here, so the dialog procedure does not see them; all others go
// to that procedure.
intptr_t DialogWindowProc(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == kUserType) {
        const auto* text = reinterpret_cast<const std::string*>(lParam);
        const int item = static_cast<int>(wParam);
        // UserType checked the field when it posted, but the field may have been disabled since;
        // then the text is dropped and the handler is not told.
        const bool typed = WithItem(hwnd, item, [&](ItemState& state) {
            if (state.kind != ItemKind::Edit || !state.enabled) return false;
            state.text = *text;
            const int end = static_cast<int>(text->size());
            // An empty selection at the end is the caret: typing "abc" gives {3, 3}.
            state.selection = {end, end};
            return true;
        });
        if (typed) {
            // A second step, since WithItem reaches only the item while the focus belongs to the
            // dialog.
            WithDialog(hwnd, [&](DialogState& state) {
                state.focus = item;
                return true;
            });
            CurrentHandler().OnDialogItemText(hwnd, item, *text);
        }
        return 0;
    }
    if (message == kCloseDialog) {
        Close(hwnd, IdCancel);
        return 0;
    }
    const intptr_t result = CallProc(hwnd, message, wParam, lParam);
    // The procedure may have destroyed the dialog and still returned 0; IsDialog keeps the cancel
    // command from following in that case.
    if (message == WM_CLOSE && result == 0 && IsDialog(hwnd)) {
        return CallProc(hwnd, WM_COMMAND, static_cast<uintptr_t>(IdCancel), 0);
    }
    return result;
}

DialogId Create(const DialogTemplate& dialog, DialogProc proc, bool modal) {
    const DialogId id = platform::CreateWindow("#32770", DialogWindowProc);
    DialogState state;
    state.resource = dialog.resourceId;
    state.modal = modal;
    state.title = dialog.title;
    state.proc = std::move(proc);
    for (const DialogItemTemplate& item : dialog.items) {
        // Items are keyed by number, so a number used twice in the template makes one item with
        // the later kind and text.
        ItemState& s = state.items[item.id];
        s.kind = item.kind;
        s.text = item.text;
    }
    {
        Dialogs& d = TheDialogs();
        std::lock_guard<std::mutex> guard(d.lock);
        // The state must be registered before WM_INITDIALOG is sent: the procedure is looked up in
        // it, and item calls made during initialisation would otherwise find no dialog.
        d.open[id] = std::move(state);
    }
    CallProc(id, WM_INITDIALOG, 0, 0);
    // The procedure may destroy the dialog while initialising; the handler then gets no
    // OnDialogOpen, though the number is still returned.
    if (IsDialog(id)) CurrentHandler().OnDialogOpen(id, dialog, modal);
    return id;
}

std::optional<intptr_t> EndedWith(DialogId id) {
    std::optional<intptr_t> result;
    WithDialog(id, [&](DialogState& state) {
        if (state.ended) result = state.result;
        return true;
    });
    return result;
}

}  // namespace

DialogId CreateDialog(const DialogTemplate& dialog, Hwnd /*owner*/, DialogProc proc) {
    return Create(dialog, std::move(proc), false);
}

intptr_t DialogBox(const DialogTemplate& dialog, Hwnd /*owner*/, DialogProc proc) {
    const DialogId id = Create(dialog, std::move(proc), true);
    // Stays the result when the dialog is destroyed without EndDialog.
    intptr_t result = IdCancel;
    for (;;) {
        // Checked before the first wait, so a dialog ended during WM_INITDIALOG returns without
        // pumping. EndDialog posts no message to a modal dialog; the loop learns of it by looking
        // again after each round.
        if (const auto ended = EndedWith(id)) {
            result = *ended;
            break;
        }
        if (!IsDialog(id)) break;  // destroyed under the loop
        platform::WaitMessage(50);
        platform::PumpPending();
    }
    // Also reached when the dialog is already gone; its entry is then missing and the handler is
    // not told twice.
    Destroy(id);
    return result;
}

// For a modal dialog, true means that the loop was told to end; IsDialog stays true until
// DialogBox has destroyed the window.
bool EndDialog(DialogId id, intptr_t result) {
    if (!IsDialog(id)) return false;
    Close(id, result);
    return true;
}

// Used on a modal dialog, this discards its state with any result recorded by EndDialog, so
// DialogBox returns IdCancel.
bool DestroyDialog(DialogId id) {
    if (!IsDialog(id)) return false;
    Destroy(id);
    return true;
}

bool PostCloseDialog(DialogId id) {
    return IsDialog(id) && platform::PostMessage(id, kCloseDialog, 0, 0);
}

bool IsDialog(DialogId id) {
    return WithDialog(id, [](DialogState&) { return true; });
}

int DialogResource(DialogId id) {
    int resource = 0;
    WithDialog(id, [&](DialogState& state) {
        resource = state.resource;
        return true;
    });
    return resource;
}

bool DialogModal(DialogId id) {
    bool modal = false;
    WithDialog(id, [&](DialogState& state) {
        modal = state.modal;
        return true;
    });
    return modal;
}

bool BringToFront(DialogId id) {
    if (!IsDialog(id)) return false;
    platform::SetActiveWindow(id);
    return true;
}

bool SetDialogTitle(DialogId id, const std::string& title) {
    if (!WithDialog(id, [&](DialogState& state) {
            state.title = title;
            return true;
        })) {
        return false;
    }
    // Called without the lock, so the handler can read the title back.
    CurrentHandler().OnDialogTitle(id, title);
    return true;
}

std::string DialogTitle(DialogId id) {
    std::string title;
    WithDialog(id, [&](DialogState& state) {
        title = state.title;
        return true;
    });
    return title;
}

bool SetItemText(DialogId id, int item, const std::string& text) {
    if (!WithItem(id, item, [&](ItemState& state) {
            state.text = text;
            const int length = static_cast<int>(text.size());
            // Keeps the selection inside the new text: {4, 8} becomes {4, 6} when the text shrinks
            // to 6 characters.
            state.selection.start = std::min(state.selection.start, length);
            state.selection.end = std::min(state.selection.end, length);
            return true;
        })) {
        return false;
    }
    CurrentHandler().OnDialogItemText(id, item, text);
    return true;
}

std::string ItemText(DialogId id, int item) {
    std::string text;
    WithItem(id, item, [&](ItemState& state) {
        text = state.text;
        return true;
    });
    return text;
}

bool HasItem(DialogId id, int item) {
    return WithItem(id, item, [](ItemState&) { return true; });
}

bool SetItemChecked(DialogId id, int item, bool checked) {
    if (!WithItem(id, item, [&](ItemState& state) {
            // Other kinds are refused, and the handler then hears nothing.
            if (state.kind != ItemKind::CheckBox) return false;
            state.checked = checked;
            return true;
        })) {
        return false;
    }
    CurrentHandler().OnDialogItemCheck(id, item, checked);
    return true;
}

bool ItemChecked(DialogId id, int item) {
    bool checked = false;
    WithItem(id, item, [&](ItemState& state) {
        checked = state.checked;
        return true;
    });
    return checked;
}

// Works for any kind of item and, unlike the text and check setters, does not tell the handler.
bool EnableItem(DialogId id, int item, bool enabled) {
    return WithItem(id, item, [&](ItemState& state) {
        state.enabled = enabled;
        return true;
    });
}

bool ItemEnabled(DialogId id, int item) {
    bool enabled = false;
    WithItem(id, item, [&](ItemState& state) {
        enabled = state.enabled;
        return true;
    });
    return enabled;
}

bool SetFocusItem(DialogId id, int item) {
    return WithDialog(id, [&](DialogState& state) {
        // Only existence is checked, so a disabled item can take the focus.
        if (state.items.count(item) == 0) return false;
        state.focus = item;
        return true;
    });
}

int FocusItem(DialogId id) {
    int focus = 0;
    WithDialog(id, [&](DialogState& state) {
        focus = state.focus;
        return true;
    });
    return focus;
}

bool SelectText(DialogId id, int item, int start, int end) {
    return WithItem(id, item, [&](ItemState& state) {
        if (state.kind != ItemKind::Edit) return false;
        const int length = static_cast<int>(state.text.size());
        state.selection.start = std::clamp(start, 0, length);
        // The lower bound is the clamped start, so the range never runs backwards: in a text of 5
        // characters, (3, 9) gives {3, 5} and (4, 2) gives {4, 4}.
        state.selection.end = std::clamp(end, state.selection.start, length);
        return true;
    });
}

TextSelection ItemSelection(DialogId id, int item) {
    TextSelection selection;
    WithItem(id, item, [&](ItemState& state) {
        selection = state.selection;
        return true;
    });
    return selection;
}

bool UserType(DialogId id, int item, const std::string& text) {
    // Checked here for the caller's answer and once more on delivery, since other messages may be
    // handled in between.
    const bool editable = WithItem(
        id, item, [](ItemState& state) { return state.kind == ItemKind::Edit && state.enabled; });
    if (!editable) return false;
    // lParam carries only a raw pointer; the shared pointer placed in the message keeps the text
    // alive after this call returns.
    auto payload = std::make_shared<const std::string>(text);
    return platform::PostMessage(Msg{id, kUserType, static_cast<uintptr_t>(item),
                                     reinterpret_cast<intptr_t>(payload.get()), payload});
}

bool UserPress(DialogId id, int button) {
    // The number must belong to a button of this dialog, so a cancel command cannot be sent this
    // way to a dialog without such a button; UserClose can lead to one.
    const bool pressable = WithItem(id, button, [](ItemState& state) {
        return state.kind == ItemKind::Button && state.enabled;
    });
    return pressable && platform::PostMessage(id, WM_COMMAND, static_cast<uintptr_t>(button), 0);
}

bool UserClose(DialogId id) {
    return IsDialog(id) && platform::PostMessage(id, WM_CLOSE, 0, 0);
}

}  // namespace platform::ui
