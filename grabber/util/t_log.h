// The log object: appends lines to its file, or shows them when it has none.
#pragma once

#include <string>

namespace ulxgrab {

struct TLog {
    std::string FileName;  // empty: lines are shown in a message box
    std::string LastLine;  // the last line written to the file
    bool Enabled = false;
};

// Appends `line` and a line end to the log's file (created when missing) when enabled; with no
// file name shows it in an information box. A file that cannot be written throws
// std::system_error.
void LogAdd(TLog& log, const std::string& line);

}  // namespace ulxgrab
