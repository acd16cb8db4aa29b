// ldVPP: run-time binding of the VideoPort library vpx32.dll (libvpx32.so). Only the entries
// the VPP adapter calls are bound, and a library lacking one of them fails to load. Every
// result is tested with VPPCheck.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"
#include "platform/globalmem.h"

namespace ulxgrab {

// The configuration record the library fills and the adapter hands back by address.
inline constexpr int kVpxConfigBytes = 80;

extern "C" {
using VppInitFn = int32_t (*)();
using VppClosedownFn = int32_t (*)(int32_t mode);
using VppFinishSnapFn = int32_t (*)();
// Fills the record from the section of the library's ini file.
using VpxReadIniFileFn = int32_t (*)(const char* file, const char* section, uint8_t* config);
using VpxPrepareFn = int32_t (*)(uint8_t* config, int32_t mode);
using VpxSnapFn = int32_t (*)(uint8_t* config);
// The image of the last snap as a device-independent bitmap in a memory block of its own
// (platform/globalmem.h) that the caller frees: a 40-byte information header whose colour count
// is the 32-bit value at +32, the colour table of 4 bytes per colour, then the rows bottom-up.
using VpxReadoutDibFn = int32_t (*)(uint8_t* config, platform::HGlobal* dib);
}

#define ULX_VPP_ENTRIES(X)               \
    X(VPP_init, VppInitFn)               \
    X(VPP_closedown, VppClosedownFn)     \
    X(VPP_finishSnap, VppFinishSnapFn)   \
    X(VPX_readIniFile, VpxReadIniFileFn) \
    X(VPX_prepare, VpxPrepareFn)         \
    X(VPX_snap, VpxSnapFn)               \
    X(VPX_readoutDIB, VpxReadoutDibFn)

ULX_DECLARE_ENTRY_TABLE(VppEntries, ULX_VPP_ENTRIES)

inline constexpr int kVppEntryCount = 7;

using VppUnit = LoaderUnit<VppEntries, &VppEntries::VPP_init, CalledEntriesPolicy>;
// The unit of vpx32.dll; it lives until the process ends.
VppUnit& VppLoader();
inline VppEntries& Vpp() {
    return VppLoader().entries;
}
bool LoadVPP();

// A result of the library: True for 0, its success.
constexpr bool VPPCheck(int32_t result) {
    return result == 0;
}

}  // namespace ulxgrab
