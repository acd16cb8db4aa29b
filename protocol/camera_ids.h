// How Corvane cameras appear on the bus: the device-interface classes the driver publishes each
// line under, and the unique-ID bits that mark a camera. The camera link and the simulated camera
// both take them from here.
#pragma once

#include <cstdint>

#include "platform/guid.h"

namespace corvane {

inline constexpr platform::Guid kCorvaneInterface =
    platform::Guid::Of(0xA4786125, 0x13A4, 0x46A0, 0xBE64D0F79F8D332Cull);
inline constexpr platform::Guid kLumetraInterface =
    platform::Guid::Of(0x73B2915E, 0x8C25, 0x4BF8, 0x8B02A9D51F7D369Dull);
inline constexpr uint32_t kCorvaneProductBits = 0x60000;
inline constexpr uint32_t kLumetraProductBits = 0x210000;
inline constexpr uint32_t kCameraGuidLo = 0x44C00;

}  // namespace corvane
