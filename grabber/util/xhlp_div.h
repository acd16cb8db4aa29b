// Text and number routines that always take "." as decimal separator, the message-pumping wait,
// one-shot ini reads and file tests: the free helpers the framework, the device classes and the
// file units share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ulxgrab {

// Empty text and "$" count as "0". The value of a text IsInteger accepts (a leading "$" reads the
// digits as hexadecimal); otherwise, and when the value does not fit, 0.
int32_t StrToIntSafe(std::string_view text);
// The text is always read as hexadecimal ("$" put in front unless there); 0 unless IsHexNumber
// accepts it and it fits.
int32_t HexOrDecToInt(std::string_view text);
// Accepts "." and "," whatever the locale; text IsFloatText refuses (an exponent, letters) and
// unconvertible text give 0.
double StrToFloatPt(std::string_view text);
// The number by a picture (see FormatFloat), always with "." as decimal separator.
std::string FloatToStrPt(std::string_view format, double value);
bool FloatInRange(double value, double low, double high);
std::string BoolToOnOff(bool value);

// One leading "-", "$" or "+" skipped, then decimal digits only (at least one).
bool IsInteger(std::string_view text);
// As IsInteger, with hexadecimal digits.
bool IsHexNumber(std::string_view text);
// Only "+", ",", "-", "." and decimal digits, at least one character (no exponent).
bool IsFloatText(std::string_view text);
int HexDigitValue(char c);

// Head before the first separator; text keeps what follows the one character at the separator's
// position. Without a separator the head is the whole text and text becomes empty.
std::string SplitFirst(std::string& text, std::string_view separator);
void SplitFirst(std::string& text, std::string_view separator, std::string& head);
// Replaces the first `oldText` in `text` (in place) and returns the result.
std::string ReplaceFirst(std::string& text, std::string_view oldText, std::string_view newText);
std::string EnsureSuffix(std::string_view text, std::string_view suffix);

// A path beginning with ".\" (or "./") gets that prefix replaced by the folder of the host
// program with a trailing separator; other paths stay as they are.
std::string ExpandDotPath(std::string_view path);
// The host program's own ini file: its file name up to the first "." with ".ini", beside it.
std::string HostIniPath();

// Waits n hundredths of a second of tick time, dispatching the calling thread's messages and
// timers every 5 ms; n <= 0 returns at once without dispatching.
void Delay(int32_t n);

// value := the ini text when the file exists and the key is in the section, else empty.
void IniReadStr(const std::string& file, std::string_view section, std::string_view key,
                std::string& value);
// -9999 when the file is missing or the text is not an integer; a missing key reads as "0".
int32_t IniReadInt(const std::string& file, std::string_view section, std::string_view key);

// True when the name, taken literally ("*" and "?" are no wildcards), is an entry of the file
// system: a file or a folder.
bool FileExistsFF(std::string_view name);
// The same test on the name cut to 255 characters.
bool FileExistsFF255(std::string_view name);

}  // namespace ulxgrab
