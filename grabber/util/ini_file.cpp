/*
 * Reads and writes typed values as text in an INI file, with dates held as days counted from 30
 * December 1899 and the time of day as the fraction. Typed reads fetch the key's text through
 * ReadString and convert it, and typed writes format the value and end in WriteString. The date
 * conversions rest on two calendar routines that undo each other, one from a date to a day number
 * and one back.
 */
#include "grabber/util/ini_file.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "grabber/util/sys_utils.h"

namespace ulxgrab {

namespace {

// Days from 1970-01-01 in the Gregorian calendar. Years are taken to begin in March, which puts
// the leap day at the end of the year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and
// doe 135080, and 584388 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    // Integer division rounds towards zero, so negative years are shifted by 399 to round down
    // instead.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The three terms take out the leap days, so that the last day of a 4-, 100- or 400-year cycle
    // does not spill into the next year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0. Day 306 gives mp 10, hence January, and 306 - 306 + 1 is the
    // 1st; January and February then belong to the next calendar year.
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

// Comes to -25569, the negative of kUnixEpochDays in Now.
const int64_t kEpoch = DaysFromCivil(1899, 12, 30);

// Fixed-width digit fields separated by `separator`, all present, nothing else.
bool ReadFields(std::string_view text, char separator, int (&fields)[3]) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != separator) return false;
            ++at;
        }
        const size_t start = at;
        int64_t v = 0;
        // One to five digits are taken, so "2024-3-5" reads like "2024-03-05". The limit keeps the
        // number within int, and a sixth digit fails the separator or end test that follows.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5)
            v = v * 10 + (text[at++] - '0');
        if (at == start) return false;
        fields[i] = static_cast<int>(v);
    }
    return at == text.size();
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that passed IsHexDigit. Setting bit 0x20 folds upper case to lower, so 'B'
// and 'b' both give 11.
int HexNibble(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& value) {
    int f[3];
    if (!ReadFields(TrimText(text), '-', f)) return false;
    const int year = f[0], month = f[1], day = f[2];
    if (month < 1 || month > 12 || day < 1) return false;
    // A day past the month's end runs on into the next month, so converting back exposes it: 30
    // February 2023 returns as 2 March.
    const int64_t days = DaysFromCivil(year, month, day);
    int64_t y, m, d;
    CivilFromDays(days, y, m, d);
    if (d != day || m != month) return false;  // 30 February and the like
    value = static_cast<double>(days - kEpoch);
    return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
    int f[3];
    if (!ReadFields(TrimText(text), ':', f)) return false;
    // No lower bounds are needed, since ReadFields accepts no sign. As a fraction of a day,
    // 06:00:00 is 21600 / 86400 = 0.25.
    if (f[0] > 23 || f[1] > 59 || f[2] > 59) return false;
    value = (f[0] * 3600.0 + f[1] * 60.0 + f[2]) / 86400.0;
    return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
    const std::string t = TrimText(text);
    const size_t blank = t.find(' ');
    // A date without a time stands for midnight.
    if (blank == std::string::npos) return TryStrToDate(t, value);
    TDateTime date, time;
    if (!TryStrToDate(t.substr(0, blank), date) || !TryStrToTime(t.substr(blank + 1), time))
        return false;
    // Before the epoch the time of day counts away from zero: day -2 at 06:00 is -2.25. DateToStr
    // and TimeToStr rely on this when they truncate to -2 and take 0.25 as the time.
    value = date < 0 ? date - time : date + time;
    return true;
}

std::string DateToStr(TDateTime value) {
    int64_t y, m, d;
    CivilFromDays(static_cast<int64_t>(std::trunc(value)) + kEpoch, y, m, d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
    return buffer;
}

std::string TimeToStr(TDateTime value) {
    const double fraction = std::fabs(value - std::trunc(value));
    int64_t seconds = std::llround(fraction * 86400.0);
    // Half a second or less before midnight would round to 24:00:00. It stays at 23:59:59 because
    // the date is formatted separately and could not move on to the next day.
    if (seconds >= 86400) seconds = 86399;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return buffer;
}

std::string DateTimeToStr(TDateTime value) {
    return DateToStr(value) + " " + TimeToStr(value);
}

TDateTime Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 counted from 1899-12-30
    // Adding the local offset from UTC makes the result local clock time, comparable with dates
    // read from text.
    return static_cast<double>(now + local.tm_gmtoff) / 86400.0 + kUnixEpochDays;
}

TIniFile::TIniFile(std::string fileName) : file_(std::move(fileName)) {}

bool TIniFile::SectionExists(std::string_view section) const {
    return file_.HasSection(section);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return RawRead(section, key).has_value();
}

std::optional<std::string> TIniFile::RawRead(std::string_view section, std::string_view key) const {
    return file_.Read(section, key);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) {
    auto value = RawRead(section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return file_.Write(section, key, value);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int32_t defaultValue) {
    return StrToIntDef(ReadString(section, key, ""), defaultValue);
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    return WriteString(section, key, IntToStr(value));
}

// Any integer other than 0 counts as true, so "2" does too; the default passes through as 1 or 0.
bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

// Decodes pairs of hex digits and stops at the first bad pair, keeping the bytes before it:
// "0AFFG1" gives 0A and FF. A single digit left at the end is ignored, and a missing key gives an
// empty stream and 0.
int32_t TIniFile::ReadBinaryStream(std::string_view section, std::string_view key,
                                   std::vector<uint8_t>& stream) {
    stream.clear();
    const std::string text = ReadString(section, key, "");
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        if (!IsHexDigit(text[i]) || !IsHexDigit(text[i + 1])) break;
        stream.push_back(static_cast<uint8_t>(HexNibble(text[i]) * 16 + HexNibble(text[i + 1])));
    }
    return static_cast<int32_t>(stream.size());
}

// Shared by the date, time and float reads, which differ only in the converter passed. A missing
// key is handed over as empty text, which the date and time converters reject. The value is used
// only when the converter reports success.
double TIniFile::ReadConverted(std::string_view section, std::string_view key, double defaultValue,
                               bool (*convert)(std::string_view, double&)) {
    double value;
    return convert(ReadString(section, key, ""), value) ? value : defaultValue;
}

TDateTime TIniFile::ReadDate(std::string_view section, std::string_view key,
                             TDateTime defaultValue) {
    return ReadConverted(section, key, defaultValue, TryStrToDate);
}

TDateTime TIniFile::ReadDateTime(std::string_view section, std::string_view key,
                                 TDateTime defaultValue) {
    return ReadConverted(section, key, defaultValue, TryStrToDateTime);
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double defaultValue) {
    return ReadConverted(section, key, defaultValue, TryTextToFloat);
}

TDateTime TIniFile::ReadTime(std::string_view section, std::string_view key,
                             TDateTime defaultValue) {
    return ReadConverted(section, key, defaultValue, TryStrToTime);
}

bool TIniFile::WriteBinaryStream(std::string_view section, std::string_view key,
                                 const std::vector<uint8_t>& stream) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : stream) {
        // High digit first, two per byte, as ReadBinaryStream expects; the byte 10 becomes "0A".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return WriteString(section, key, text);
}

// The time of day is lost here: 45000.75 is written as the date of day 45000.
bool TIniFile::WriteDate(std::string_view section, std::string_view key, TDateTime value) {
    return WriteString(section, key, DateToStr(value));
}

bool TIniFile::WriteDateTime(std::string_view section, std::string_view key, TDateTime value) {
    return WriteString(section, key, DateTimeToStr(value));
}

bool TIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
    return WriteString(section, key, FloatToStr(value));
}

// Only the time of day is kept, to the second; the day number is dropped.
bool TIniFile::WriteTime(std::string_view section, std::string_view key, TDateTime value) {
    return WriteString(section, key, TimeToStr(value));
}

void TIniFile::ReadSection(std::string_view section, std::vector<std::string>& keys) {
    keys = file_.Keys(section);
}

void TIniFile::ReadSections(std::vector<std::string>& sections) {
    sections = file_.Sections();
}

void TIniFile::ReadSectionValues(std::string_view section, std::vector<std::string>& lines) {
    lines.clear();
    for (const auto& key : file_.Keys(section))
        lines.push_back(key + "=" + ReadString(section, key, ""));
}

bool TIniFile::EraseSection(std::string_view section) {
    return file_.EraseSection(section);
}

bool TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    return file_.DeleteKey(section, key);
}

// Does nothing: the write methods have already passed their changes to file_.
void TIniFile::UpdateFile() {}

}  // namespace ulxgrab
