// File names in the form the original wrote them: "\" separators and ".\" for the current
// folder (".\corvane.ini", ".\\sdivpp.ini", "seq\0001.ulx"). Every name from a built-in default
// or an ini key passes through NativePath where it is opened, so such names work unchanged on
// Linux.
#pragma once

#include <string>
#include <string_view>

namespace ulxgrab {

// Each "\" becomes "/" and a run of separators counts as one: ".\falcon.ini" and
// ".\\corvane.ini" give "./falcon.ini" and "./corvane.ini"; every other character stays.
std::string NativePath(std::string_view name);

}  // namespace ulxgrab
