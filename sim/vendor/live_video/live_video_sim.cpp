// Stand-in for the live-video libraries, built twice from this file: falcon.dll (libfalcon.so,
// names "is_...") and, with SIM_UEYE, ueye_api.dll (libueye_api.so, names "iss_..."). The board
// keeps the image memories registered with it and the sequence they were added to; the library
// writes into a memory no more than its registered width x height x pixel bytes.
//  - Capturing live video fills every memory of the sequence with the next pattern frame (ring
//    "frame"); a freeze fills memory 0 of the sequence.
//  - GetActSeqBuf reports the newest number (ring "newest" counted from 1, or the setting while
//    held) with memory (number - 1) mod length of the sequence, filled with pattern frame number.
//
// Settings: handle (what opening writes, 7), newest, foreign_last (1: GetActSeqBuf reports a
// memory of its own, never registered), gain (the current gain, 50), colour_depth, colour_mode
// (what GetColorDepth reports, 8 and 6). Results: every entry by its name, 0 by default.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

#ifdef SIM_UEYE
// LV pastes the prefix onto the name, so LV(SetGamma) defines iss_SetGamma here and is_SetGamma in
// the other build. Inside each function __func__ is the pasted name, which keeps the log lines and
// the result names in step with the entry called. Opening and closing differ in more than the
// prefix, so they have macros of their own.
#define LV(name) iss_##name
#define LV_INIT iss_InitCamera
#define LV_EXIT iss_ExitCamera
#else
#define LV(name) is_##name
#define LV_INIT is_InitBoard
#define LV_EXIT is_ExitBoard
#endif

namespace {

// Both containers hold the caller's addresses and own nothing. A memory can be registered without
// being in the sequence, but it enters the sequence only while registered.
struct Board {
    std::map<const void*, int64_t> memories;  // registered memory -> bytes the library writes
    std::vector<void*> sequence;
    // Counts up with each registration and is not lowered by a free, so an id is not handed out
    // again until a reset.
    int32_t nextId = 1;
    // Negative until a gain has been set; the setting "gain" answers reads until then.
    int32_t gain = -1;
};

Board& TheBoard() {
    static Board value;
    return value;
}

// The initializer runs for its side effect, hooking the board into the reset. Replacing the board
// drops the addresses from earlier use, so later calls cannot write into them.
const bool g_hooked = (AtReset([] { TheBoard() = Board(); }), true);

uint8_t g_foreign[4096];

int32_t Result32(const char* entry) {
    return static_cast<int32_t>(Result(entry, 0));
}

// Writes only into a registered memory with a known size; any other address is passed over
// silently, so callers need not check first.
void Fill(void* memory, int32_t frame) {
    const auto it = TheBoard().memories.find(memory);
    if (it != TheBoard().memories.end() && it->second > 0)
        FillPattern(static_cast<uint8_t*>(memory), static_cast<size_t>(it->second), frame);
}

// The caller hands in its own __func__, because __func__ in here would name this helper and break
// the log and the result lookup.
int32_t Setter(const char* name, int32_t board, int32_t value) {
    Log(name, board, value);
    return Result32(name);
}

}  // namespace

SIM_EXPORT int32_t LV_INIT(int32_t* handle, uint32_t window) {
    // The handle is read before it is written, so the log shows what the caller passed in.
    Log(__func__, *handle, window);
    const int32_t result = Result32(__func__);
    // A failed opening leaves the caller's handle as it was.
    if (result == 0) *handle = static_cast<int32_t>(Setting("handle", 7));
    return result;
}

SIM_EXPORT int32_t LV_EXIT(int32_t board) {
    Log(__func__, board);
    return Result32(__func__);
}

SIM_EXPORT int32_t LV(StopLiveVideo)(int32_t board, int32_t wait) {
    return Setter(__func__, board, wait);
}

SIM_EXPORT int32_t LV(CaptureVideo)(int32_t board, int32_t wait) {
    const int32_t result = Setter(__func__, board, wait);
    if (result == 0) {
        // The number is drawn once per call, so all memories of the sequence get the same picture.
        // It advances even when the sequence is empty, but not when the call fails.
        const int32_t frame = NextNumber("frame");
        for (void* memory : TheBoard().sequence) Fill(memory, frame);
    }
    return result;
}

SIM_EXPORT int32_t LV(FreezeVideo)(int32_t board, int32_t wait) {
    const int32_t result = Setter(__func__, board, wait);
    // With an empty sequence no frame number is used up, unlike in live capture.
    if (result == 0 && !TheBoard().sequence.empty())
        Fill(TheBoard().sequence.front(), NextNumber("frame"));
    return result;
}

// This setter and the ones below keep no state: their effect is the log line and the configured
// result.
SIM_EXPORT int32_t LV(SetVideoInput)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t LV(SetBrightness)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t LV(SetContrast)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t LV(SetVideoMode)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t LV(SetDisplayMode)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t LV(SetGamma)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t LV(SetSyncLevel)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t LV(ShowColorBars)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t LV(SetColorMode)(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}

SIM_EXPORT int32_t LV(SetScaler)(int32_t board, float x, float y) {
    Log(__func__, board, double{x}, double{y});
    return Result32(__func__);
}

SIM_EXPORT int32_t LV(SetImagePos)(int32_t board, int32_t x, int32_t y) {
    Log(__func__, board, x, y);
    return Result32(__func__);
}

SIM_EXPORT int32_t LV(SetAllocatedImageMem)(int32_t board, int32_t width, int32_t height,
                                            int32_t bpp, void* memory, int32_t* id) {
    Log(__func__, board, width, height, bpp, BufferTag(memory));
    const int32_t result = Result32(__func__);
    // A null memory gives the success result but registers nothing and leaves the id unwritten.
    if (result != 0 || !memory) return result;
    // Bits are rounded up to whole bytes: 15 bits give (15 + 7) / 8 = 2, 24 give 3. A depth
    // outside 1 to 32 gives 0, so the memory is registered but never filled.
    const int64_t pixelBytes = bpp >= 1 && bpp <= 32 ? (bpp + 7) / 8 : 0;
    // Width is widened first so that the product is computed in 64 bits.
    const int64_t bytes = width > 0 && height > 0 ? int64_t{width} * height * pixelBytes : 0;
    // Registering the same address again replaces its size and draws a new id; its places in the
    // sequence stay.
    TheBoard().memories[memory] = bytes;
    *id = TheBoard().nextId++;
    return 0;
}

SIM_EXPORT int32_t LV(FreeImageMem)(int32_t board, void* memory, int32_t id) {
    Log(__func__, board, BufferTag(memory), id);
    Board& b = TheBoard();
    // The memory is forgotten whatever result is configured, so no later fill reaches it. The
    // address alone decides; the id is just logged.
    b.memories.erase(memory);
    // Removes every occurrence, since a memory may have been added more than once.
    std::erase(b.sequence, memory);
    return Result32(__func__);
}

SIM_EXPORT int32_t LV(AddToSequence)(int32_t board, void* memory, int32_t id) {
    Log(__func__, board, BufferTag(memory), id);
    const int32_t result = Result32(__func__);
    // An unregistered memory is left out though the call still reports success.
    if (result == 0 && TheBoard().memories.count(memory)) TheBoard().sequence.push_back(memory);
    return result;
}

SIM_EXPORT int32_t LV(ClearSequence)(int32_t board) {
    Log(__func__, board);
    // The memories stay registered and can be added again.
    TheBoard().sequence.clear();
    return Result32(__func__);
}

SIM_EXPORT int32_t LV(GetActSeqBuf)(int32_t board, int32_t* num, void** current, void** last) {
    Log(__func__, board);
    // On failure the outputs stay untouched and the frame number does not advance.
    const int32_t result = Result32(__func__);
    if (result != 0) return result;
    const int32_t newest = NextNumber("newest");
    *num = HasSetting("newest") ? newest : newest + 1;
    const std::vector<void*>& sequence = TheBoard().sequence;
    void* memory = nullptr;
    if (!sequence.empty()) {
        const int64_t size = static_cast<int64_t>(sequence.size());
        // The remainder is made non-negative, as C++ keeps the sign of the dividend. With 3
        // memories, number 5 gives 4 mod 3 = 1, and a held number 0 gives (-1 + 3) mod 3 = 2.
        memory = sequence[static_cast<size_t>(((int64_t{*num} - 1) % size + size) % size)];
        Fill(memory, *num);
    }
    // Comes after the fill, so the sequence's own memory still receives the frame. Without this
    // setting, an empty sequence reports null.
    if (Setting("foreign_last", 0)) memory = g_foreign;
    *current = memory;
    *last = memory;
    return 0;
}

// Locking is only logged; fills do not look at it.
SIM_EXPORT int32_t LV(LockSeqBuf)(int32_t board, int32_t num, void* memory) {
    Log(__func__, board, num, BufferTag(memory));
    return Result32(__func__);
}

SIM_EXPORT int32_t LV(UnlockSeqBuf)(int32_t board, int32_t num, void* memory) {
    Log(__func__, board, num, BufferTag(memory));
    return Result32(__func__);
}

#ifdef SIM_UEYE

SIM_EXPORT int32_t iss_LoadParameters(int32_t camera, const char* file) {
    Log(__func__, camera, file);
    return Result32(__func__);
}

SIM_EXPORT int32_t iss_SetHardwareGain(int32_t camera, int32_t master, int32_t red, int32_t green,
                                       int32_t blue) {
    Log(__func__, camera, master, red, green, blue);
    Board& b = TheBoard();
    // This value reads the gain and returns before the configured result is consulted. A stored
    // gain of 0 counts as set.
    if (master == 32768) return b.gain >= 0 ? b.gain : static_cast<int32_t>(Setting("gain", 50));
    const int32_t result = Result32(__func__);
    // A failed call keeps the earlier gain, so the next read still reports it.
    if (result == 0) b.gain = master;
    return result;
}

SIM_EXPORT int32_t iss_SetWhiteBalance(int32_t camera, int32_t mode) {
    return Setter(__func__, camera, mode);
}

#else

SIM_EXPORT int32_t is_SetSaturation(int32_t board, int32_t u, int32_t v) {
    Log(__func__, board, u, v);
    return Result32(__func__);
}
SIM_EXPORT int32_t is_SetHue(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t is_SetAGC(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t is_SetCaptureMode(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t is_SetHorFilter(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}
SIM_EXPORT int32_t is_SetVertFilter(int32_t board, int32_t value) {
    return Setter(__func__, board, value);
}

SIM_EXPORT int32_t is_SetImageSize(int32_t board, int32_t width, int32_t height) {
    Log(__func__, board, width, height);
    return Result32(__func__);
}

SIM_EXPORT int32_t is_SetVideoSize(int32_t board, int32_t x0, int32_t y0, int32_t width,
                                   int32_t height) {
    Log(__func__, board, x0, y0, width, height);
    return Result32(__func__);
}

// Both outputs are written even when a failure result is configured.
SIM_EXPORT int32_t is_GetColorDepth(int32_t board, int32_t* depth, int32_t* mode) {
    Log(__func__, board);
    *depth = static_cast<int32_t>(Setting("colour_depth", 8));
    *mode = static_cast<int32_t>(Setting("colour_mode", 6));
    return Result32(__func__);
}

#endif
