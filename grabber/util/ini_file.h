// The class library's file-backed ini class on the platform's profile engine: the typed reads
// and writes, in their slot order, that the grabber's own ini classes derive from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace ulxgrab {

// Days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

// Date and time texts of this library's fixed locale: "yyyy-mm-dd", "hh:nn:ss" and both joined
// by a blank. False for text in no such form or naming no real date.
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
// The local date and time of the moment.
TDateTime Now();

class TIniFile {
  public:
    explicit TIniFile(std::string fileName);
    virtual ~TIniFile() = default;
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return file_.Path(); }
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    virtual std::string ReadString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue);
    virtual bool WriteString(std::string_view section, std::string_view key,
                             std::string_view value);
    // Integer text as the run-time library reads it (decimal, "$" or "0x" hexadecimal); missing
    // or not an integer: the default.
    virtual int32_t ReadInteger(std::string_view section, std::string_view key,
                                int32_t defaultValue);
    virtual bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
    // An integer: 0 False, any other True.
    virtual bool ReadBool(std::string_view section, std::string_view key, bool defaultValue);
    virtual bool WriteBool(std::string_view section, std::string_view key, bool value);
    // Two hexadecimal digits per byte; returns the bytes read (0 for text that is no such list).
    virtual int32_t ReadBinaryStream(std::string_view section, std::string_view key,
                                     std::vector<uint8_t>& stream);
    virtual TDateTime ReadDate(std::string_view section, std::string_view key,
                               TDateTime defaultValue);
    virtual TDateTime ReadDateTime(std::string_view section, std::string_view key,
                                   TDateTime defaultValue);
    // The locale's decimal separator; missing or unconvertible: the default.
    virtual double ReadFloat(std::string_view section, std::string_view key, double defaultValue);
    virtual TDateTime ReadTime(std::string_view section, std::string_view key,
                               TDateTime defaultValue);
    virtual bool WriteBinaryStream(std::string_view section, std::string_view key,
                                   const std::vector<uint8_t>& stream);
    virtual bool WriteDate(std::string_view section, std::string_view key, TDateTime value);
    virtual bool WriteDateTime(std::string_view section, std::string_view key, TDateTime value);
    virtual bool WriteFloat(std::string_view section, std::string_view key, double value);
    virtual bool WriteTime(std::string_view section, std::string_view key, TDateTime value);
    // The key names of a section (the list is cleared first).
    virtual void ReadSection(std::string_view section, std::vector<std::string>& keys);
    virtual void ReadSections(std::vector<std::string>& sections);
    // "key=value" lines of a section (the list is cleared first).
    virtual void ReadSectionValues(std::string_view section, std::vector<std::string>& lines);
    virtual bool EraseSection(std::string_view section);
    virtual bool DeleteKey(std::string_view section, std::string_view key);
    // Writes reach the file at once; nothing is pending.
    virtual void UpdateFile();

  protected:
    // The stored text or nothing, without any override's processing.
    std::optional<std::string> RawRead(std::string_view section, std::string_view key) const;
    // The text converted, or the default when the conversion refuses it.
    double ReadConverted(std::string_view section, std::string_view key, double defaultValue,
                         bool (*convert)(std::string_view, double&));

  private:
    platform::ProfileFile file_;
};

}  // namespace ulxgrab
