// A ui handler for tests: records every message box, input query and dialog text, and answers
// with what the test chose.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"

namespace testsupport {

// Installs itself as the ui handler for as long as it lives, and its destructor sets null instead
// of bringing back an earlier handler. The On... callbacks store what they are told under one
// lock, and the getters return copies taken under that lock, so a test can read while dialogs run
// on other threads. Answers must be set before the code under test asks for them.
class UiRecorder : public platform::ui::Handler {
  public:
    UiRecorder() { platform::ui::SetHandler(this); }
    ~UiRecorder() override { platform::ui::SetHandler(nullptr); }

    // Each box gets the same answer until the test changes it, unlike queries, whose answers are
    // used up one by one.
    int OnMessageBox(const platform::ui::MessageBoxRequest& request) override {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.push_back(request);
        return boxAnswer_;
    }
    // Takes one queued answer per query, oldest first. With an empty queue the query counts as
    // cancelled; on any cancel, value is left as it came in.
    bool OnInputQuery(const platform::ui::InputQueryRequest& request, std::string& value) override {
        std::lock_guard<std::mutex> guard(lock_);
        queries_.push_back(request);
        if (queryAnswers_.empty()) return false;
        auto answer = queryAnswers_.front();
        queryAnswers_.pop_front();
        if (!answer.first) return false;
        value = answer.second;
        return true;
    }
    void OnWaitCursor(bool on) override {
        std::lock_guard<std::mutex> guard(lock_);
        cursor_.push_back(on);
    }
    void OnDialogOpen(platform::ui::DialogId id, const platform::ui::DialogTemplate& dialog,
                      bool modal) override {
        // Copied under the lock and called after it is released: the action may change the dialog,
        // which can lead back into these callbacks, and locking the same mutex again on one thread
        // would deadlock.
        std::function<void(platform::ui::DialogId)> act;
        {
            std::lock_guard<std::mutex> guard(lock_);
            Dialog& d = dialogs_[id];
            // Starts afresh, so nothing from an earlier dialog with the same id remains.
            d = Dialog{};
            d.name = std::to_string(dialog.resourceId);
            d.modal = modal;
            d.open = true;
            d.title = platform::ui::DialogTitle(id);
            // Takes the starting texts, so items that never change are recorded too. Only check
            // boxes get a starting check state; other items appear in checks only after a check
            // callback.
            for (const auto& item : dialog.items) {
                d.items[item.id] = platform::ui::ItemText(id, item.id);
                if (item.kind == platform::ui::ItemKind::CheckBox)
                    d.checks[item.id] = platform::ui::ItemChecked(id, item.id);
            }
            act = onOpen_;
        }
        // As the user would, on the dialog's own thread.
        if (act) act(id);
    }
    // Like the item callbacks, creates a record if the id has none, for example after Clear while
    // the dialog is still open; such a record has no name and is not marked open.
    void OnDialogTitle(platform::ui::DialogId id, const std::string& title) override {
        std::lock_guard<std::mutex> guard(lock_);
        dialogs_[id].title = title;
    }
    void OnDialogItemText(platform::ui::DialogId id, int item, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        dialogs_[id].items[item] = text;
    }
    void OnDialogItemCheck(platform::ui::DialogId id, int item, bool checked) override {
        std::lock_guard<std::mutex> guard(lock_);
        dialogs_[id].checks[item] = checked;
    }
    // Only the flag changes, so a test can still read the last texts and checks of a closed
    // dialog.
    void OnDialogClose(platform::ui::DialogId id) override {
        std::lock_guard<std::mutex> guard(lock_);
        dialogs_[id].open = false;
    }

    // What every dialog is shown: its texts and check states as they were last set.
    struct Dialog {
        std::string name;  // the resource number
        bool modal = false;
        bool open = false;
        std::map<int, std::string> items;
        std::string title;
        std::map<int, bool> checks;
    };

    // Runs on the dialog's thread whenever a dialog opens (null: nothing is done).
    void OnOpen(std::function<void(platform::ui::DialogId)> act) {
        std::lock_guard<std::mutex> guard(lock_);
        onOpen_ = std::move(act);
    }

    void AnswerBoxesWith(int id) { boxAnswer_ = id; }
    // Queues the answer of the next input query: accepted with `value`, or cancelled.
    void AnswerQuery(bool accept, std::string value = {}) {
        std::lock_guard<std::mutex> guard(lock_);
        queryAnswers_.emplace_back(accept, std::move(value));
    }

    std::vector<platform::ui::MessageBoxRequest> Boxes() const {
        std::lock_guard<std::mutex> guard(lock_);
        return boxes_;
    }
    std::vector<platform::ui::InputQueryRequest> Queries() const {
        std::lock_guard<std::mutex> guard(lock_);
        return queries_;
    }
    std::vector<bool> CursorChanges() const {
        std::lock_guard<std::mutex> guard(lock_);
        return cursor_;
    }
    // A snapshot that includes closed dialogs; later changes do not show in it.
    std::map<platform::ui::DialogId, Dialog> Dialogs() const {
        std::lock_guard<std::mutex> guard(lock_);
        return dialogs_;
    }
    // Drops only what was recorded. The box answer, the queued query answers and the open action
    // stay in force.
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.clear();
        queries_.clear();
        cursor_.clear();
        dialogs_.clear();
    }

  private:
    // Mutable so that the const getters can lock it. It is not recursive, so no method may call
    // another locking one while holding it.
    mutable std::mutex lock_;
    int boxAnswer_ = platform::ui::IdOk;
    std::vector<platform::ui::MessageBoxRequest> boxes_;
    std::vector<platform::ui::InputQueryRequest> queries_;
    // The flag says whether the query is accepted; the text is used only if it is.
    std::deque<std::pair<bool, std::string>> queryAnswers_;
    std::vector<bool> cursor_;
    std::map<platform::ui::DialogId, Dialog> dialogs_;
    std::function<void(platform::ui::DialogId)> onOpen_;
};

}  // namespace testsupport
