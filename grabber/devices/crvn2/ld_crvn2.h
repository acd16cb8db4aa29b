// Run-time binding of the second-generation camera link library Crvn2.dll: its 25 entry points
// by name. The names equal those of the camera link, but the pointers are this unit's own; a
// name the library lacks stays null, so callers test what they use.
#pragma once

#include <cstdint>

#include "grabber/devices/corvane/ld_corvane.h"

namespace ulxgrab {

// Entries whose arguments differ from the camera link's entries of the same name.
extern "C" {
// The current UlxHeader of the camera into header.
using Crvn2GetUlxHeaderFn = int32_t (*)(int32_t handle, void* header);
// Starts the display stream of `stream`: 0x100 or 0x400 for 8-bit, 0x200 or 0x800 for 24-bit.
using Crvn2ImageDcamFn = int32_t (*)(int32_t handle, int32_t imgAnz, int32_t stream);
}

// Camera identifiers take the place of the camera link's serials; the other arguments are those
// of the camera link's entries.
#define ULX_CRVN2_ENTRIES(X)                                       \
    X(crvn_find_cameras, decltype(&::crvn_find_cameras))           \
    X(crvn_find_cameras_fast, decltype(&::crvn_find_cameras_fast)) \
    X(crvn_open_connect, decltype(&::crvn_open_connect))           \
    X(crvn_test_connect, decltype(&::crvn_test_connect))           \
    X(crvn_close_connect, decltype(&::crvn_close_connect))         \
    X(crvn_get_ulxheader, Crvn2GetUlxHeaderFn)                     \
    ULX_CRVN_COMMAND_ENTRIES(X)                                    \
    X(crvn_image_snap, decltype(&::crvn_image_snap))               \
    X(crvn_image_grab, decltype(&::crvn_image_grab))               \
    X(crvn_image_grab_latest, decltype(&::crvn_image_grab_latest)) \
    X(crvn_image_grab_stop, decltype(&::crvn_image_grab_stop))     \
    X(crvn_image_dcam, Crvn2ImageDcamFn)                           \
    X(crvn_image_dcam_stop, decltype(&::crvn_image_dcam_stop))     \
    X(crvn_image_dcam_latest, decltype(&::crvn_image_dcam_latest)) \
    ULX_CRVN_TEMPALG_ENTRIES(X)

ULX_DECLARE_ENTRY_TABLE(Crvn2Entries, ULX_CRVN2_ENTRIES)

inline constexpr int kCrvn2EntryCount = 25;

// The entries that take a buffer without its length (crvn_image_snap and the two _latest
// entries) write at most the 1728-byte header and the camera's largest image, a 24-bit display
// image of 640 x 480 pixels.
inline constexpr int64_t kCrvn2MaxRecordBytes = 1728 + 640 * 480 * 3;

using Crvn2Unit = LoaderUnit<Crvn2Entries, &Crvn2Entries::crvn_open_connect>;
// The unit of Crvn2.dll; it lives until the process ends.
Crvn2Unit& Crvn2Loader();
inline Crvn2Entries& Crvn2() {
    return Crvn2Loader().entries;
}

}  // namespace ulxgrab
