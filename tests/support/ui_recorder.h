// A ui handler for tests: records every message box, input query and dialog text, and answers
// with what the test chose.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"

namespace testsupport {

class UiRecorder : public platform::ui::Handler {
  public:
    UiRecorder() { platform::ui::SetHandler(this); }
    ~UiRecorder() override { platform::ui::SetHandler(nullptr); }

    int OnMessageBox(const platform::ui::MessageBoxRequest& request) override {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.push_back(request);
        return boxAnswer_;
    }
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
    void OnDialogOpen(platform::ui::DialogId id, const std::string& name, bool modal) override {
        std::lock_guard<std::mutex> guard(lock_);
        dialogs_[id] = Dialog{name, modal, true, {}};
    }
    void OnDialogItemText(platform::ui::DialogId id, int item, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        dialogs_[id].items[item] = text;
    }
    void OnDialogClose(platform::ui::DialogId id) override {
        std::lock_guard<std::mutex> guard(lock_);
        dialogs_[id].open = false;
    }

    struct Dialog {
        std::string name;
        bool modal = false;
        bool open = false;
        std::map<int, std::string> items;
    };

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
    std::map<platform::ui::DialogId, Dialog> Dialogs() const {
        std::lock_guard<std::mutex> guard(lock_);
        return dialogs_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.clear();
        queries_.clear();
        cursor_.clear();
        dialogs_.clear();
    }

  private:
    mutable std::mutex lock_;
    int boxAnswer_ = platform::ui::IdOk;
    std::vector<platform::ui::MessageBoxRequest> boxes_;
    std::vector<platform::ui::InputQueryRequest> queries_;
    std::deque<std::pair<bool, std::string>> queryAnswers_;
    std::vector<bool> cursor_;
    std::map<platform::ui::DialogId, Dialog> dialogs_;
};

}  // namespace testsupport
