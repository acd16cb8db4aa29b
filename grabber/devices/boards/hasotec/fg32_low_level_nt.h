// Fg32LowLevelNT: the Hasotec board's commands and block reads through its kernel driver
// "\\.\Fg32Dev" (platform/portio). A command carries two 16-bit parameter words in and out; a
// block read takes 32-bit words from an I/O port of the board into memory. Linux counts as the
// NT family: there is no interrupt path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ulxgrab {

inline constexpr const char* kFg32DeviceName = "\\\\.\\Fg32Dev";

// The system's control-code rule.
constexpr uint32_t Fg32CtlCode(uint32_t deviceType, uint32_t function, uint32_t method,
                               uint32_t access) {
    return deviceType << 16 | access << 14 | function << 2 | method;
}
inline constexpr uint32_t kFg32CommandCode = Fg32CtlCode(0x9C40, 0xA14, 0, 0);
inline constexpr uint32_t kFg32ReadBlockCode = Fg32CtlCode(0x9C40, 0xB09, 0, 0);

// The command record: +0 command, +2 and +4 the parameter words (16-bit each), +8 and +12 zero.
inline constexpr size_t kFg32CommandBytes = 16;
inline constexpr size_t kFg32CommandNumber = 0, kFg32CommandFirst = 2, kFg32CommandSecond = 4;
using Fg32CommandRecord = std::array<uint8_t, kFg32CommandBytes>;

// The block-read record: +0 the destination's address (32-bit), +4 the number of 32-bit words,
// +24 the port (zero-extended). A 64-bit address does not fit +0, so the whole address also goes
// into the record's unused bytes +8..+15, where the driver takes it from.
inline constexpr size_t kFg32BlockBytes = 60;
inline constexpr size_t kFg32BlockAddress = 0, kFg32BlockWords = 4, kFg32BlockAddress64 = 8;
inline constexpr size_t kFg32BlockPort = 24;
using Fg32BlockRecord = std::array<uint8_t, kFg32BlockBytes>;

Fg32CommandRecord MakeFg32Command(uint16_t command, uint16_t first, uint16_t second);
Fg32BlockRecord MakeFg32Block(void* destination, uint32_t words, uint16_t port);

// Sends the command; the record's words come back into `first` and `second` also when the call
// fails. Whether the driver took the command.
bool Fg32Command(int32_t device, uint16_t command, uint16_t& first, uint16_t& second);
// Whether the driver read the block.
bool Fg32ReadBlock(int32_t device, Fg32BlockRecord& record);

}  // namespace ulxgrab
