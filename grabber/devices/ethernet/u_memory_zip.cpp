/*
 * Stands in for an unpacker: it yields length 0, which OnDatagram drops.
 */
#include "grabber/devices/ethernet/u_memory_zip.h"

namespace ulxgrab {

int32_t MemUnpack(const uint8_t* /*block*/, size_t /*length*/, std::unique_ptr<uint8_t[]>& out) {
    out.reset();
    return 0;
}

}  // namespace ulxgrab
