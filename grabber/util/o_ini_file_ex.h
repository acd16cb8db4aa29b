// The extended ini class: quote-free strings, word Booleans, point-or-comma floats, and typed
// values (colours, four-character codes, ranges, byte blocks, points, rectangles, wide texts,
// form positions) in their text forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grabber/util/ini_file.h"

namespace ulxgrab {

// Rows False and True of the Boolean words.
constexpr const char* BoolWords[2][3] = {{"no", "off", "false"}, {"yes", "on", "true"}};

struct RangeRec {
    double Low = 0;
    double High = 0;
};
void SetRange(RangeRec& range, double low, double high);

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
};

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

// What the form-position operations read and set of a form.
struct TFormPlacement {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t WindowState = 0;
    bool Sizeable = true;  // border style sizeable
};

// Colour identifiers of the class library ("clRed") and their values.
bool IdentToColor(std::string_view ident, int32_t& color);
// The identifier, or "$" and eight hexadecimal digits.
std::string ColorToString(int32_t color);

class TIniFileEx : public TIniFile {
  public:
    explicit TIniFileEx(std::string fileName);

    bool BoolAsWords = false;

    // Empty section or key: the default; otherwise the stored text without enclosing quotes.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) override;
    // Missing key: the default; "0", "no", "off", "false" (exactly): False; anything else True.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) override;
    // "yes"/"no" with BoolAsWords, else "1"/"0".
    bool WriteBool(std::string_view section, std::string_view key, bool value) override;
    // Every "." and "," read as the decimal separator; empty or unconvertible: the default.
    double ReadFloat(std::string_view section, std::string_view key, double defaultValue) override;
    // Always with "." as decimal separator.
    bool WriteFloat(std::string_view section, std::string_view key, double value) override;

    virtual int32_t ReadColor(std::string_view section, std::string_view key, int32_t defaultValue);
    // Up to four characters, padded on the left with NULs; the bytes in text order form the value.
    virtual uint32_t ReadFourCC(std::string_view section, std::string_view key,
                                uint32_t defaultValue);
    // "low;high"; text without ";" gives the default record.
    virtual RangeRec ReadRange(std::string_view section, std::string_view key,
                               const RangeRec& defaultValue);
    // "{" two hexadecimal digits per byte "}" into buffer[0..size): returns the bytes the text
    // holds, negated when the buffer was too small for them.
    virtual int32_t ReadHexBytes(std::string_view section, std::string_view key, uint8_t* buffer,
                                 int32_t size);
    virtual TPoint ReadPoint(std::string_view section, std::string_view key,
                             const TPoint& defaultValue);
    virtual double ReadDouble(std::string_view section, std::string_view key, double defaultValue);
    virtual TRect ReadRect(std::string_view section, std::string_view key,
                           const TRect& defaultValue);
    // Key names through the wide-character form (at most 32770 wide characters of names).
    virtual void ReadSectionW(std::string_view section, std::vector<std::wstring>& keys);
    // At most 2047 wide characters; an empty result keeps the default.
    virtual std::wstring ReadStringW(std::string_view section, std::string_view key,
                                     const std::wstring& defaultValue);
    // "left,top,width,height,state"; width, height and state only for a sizeable form.
    virtual void ReadFormPos(std::string_view section, std::string_view key, TFormPlacement& form);
    virtual bool WriteColor(std::string_view section, std::string_view key, int32_t value);
    virtual bool WriteFourCC(std::string_view section, std::string_view key, uint32_t value);
    virtual bool WriteRange(std::string_view section, std::string_view key, const RangeRec& value);
    virtual bool WriteHexBytes(std::string_view section, std::string_view key,
                               const uint8_t* buffer, int32_t size);
    virtual bool WritePoint(std::string_view section, std::string_view key, const TPoint& value);
    virtual bool WriteDouble(std::string_view section, std::string_view key, double value);
    virtual bool WriteRect(std::string_view section, std::string_view key, const TRect& value);
    // Each non-empty "name=value" line as that key with that value.
    virtual bool WriteSectionValues(std::string_view section,
                                    const std::vector<std::string>& lines);
    virtual bool WriteStringW(std::string_view section, std::string_view key,
                              const std::wstring& value);
    virtual bool WriteFormPos(std::string_view section, std::string_view key,
                              const TFormPlacement& form);
};

}  // namespace ulxgrab
