// Baud rates of the serial ports, by name and in baud.
#pragma once

#include <cstdint>

namespace ulxgrab {

enum class TBaudrate : uint8_t {
    br_000050,
    br_000110,
    br_000150,
    br_000300,
    br_000600,
    br_001200,
    br_002400,
    br_004800,
    br_009600,
    br_014400,
    br_019200,
    br_038400,
    br_056000,
    br_057600,
    br_115200,
    br_128000,
    br_230400,
    br_256000,
    br_460800,
    br_921600,
};

constexpr int kBaudrateCount = 20;

// The rate in baud; 0 for a value outside the enumeration.
constexpr int32_t BaudrateValue(TBaudrate rate) {
    constexpr int32_t kRates[kBaudrateCount] = {
        50,    110,   150,   300,   600,    1200,   2400,   4800,   9600,   14400,
        19200, 38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};
    const auto index = static_cast<int>(rate);
    return index < kBaudrateCount ? kRates[index] : 0;
}

}  // namespace ulxgrab
