// Stand-in for the BitFlow wrapper library R2Wrap.dll (libR2Wrap.so). A board opens on a camera
// file that exists; it reports its frame size for parameter 10007h and remembers what it
// reported. A grab writes the 352-byte block (every byte 0B1h) and then a pattern frame (ring
// "frame") of the reported size.
//
// Settings: board (what opening writes, 4), frame_size (240 x 320 x 2). Results: every entry by
// its name, 0 by default; InitR2Brd also fails with 1 for a camera file that does not exist.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

struct Board {
    int32_t frameSize = 0;
};

Board& TheBoard() {
    static Board value;
    return value;
}

const bool g_hooked = (AtReset([] { TheBoard() = Board(); }), true);

int32_t Result32(const char* entry) {
    return static_cast<int32_t>(Result(entry, 0));
}

}  // namespace

SIM_EXPORT int32_t InitR2Brd(int32_t* board, int32_t number, const char* file) {
    Log(__func__, number, file);
    if (HasResult(__func__)) return Result32(__func__);
    struct stat st {};
    if (!file || ::stat(file, &st) != 0) return 1;
    *board = static_cast<int32_t>(Setting("board", 4));
    return 0;
}

SIM_EXPORT int32_t ReInitR2Brd(int32_t board, const char* file) {
    Log(__func__, board, file);
    return Result32(__func__);
}

SIM_EXPORT int32_t AqStoppR2Brd(int32_t board) {
    Log(__func__, board);
    return Result32(__func__);
}

SIM_EXPORT int32_t CloseR2Brd(int32_t board) {
    Log(__func__, board);
    return Result32(__func__);
}

SIM_EXPORT int32_t InquireBrd(int32_t board, int32_t parameter, int32_t* value) {
    Log(__func__, board, parameter);
    const int32_t result = Result32(__func__);
    if (result == 0 && parameter == 0x10007) {
        TheBoard().frameSize = static_cast<int32_t>(Setting("frame_size", 240 * 320 * 2));
        *value = TheBoard().frameSize;
    }
    return result;
}

SIM_EXPORT int32_t AqStartR2Brd(int32_t board, int32_t buffers) {
    Log(__func__, board, buffers);
    return Result32(__func__);
}

SIM_EXPORT int32_t GrabR2Brd(int32_t board, void* buffer, int32_t n) {
    Log(__func__, board, n);
    const int32_t result = Result32(__func__);
    if (result != 0) return result;
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0xB1, 352);
    if (TheBoard().frameSize > 0)
        FillPattern(bytes + 352, static_cast<size_t>(TheBoard().frameSize), NextNumber("frame"));
    return 0;
}

SIM_EXPORT int32_t SnapR2Brd(int32_t board, void* /*buffer*/) {
    Log(__func__, board);
    return Result32(__func__);
}

SIM_EXPORT int32_t SetErrorBehavior(int32_t behaviour) {
    Log(__func__, behaviour);
    return Result32(__func__);
}

SIM_EXPORT int32_t SetFrameParams(int32_t board, int32_t width, int32_t height, int32_t bpp) {
    Log(__func__, board, width, height, bpp);
    return Result32(__func__);
}
