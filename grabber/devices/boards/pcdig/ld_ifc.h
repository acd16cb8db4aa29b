// ldIFC: run-time binding of the PCDig board library ifcapi.dll (libifcapi.so). Only the
// entries the PCDig adapter calls are bound, and a library lacking one of them fails to load.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"

namespace ulxgrab {

// The camera attribute record: 156 bytes, +0 width and +4 height as 32-bit values.
inline constexpr int kPcdAttrBytes = 156;

extern "C" {
using IfcCapMod = void*;
using IfcCamera = void*;
using IfcGrabId = void*;
// A capture module for the board `name` from the vendor's configuration file; null on failure.
using IfcCreateCaptureModuleFn = IfcCapMod (*)(const char* name, int32_t board,
                                               const char* configFile);
using IfcDeleteCaptureModuleFn = int32_t (*)(IfcCapMod module);
using IfcGetCamFn = IfcCamera (*)(IfcCapMod module, int32_t port);
using IfcGetAttrFn = int32_t (*)(IfcCamera camera, uint8_t* attributes, int32_t zoomed);
using IfcLinearizeLutFn = int32_t (*)(IfcCamera camera, int32_t lut, int32_t mode);
// Non-zero when `frames` frames of width x height came into `buffer` within the time-out.
using IfcSeqSnapFn = int32_t (*)(IfcCamera camera, void* buffer, int32_t frames, int32_t x,
                                 int32_t y, int32_t width, int32_t height, int32_t timeoutMs);
// Starts filling the host ring of `frames` frames; the grab's identifier, null on failure.
using IfcGrabHostBufFn = IfcGrabId (*)(IfcCamera camera, int32_t options, void* ring,
                                       int32_t frames, int32_t grabFrames, int32_t x, int32_t y,
                                       int32_t width, int32_t height);
// The number of the newest frame (negative on time-out), whose address *frame then holds.
using IfcGrabWaitFrameFn = int32_t (*)(IfcCamera camera, IfcGrabId grab, void** frame, int32_t seq,
                                       int32_t timeoutMs, int32_t lock, int32_t* acquiredDy,
                                       int32_t* status);
using IfcGrabSeqFn = int32_t (*)(IfcCamera camera, IfcGrabId grab, int32_t seq);
using IfcFreezeFn = int32_t (*)(IfcCamera camera, IfcGrabId grab);
using IfcSetAcqParamFn = int32_t (*)(IfcCamera camera, int32_t param, double value, int32_t index);
using IfcSetAcqTriggerEventsFn = int32_t (*)(IfcCapMod module, int32_t start, int32_t stop,
                                             int32_t enable);
}

#define ULX_IFC_ENTRIES(X)                                  \
    X(IFC_IfxCreateCaptureModule, IfcCreateCaptureModuleFn) \
    X(IFC_IfxDeleteCaptureModule, IfcDeleteCaptureModuleFn) \
    X(CICapMod_GetCam, IfcGetCamFn)                         \
    X(CICamera_GetAttr, IfcGetAttrFn)                       \
    X(CICamera_LinearizeLut, IfcLinearizeLutFn)             \
    X(CICamera_SeqSnap, IfcSeqSnapFn)                       \
    X(CICamera_Grab_HostBufEx, IfcGrabHostBufFn)            \
    X(CICamera_GrabWaitFrameEx, IfcGrabWaitFrameFn)         \
    X(CICamera_GrabLockEx, IfcGrabSeqFn)                    \
    X(CICamera_GrabReleaseEx, IfcGrabSeqFn)                 \
    X(CICamera_FreezeEx, IfcFreezeFn)                       \
    X(CICamera_SetAcqParam, IfcSetAcqParamFn)               \
    X(CPCDig_SetAcqTriggerEvents, IfcSetAcqTriggerEventsFn)

ULX_DECLARE_ENTRY_TABLE(IfcEntries, ULX_IFC_ENTRIES)

inline constexpr int kIfcEntryCount = 13;

using IfcUnit =
    LoaderUnit<IfcEntries, &IfcEntries::IFC_IfxCreateCaptureModule, CalledEntriesPolicy>;
// The unit of ifcapi.dll; it lives until the process ends.
IfcUnit& IfcLoader();
inline IfcEntries& Ifc() {
    return IfcLoader().entries;
}
bool LoadIFC();

}  // namespace ulxgrab
