// Text converters: quote removal and hexadecimal text to a 64-bit value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ulxgrab {

// A text longer than 2 characters whose first and last characters are both quotes (double or
// single, not necessarily the same) loses both.
std::string Dequote(std::string_view text);

// The value of the first 15 characters read as hexadecimal digits (the rest is ignored); empty
// text gives 0. Any other character among them throws EConvertError with the message
// "\"<text>\" is not a valid hexadecimal value.".
int64_t HexToInt64(std::string_view text);

}  // namespace ulxgrab
