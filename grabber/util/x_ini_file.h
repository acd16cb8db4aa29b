// The ini class through which the framework and the device classes read every setting.
#pragma once

#include "grabber/util/ini_file.h"

namespace ulxgrab {

class TXIniFile : public TIniFile {
  public:
    using TIniFile::TIniFile;

    // Non-empty text: StrToFloatPt of it ("." or ",", non-numeric text gives 0); else the default.
    double ReadFloatPt(std::string_view section, std::string_view key, double defaultValue);
};

}  // namespace ulxgrab
