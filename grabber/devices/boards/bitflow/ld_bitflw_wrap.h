// ldBitflwWrap: run-time binding of the BitFlow wrapper library R2Wrap.dll (libR2Wrap.so). The
// load needs all ten of its entries, also the three the adapter never calls (ReInitR2Brd,
// SnapR2Brd, SetFrameParams). At library load the unit forgets all but SetFrameParams; at
// unload it always lets the library go. A result of 0 means success.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"

namespace ulxgrab {

// The block the library writes ahead of each image.
inline constexpr int64_t kR2BlockBytes = 352;

extern "C" {
// Opens the board of a camera file; its handle goes to *board.
using InitR2BrdFn = int32_t (*)(int32_t* board, int32_t number, const char* file);
using ReInitR2BrdFn = int32_t (*)(int32_t board, const char* file);
using R2BoardFn = int32_t (*)(int32_t board);
using InquireBrdFn = int32_t (*)(int32_t board, int32_t parameter, int32_t* value);
using AqStartR2BrdFn = int32_t (*)(int32_t board, int32_t buffers);
// The block and frame `n` (-2: the newest) into `buffer`.
using GrabR2BrdFn = int32_t (*)(int32_t board, void* buffer, int32_t n);
using SnapR2BrdFn = int32_t (*)(int32_t board, void* buffer);
using SetErrorBehaviorFn = int32_t (*)(int32_t behaviour);
using SetFrameParamsFn = int32_t (*)(int32_t board, int32_t width, int32_t height, int32_t bpp);
}

#define ULX_R2WRAP_ENTRIES(X)               \
    X(InitR2Brd, InitR2BrdFn)               \
    X(ReInitR2Brd, ReInitR2BrdFn)           \
    X(AqStoppR2Brd, R2BoardFn)              \
    X(CloseR2Brd, R2BoardFn)                \
    X(InquireBrd, InquireBrdFn)             \
    X(AqStartR2Brd, AqStartR2BrdFn)         \
    X(GrabR2Brd, GrabR2BrdFn)               \
    X(SnapR2Brd, SnapR2BrdFn)               \
    X(SetErrorBehavior, SetErrorBehaviorFn) \
    X(SetFrameParams, SetFrameParamsFn)

ULX_DECLARE_ENTRY_TABLE(R2WrapEntries, ULX_R2WRAP_ENTRIES)

inline constexpr int kR2WrapEntryCount = 10;

struct BitflwWrapPolicy : CalledEntriesPolicy {
    static constexpr AttachRule attach = AttachRule::ForgetAllButLast;
    static constexpr DetachRule detach = DetachRule::Always;
};

using BitflwWrapUnit = LoaderUnit<R2WrapEntries, &R2WrapEntries::InitR2Brd, BitflwWrapPolicy>;
// The unit of R2Wrap.dll; it lives until the process ends.
BitflwWrapUnit& BitflwWrapLoader();
inline R2WrapEntries& R2Wrap() {
    return BitflwWrapLoader().entries;
}
bool LoadBitflwWrap();

}  // namespace ulxgrab
