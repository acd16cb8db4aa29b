// Stand-in for the Hasotec board's kernel driver behind "\\.\Fg32Dev": a driver module
// (libFg32Dev.so) for platform/portio with a board at base port 310h. Commands echo their two
// parameter words; command 53 announces a data port (320h) and command 55 the port of the next
// continuous frame (340h, 344h, ... 37Ch, then 340h again), each port serving the pattern frame
// numbered when it was announced (ring "frame", from 1); the base port serves frame 0, the first
// continuous frame; any other port reads 0xEE. Records follow the driver's layout: a 16-bit
// command and two words at +0/+2/+4 of 16 bytes; a block read of 60 bytes with the word count at
// +4, the 64-bit destination address at +8 and the port at +24.
//
// Log lines: open(name), command(n,first,second), announce(port), read(port,words), close(n).
// Results: "open" (the device number, 0; negative refuses), "command<n>" (0 fails command n,
// whose words still come back), "read" (0 fails the read, which writes nothing).
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/bytes.h"
#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

constexpr uint32_t kCommandCode = 0x9C402850;
constexpr uint32_t kReadBlockCode = 0x9C402C24;
constexpr uint16_t kBasePort = 0x310, kSnapPort = 0x320, kFirstNextPort = 0x340;
constexpr uint8_t kOpenPort = 0xEE;

std::map<uint16_t, int32_t>& PortFrames() {
    static std::map<uint16_t, int32_t> value;
    return value;
}

void ResetPorts() {
    PortFrames().clear();
    PortFrames()[kBasePort] = 0;
}

const bool g_hooked = (ResetPorts(), AtReset(ResetPorts), true);

uint16_t Announce(uint16_t port) {
    PortFrames()[port] = NextNumber("frame") + 1;
    Log("announce", port);
    return port;
}

int32_t Command(const uint8_t* in, uint8_t* out) {
    const uint16_t command = platform::LoadLE16(in);
    uint16_t first = platform::LoadLE16(in + 2);
    uint16_t second = platform::LoadLE16(in + 4);
    Log("command", command, first, second);
    if (command == 53) second = Announce(kSnapPort);
    if (command == 55)
        second = Announce(static_cast<uint16_t>(kFirstNextPort + 4 * (NextNumber("next") % 16)));
    std::memmove(out, in, 16);
    platform::StoreLE16(out + 2, first);
    platform::StoreLE16(out + 4, second);
    return static_cast<int32_t>(Result("command" + std::to_string(command), 1));
}

int32_t ReadBlock(const uint8_t* in) {
    const uint32_t words = platform::LoadLE32(in + 4);
    auto* destination = reinterpret_cast<uint8_t*>(platform::LoadLE64(in + 8));
    const auto port = static_cast<uint16_t>(platform::LoadLE32(in + 24));
    Log("read", port, words);
    if (Result("read", 1) == 0) return 0;
    const size_t bytes = size_t{words} * 4;
    const auto frame = PortFrames().find(port);
    if (frame == PortFrames().end())
        std::memset(destination, kOpenPort, bytes);
    else
        FillPattern(destination, bytes, frame->second);
    return 1;
}

}  // namespace

SIM_EXPORT int32_t portio_open(const char* device) {
    Log("open", device);
    return static_cast<int32_t>(Result("open", 0));
}

SIM_EXPORT int32_t portio_control(int32_t /*device*/, uint32_t code, const void* in,
                                  uint32_t inSize, void* out, uint32_t outSize,
                                  uint32_t* returned) {
    if (returned) *returned = 0;
    if (code == kCommandCode && inSize >= 16 && outSize >= 16) {
        if (returned) *returned = 16;
        return Command(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out));
    }
    if (code == kReadBlockCode && inSize >= 60 && outSize >= 60) {
        if (returned) *returned = 60;
        return ReadBlock(static_cast<const uint8_t*>(in));
    }
    return 0;
}

SIM_EXPORT int32_t portio_close(int32_t device) {
    Log("close", device);
    return 1;
}
