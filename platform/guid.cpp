/*
 * Converts identifiers between 16 bytes and text, keeping the bytes in the order the digits are
 * written, with no swapping in the first three groups. Parse takes either letter case; ToString
 * writes capitals and braces, a form that Parse reads back to equal bytes.
 */
#include "platform/guid.h"

#include <cstdio>

namespace platform {

std::optional<Guid> Guid::Parse(std::string_view text) {
    // 38 is the 36 characters plus both braces; a single brace makes 37 and is refused below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    Guid g;
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        // Dash places of the 8-4-4-4-12 layout. Each group has an even number of digits, so a pair
        // never straddles a dash.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = hex(text[i]);
        const int lo = i + 1 < text.size() ? hex(text[i + 1]) : -1;
        if (hi < 0 || lo < 0 || out >= 16) return std::nullopt;
        // "7F" gives 7 * 16 + 15 = 127.
        g.bytes[out++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (out != 16) return std::nullopt;
    return g;
}

std::string Guid::ToString() const {
    char buf[40];
    const auto& b = bytes;
    std::snprintf(buf, sizeof buf,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

}  // namespace platform
