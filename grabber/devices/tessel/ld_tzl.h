// Run-time binding of the virtual-grabber library Tessel.dll: its 14 tzl_* entry points by name.
#pragma once

#include <cstdint>

#include "grabber/devices/corvane/ld_corvane.h"

namespace ulxgrab {

// Every entry returns 1 for success unless a line says otherwise. `params` is the 3440-byte
// TesselParams record, `frameInfo` the 348-byte TesselFrameInfo.
extern "C" {
// *paramHandle holds the param of initgrabber and receives the device handle.
using TzlInitGrabberFn = int32_t (*)(int32_t* paramHandle, int32_t reserved, uint8_t* params);
using TzlReInitGrabberFn = int32_t (*)(int32_t handle, int32_t reserved, uint8_t* params);
// showMessages: 1 lets the library show its own failure messages.
using TzlSetErrorBehaviourFn = int32_t (*)(int32_t handle, int32_t showMessages);
using TzlSetParamFn = int32_t (*)(int32_t handle, int32_t index, double value);
using TzlGetParamFn = int32_t (*)(int32_t handle, int32_t index, double* value);
using TzlSetFramesPerGrabFn = int32_t (*)(int32_t handle, int32_t frames);
using TzlSnapFrameFn = int32_t (*)(int32_t handle, void* buffer, uint8_t* frameInfo);
using TzlStartGrabberFn = int32_t (*)(int32_t handle, int32_t bufferCount);
using TzlHandleFn = int32_t (*)(int32_t handle);
// A 16-bit status in the low half of the result; 65534: no frame yet. The frame goes into
// `buffer` at the offset frameInfo tells.
using TzlGrabFrameFn = int32_t (*)(int32_t handle, void* buffer, uint8_t* frameInfo,
                                   int32_t frameSelector);
using TzlGrabHeaderFn = int32_t (*)(int32_t handle, void* header);
// command: a NUL-terminated text in a 1024-byte buffer; answer: 1024 bytes, empty before the call.
using TzlSendCommandFn = int32_t (*)(int32_t handle, const char* command, char* answer,
                                     int32_t timeoutMs);
}

#define ULX_TESSEL_ENTRIES(X)                        \
    X(tzl_InitGrabber, TzlInitGrabberFn)             \
    X(tzl_ReInitGrabber, TzlReInitGrabberFn)         \
    X(tzl_SetErrorBehaviour, TzlSetErrorBehaviourFn) \
    X(tzl_SetParam, TzlSetParamFn)                   \
    X(tzl_GetParam, TzlGetParamFn)                   \
    X(tzl_SetFramesPerGrab, TzlSetFramesPerGrabFn)   \
    X(tzl_SnapFrame, TzlSnapFrameFn)                 \
    X(tzl_StartGrabber, TzlStartGrabberFn)           \
    X(tzl_StopGrabber, TzlHandleFn)                  \
    X(tzl_GrabFrame, TzlGrabFrameFn)                 \
    X(tzl_GrabHeader, TzlGrabHeaderFn)               \
    X(tzl_CloseGrabber, TzlHandleFn)                 \
    X(tzl_SendCommand, TzlSendCommandFn)             \
    X(tzl_Remote, TzlHandleFn)

ULX_DECLARE_ENTRY_TABLE(TesselEntries, ULX_TESSEL_ENTRIES)

inline constexpr int kTesselEntryCount = 14;

// The unit is released at library unload when tzl_SendCommand was bound.
using TesselUnit = LoaderUnit<TesselEntries, &TesselEntries::tzl_SendCommand>;
TesselUnit& TesselLoader();
inline TesselEntries& Tessel() {
    return TesselLoader().entries;
}

// True at once when a complete library is loaded. Otherwise loads Tessel.dll and binds the 14
// names; True when every entry but tzl_Remote was found. A library that lacks one is let go
// again, so every later call tries afresh and fails the same way: no caller ever finds a
// missing entry behind a True.
bool LoadTessel();
// The unit's end (library unload): releases the library when tzl_SendCommand is bound.
void UnloadTessel();

}  // namespace ulxgrab
