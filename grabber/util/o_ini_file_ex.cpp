/*
 * Stores typed values as single ini texts and turns them back, on top of the base class's string
 * access. A typed read such as ReadPoint fetches its text through ReadString, which strips quotes,
 * and hands it to a parser in the unnamed namespace; when that refuses the text, the caller's
 * default is returned. Writers build the matching text and pass it to WriteString, so the two
 * sides of a type must change together. ReadStringW and ReadSectionW bypass ReadString and limit
 * the length of what they return.
 */
#include "grabber/util/o_ini_file_ex.h"

#include <algorithm>
#include <cstdio>

#include "grabber/util/sys_utils.h"
#include "grabber/util/u_converter.h"
#include "platform/bytes.h"

namespace ulxgrab {

namespace {

// Passed as the default to tell a missing key from a stored value; an empty text could not do
// that, since a key may be stored empty.
constexpr const char* kMissing = "#error#";

struct ColorName {
    const char* name;
    int32_t value;
};

// Puts 0xFF in the top byte and the index below it: index 5 gives 0xFF000005, which is negative as
// int32_t and so stays apart from plain colours such as clRed.
constexpr int32_t SystemColor(int index) {
    return static_cast<int32_t>(0xFF000000u | index);
}

// Plain colours hold red in the lowest byte, then green, then blue, so clRed is 0x0000FF and
// clBlue 0xFF0000. Both directions take the first match, so a second name for a value would be
// readable but never written.
constexpr ColorName kColors[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clNone", 0x1FFFFFFF},
    {"clDefault", 0x20000000},
    {"clScrollBar", SystemColor(0)},
    {"clBackground", SystemColor(1)},
    {"clActiveCaption", SystemColor(2)},
    {"clInactiveCaption", SystemColor(3)},
    {"clMenu", SystemColor(4)},
    {"clWindow", SystemColor(5)},
    {"clWindowFrame", SystemColor(6)},
    {"clMenuText", SystemColor(7)},
    {"clWindowText", SystemColor(8)},
    {"clCaptionText", SystemColor(9)},
    {"clActiveBorder", SystemColor(10)},
    {"clInactiveBorder", SystemColor(11)},
    {"clAppWorkSpace", SystemColor(12)},
    {"clHighlight", SystemColor(13)},
    {"clHighlightText", SystemColor(14)},
    {"clBtnFace", SystemColor(15)},
    {"clBtnShadow", SystemColor(16)},
    {"clGrayText", SystemColor(17)},
    {"clBtnText", SystemColor(18)},
    {"clInactiveCaptionText", SystemColor(19)},
    {"clBtnHighlight", SystemColor(20)},
    {"cl3DDkShadow", SystemColor(21)},
    {"cl3DLight", SystemColor(22)},
    {"clInfoText", SystemColor(23)},
    {"clInfoBk", SystemColor(24)},
};

// A float with "." and "," both read as the decimal separator.
bool ReadAnySeparator(std::string text, double& value) {
    // "1.5" and "1,5" become the same text whichever separator is in force. Digit grouping is not
    // known here: "1.234,5" ends up with two decimal separators.
    for (char& c : text)
        if (c == '.' || c == ',') c = DecimalSeparator();
    return TryTextToFloat(text, value);
}

std::string FloatWithPoint(double value) {
    std::string text = FloatToStr(value);
    std::replace(text.begin(), text.end(), DecimalSeparator(), '.');
    return text;
}

// Exactly `count` integers separated by ",".
bool ReadIntegers(const std::string& text, int32_t* values, size_t count) {
    // For count 2, "10,20" has a comma after the first number and none after the last, as needed.
    // "10" fails at i = 0 for want of a comma, and "10,20,30" fails at i = 1 because one is left
    // over. On failure values may be partly filled, so callers must not use it.
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t comma = text.find(',', start);
        const bool last = i + 1 == count;
        if (last != (comma == std::string::npos)) return false;
        if (!TryStrToInt(std::string_view(text).substr(start, comma - start), values[i]))
            return false;
        start = comma + 1;
    }
    return true;
}

std::string JoinIntegers(std::initializer_list<int32_t> values) {
    std::string text;
    for (int32_t v : values) {
        if (!text.empty()) text.push_back(',');
        text += IntToStr(v);
    }
    return text;
}

// Decodes one code point per wchar_t, which holds it whole on Linux. A bad byte gives U+FFFD and
// decoding goes on at the next byte, so damage in one character does not swallow its neighbours.
std::wstring Utf8ToWide(std::string_view text) {
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int extra = b < 0x80         ? 0
                          : (b >> 5) == 6  ? 1
                          : (b >> 4) == 14 ? 2
                          : (b >> 3) == 30 ? 3
                                           : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            wide.push_back(L'\xFFFD');
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: for E2 82 AC the mask is 0x3F >> 2 = 0x0F,
        // leaving 2, and two steps of six bits give 0x82 and then 0x20AC.
        uint32_t code = extra == 0 ? b : (b & (0x3F >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            ok = ok && (c & 0xC0) == 0x80;
            code = (code << 6) | (c & 0x3F);
        }
        wide.push_back(ok ? static_cast<wchar_t>(code) : L'\xFFFD');
        i += ok ? static_cast<size_t>(extra) + 1 : 1;
    }
    return wide;
}

std::string WideToUtf8(const std::wstring& wide) {
    std::string text;
    for (wchar_t w : wide) {
        auto c = static_cast<uint32_t>(w);
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (c >> 12)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (c >> 18)));
            text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

}  // namespace

void SetRange(RangeRec& range, double low, double high) {
    range.Low = low;
    range.High = high;
}

bool IdentToColor(std::string_view ident, int32_t& color) {
    for (const auto& c : kColors) {
        if (platform::SameName(ident, c.name)) {
            color = c.value;
            return true;
        }
    }
    return false;
}

std::string ColorToString(int32_t color) {
    for (const auto& c : kColors)
        if (c.value == color) return c.name;
    // Reached by colours without a name: 0x123456 gives "$00123456", which ReadColor takes back
    // through TryStrToInt. With its NUL the text needs 10 of the 16 bytes.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "$%.8X", static_cast<unsigned>(color));
    return buffer;
}

TIniFileEx::TIniFileEx(std::string fileName) : TIniFile(std::move(fileName)) {}

std::string TIniFileEx::ReadString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) {
    // The typed reads call this method, so quotes around a stored number or list do not disturb
    // their parsers.
    if (section.empty() || key.empty()) return std::string(defaultValue);
    return Dequote(TIniFile::ReadString(section, key, defaultValue));
}

bool TIniFileEx::ReadBool(std::string_view section, std::string_view key, bool defaultValue) {
    const std::string text = ReadString(section, key, kMissing);
    if (text == kMissing) return defaultValue;
    // The comparison is exact: "No" or "FALSE" reads as True, and so does a key stored with an
    // empty text.
    return !(text == "0" || text == BoolWords[0][0] || text == BoolWords[0][1] ||
             text == BoolWords[0][2]);
}

bool TIniFileEx::WriteBool(std::string_view section, std::string_view key, bool value) {
    if (BoolAsWords) return WriteString(section, key, BoolWords[value ? 1 : 0][0]);
    return TIniFile::WriteBool(section, key, value);
}

double TIniFileEx::ReadFloat(std::string_view section, std::string_view key, double defaultValue) {
    double value;
    return ReadAnySeparator(ReadString(section, key, ""), value) ? value : defaultValue;
}

bool TIniFileEx::WriteFloat(std::string_view section, std::string_view key, double value) {
    return WriteString(section, key, FloatWithPoint(value));
}

int32_t TIniFileEx::ReadColor(std::string_view section, std::string_view key,
                              int32_t defaultValue) {
    const std::string text = ReadString(section, key, kMissing);
    if (text == kMissing) return defaultValue;
    int32_t color;
    if (IdentToColor(text, color) || TryStrToInt(text, color)) return color;
    return defaultValue;
}

uint32_t TIniFileEx::ReadFourCC(std::string_view section, std::string_view key,
                                uint32_t defaultValue) {
    const std::string text = ReadString(section, key, "???");
    if (text == "???") return defaultValue;
    const std::string code = text.substr(0, 4);
    uint8_t bytes[4] = {0, 0, 0, 0};
    // Right-aligns a short code: "Y8" fills the bytes 0, 0, 0x59, 0x38 and loads as 0x38590000. An
    // empty stored text gives 0, not the default.
    std::copy(code.begin(), code.end(), bytes + (4 - code.size()));
    return platform::LoadLE32(bytes);
}

RangeRec TIniFileEx::ReadRange(std::string_view section, std::string_view key,
                               const RangeRec& defaultValue) {
    const std::string text = ReadString(section, key, "");
    const size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) return defaultValue;
    RangeRec range = defaultValue;
    double v;
    // Each half replaces its default on its own: "5;" sets Low to 5 and keeps the default High.
    if (ReadAnySeparator(TrimText(text.substr(0, semicolon)), v)) range.Low = v;
    if (ReadAnySeparator(TrimText(text.substr(semicolon + 1)), v)) range.High = v;
    return range;
}

int32_t TIniFileEx::ReadHexBytes(std::string_view section, std::string_view key, uint8_t* buffer,
                                 int32_t size) {
    const std::string text = ReadString(section, key, "");
    const std::string inner = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    const auto held = static_cast<int32_t>(inner.size() / 2);
    // A null buffer has no room, which makes a call with it a size query: "{0A1B}" returns -2.
    // With room for one byte the same text stores 0x0A and still returns -2, so a negative result
    // can go with a partly filled buffer.
    const int32_t room = buffer ? std::max(size, 0) : 0;
    const int32_t n = std::min(held, room);
    for (int32_t i = 0; i < n; ++i)
        buffer[i] = static_cast<uint8_t>(HexToInt64(inner.substr(static_cast<size_t>(i) * 2, 2)));
    return held > room ? -held : held;
}

TPoint TIniFileEx::ReadPoint(std::string_view section, std::string_view key,
                             const TPoint& defaultValue) {
    int32_t v[2];
    if (!ReadIntegers(ReadString(section, key, ""), v, 2)) return defaultValue;
    return TPoint{v[0], v[1]};
}

double TIniFileEx::ReadDouble(std::string_view section, std::string_view key, double defaultValue) {
    return ReadFloat(section, key, defaultValue);
}

TRect TIniFileEx::ReadRect(std::string_view section, std::string_view key,
                           const TRect& defaultValue) {
    int32_t v[4];
    if (!ReadIntegers(ReadString(section, key, ""), v, 4)) return defaultValue;
    return TRect{v[0], v[1], v[2], v[3]};
}

void TIniFileEx::ReadSectionW(std::string_view section, std::vector<std::wstring>& keys) {
    constexpr size_t kBufferChars = 32770;
    keys.clear();
    std::vector<std::string> names;
    TIniFile::ReadSection(section, names);
    size_t used = 1;  // the list's closing NUL
    for (const auto& name : names) {
        std::wstring wide = Utf8ToWide(name);
        // A name costs its length plus a NUL. The first one that does not fit ends the list, even
        // if a later one would be short enough.
        if (used + wide.size() + 1 > kBufferChars) break;
        used += wide.size() + 1;
        keys.push_back(std::move(wide));
    }
}

std::wstring TIniFileEx::ReadStringW(std::string_view section, std::string_view key,
                                     const std::wstring& defaultValue) {
    constexpr size_t kBufferChars = 2048;
    // RawRead skips the dequoting of ReadString, so enclosing quotes stay in the result.
    const auto text = RawRead(section, key);
    if (!text || text->empty()) return defaultValue;
    std::wstring wide = Utf8ToWide(*text);
    // Leaves one of the 2048 places for a closing NUL.
    if (wide.size() > kBufferChars - 1) wide.resize(kBufferChars - 1);
    return wide;
}

void TIniFileEx::ReadFormPos(std::string_view section, std::string_view key, TFormPlacement& form) {
    int32_t v[5];
    // All five numbers are parsed before the form is touched, so a bad text changes nothing, even
    // for a form that uses just Left and Top.
    if (!ReadIntegers(ReadString(section, key, ""), v, 5)) return;
    form.Left = v[0];
    form.Top = v[1];
    if (!form.Sizeable) return;
    form.Width = v[2];
    form.Height = v[3];
    form.WindowState = v[4];
}

bool TIniFileEx::WriteColor(std::string_view section, std::string_view key, int32_t value) {
    return WriteString(section, key, ColorToString(value));
}

bool TIniFileEx::WriteFourCC(std::string_view section, std::string_view key, uint32_t value) {
    uint8_t bytes[4];
    platform::StoreLE32(bytes, value);
    // Drops the zero bytes that ReadFourCC pads with: 0x38590000 is written as "Y8" and reads back
    // as the same value. This holds for values whose zero bytes come before the characters.
    std::string text;
    for (uint8_t b : bytes)
        if (b != 0) text.push_back(static_cast<char>(b));
    return WriteString(section, key, text);
}

bool TIniFileEx::WriteRange(std::string_view section, std::string_view key, const RangeRec& value) {
    return WriteString(section, key, FloatWithPoint(value.Low) + ";" + FloatWithPoint(value.High));
}

bool TIniFileEx::WriteHexBytes(std::string_view section, std::string_view key,
                               const uint8_t* buffer, int32_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int32_t i = 0; buffer && i < size; ++i) {
        text.push_back(kDigits[buffer[i] >> 4]);
        text.push_back(kDigits[buffer[i] & 15]);
    }
    text.push_back('}');
    return WriteString(section, key, text);
}

bool TIniFileEx::WritePoint(std::string_view section, std::string_view key, const TPoint& value) {
    return WriteString(section, key, JoinIntegers({value.X, value.Y}));
}

bool TIniFileEx::WriteDouble(std::string_view section, std::string_view key, double value) {
    return WriteFloat(section, key, value);
}

bool TIniFileEx::WriteRect(std::string_view section, std::string_view key, const TRect& value) {
    return WriteString(section, key,
                       JoinIntegers({value.Left, value.Top, value.Right, value.Bottom}));
}

bool TIniFileEx::WriteSectionValues(std::string_view section,
                                    const std::vector<std::string>& lines) {
    bool ok = true;
    for (const auto& line : lines) {
        // The first "=" splits, so "a=b=c" stores "b=c" under a. Lines without a name or without
        // "=" are skipped and do not count as failures. Keys of the section that are not in lines
        // stay as they are.
        const size_t eq = line.find('=');
        if (line.empty() || eq == std::string::npos || eq == 0) continue;
        // The write stands left of && so that a failed line does not stop the later ones from
        // being written.
        ok = WriteString(section, line.substr(0, eq), line.substr(eq + 1)) && ok;
    }
    return ok;
}

bool TIniFileEx::WriteStringW(std::string_view section, std::string_view key,
                              const std::wstring& value) {
    return WriteString(section, key, WideToUtf8(value));
}

bool TIniFileEx::WriteFormPos(std::string_view section, std::string_view key,
                              const TFormPlacement& form) {
    // Writes all five numbers whatever Sizeable is, because ReadFormPos refuses a shorter text.
    return WriteString(
        section, key,
        JoinIntegers({form.Left, form.Top, form.Width, form.Height, form.WindowState}));
}

}  // namespace ulxgrab
