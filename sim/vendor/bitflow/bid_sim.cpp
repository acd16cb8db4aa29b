// Stand-in for the BitFlow board library bid.dll (libbid.so). Allocating buffers makes a ring of
// `frame_bytes` bytes each with a status word each and writes the buffer size at +4 of the
// buffer array; while the circular acquisition runs, every frame wait hands out the next frame
// (ring "frame", held while set) in slot number mod buffers, filled with that pattern frame and
// marked 2 ("filled"). The wait never blocks: with no acquisition running no frame is due and it
// gives 1. Each wait's log line ends with "was<status>", the slot's status word before.
//
// Settings: board (what opening writes, 5), frame_bytes (240 x 320 x 2), size_field (the size
// written at +4, frame_bytes by default), nil_data, nil_status (1: the frame record names no
// data, no status word). Results: every entry by its name, 0 by default; a result set for
// BiCirWaitDoneFrame is returned without a frame.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

struct Ring {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> status;
    bool running = false;
};

Ring& TheRing() {
    static Ring value;
    return value;
}

const bool g_hooked = (AtReset([] { TheRing() = Ring(); }), true);

int32_t Result32(const char* entry) {
    return static_cast<int32_t>(Result(entry, 0));
}

int64_t FrameBytes() {
    return Setting("frame_bytes", 240 * 320 * 2);
}

}  // namespace

SIM_EXPORT int32_t BiBrdOpen(int32_t type, int32_t number, int32_t* board) {
    Log(__func__, type, number);
    *board = static_cast<int32_t>(Setting("board", 5));
    return Result32(__func__);
}

SIM_EXPORT int32_t BiBrdInquire(int32_t board, int32_t parameter, int32_t* value) {
    Log(__func__, board, parameter);
    *value = 0;
    return Result32(__func__);
}

SIM_EXPORT int32_t BiBrdClose(int32_t board) {
    Log(__func__, board);
    return Result32(__func__);
}

SIM_EXPORT int32_t BiBufferAllocCam(int32_t board, uint8_t* bufArray, int32_t buffers) {
    Log(__func__, board, buffers);
    const int32_t result = Result32(__func__);
    if (result != 0) return result;
    Ring& ring = TheRing();
    const int64_t bytes = FrameBytes();
    ring.frames.assign(buffers > 0 ? static_cast<size_t>(buffers) : 0,
                       std::vector<uint8_t>(bytes > 0 ? static_cast<size_t>(bytes) : 0));
    ring.status.assign(ring.frames.size(), 0);
    std::memset(bufArray, 0, 340);
    platform::StoreLE32(bufArray, static_cast<uint32_t>(buffers));
    platform::StoreLE32(bufArray + 4, static_cast<uint32_t>(Setting("size_field", bytes)));
    return 0;
}

SIM_EXPORT int32_t BiCircAqSetup(int32_t board, uint8_t* /*bufArray*/, int32_t mode,
                                 int32_t options) {
    Log(__func__, board, mode, options);
    return Result32(__func__);
}

SIM_EXPORT int32_t BiCirControl(int32_t board, uint8_t* /*bufArray*/, int32_t command,
                                int32_t mode) {
    Log(__func__, board, command, mode);
    const int32_t result = Result32(__func__);
    if (result == 0) TheRing().running = command == 0;
    return result;
}

SIM_EXPORT int32_t BiCirWaitDoneFrame(int32_t board, uint8_t* /*bufArray*/, int32_t timeoutMs,
                                      uint8_t* record) {
    Ring& ring = TheRing();
    if (HasResult(__func__) || !ring.running || ring.frames.empty()) {
        Log(__func__, board, timeoutMs, "none");
        return HasResult(__func__) ? Result32(__func__) : 1;
    }
    const int32_t number = NextNumber("frame");
    const size_t slot = static_cast<size_t>(number) % ring.frames.size();
    Log(__func__, board, timeoutMs, "was" + std::to_string(ring.status[slot]));
    std::vector<uint8_t>& frame = ring.frames[slot];
    FillPattern(frame.data(), frame.size(), number);
    ring.status[slot] = 2;
    std::memset(record, 0, 52);
    if (!Setting("nil_data", 0))
        platform::StoreLE64(record, reinterpret_cast<uintptr_t>(frame.data()));
    platform::StoreLE32(record + 40, static_cast<uint32_t>(number));
    if (!Setting("nil_status", 0))
        platform::StoreLE64(record + 44, reinterpret_cast<uintptr_t>(&ring.status[slot]));
    return 0;
}

SIM_EXPORT int32_t BiCircCleanUp(int32_t board, uint8_t* /*bufArray*/) {
    Log(__func__, board);
    TheRing().running = false;
    return Result32(__func__);
}
