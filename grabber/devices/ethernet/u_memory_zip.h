// uMemoryZIP, the unpacking step for compressed datagram payloads (a 32-bit unpacked length
// followed by the packed bytes). No unpacking library is loaded, so nothing is ever unpacked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ulxgrab {

// The unpacked length, with `out` holding the unpacked bytes; 0 and an empty `out` while no
// unpacking library is loaded, which is always.
int32_t MemUnpack(const uint8_t* block, size_t length, std::unique_ptr<uint8_t[]>& out);

}  // namespace ulxgrab
