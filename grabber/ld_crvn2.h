// Run-time binding of the second-generation camera link library Crvn2.dll: its 25 entry points
// by name. The names equal those of the camera link, but the pointers are this unit's own; a
// name the library lacks stays null, so callers test what they use.
#pragma once

#include <cstdint>

#include "grabber/ld_corvane.h"

namespace ulxgrab {

// Entries whose arguments differ from the camera link's entries of the same name.
extern "C" {
// The current 1728-byte UlxHeader of the camera into header.
using Crvn2GetUlxHeaderFn = int32_t (*)(int32_t handle, void* header);
// Starts the display stream of `stream`: 0x100 or 0x400 for 8-bit, 0x200 or 0x800 for 24-bit.
using Crvn2ImageDcamFn = int32_t (*)(int32_t handle, int32_t imgAnz, int32_t stream);
}

// Camera identifiers take the place of the camera link's serials; the other arguments are those
// of the camera link's entries.
#define ULX_CRVN2_ENTRIES(X)                                                          \
    X(crvn_find_cameras, decltype(&::crvn_find_cameras))                              \
    X(crvn_find_cameras_fast, decltype(&::crvn_find_cameras_fast))                    \
    X(crvn_open_connect, decltype(&::crvn_open_connect))                              \
    X(crvn_test_connect, decltype(&::crvn_test_connect))                              \
    X(crvn_close_connect, decltype(&::crvn_close_connect))                            \
    X(crvn_get_ulxheader, Crvn2GetUlxHeaderFn)                                        \
    X(crvn_send_command, decltype(&::crvn_send_command))                              \
    X(crvn_recv_answer, decltype(&::crvn_recv_answer))                                \
    X(crvn_operate_command, decltype(&::crvn_operate_command))                        \
    X(crvn_recv_message, decltype(&::crvn_recv_message))                              \
    X(crvn_image_snap, decltype(&::crvn_image_snap))                                  \
    X(crvn_image_grab, decltype(&::crvn_image_grab))                                  \
    X(crvn_image_grab_latest, decltype(&::crvn_image_grab_latest))                    \
    X(crvn_image_grab_stop, decltype(&::crvn_image_grab_stop))                        \
    X(crvn_image_dcam, Crvn2ImageDcamFn)                                              \
    X(crvn_image_dcam_stop, decltype(&::crvn_image_dcam_stop))                        \
    X(crvn_image_dcam_latest, decltype(&::crvn_image_dcam_latest))                    \
    X(crvn_tempalg_init, decltype(&::crvn_tempalg_init))                              \
    X(crvn_tempalg_close_handle, decltype(&::crvn_tempalg_close_handle))              \
    X(crvn_tempalg_gettemp_frompixel, decltype(&::crvn_tempalg_gettemp_frompixel))    \
    X(crvn_tempalg_getpixel_fromtemp, decltype(&::crvn_tempalg_getpixel_fromtemp))    \
    X(crvn_tempalg_compute_lut, decltype(&::crvn_tempalg_compute_lut))                \
    X(crvn_tempalg_getpixel8_fromtemp, decltype(&::crvn_tempalg_getpixel8_fromtemp))  \
    X(crvn_tempalg_gettemp_frompixel8, decltype(&::crvn_tempalg_gettemp_frompixel8))  \
    X(crvn_tempalg_image16bit_tovideoimage,                                           \
      decltype(&::crvn_tempalg_image16bit_tovideoimage))

struct Crvn2Entries {
    ULX_CRVN2_ENTRIES(ULX_ENTRY_MEMBER)
};
template <class Visit>
void VisitEntries(Crvn2Entries& entries, Visit&& visit) {
    ULX_CRVN2_ENTRIES(ULX_ENTRY_VISIT)
}

inline constexpr int kCrvn2EntryCount = 25;

// The entries bound by the last successful LoadCrvn2.
Crvn2Entries& Crvn2();

// Loads Crvn2.dll and binds every name (null where missing); True also when names are missing.
// A library that cannot be loaded gives False and leaves every entry as it was.
bool LoadCrvn2();
// Library load: forgets the open entry.
void StartCrvn2Unit();
// Library unload: releases the library when crvn_open_connect was bound.
void UnloadCrvn2();

}  // namespace ulxgrab
