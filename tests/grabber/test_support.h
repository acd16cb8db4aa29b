// Helpers of the grabber tests: a scratch folder with files, an environment setting for one
// test, and a user-interface recorder that sees every text and answers input dialogs.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace ulxgrab::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ulxgrab-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = File(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Installed for its lifetime: message boxes are recorded and answered with OK, input dialogs
// take the queued answers (none left: Cancel).
class UiRecorder : public platform::ui::Handler {
  public:
    UiRecorder() { platform::ui::SetHandler(this); }
    ~UiRecorder() override { platform::ui::SetHandler(nullptr); }

    int OnMessageBox(const platform::ui::MessageBoxRequest& request) override {
        boxes.push_back(request.text);
        return platform::ui::IdOk;
    }
    bool OnInputQuery(const platform::ui::InputQueryRequest& request, std::string& value) override {
        shownValues.push_back(request.value);
        if (answers.empty()) return false;
        value = answers.front();
        answers.pop_front();
        return true;
    }

    std::vector<std::string> boxes;
    std::deque<std::string> answers;
    std::vector<std::string> shownValues;
};

}  // namespace ulxgrab::test
