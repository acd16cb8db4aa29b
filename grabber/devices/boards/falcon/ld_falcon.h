// ldFalcon: run-time binding of the Falcon board library falcon.dll (libfalcon.so) into the
// live-video table. Only the entries the Falcon adapter calls are bound, and a library lacking
// one of them fails to load.
#pragma once

#include "grabber/devices/boards/live_video/live_video_entries.h"

namespace ulxgrab {

struct FalconEntries : LiveVideoEntries {};

#define ULX_FALCON_NAMES(X)                            \
    X(InitBoard, "is_InitBoard")                       \
    X(ExitBoard, "is_ExitBoard")                       \
    X(StopLiveVideo, "is_StopLiveVideo")               \
    X(FreezeVideo, "is_FreezeVideo")                   \
    X(CaptureVideo, "is_CaptureVideo")                 \
    X(SetVideoInput, "is_SetVideoInput")               \
    X(SetBrightness, "is_SetBrightness")               \
    X(SetContrast, "is_SetContrast")                   \
    X(SetSaturation, "is_SetSaturation")               \
    X(SetHue, "is_SetHue")                             \
    X(SetVideoMode, "is_SetVideoMode")                 \
    X(SetDisplayMode, "is_SetDisplayMode")             \
    X(SetAGC, "is_SetAGC")                             \
    X(SetGamma, "is_SetGamma")                         \
    X(SetSyncLevel, "is_SetSyncLevel")                 \
    X(ShowColorBars, "is_ShowColorBars")               \
    X(SetColorMode, "is_SetColorMode")                 \
    X(SetScaler, "is_SetScaler")                       \
    X(SetImageSize, "is_SetImageSize")                 \
    X(SetImagePos, "is_SetImagePos")                   \
    X(SetCaptureMode, "is_SetCaptureMode")             \
    X(SetHorFilter, "is_SetHorFilter")                 \
    X(SetVertFilter, "is_SetVertFilter")               \
    X(SetVideoSize, "is_SetVideoSize")                 \
    X(GetColorDepth, "is_GetColorDepth")               \
    X(SetAllocatedImageMem, "is_SetAllocatedImageMem") \
    X(FreeImageMem, "is_FreeImageMem")                 \
    X(AddToSequence, "is_AddToSequence")               \
    X(ClearSequence, "is_ClearSequence")               \
    X(GetActSeqBuf, "is_GetActSeqBuf")                 \
    X(LockSeqBuf, "is_LockSeqBuf")                     \
    X(UnlockSeqBuf, "is_UnlockSeqBuf")

ULX_DECLARE_ENTRY_NAMES(FalconEntries, ULX_FALCON_NAMES)

inline constexpr int kFalconEntryCount = 32;

using FalconUnit = LoaderUnit<FalconEntries, &FalconEntries::InitBoard, CalledEntriesPolicy>;
// The unit of falcon.dll; it lives until the process ends.
FalconUnit& FalconLoader();
bool LoadFalcon();

}  // namespace ulxgrab
