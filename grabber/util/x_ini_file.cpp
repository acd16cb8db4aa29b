/*
 * Fetches the entry with an empty fallback, so that absent and blank settings both end in the
 * caller's default.
 */
#include "grabber/util/x_ini_file.h"

#include "grabber/util/xhlp_div.h"

namespace ulxgrab {

double TXIniFile::ReadFloatPt(std::string_view section, std::string_view key, double defaultValue) {
    const std::string text = ReadString(section, key, "");
    return text.empty() ? defaultValue : StrToFloatPt(text);
}

}  // namespace ulxgrab
