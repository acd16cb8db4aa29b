// File names as the original wrote them (".\itex.ini", ".\\sdivpp.ini", "conf\board.ini") turned
// into names this system opens: every "\" becomes "/", and a run of separators counts as one, so
// ".\\sdivpp.ini" is "./sdivpp.ini", the file in the current directory.
#pragma once

#include <string>
#include <string_view>

namespace ulxgrab {

std::string ForwardSlashPath(std::string_view path);

}  // namespace ulxgrab
