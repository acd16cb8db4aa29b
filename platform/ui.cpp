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
std::atomic<DialogId> g_nextDialog{1};
std::atomic<int> g_waitDepth{0};
std::mutex g_printLock;

}  // namespace

int Handler::OnMessageBox(const MessageBoxRequest& request) {
    {
        std::lock_guard<std::mutex> guard(g_printLock);
        std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
    }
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
void Handler::OnDialogOpen(DialogId, const std::string&, bool) {}
void Handler::OnDialogItemText(DialogId, int, const std::string&) {}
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
    std::string answer = value;
    if (!CurrentHandler().OnInputQuery(request, answer)) return false;
    value = answer;
    return true;
}

ScopedWaitCursor::ScopedWaitCursor() {
    if (g_waitDepth.fetch_add(1) == 0) CurrentHandler().OnWaitCursor(true);
}
ScopedWaitCursor::~ScopedWaitCursor() {
    if (g_waitDepth.fetch_sub(1) == 1) CurrentHandler().OnWaitCursor(false);
}

DialogId OpenDialog(const std::string& name, bool modal) {
    const DialogId id = g_nextDialog.fetch_add(1);
    CurrentHandler().OnDialogOpen(id, name, modal);
    return id;
}
void SetDialogItemText(DialogId id, int item, const std::string& text) {
    CurrentHandler().OnDialogItemText(id, item, text);
}
void CloseDialog(DialogId id) {
    CurrentHandler().OnDialogClose(id);
}

}  // namespace platform::ui
