// 128-bit interface class identifiers as the 1394 driver kit and the device-change broadcasts
// name them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Guid {
    std::array<uint8_t, 16> bytes{};

    // {d1-d2-d3-d4[0..1]-d4[2..7]} as the identifier is written, for constant definitions.
    static constexpr Guid Of(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
        Guid g;
        for (int i = 0; i < 4; ++i)
            g.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(d1 >> (24 - 8 * i));
        g.bytes[4] = static_cast<uint8_t>(d2 >> 8);
        g.bytes[5] = static_cast<uint8_t>(d2);
        g.bytes[6] = static_cast<uint8_t>(d3 >> 8);
        g.bytes[7] = static_cast<uint8_t>(d3);
        for (int i = 0; i < 8; ++i)
            g.bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(d4 >> (56 - 8 * i));
        return g;
    }  // in the textual order of the identifier
    friend bool operator==(const Guid&, const Guid&) = default;

    // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (the braces are optional).
    static std::optional<Guid> Parse(std::string_view text);
    std::string ToString() const;
};

}  // namespace platform
