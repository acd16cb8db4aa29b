// The one support library under every stand-in for a vendor library: a call log of lines
// "name(a,b,...)", results per entry and settings that a test chooses, numbered pattern frames
// and ring numbers that advance or are held. Each stand-in links its own copy and exports the
// same control entries, which a test reaches by dlopen of the same file the grabber library
// loaded (the system hands back that copy).
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sim/vendor/support/pattern.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

// The control entries every stand-in exports.
extern "C" {
// Empties the log and forgets every result and setting.
using SimResetFn = void (*)();
// The log so far, one line per call, each ended by "\n"; valid until the next call of it.
using SimLogFn = const char* (*)();
// From now on the entry returns `value` (where it returns something) or fails when it has no
// result of its own; the stand-in's header says which entries look.
using SimSetResultFn = void (*)(const char* entry, int64_t value);
// A setting of the stand-in (a frame size, a held ring number, a fault); its header lists them.
using SimSetFn = void (*)(const char* name, int64_t value);
}
inline constexpr const char* kSimReset = "sim_reset";
inline constexpr const char* kSimLog = "sim_log";
inline constexpr const char* kSimSetResult = "sim_set_result";
inline constexpr const char* kSimSet = "sim_set";

namespace sim::vendor {

// One argument as it appears in the log: integers in decimal, floating-point values in the
// shortest form ("1", "0.25"), texts as they are.
class LogArg {
  public:
    template <std::integral T>
    LogArg(T value) : text_(std::to_string(value)) {}
    LogArg(double value);
    LogArg(const char* value) : text_(value ? value : "nil") {}
    LogArg(std::string value) : text_(std::move(value)) {}
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

void LogCall(std::string_view name, std::initializer_list<LogArg> args);
template <class... Args>
void Log(std::string_view name, const Args&... args) {
    LogCall(name, {LogArg(args)...});
}

// What the test set for the entry, else `def`.
int64_t Result(std::string_view entry, int64_t def);
bool HasResult(std::string_view entry);
// What the test set for the setting, else `def`.
int64_t Setting(std::string_view name, int64_t def);
bool HasSetting(std::string_view name);

// The next number of the ring `name`: the setting of that name while one is set (held),
// otherwise 0, 1, 2, ... one per call since the last reset.
int32_t NextNumber(std::string_view name);

// Runs `hook` at every sim_reset, after the log, results and settings are gone: for the state
// a stand-in keeps of its own.
void AtReset(void (*hook)());

// A tag telling buffers apart in the log: "buf1" for the first address seen since the last
// reset, "buf2" for the second, the same tag again for an address seen before; "nil" for null.
std::string BufferTag(const void* address);

}  // namespace sim::vendor
