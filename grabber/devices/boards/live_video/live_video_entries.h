// The entry table of the live-video libraries: falcon.dll (names "is_...", C calling convention)
// and ueye_api.dll ("iss_...", stdcall) offer the same calls under their own names, and each
// loader fills this one table from its library, so one class drives both. Results are 0 on
// success unless a call says otherwise.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"

namespace ulxgrab {

extern "C" {
// Opens the board (camera) whose number *handle holds and puts its handle there; `window` is the
// application window of grab mode 5, else 0.
using LvInitFn = int32_t (*)(int32_t* handle, uint32_t window);
using LvBoardFn = int32_t (*)(int32_t board);
using LvValueFn = int32_t (*)(int32_t board, int32_t value);
using LvPairFn = int32_t (*)(int32_t board, int32_t first, int32_t second);
using LvScalerFn = int32_t (*)(int32_t board, float x, float y);
using LvVideoSizeFn = int32_t (*)(int32_t board, int32_t x0, int32_t y0, int32_t width,
                                  int32_t height);
using LvColorDepthFn = int32_t (*)(int32_t board, int32_t* depth, int32_t* mode);
// Registers `memory`, which the caller owns, as an image memory of width x height pixels of
// `bpp` bits; its identifier goes to *id.
using LvAllocMemFn = int32_t (*)(int32_t board, int32_t width, int32_t height, int32_t bpp,
                                 void* memory, int32_t* id);
using LvMemFn = int32_t (*)(int32_t board, void* memory, int32_t id);
// The number of the newest complete sequence buffer, the memory being filled and the memory of
// that buffer.
using LvActSeqBufFn = int32_t (*)(int32_t board, int32_t* num, void** current, void** last);
using LvSeqBufFn = int32_t (*)(int32_t board, int32_t num, void* memory);
// Loads the camera's settings from a parameter file (a zero-terminated name in a buffer of 256).
using LvLoadParametersFn = int32_t (*)(int32_t camera, const char* file);
// Sets the gains; a master gain of kGainQuery asks for the current one, which is then the result.
using LvHardwareGainFn = int32_t (*)(int32_t camera, int32_t master, int32_t red, int32_t green,
                                     int32_t blue);
}

inline constexpr int32_t kGainQuery = 32768;

#define ULX_LIVE_VIDEO_ENTRIES(X)         \
    X(InitBoard, LvInitFn)                \
    X(ExitBoard, LvBoardFn)               \
    X(StopLiveVideo, LvValueFn)           \
    X(FreezeVideo, LvValueFn)             \
    X(CaptureVideo, LvValueFn)            \
    X(SetVideoInput, LvValueFn)           \
    X(SetBrightness, LvValueFn)           \
    X(SetContrast, LvValueFn)             \
    X(SetSaturation, LvPairFn)            \
    X(SetHue, LvValueFn)                  \
    X(SetVideoMode, LvValueFn)            \
    X(SetDisplayMode, LvValueFn)          \
    X(SetAGC, LvValueFn)                  \
    X(SetGamma, LvValueFn)                \
    X(SetSyncLevel, LvValueFn)            \
    X(ShowColorBars, LvValueFn)           \
    X(SetColorMode, LvValueFn)            \
    X(SetScaler, LvScalerFn)              \
    X(SetImageSize, LvPairFn)             \
    X(SetImagePos, LvPairFn)              \
    X(SetCaptureMode, LvValueFn)          \
    X(SetHorFilter, LvValueFn)            \
    X(SetVertFilter, LvValueFn)           \
    X(SetVideoSize, LvVideoSizeFn)        \
    X(GetColorDepth, LvColorDepthFn)      \
    X(SetAllocatedImageMem, LvAllocMemFn) \
    X(FreeImageMem, LvMemFn)              \
    X(AddToSequence, LvMemFn)             \
    X(ClearSequence, LvBoardFn)           \
    X(GetActSeqBuf, LvActSeqBufFn)        \
    X(LockSeqBuf, LvSeqBufFn)             \
    X(UnlockSeqBuf, LvSeqBufFn)           \
    X(LoadParameters, LvLoadParametersFn) \
    X(SetHardwareGain, LvHardwareGainFn)  \
    X(SetWhiteBalance, LvValueFn)

// Every call of either library; each loader binds the ones its library has and its class calls,
// and the others stay null.
struct LiveVideoEntries {
    ULX_LIVE_VIDEO_ENTRIES(ULX_ENTRY_MEMBER)
};

}  // namespace ulxgrab
