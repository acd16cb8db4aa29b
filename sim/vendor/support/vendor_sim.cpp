#include "sim/vendor/support/vendor_sim.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace sim::vendor {

namespace {

// Destroyed with the stand-in: nothing reaches a stand-in once it is unloaded, and what it held
// goes with it rather than being left behind on the heap.
struct State {
    std::mutex lock;
    std::string log;
    std::string logCopy;
    std::map<std::string, int64_t, std::less<>> results;
    std::map<std::string, int64_t, std::less<>> settings;
    std::map<std::string, int32_t, std::less<>> numbers;
    std::vector<const void*> buffers;
    std::vector<void (*)()> resetHooks;
};

// Built on first use rather than at load, so a static initialiser in another source file can
// already call AtReset or Log.
State& Sim() {
    static State value;
    return value;
}

}  // namespace

// %g keeps six significant digits: 0.25 logs as "0.25", 1234567.0 as "1.23457e+06".
LogArg::LogArg(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    text_ = text;
}

void LogCall(std::string_view name, std::initializer_list<LogArg> args) {
    std::string line(name);
    line += '(';
    bool first = true;
    for (const LogArg& arg : args) {
        if (!first) line += ',';
        line += arg.Text();
        first = false;
    }
    // The line is complete before the lock is taken, so calls from several threads never mix
    // within a line.
    line += ")\n";
    State& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += line;
}

int64_t Result(std::string_view entry, int64_t def) {
    State& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.results.find(entry);
    return it == s.results.end() ? def : it->second;
}

int64_t Setting(std::string_view name, int64_t def) {
    State& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.settings.find(name);
    return it == s.settings.end() ? def : it->second;
}

bool HasResult(std::string_view entry) {
    State& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.results.find(entry) != s.results.end();
}

// Hooks add up: one registered twice runs twice at each reset.
void AtReset(void (*hook)()) {
    State& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    s.resetHooks.push_back(hook);
}

bool HasSetting(std::string_view name) {
    State& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.settings.find(name) != s.settings.end();
}

int32_t NextNumber(std::string_view name) {
    State& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    // A held number does not advance the counter. Only sim_reset removes a setting, and it clears
    // the counters too, so a ring that was held starts again at 0.
    if (const auto held = s.settings.find(name); held != s.settings.end())
        return static_cast<int32_t>(held->second);
    auto it = s.numbers.find(name);
    if (it == s.numbers.end()) it = s.numbers.emplace(std::string(name), 0).first;
    return it->second++;
}

std::string BufferTag(const void* address) {
    if (!address) return "nil";
    State& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    // The position in the list is the tag's number, so entries must stay in order and only be
    // appended between resets.
    size_t index = 0;
    while (index < s.buffers.size() && s.buffers[index] != address) ++index;
    if (index == s.buffers.size()) s.buffers.push_back(address);
    return "buf" + std::to_string(index + 1);
}

}  // namespace sim::vendor

using sim::vendor::Sim;

SIM_EXPORT void sim_reset() {
    auto& s = Sim();
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.log.clear();
        s.results.clear();
        s.settings.clear();
        s.numbers.clear();
        s.buffers.clear();
        // The hooks are copied and run after the lock is released, because a hook that calls
        // Setting or Log would otherwise lock the same non-recursive mutex again and hang.
        hooks = s.resetHooks;
    }
    for (auto* hook : hooks) hook();
}

SIM_EXPORT const char* sim_log() {
    auto& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    // The caller gets a pointer into a separate copy, since a later LogCall may reallocate the log
    // itself.
    s.logCopy = s.log;
    return s.logCopy.c_str();
}

SIM_EXPORT void sim_set_result(const char* entry, int64_t value) {
    if (!entry) return;
    auto& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    s.results[entry] = value;
}

SIM_EXPORT void sim_set(const char* name, int64_t value) {
    if (!name) return;
    auto& s = Sim();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings[name] = value;
}
