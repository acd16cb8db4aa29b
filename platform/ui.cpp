/*
 * Routes message boxes, input queries and wait-cursor changes to the current handler, which is the
 * installed one or, while the pointer is null, a shared default. The default prints the request to
 * stderr and accepts it, so callers go on without a user. The handler is looked up on each
 * request, so a replacement counts from the next one.
 */
#include "platform/ui.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/immortal.h"

namespace platform::ui {
namespace {

Handler& DefaultHandler() {
    return platform::Immortal<Handler>();
}
std::atomic<Handler*> g_handler{nullptr};
std::atomic<int> g_waitDepth{0};
std::mutex g_printLock;

}  // namespace

int Handler::OnMessageBox(const MessageBoxRequest& request) {
    {
        std::lock_guard<std::mutex> guard(g_printLock);
        std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
    }
    // OkCancel and Ok both take the default branch.
    switch (request.buttons) {
        case Buttons::YesNo:
        case Buttons::YesNoCancel:
            return IdYes;
        case Buttons::RetryCancel:
            return IdRetry;
        default:
            return IdOk;
    }
}

bool Handler::OnInputQuery(const InputQueryRequest& request, std::string& value) {
    {
        std::lock_guard<std::mutex> guard(g_printLock);
        std::fprintf(stderr, "[%s] %s %s\n", request.caption.c_str(), request.prompt.c_str(),
                     request.value.c_str());
    }
    value = request.value;
    return true;
}

void Handler::OnWaitCursor(bool) {}
// Nothing is pressed: a modal dialog stays open until its library ends it.
void Handler::OnDialogOpen(DialogId id, const DialogTemplate& dialog, bool) {
    // Read from the dialog's state, since WM_INITDIALOG may have changed the template's title, and
    // before the print lock, so the two locks do not nest.
    const std::string title = DialogTitle(id);
    std::lock_guard<std::mutex> guard(g_printLock);
    std::fprintf(stderr, "[%s] (dialog %d)\n", title.c_str(), dialog.resourceId);
}
void Handler::OnDialogTitle(DialogId, const std::string&) {}
void Handler::OnDialogItemText(DialogId, int, const std::string&) {}
void Handler::OnDialogItemCheck(DialogId, int, bool) {}
void Handler::OnDialogClose(DialogId) {}

void SetHandler(Handler* handler) {
    g_handler.store(handler);
}

Handler& CurrentHandler() {
    Handler* h = g_handler.load();
    return h != nullptr ? *h : DefaultHandler();
}

int MessageBox(const MessageBoxRequest& request) {
    return CurrentHandler().OnMessageBox(request);
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    InputQueryRequest request{caption, prompt, value};
    // The handler fills a copy, so a cancelled query leaves the caller's value as it was.
    std::string answer = value;
    if (!CurrentHandler().OnInputQuery(request, answer)) return false;
    value = answer;
    return true;
}

ScopedWaitCursor::ScopedWaitCursor() {
    // fetch_add returns the count before the addition: 0 marks the outermost scope, and nested
    // ones do not call the handler.
    if (g_waitDepth.fetch_add(1) == 0) CurrentHandler().OnWaitCursor(true);
}
ScopedWaitCursor::~ScopedWaitCursor() {
    // The earlier count 1 marks the last scope to end.
    if (g_waitDepth.fetch_sub(1) == 1) CurrentHandler().OnWaitCursor(false);
}

}  // namespace platform::ui
