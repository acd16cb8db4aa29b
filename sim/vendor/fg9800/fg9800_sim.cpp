// Stand-in for the FG9800 board library FGDll.dll (libFGDll.so). A board object has the frame
// size it was made with and the frame modulo it last accepted (1 at first); an image fetch
// writes modulo frames of width x height 16-bit pixels, a pattern frame numbered by the ring
// "frame", and fills the 256-byte information block with 0x11.
//
// Settings: board (the handle NewFg9800 gives, 7). Results: every entry by its name; NewFg9800
// gives 0 (success, and a failure writes 1234 into the handle), the others non-zero (1); a
// result of 0 for GetImageFg9800 writes nothing, for SetFrameModuloFg9800 keeps the modulo.
#include <cstdint>
#include <cstring>

#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

struct Board {
    int32_t width = 0;
    int32_t height = 0;
    int32_t modulo = 1;
};

Board& TheBoard() {
    static Board value;
    return value;
}

const bool g_hooked = (AtReset([] { TheBoard() = Board(); }), true);

int32_t Result32(const char* entry, int64_t def = 1) {
    return static_cast<int32_t>(Result(entry, def));
}

}  // namespace

SIM_EXPORT int32_t NewFg9800(int32_t* board, uint32_t /*window*/, int16_t width, int16_t height,
                             int32_t source, int32_t reserved1, int32_t reserved2) {
    Log("NewFg9800", width, height, source, reserved1, reserved2);
    const int32_t result = Result32("NewFg9800", 0);
    if (result != 0) {
        *board = 1234;
        return result;
    }
    *board = static_cast<int32_t>(Setting("board", 7));
    TheBoard().width = width > 0 ? width : 0;
    TheBoard().height = height > 0 ? height : 0;
    return 0;
}

SIM_EXPORT int32_t DeleteFg9800(int32_t board) {
    Log("DeleteFg9800", board);
    return Result32("DeleteFg9800");
}

SIM_EXPORT int32_t InitFg9800(int32_t board) {
    Log("InitFg9800", board);
    return Result32("InitFg9800");
}

SIM_EXPORT int32_t ResetFg9800(int32_t board) {
    Log("ResetFg9800", board);
    return Result32("ResetFg9800");
}

SIM_EXPORT int32_t InitControlerIDFg9800(int32_t board, int32_t controller) {
    Log("InitControlerIDFg9800", board, controller);
    return Result32("InitControlerIDFg9800");
}

SIM_EXPORT int32_t StartAcquisitionFg9800(int32_t board, int32_t mode) {
    Log("StartAcquisitionFg9800", board, mode);
    return Result32("StartAcquisitionFg9800");
}

SIM_EXPORT int32_t StopAcquisitionFg9800(int32_t board) {
    Log("StopAcquisitionFg9800", board);
    return Result32("StopAcquisitionFg9800");
}

SIM_EXPORT int32_t GetImageFg9800(int32_t board, void* buffer, int32_t timeoutMs, void* info) {
    Log("GetImageFg9800", board, timeoutMs);
    const int32_t result = Result32("GetImageFg9800");
    if (result == 0) return 0;
    const Board& b = TheBoard();
    const size_t bytes = size_t(b.modulo) * size_t(b.width) * size_t(b.height) * 2;
    FillPattern(static_cast<uint8_t*>(buffer), bytes, NextNumber("frame"));
    if (info) std::memset(info, 0x11, 256);
    return result;
}

SIM_EXPORT int32_t SetFrameModuloFg9800(int32_t board, int32_t modulo) {
    Log("SetFrameModuloFg9800", board, modulo);
    const int32_t result = Result32("SetFrameModuloFg9800");
    if (result != 0 && modulo > 0) TheBoard().modulo = modulo;
    return result;
}
