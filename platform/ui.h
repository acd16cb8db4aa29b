// The user interface the libraries take from the system: message boxes, the input dialog, the
// wait cursor and small dialogs with numbered items. Headless: every request goes to one
// replaceable handler. The default handler prints caption and text to stderr and answers with the
// default button; tests install a recorder that sees every text and chooses the answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

// A dialog of the libraries (modal or modeless), identified by its template name, with numbered
// items whose texts the library sets.
using DialogId = uint32_t;

class Handler {
  public:
    virtual ~Handler() = default;
    virtual int OnMessageBox(const MessageBoxRequest& request);
    // True and `value` set when the user accepted; false when cancelled.
    virtual bool OnInputQuery(const InputQueryRequest& request, std::string& value);
    virtual void OnWaitCursor(bool on);
    virtual void OnDialogOpen(DialogId id, const std::string& name, bool modal);
    virtual void OnDialogItemText(DialogId id, int item, const std::string& text);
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

DialogId OpenDialog(const std::string& name, bool modal);
void SetDialogItemText(DialogId id, int item, const std::string& text);
void CloseDialog(DialogId id);

}  // namespace platform::ui
