/*
 * Strips one pair of enclosing quotes and reads hexadecimal text by accumulating digits.
 */
#include "grabber/util/u_converter.h"

#include "grabber/util/sys_utils.h"

namespace ulxgrab {

namespace {

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

}  // namespace

std::string Dequote(std::string_view text) {
    // Two quotes with nothing between them stay as they are.
    if (text.size() > 2 && IsQuote(text.front()) && IsQuote(text.back()))
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

int64_t HexToInt64(std::string_view text) {
    int64_t value = 0;
    // Fifteen digits fill at most 60 bits, so the signed result can neither overflow nor turn
    // negative.
    for (char c : text.substr(0, 15)) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            throw EConvertError("\"" + std::string(text) + "\" is not a valid hexadecimal value.");
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace ulxgrab
