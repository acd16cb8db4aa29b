// ldFG9800: run-time binding of the FG9800 board library FGDll.dll (libFGDll.so). Only the
// entries the FG9800 adapter calls are bound, and a library lacking one of them fails to load.
// Every result but NewFg9800's is non-zero on success.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"

namespace ulxgrab {

// What GetImageFg9800 writes besides the image; the adapter does not read it.
inline constexpr int kFg9800InfoBytes = 256;

extern "C" {
// Makes the board object for a window and a frame size into *board; 0 on success.
using NewFg9800Fn = int32_t (*)(int32_t* board, uint32_t window, int16_t width, int16_t height,
                                int32_t source, int32_t reserved1, int32_t reserved2);
using Fg9800Fn = int32_t (*)(int32_t board);
using Fg9800ArgFn = int32_t (*)(int32_t board, int32_t value);
// The frames of one acquisition (the modulo the board accepted) into `buffer`.
using GetImageFg9800Fn = int32_t (*)(int32_t board, void* buffer, int32_t timeoutMs, void* info);
}

#define ULX_FG9800_ENTRIES(X)              \
    X(NewFg9800, NewFg9800Fn)              \
    X(DeleteFg9800, Fg9800Fn)              \
    X(InitFg9800, Fg9800Fn)                \
    X(ResetFg9800, Fg9800Fn)               \
    X(InitControlerIDFg9800, Fg9800ArgFn)  \
    X(StartAcquisitionFg9800, Fg9800ArgFn) \
    X(StopAcquisitionFg9800, Fg9800Fn)     \
    X(GetImageFg9800, GetImageFg9800Fn)    \
    X(SetFrameModuloFg9800, Fg9800ArgFn)

ULX_DECLARE_ENTRY_TABLE(Fg9800Entries, ULX_FG9800_ENTRIES)

inline constexpr int kFg9800EntryCount = 9;

using Fg9800Unit = LoaderUnit<Fg9800Entries, &Fg9800Entries::NewFg9800, CalledEntriesPolicy>;
// The unit of FGDll.dll; it lives until the process ends.
Fg9800Unit& Fg9800Loader();
inline Fg9800Entries& Fg9800() {
    return Fg9800Loader().entries;
}
bool LoadFG9800();

}  // namespace ulxgrab
