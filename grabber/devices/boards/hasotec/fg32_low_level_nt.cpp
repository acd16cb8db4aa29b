/*
 * Packs requests for the Hasotec kernel driver into fixed byte records and sends them by
 * DeviceIoControl. The Make functions lay out the fields in little-endian order, and the other two
 * pass a record as both input and output buffer.
 */
#include "grabber/devices/boards/hasotec/fg32_low_level_nt.h"

#include "platform/bytes.h"
#include "platform/portio.h"

namespace ulxgrab {

Fg32CommandRecord MakeFg32Command(uint16_t command, uint16_t first, uint16_t second) {
    // Zeroed first, so the bytes no field covers go out as 0. A first word of 0x0310 is stored as
    // 0x10 at +2 and 0x03 at +3.
    Fg32CommandRecord record{};
    platform::StoreLE16(&record[kFg32CommandNumber], command);
    platform::StoreLE16(&record[kFg32CommandFirst], first);
    platform::StoreLE16(&record[kFg32CommandSecond], second);
    return record;
}

Fg32BlockRecord MakeFg32Block(void* destination, uint32_t words, uint16_t port) {
    Fg32BlockRecord record{};
    const auto address = reinterpret_cast<uintptr_t>(destination);
    // Keeps the low 32 bits only; the full address is stored separately below.
    platform::StoreLE32(&record[kFg32BlockAddress], static_cast<uint32_t>(address));
    platform::StoreLE32(&record[kFg32BlockWords], words);
    platform::StoreLE64(&record[kFg32BlockAddress64], address);
    platform::StoreLE32(&record[kFg32BlockPort], port);
    return record;
}

bool Fg32Command(int32_t device, uint16_t command, uint16_t& first, uint16_t& second) {
    Fg32CommandRecord record = MakeFg32Command(command, first, second);
    uint32_t returned = 0;
    const bool ok = platform::portio::DeviceIoControl(device, kFg32CommandCode, record.data(),
                                                      kFg32CommandBytes, record.data(),
                                                      kFg32CommandBytes, &returned);
    // The reply overwrites the caller's words, so a caller must reload them before the next
    // command. If the driver left the record untouched, they come back as they were sent.
    first = platform::LoadLE16(&record[kFg32CommandFirst]);
    second = platform::LoadLE16(&record[kFg32CommandSecond]);
    return ok;
}

bool Fg32ReadBlock(int32_t device, Fg32BlockRecord& record) {
    uint32_t returned = 0;
    return platform::portio::DeviceIoControl(device, kFg32ReadBlockCode, record.data(),
                                             kFg32BlockBytes, record.data(), kFg32BlockBytes,
                                             &returned);
}

}  // namespace ulxgrab
