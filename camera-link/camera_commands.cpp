/*
 * Sends one text command, judges the answer and picks numbers or words out of it. Command fills an
 * Exchange whose answer is terminated, and callers pass that text to the Answer readers with the
 * prefix they expect. Each reader starts with AfterPrefix, so a missing or foreign answer gives
 * nothing instead of a wrong value.
 */
#include "camera-link/camera_commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "camera-link/cam_slots.h"
#include "camera-link/link_ops.h"

namespace corvane {

Exchange Command(CrvnDev& dev, const std::string& command, int32_t timeoutMs,
                 platform::Hwnd window) {
    Exchange e;
    e.result = OperateCommand(dev, command.c_str(), e.answer, timeoutMs);
    // Terminated before the check, because CheckAnswer and the readers treat the block as a
    // string.
    e.answer[sizeof e.answer - 1] = '\0';
    e.ok = CheckAnswer(window, e.answer, command.c_str(), e.result) == 1;
    return e;
}

bool CommandOk(CrvnDev& dev, const std::string& command, int32_t timeoutMs, platform::Hwnd window) {
    return Command(dev, command, timeoutMs, window).ok;
}

namespace {

// The text after the prefix and any blanks, or null when the answer does not begin with it.
const char* AfterPrefix(const char* answer, std::string_view prefix) {
    // strncmp stops at the answer's terminator, so an answer shorter than the prefix fails here
    // without being read past its end.
    if (answer == nullptr || std::strncmp(answer, prefix.data(), prefix.size()) != 0) {
        return nullptr;
    }
    const char* p = answer + prefix.size();
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// A whole number at `p` (with its sign), saturated to int; `end` after it.
std::optional<int> ReadInt(const char* p, const char** end) {
    char* stop = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &stop, 10);
    if (stop == p) return std::nullopt;
    *end = stop;
    // strtoll itself stops at the long long limits, so a number of any length is handled:
    // 99999999999 gives 2147483647.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

std::optional<int> AnswerInt(const char* answer, std::string_view prefix) {
    const char* p = AfterPrefix(answer, prefix);
    if (p == nullptr) return std::nullopt;
    const char* end = nullptr;
    return ReadInt(p, &end);
}

bool AnswerIntPair(const char* answer, std::string_view prefix, int& first, int& second) {
    const char* p = AfterPrefix(answer, prefix);
    if (p == nullptr) return false;
    const char* end = nullptr;
    const auto a = ReadInt(p, &end);
    // The comma must follow the first number directly: "3,5" and "3, 5" are read, "3 ,5" is not.
    // `first` and `second` are set only when both numbers were found.
    if (!a || *end != ',') return false;
    const auto b = ReadInt(end + 1, &end);
    if (!b) return false;
    first = *a;
    second = *b;
    return true;
}

std::optional<double> AnswerDouble(const char* answer, std::string_view prefix) {
    const char* p = AfterPrefix(answer, prefix);
    if (p == nullptr) return std::nullopt;
    char* stop = nullptr;
    const double v = std::strtod(p, &stop);
    if (stop == p) return std::nullopt;
    return v;
}

std::optional<std::string> AnswerWord(const char* answer, std::string_view prefix,
                                      size_t maxChars) {
    const char* p = AfterPrefix(answer, prefix);
    if (p == nullptr || *p == '\0') return std::nullopt;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\r' && p[n] != '\n') ++n;
    // Longer words are cut, not refused: "abcdef" with maxChars 4 gives "abcd".
    return std::string(p, std::min(n, maxChars));
}

}  // namespace corvane
