// ldPcss: run-time binding of the Picasso board library picasso.dll (libpicasso.so). Besides
// opening and closing, the library has one generic entry that runs numbered functions on a value
// or a record. Only the entries the loader and the adapter call are bound, and a library lacking
// one of them fails to load. A result whose low byte is 0 means success.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"

namespace ulxgrab {

extern "C" {
using PcssGetVersionFn = int32_t (*)(uint32_t* version);
using GetNumPcssCardsFn = int32_t (*)(uint16_t* cards);
// Opens a card; the device handle goes to *device.
using PcssOpenFn = int32_t (*)(int32_t card, int32_t mode, int32_t* device);
using PcssCloseFn = int32_t (*)(int32_t device);
// Prepares a record of `size` bytes for the library.
using PcssInitVarFn = int32_t (*)(void* record, int32_t size);
// Runs function `code` on the 32-bit value or the record at `address`.
using PcssFuncFn = int32_t (*)(int32_t device, int32_t code, void* address);
// The notification routine a capture request names; the library calls it with its own
// context.
using PcssNotifyFn = int32_t (*)(void* context);
}

#define ULX_PCSS_ENTRIES(X)               \
    X(PcssGetVersion, PcssGetVersionFn)   \
    X(GetNumPcssCards, GetNumPcssCardsFn) \
    X(PcssOpen, PcssOpenFn)               \
    X(PcssClose, PcssCloseFn)             \
    X(PcssInitVar, PcssInitVarFn)         \
    X(PcssFunc, PcssFuncFn)
#define ULX_PCSS_NAMES(X)                    \
    X(PcssGetVersion, "_PcssGetVersion@4")   \
    X(GetNumPcssCards, "_GetNumPcssCards@4") \
    X(PcssOpen, "_PcssOpen@12")              \
    X(PcssClose, "_PcssClose@4")             \
    X(PcssInitVar, "_PcssInitVar@8")         \
    X(PcssFunc, "_PcssFunc@12")

struct PcssEntries {
    ULX_PCSS_ENTRIES(ULX_ENTRY_MEMBER)
};
ULX_DECLARE_ENTRY_NAMES(PcssEntries, ULX_PCSS_NAMES)

inline constexpr int kPcssEntryCount = 6;

// After binding, the library's version and card count are asked once and forgotten.
struct PcssPolicy : CalledEntriesPolicy {
    static void AfterBind(const PcssEntries& entries);
};

using PcssUnit = LoaderUnit<PcssEntries, &PcssEntries::PcssGetVersion, PcssPolicy>;
// The unit of picasso.dll; it lives until the process ends.
PcssUnit& PcssLoader();
inline PcssEntries& Pcss() {
    return PcssLoader().entries;
}
bool LoadPcss();

}  // namespace ulxgrab
