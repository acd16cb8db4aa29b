// ldUEye: run-time binding of the uEye camera library ueye_api.dll (libueye_api.so) into the
// live-video table. Only the entries the uEye adapter calls are bound, and a library lacking one
// of them fails to load. The unit forgets nothing at library load; at unload it lets the library
// go whenever it holds one.
#pragma once

#include "grabber/devices/boards/live_video/live_video_entries.h"

namespace ulxgrab {

struct UEyeEntries : LiveVideoEntries {};

#define ULX_UEYE_NAMES(X)                               \
    X(InitBoard, "iss_InitCamera")                      \
    X(ExitBoard, "iss_ExitCamera")                      \
    X(LoadParameters, "iss_LoadParameters")             \
    X(SetVideoInput, "iss_SetVideoInput")               \
    X(SetVideoMode, "iss_SetVideoMode")                 \
    X(SetSyncLevel, "iss_SetSyncLevel")                 \
    X(SetBrightness, "iss_SetBrightness")               \
    X(SetContrast, "iss_SetContrast")                   \
    X(SetGamma, "iss_SetGamma")                         \
    X(ShowColorBars, "iss_ShowColorBars")               \
    X(SetColorMode, "iss_SetColorMode")                 \
    X(SetDisplayMode, "iss_SetDisplayMode")             \
    X(SetScaler, "iss_SetScaler")                       \
    X(SetImagePos, "iss_SetImagePos")                   \
    X(SetHardwareGain, "iss_SetHardwareGain")           \
    X(SetWhiteBalance, "iss_SetWhiteBalance")           \
    X(SetAllocatedImageMem, "iss_SetAllocatedImageMem") \
    X(FreeImageMem, "iss_FreeImageMem")                 \
    X(AddToSequence, "iss_AddToSequence")               \
    X(ClearSequence, "iss_ClearSequence")               \
    X(CaptureVideo, "iss_CaptureVideo")                 \
    X(FreezeVideo, "iss_FreezeVideo")                   \
    X(StopLiveVideo, "iss_StopLiveVideo")               \
    X(GetActSeqBuf, "iss_GetActSeqBuf")                 \
    X(LockSeqBuf, "iss_LockSeqBuf")                     \
    X(UnlockSeqBuf, "iss_UnlockSeqBuf")

ULX_DECLARE_ENTRY_NAMES(UEyeEntries, ULX_UEYE_NAMES)

inline constexpr int kUEyeEntryCount = 26;

struct UEyePolicy : CalledEntriesPolicy {
    static constexpr AttachRule attach = AttachRule::Nothing;
    static constexpr DetachRule detach = DetachRule::Always;
};

using UEyeUnit = LoaderUnit<UEyeEntries, &UEyeEntries::InitBoard, UEyePolicy>;
// The unit of ueye_api.dll; it lives until the process ends.
UEyeUnit& UEyeLoader();
bool LoadUEye();

}  // namespace ulxgrab
