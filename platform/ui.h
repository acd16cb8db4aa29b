// The user interface the libraries take from the system: message boxes, the input dialog, the
// wait cursor and dialogs with numbered items. Headless: every request goes to one replaceable
// handler. The default handler prints caption and text to stderr and answers with the default
// button; tests install a recorder that sees every text and chooses the answer.
//
// Dialogs are real windows of platform/messages.h: their procedure gets WM_INITDIALOG, the
// commands posted to them, their timers and WM_CLOSE while their thread pumps; a modal dialog
// runs a loop that keeps pumping its thread until it ends. Their items (buttons, edit fields,
// static texts, check boxes) keep texts, check and enable states, and an edit field its
// selection, readable from any thread. What a user does (type into an edit field, press a button,
// close the window) arrives as posted messages too, so that a handler or a test can act as the
// user; the default handler does nothing to a dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

using Hwnd = uint32_t;  // the same window numbers as platform/messages.h; 0 = none

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };

// Button results, with the system's values.
constexpr int IdOk = 1;
constexpr int IdCancel = 2;
constexpr int IdRetry = 4;
constexpr int IdYes = 6;
constexpr int IdNo = 7;

struct MessageBoxRequest {
    Hwnd owner = 0;
    std::string text;
    std::string caption;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    bool systemModal = false;
};

struct InputQueryRequest {
    std::string caption;
    std::string prompt;
    std::string value;  // pre-filled value
};

// A dialog window of the libraries.
using DialogId = Hwnd;

enum class ItemKind { Button, Edit, Static, CheckBox };

struct DialogItemTemplate {
    int id = 0;
    ItemKind kind = ItemKind::Static;
    std::string text;
};

// A dialog resource: its number, title, size in dialog units, font and items.
struct DialogTemplate {
    int resourceId = 0;
    std::string title;
    int width = 0;
    int height = 0;
    std::string font;
    int fontSize = 0;
    std::vector<DialogItemTemplate> items;
};

class Handler {
  public:
    virtual ~Handler() = default;
    virtual int OnMessageBox(const MessageBoxRequest& request);
    // True and `value` set when the user accepted; false when cancelled.
    virtual bool OnInputQuery(const InputQueryRequest& request, std::string& value);
    virtual void OnWaitCursor(bool on);
    // A dialog was created and initialised (its procedure has handled WM_INITDIALOG); runs on
    // the dialog's thread, before a modal dialog's loop starts.
    virtual void OnDialogOpen(DialogId id, const DialogTemplate& dialog, bool modal);
    virtual void OnDialogTitle(DialogId id, const std::string& title);
    virtual void OnDialogItemText(DialogId id, int item, const std::string& text);
    virtual void OnDialogItemCheck(DialogId id, int item, bool checked);
    virtual void OnDialogClose(DialogId id);
};

// Installs `handler` (nullptr restores the default). The handler must outlive its use.
void SetHandler(Handler* handler);
Handler& CurrentHandler();

int MessageBox(const MessageBoxRequest& request);
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

// The wait cursor is shown while at least one ScopedWaitCursor lives.
class ScopedWaitCursor {
  public:
    ScopedWaitCursor();
    ~ScopedWaitCursor();
    ScopedWaitCursor(const ScopedWaitCursor&) = delete;
    ScopedWaitCursor& operator=(const ScopedWaitCursor&) = delete;
};

// ---- dialogs ----

constexpr uint32_t WM_INITDIALOG = 0x0110;

// A dialog procedure: the window procedure of platform/messages.h. For WM_CLOSE it returns
// non-zero when it handled the message; otherwise the dialog takes it for the cancel button
// (WM_COMMAND IdCancel), as the system does.
using DialogProc = std::function<intptr_t(DialogId, uint32_t, uintptr_t, intptr_t)>;

// A modeless dialog owned by the calling thread: created, initialised (WM_INITDIALOG) and shown
// to the handler. 0 when the template has no items. It lives until DestroyDialog or EndDialog.
DialogId CreateDialog(const DialogTemplate& dialog, Hwnd owner, DialogProc proc);
// A modal dialog: created like a modeless one, then the calling thread's messages are pumped
// until EndDialog; the window is destroyed and EndDialog's result returned (-1 when it could
// not be created).
intptr_t DialogBox(const DialogTemplate& dialog, Hwnd owner, DialogProc proc);
// Ends a modal dialog's loop with `result`, or destroys a modeless dialog.
bool EndDialog(DialogId id, intptr_t result);
bool DestroyDialog(DialogId id);
// From any thread: ends (modal, result IdCancel) or destroys (modeless) the dialog on its own
// thread without running its procedure, when that thread next pumps.
bool PostCloseDialog(DialogId id);

bool IsDialog(DialogId id);
// The resource number and modality of an existing dialog (0 / false when there is none).
int DialogResource(DialogId id);
bool DialogModal(DialogId id);
bool BringToFront(DialogId id);  // makes it the active window

// Item state, from any thread; false / empty for a dialog or item that does not exist.
bool SetDialogTitle(DialogId id, const std::string& title);
std::string DialogTitle(DialogId id);
bool SetItemText(DialogId id, int item, const std::string& text);
std::string ItemText(DialogId id, int item);
bool HasItem(DialogId id, int item);
bool SetItemChecked(DialogId id, int item, bool checked);
bool ItemChecked(DialogId id, int item);
bool EnableItem(DialogId id, int item, bool enabled);
bool ItemEnabled(DialogId id, int item);
bool SetFocusItem(DialogId id, int item);
int FocusItem(DialogId id);  // 0 when no item has the focus
// The selection of an edit field: characters [start, end), clamped to its text.
struct TextSelection {
    int start = 0;
    int end = 0;
};
bool SelectText(DialogId id, int item, int start, int end);
TextSelection ItemSelection(DialogId id, int item);

// What a user does, from any thread; handled in order with the dialog's other messages. False
// when the dialog, or an enabled item of the right kind, does not exist.
// Replaces the text of an edit field, with the caret after it.
bool UserType(DialogId id, int item, const std::string& text);
// Clicks a button: WM_COMMAND with the button's number.
bool UserPress(DialogId id, int button);
// Closes the window: WM_CLOSE.
bool UserClose(DialogId id);

}  // namespace platform::ui
