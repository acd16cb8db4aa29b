// ldITEX: run-time binding of the ITEX board library itxco10.dll (libitxco10.so). Only the
// entries the ITEX adapter calls are bound, and a library lacking one of them fails to load, so
// the adapter calls them untested. Results are 16-bit values, 0 meaning success.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"

namespace ulxgrab {

extern "C" {
// A module of the board's configuration (the capture module "ICP", its acquisition module).
using ItxModule = void*;
// The library's configuration file, a zero-terminated name of at most 79 characters.
using ItxLoadCnfFn = int16_t (*)(const char* file);
using ItxSysFn = int16_t (*)(int16_t system);
using ItxGetModCnfFn = ItxModule (*)(ItxModule parent, const char* name, int16_t number);
using IcpGetSlot0Fn = ItxModule (*)(ItxModule icp);
using IcpModeFn = int16_t (*)(ItxModule module, int16_t mode);
// The board's frame size in pixels.
using IcpGetAcqDimFn = int16_t (*)(ItxModule icp, int32_t* width, int32_t* height);
// One board frame into `buffer`.
using ItxHostSnapFn = int16_t (*)(ItxModule icp, void* buffer);
// Starts filling the host ring of `frames` board frames; the grab handle.
using ItxHostGrabFn = int16_t (*)(ItxModule icp, void* ring, int32_t frames);
// The number of the newest complete frame (negative: none), whose address *frame then holds
// until the number is released.
using ItxGrabLatestSeqnumFn = int16_t (*)(int32_t grab, int16_t wait, void** frame, int16_t lock);
using ItxHostGrabReleaseFn = int16_t (*)(int32_t grab, int16_t seq);
using ItxHostGrabStopFn = int16_t (*)(int32_t grab);
using ItxHostTrigSnapFn = int16_t (*)(ItxModule icp);
// 1 when the trigger came within the time-out.
using ItxHostWaitTrigFn = int16_t (*)(ItxModule icp, int32_t timeoutMs);
using ItxHostTrigReadFn = int16_t (*)(ItxModule icp, int16_t x, int16_t y, int32_t width,
                                      int32_t height, void* buffer);
}

#define ULX_ITEX_ENTRIES(X)                          \
    X(itx_load_cnf, ItxLoadCnfFn)                    \
    X(itx_init_sys, ItxSysFn)                        \
    X(itx_get_modcnf, ItxGetModCnfFn)                \
    X(icp_get_slot0, IcpGetSlot0Fn)                  \
    X(icp_bm_mode, IcpModeFn)                        \
    X(icp_get_acq_dim, IcpGetAcqDimFn)               \
    X(itx_host_snap, ItxHostSnapFn)                  \
    X(itx_host_grab, ItxHostGrabFn)                  \
    X(itx_grab_latest_seqnum, ItxGrabLatestSeqnumFn) \
    X(itx_host_grab_release, ItxHostGrabReleaseFn)   \
    X(itx_host_grab_stop, ItxHostGrabStopFn)         \
    X(itx_remove_sys, ItxSysFn)                      \
    X(icp_amtrig_enable, IcpModeFn)                  \
    X(itx_host_trig_snap, ItxHostTrigSnapFn)         \
    X(itx_host_wait_trig, ItxHostWaitTrigFn)         \
    X(itx_host_trig_read, ItxHostTrigReadFn)         \
    X(amdig_trigen, IcpModeFn)

ULX_DECLARE_ENTRY_TABLE(ItexEntries, ULX_ITEX_ENTRIES)

inline constexpr int kItexEntryCount = 17;

using ItexUnit = LoaderUnit<ItexEntries, &ItexEntries::itx_load_cnf, CalledEntriesPolicy>;
// The unit of itxco10.dll; it lives until the process ends.
ItexUnit& ItexLoader();
inline ItexEntries& Itex() {
    return ItexLoader().entries;
}
bool LoadITEX();

// The modules the last ITEX grabber found at initialisation, shared by every ITEX grabber.
extern ItxModule IcpModule;
extern ItxModule AmModule;

}  // namespace ulxgrab
