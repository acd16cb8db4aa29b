/*
 * Turns text into numbers and back, cuts and patches strings, waits, and looks up ini entries and
 * files, keeping no state between calls. The text-to-number routines first test the characters
 * with an Is... check and then let a Try... conversion judge the value, so a failure of either
 * ends in a fixed fallback: 0, or -9999 for an ini integer. Path helpers start from the
 * executable's location, not from the current directory.
 */
#include "grabber/util/xhlp_div.h"

#include <sys/stat.h>

#include <cctype>

#include "grabber/util/sys_utils.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/messages.h"
#include "platform/profile.h"

namespace ulxgrab {

namespace {

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// After one leading "-", "$" or "+", at least one character and every one accepted by `digit`.
template <class DigitTest>
bool IsNumberText(std::string_view text, DigitTest digit) {
    // One prefix character is dropped, so "-5" passes while "--5" and a lone "-" fail.
    if (!text.empty() && (text.front() == '-' || text.front() == '$' || text.front() == '+'))
        text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
        if (!digit(c)) return false;
    return true;
}

std::string ExecutableFolder() {
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    // "/opt/app/host" gives "/opt/app/"; keeping the slash lets callers append a name directly.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace

int32_t StrToIntSafe(std::string_view text) {
    if (text.empty() || text == "$") return 0;
    int32_t value = 0;
    // "$10" gives 16, but "$1F" gives 0 because IsInteger refuses the F.
    return IsInteger(text) && TryStrToInt(text, value) ? value : 0;
}

int32_t HexOrDecToInt(std::string_view text) {
    std::string t = (text.empty() || text == "$") ? std::string("0") : std::string(text);
    // "10" becomes "$10" and gives 16. "-5" becomes "$-5", which IsHexNumber refuses, so signed
    // text gives 0.
    if (t.front() != '$') t.insert(t.begin(), '$');
    int32_t value = 0;
    return IsHexNumber(t) && TryStrToInt(t, value) ? value : 0;
}

double StrToFloatPt(std::string_view text) {
    std::string t = text.empty() ? std::string("0") : std::string(text);
    if (DecimalSeparator() == '.')
        ReplaceFirst(t, ",", ".");
    else if (DecimalSeparator() == ',')
        ReplaceFirst(t, ".", ",");
    double value = 0;
    // IsFloatText looks at characters, not their order: "1-2" passes it, and TryTextToFloat has
    // the last word.
    return IsFloatText(t) && TryTextToFloat(t, value) ? value : 0.0;
}

std::string FloatToStrPt(std::string_view format, double value) {
    std::string text = FormatFloat(format, value);
    ReplaceFirst(text, ",", ".");
    return text;
}

bool FloatInRange(double value, double low, double high) {
    // Both ends belong to the range; a NaN in any argument gives false.
    return low <= value && value <= high;
}

std::string BoolToOnOff(bool value) {
    return value ? "on" : "off";
}

bool IsInteger(std::string_view text) {
    return IsNumberText(text, IsDecimalDigit);
}

bool IsHexNumber(std::string_view text) {
    // The cast matters because isxdigit is undefined for negative char values other than EOF.
    return IsNumberText(text,
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool IsFloatText(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsDecimalDigit(c) && c != '+' && c != ',' && c != '-' && c != '.') return false;
    return true;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Other characters also give 0, so a caller that must tell them from '0' has to test
    // beforehand.
    return 0;
}

void SplitFirst(std::string& text, std::string_view separator, std::string& head) {
    // An empty separator would be found at position 0; it is treated as absent instead.
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    if (at == std::string::npos) {
        head = std::move(text);
        // A moved-from string has unspecified contents, so the promised empty rest needs this
        // clear.
        text.clear();
        return;
    }
    head = text.substr(0, at);
    text.erase(0, at + 1);
}

std::string SplitFirst(std::string& text, std::string_view separator) {
    std::string head;
    SplitFirst(text, separator, head);
    return head;
}

std::string ReplaceFirst(std::string& text, std::string_view oldText, std::string_view newText) {
    // Without the empty test, find would match at 0 and newText would be inserted in front.
    const size_t at = oldText.empty() ? std::string::npos : text.find(oldText);
    if (at != std::string::npos) text.replace(at, oldText.size(), newText);
    return text;
}

std::string EnsureSuffix(std::string_view text, std::string_view suffix) {
    // The size comparison comes first because the subtraction would wrap around for a text shorter
    // than the suffix.
    if (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix)
        return std::string(text);
    return std::string(text) + std::string(suffix);
}

std::string ExpandDotPath(std::string_view path) {
    if (path.size() >= 2 && path[0] == '.' && (path[1] == '\\' || path[1] == '/'))
        return ExecutableFolder() + std::string(path.substr(2));
    return std::string(path);
}

std::string HostIniPath() {
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The first "." of the file name, not of the whole path: folders may hold dots.
    const size_t dot = exe.find('.', nameStart);
    // "/opt/v1.2/host.bin" gives "/opt/v1.2/host.ini"; with no dot in the name, substr takes the
    // whole path.
    return exe.substr(0, dot) + ".ini";
}

void Delay(int32_t n) {
    if (n <= 0) return;
    // Widened before multiplying, since a large n times 10 exceeds 32 bits.
    const uint64_t wait = static_cast<uint64_t>(n) * 10u;
    uint64_t elapsed = 0;
    uint32_t last = platform::TickCount();
    while (elapsed < wait) {
        // Handlers run inside this wait, so the caller's state may change before Delay returns.
        platform::PumpPending();
        platform::SleepMs(5);
        const uint32_t now = platform::TickCount();
        // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 counts
        // 32. Summing the steps in 64 bits also allows waits longer than the counter's span.
        elapsed += static_cast<uint32_t>(now - last);
        last = now;
    }
}

void IniReadStr(const std::string& file, std::string_view section, std::string_view key,
                std::string& value) {
    // Cleared first, so a missing file or key cannot leave the caller's old text behind.
    value.clear();
    platform::ProfileFile ini(file);
    if (!ini.Exists()) return;
    if (auto text = ini.Read(section, key)) value = std::move(*text);
}

int32_t IniReadInt(const std::string& file, std::string_view section, std::string_view key) {
    platform::ProfileFile ini(file);
    if (!ini.Exists()) return -9999;
    const std::string text = ini.Read(section, key).value_or("0");
    int32_t value = 0;
    // A stored "-9999" looks the same to the caller as a failure.
    return IsInteger(text) && TryStrToInt(text, value) ? value : -9999;
}

bool FileExistsFF(std::string_view name) {
    if (name.empty()) return false;
    // The name as it stands: "*" and "?" are characters of a file name like any other, so a
    // sequence entry never stands for some other file that happens to match it.
    struct stat st {};
    // The copy supplies the terminating zero that a string_view lacks. stat follows symbolic
    // links, so a dangling link counts as missing.
    return ::stat(std::string(name).c_str(), &st) == 0;
}

bool FileExistsFF255(std::string_view name) {
    return FileExistsFF(name.substr(0, 255));
}

}  // namespace ulxgrab
