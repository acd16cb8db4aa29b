// The number and text conversions of the toolchain's run-time library that the grabber library
// relies on, with its "locale" decimal separator as one setting of this library (never the C
// locale), so that conversions give the same results on every machine.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ulxgrab {

// The conversion error of the run-time library.
class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The decimal separator of the user's locale: "." unless a test sets ",".
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// Sets the separator for the lifetime of the object. Tests only.
class ScopedDecimalSeparator {
  public:
    explicit ScopedDecimalSeparator(char separator) : previous_(DecimalSeparator()) {
        SetDecimalSeparator(separator);
    }
    ~ScopedDecimalSeparator() { SetDecimalSeparator(previous_); }
    ScopedDecimalSeparator(const ScopedDecimalSeparator&) = delete;
    ScopedDecimalSeparator& operator=(const ScopedDecimalSeparator&) = delete;

  private:
    char previous_;
};

// Integer text as the run-time library reads it: blanks around, an optional sign, decimal digits,
// or hexadecimal digits after "$", "0x" or "0X" (up to 32 bits, read as a signed value). False
// for anything else and for decimal values outside the 32-bit range.
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);

// Floating-point text with the locale's decimal separator: blanks around, an optional sign,
// digits with at most one separator, an optional exponent ("E" or "e", sign, digits).
bool TryTextToFloat(std::string_view text, double& value);

// The general form with 15 significant digits and the locale's separator: "0.1", "1E20",
// "1E-5", "-2.5".
std::string FloatToStr(double value);

// A number laid out by a picture: "0" a digit always shown, "#" a digit shown when significant,
// "." the decimal separator (the locale's), "," thousands grouping; other characters are copied.
// An empty picture gives FloatToStr.
std::string FormatFloat(std::string_view picture, double value);

// Decimal text of an integer.
std::string IntToStr(int64_t value);

std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
// Blanks and control characters removed at both ends.
std::string TrimText(std::string_view text);

}  // namespace ulxgrab
