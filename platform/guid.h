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
    std::array<uint8_t, 16> bytes{};  // in the textual order of the identifier
    friend bool operator==(const Guid&, const Guid&) = default;

    // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (the braces are optional).
    static std::optional<Guid> Parse(std::string_view text);
    std::string ToString() const;
};

}  // namespace platform
