/*
 * Turns numbers into text and back, with one process-wide decimal separator shared by the float
 * routines. The parsers trim blanks, check the syntax by hand and write the output argument only
 * on success, so a caller's value survives a false result. FormatFloat takes its digits from
 * DecimalDigits, rounds and pads them as characters, then joins prefix, sign, digits and suffix.
 * Changing the separator affects later float conversions in both directions, and the thousands
 * separator follows it.
 */
#include "grabber/util/sys_utils.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace ulxgrab {

namespace {

std::atomic<char> g_decimalSeparator{'.'};

bool IsBlank(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // trimmed as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The result still points into the caller's text, so it must not outlive it; TrimText makes a
// copy.
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char ThousandSeparator() {
    // Swaps with the decimal separator so that the two can never be the same character.
    return DecimalSeparator() == ',' ? '.' : ',';
}

// 18 significant decimal digits of |value| and the power of ten of the first one, as the
// run-time library's decimal conversion gives them.
void DecimalDigits(double value, std::string& digits, int& exponent) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17e", std::fabs(value));
    digits.clear();
    const char* p = buffer;
    for (; *p && *p != 'e'; ++p)
        if (IsDigit(*p)) digits.push_back(*p);
    // For 1234.5 the text is 1.23450000000000000e+03, giving the digits 12345 followed by zeros
    // and the exponent 3.
    exponent = (*p == 'e') ? std::atoi(p + 1) : 0;
}

}  // namespace

char DecimalSeparator() {
    return g_decimalSeparator.load();
}
void SetDecimalSeparator(char separator) {
    g_decimalSeparator.store(separator);
}

bool TryStrToInt(std::string_view text, int32_t& value) {
    std::string_view t = TrimView(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return false;
    bool hex = false;
    if (t.front() == '$') {
        hex = true;
        t.remove_prefix(1);
    } else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        t.remove_prefix(2);
    }
    // A bare "$" or "0x" has no digits left and is refused.
    if (t.empty()) return false;
    uint64_t magnitude = 0;
    for (char c : t) {
        const int digit = hex ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
        if (digit < 0) return false;
        magnitude = magnitude * (hex ? 16u : 10u) + static_cast<uint64_t>(digit);
        // Checking after each digit keeps the magnitude within 32 bits before the next
        // multiplication, so the 64-bit value cannot wrap however long the text is.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        // Hexadecimal text fills the 32 bits, so $FFFFFFFF is -1.
        const uint32_t bits = static_cast<uint32_t>(magnitude);
        // The negation is done unsigned, where wrapping is defined: "-$1" gives $FFFFFFFF, which
        // is -1.
        value = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    // The negative range reaches one further, so "-2147483648" passes and "2147483648" fails.
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
    value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                          : static_cast<int64_t>(magnitude));
    return true;
}

int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
    int32_t value;
    return TryStrToInt(text, value) ? value : defaultValue;
}

bool TryTextToFloat(std::string_view text, double& value) {
    const std::string_view t = TrimView(text);
    const char separator = DecimalSeparator();
    std::string plain;  // the same number with "." for the parser
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        // A leading plus is dropped because std::from_chars does not accept one; in the exponent
        // it does, so that sign is copied.
        if (t[i] == '-') plain.push_back('-');
        ++i;
    }
    int mantissaDigits = 0;
    bool separatorSeen = false;
    for (; i < t.size(); ++i) {
        if (IsDigit(t[i])) {
            plain.push_back(t[i]);
            ++mantissaDigits;
        } else if (t[i] == separator && !separatorSeen) {
            plain.push_back('.');
            separatorSeen = true;
        } else {
            break;
        }
    }
    // Digits on either side of the separator are enough: "5." and ".5" pass, a separator alone
    // does not.
    if (mantissaDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        plain.push_back('e');
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) plain.push_back(t[i++]);
        int exponentDigits = 0;
        for (; i < t.size() && IsDigit(t[i]); ++i, ++exponentDigits) plain.push_back(t[i]);
        if (exponentDigits == 0) return false;
    }
    // Whatever stopped the scan early, such as a second separator or a letter, makes the whole
    // text invalid.
    if (i != t.size()) return false;
    double parsed = 0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
    // Syntactically good text can still fail here, as "1E400" does, because it is out of range for
    // a double.
    if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) return false;
    if (!std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

std::string FloatToStr(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::string text;
    for (const char* p = buffer; *p; ++p) {
        // The C exponent loses its plus sign and leading zeros: "1E+20" becomes "1E20" and "1E-05"
        // becomes "1E-5".
        if (*p == 'E') {
            text.push_back('E');
            ++p;
            if (*p == '-')
                text.push_back(*p++);
            else if (*p == '+')
                ++p;
            while (*p == '0' && p[1] != '\0') ++p;
            text += p;
            break;
        }
        text.push_back(*p == '.' ? DecimalSeparator() : *p);
    }
    return text;
}

std::string FormatFloat(std::string_view picture, double value) {
    if (picture.empty()) return FloatToStr(value);
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";

    const size_t firstPlaceholder = picture.find_first_of("0#");
    // With no placeholder the picture is returned as it stands and the number does not appear.
    if (firstPlaceholder == std::string_view::npos) return std::string(picture);
    const size_t lastPlaceholder = picture.find_last_of("0#");
    const std::string_view prefix = picture.substr(0, firstPlaceholder);
    const std::string_view suffix = picture.substr(lastPlaceholder + 1);
    const std::string_view body =
        picture.substr(firstPlaceholder, lastPlaceholder - firstPlaceholder + 1);

    const size_t point = body.find('.');
    const std::string_view intPart = body.substr(0, point);
    const std::string_view fracPart =
        point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
    int minInt = 0;
    for (char c : intPart) minInt += c == '0';
    const bool grouping = intPart.find(',') != std::string_view::npos;
    int maxFrac = 0, minFrac = 0;
    for (size_t i = 0; i < fracPart.size(); ++i) {
        if (fracPart[i] == '0' || fracPart[i] == '#') ++maxFrac;
        // The last "0" decides how many fraction digits are forced, including any "#" before it:
        // ".0#0#" gives a minimum of 3 and a maximum of 4.
        if (fracPart[i] == '0') minFrac = maxFrac;
    }

    std::string digits;
    int exponent = 0;
    DecimalDigits(value, digits, exponent);
    int intCount = exponent + 1;  // digits before the decimal point (zero gives 0e+00)
    if (intCount < 0) {
        // Leading zeros move the decimal point to the front of the digits: 0.05 has exponent -2,
        // so one zero is added and the digits start "05".
        digits.insert(0, static_cast<size_t>(-intCount), '0');
        intCount = 0;
    }
    // Round half away from zero at the last shown fraction digit.
    const size_t cut = static_cast<size_t>(intCount + maxFrac);
    if (cut < digits.size()) {
        const bool up = digits[cut] >= '5';
        digits.resize(cut);
        if (up) {
            size_t k = digits.size();
            while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
            // Every kept digit was 9, or none was kept, so the carry needs a new leading digit.
            // 9.96 with "0.0" keeps "99", turns it into "00", then "100" with two integer digits:
            // "10.0".
            if (k == 0) {
                digits.insert(digits.begin(), '1');
                ++intCount;
            } else {
                ++digits[k - 1];
            }
        }
    }
    // Numbers with more integer digits than the 18 available are filled with zeros, which also
    // keeps the substr calls below in range.
    if (digits.size() < cut) digits.append(cut - digits.size(), '0');

    std::string whole = digits.substr(0, static_cast<size_t>(intCount));
    std::string fraction = digits.substr(static_cast<size_t>(intCount));
    while (!whole.empty() && whole.front() == '0') whole.erase(whole.begin());
    // The zeros were stripped first, so the picture alone decides: 0.5 gives ".5" with "#.0" and
    // "0.5" with "0.0".
    if (static_cast<int>(whole.size()) < minInt)
        whole.insert(0, static_cast<size_t>(minInt) - whole.size(), '0');
    while (static_cast<int>(fraction.size()) > minFrac && fraction.back() == '0')
        fraction.pop_back();
    if (grouping && whole.size() > 3) {
        std::string grouped;
        for (size_t i = 0; i < whole.size(); ++i) {
            // Counts from the right: 1234567 gets separators before the digits at index 1 and 4,
            // giving "1,234,567".
            if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(ThousandSeparator());
            grouped.push_back(whole[i]);
        }
        whole = grouped;
    }
    // Tests the rounded digits, so -0.04 with "0.0" prints "0.0" and not "-0.0".
    const bool nonZero = (whole + fraction).find_first_not_of("0,.") != std::string::npos;
    std::string text(prefix);
    if (value < 0 && nonZero) text.push_back('-');
    text += whole;
    if (!fraction.empty()) {
        text.push_back(DecimalSeparator());
        text += fraction;
    }
    text += suffix;
    return text;
}

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}

// Changes ASCII letters only; bytes of multi-byte characters pass through untouched.
std::string LowerCase(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string UpperCase(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string TrimText(std::string_view text) {
    return std::string(TrimView(text));
}

}  // namespace ulxgrab
