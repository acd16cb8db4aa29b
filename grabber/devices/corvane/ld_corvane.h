// Run-time binding of the camera link library Corvane.dll (libCorvane.so): its 45 entry points
// by name, and the read of a camera's private register block through it. The grabber library
// never links the camera link; a name the loaded library lacks stays null, so every caller
// tests the entry it uses before calling it.
#pragma once

#include <cstdint>

#include "corvane.h"
#include "grabber/core/loader_unit.h"

namespace ulxgrab {

// The bus request record of the raw bus exports: the 48-bit camera address as two words, low
// word first, the byte count and the request flags.
struct AsyncRequest {
    uint32_t OffsetLow = 0;
    uint32_t OffsetHigh = 0;
    uint32_t Length = 0;
    uint32_t Flags = 0;
};

// Entry types written from the callers' side: for entries the camera link does not declare in
// include/corvane.h yet, and for those it takes records the grabber library defines itself.
// The driver-status results are unsigned: 0 success, 0xE0000001 for a handle that is in no slot
// or not connected.
extern "C" {
using CrvnWriteDataFn = int32_t (*)(int32_t handle, uint32_t* block, int32_t quadlets, int32_t type,
                                    int32_t argument, int32_t timeoutMs);
using CrvnImageGrabReleaseFn = int32_t (*)(int32_t handle, int32_t loopPos);
using CrvnPremiumFn = int32_t (*)(int32_t handle);
using CrvnImagePremiumFn = int32_t (*)(int32_t handle, void* dst, int32_t mode, int32_t saveParam,
                                       int32_t* done);
using CrvnVisibleImageFn = int32_t (*)(int32_t handle, int32_t type, int32_t flag, uint8_t* dst);
using CrvnGetVisBildIsochronFn = int32_t (*)(int32_t handle, uint8_t* dst, int32_t type,
                                             uint32_t timeoutMs);
using CrvnBayerInterpolationFn = int32_t (*)(const uint8_t* bayer, uint8_t* red, uint8_t* green,
                                             uint8_t* blue);
using CrvnGetSeveralDataFn = int32_t (*)(int32_t handle, void** data, int32_t kind,
                                         int32_t timeoutMs, const char* name, int32_t* length);
using CrvnFreeSeveralDataFn = int32_t (*)(int32_t reserved, void* data);
using CrvnForceBusResetFn = uint32_t (*)(uint32_t flags);
using CrvnAsyncFn = uint32_t (*)(int32_t handle, AsyncRequest* request, void* data, uint32_t length,
                                 uint32_t* transferred, int32_t timeoutMs);
}

// Runs of names that the second-generation camera link shares with this one, in the same order.
#define ULX_CRVN_COMMAND_ENTRIES(X)                            \
    X(crvn_send_command, decltype(&::crvn_send_command))       \
    X(crvn_recv_answer, decltype(&::crvn_recv_answer))         \
    X(crvn_operate_command, decltype(&::crvn_operate_command)) \
    X(crvn_recv_message, decltype(&::crvn_recv_message))
#define ULX_CRVN_TEMPALG_ENTRIES(X)                                                  \
    X(crvn_tempalg_init, decltype(&::crvn_tempalg_init))                             \
    X(crvn_tempalg_close_handle, decltype(&::crvn_tempalg_close_handle))             \
    X(crvn_tempalg_gettemp_frompixel, decltype(&::crvn_tempalg_gettemp_frompixel))   \
    X(crvn_tempalg_getpixel_fromtemp, decltype(&::crvn_tempalg_getpixel_fromtemp))   \
    X(crvn_tempalg_compute_lut, decltype(&::crvn_tempalg_compute_lut))               \
    X(crvn_tempalg_getpixel8_fromtemp, decltype(&::crvn_tempalg_getpixel8_fromtemp)) \
    X(crvn_tempalg_gettemp_frompixel8, decltype(&::crvn_tempalg_gettemp_frompixel8)) \
    X(crvn_tempalg_image16bit_tovideoimage, decltype(&::crvn_tempalg_image16bit_tovideoimage))

// The 45 names in binding order, each with the type of its pointer.
#define ULX_CORVANE_ENTRIES(X)                                                                     \
    X(crvn_find_cameras, decltype(&::crvn_find_cameras))                                           \
    X(crvn_open_connect, decltype(&::crvn_open_connect))                                           \
    X(crvn_test_connect, decltype(&::crvn_test_connect))                                           \
    X(crvn_close_connect, decltype(&::crvn_close_connect))                                         \
    X(crvn_get_camguids, decltype(&::crvn_get_camguids))                                           \
    X(crvn_get_devchange, decltype(&::crvn_get_devchange))                                         \
    X(crvn_get_device_plugged, decltype(&::crvn_get_device_plugged))                               \
    X(crvn_write_data, CrvnWriteDataFn)                                                            \
    X(crvn_read_data, CrvnWriteDataFn)                                                             \
    ULX_CRVN_COMMAND_ENTRIES(X)                                                                    \
    X(crvn_image_grab, decltype(&::crvn_image_grab))                                               \
    X(crvn_image_snap, decltype(&::crvn_image_snap))                                               \
    X(crvn_image_grab_latest, decltype(&::crvn_image_grab_latest))                                 \
    X(crvn_image_grab_stop, decltype(&::crvn_image_grab_stop))                                     \
    X(crvn_image_grab_release, CrvnImageGrabReleaseFn)                                             \
    X(crvn_premiumprepare, CrvnPremiumFn)                                                          \
    X(crvn_image_premium, CrvnImagePremiumFn)                                                      \
    X(crvn_premiumend, CrvnPremiumFn)                                                              \
    X(crvn_image_premium_full, CrvnImagePremiumFn)                                                 \
    X(crvn_image_dcam, decltype(&::crvn_image_dcam))                                               \
    X(crvn_image_dcam_stop, decltype(&::crvn_image_dcam_stop))                                     \
    X(crvn_image_dcam_latest, decltype(&::crvn_image_dcam_latest))                                 \
    X(crvn_visibleimage, CrvnVisibleImageFn)                                                       \
    X(crvn_getvisbild_isochron, CrvnGetVisBildIsochronFn)                                          \
    X(crvn_visibleimage_bhkvminterpolation, CrvnBayerInterpolationFn)                              \
    X(crvn_get_imglooppos, decltype(&::crvn_get_imglooppos))                                       \
    X(crvn_getseveraldata_async, CrvnGetSeveralDataFn)                                             \
    X(crvn_getseveraldata_free, CrvnFreeSeveralDataFn)                                             \
    X(crvn_set_synthheader, decltype(&::crvn_set_synthheader))                                     \
    X(crvn_set_autoreconnect, decltype(&::crvn_set_autoreconnect))                                 \
    X(crvn_force_busreset, CrvnForceBusResetFn)                                                    \
    ULX_CRVN_TEMPALG_ENTRIES(X)                                                                    \
    X(crvn_tempalg_image16bit_tovideoimage_neu, decltype(&::crvn_tempalg_image16bit_tovideoimage)) \
    X(crvn_async_read, CrvnAsyncFn)                                                                \
    X(crvn_async_write, CrvnAsyncFn)

ULX_DECLARE_ENTRY_TABLE(CorvaneEntries, ULX_CORVANE_ENTRIES)

inline constexpr int kCorvaneEntryCount = 45;

// Sizes of what the camera link writes into a caller's buffer besides an image record
// (corvane::kImageRecordBytes; the 256 x 256 Lumetra record is smaller): a display image, a
// command answer.
inline constexpr int64_t kCrvnDisplayImageBytes = 320 * 240;
inline constexpr int kCrvnAnswerBytes = 2048;

using CorvaneUnit = LoaderUnit<CorvaneEntries, &CorvaneEntries::crvn_open_connect>;
// The unit of Corvane.dll. It lives until the process ends, so that the library's unload can
// still release what it holds.
CorvaneUnit& CorvaneLoader();
// The entries bound by the last successful load. Writable so that a test can stand in for a
// single entry.
inline CorvaneEntries& Corvane() {
    return CorvaneLoader().entries;
}

constexpr int kCamRegisterBlockBytes = 768;
// Reads the 768 bytes at 0xFFFF0EFFFC00 of the camera's private address space in two bus reads
// of 384 bytes, each turned from the camera's big-endian quadlets into host order. False for a
// negative handle or a null block, when crvn_async_read is not bound, or when a read fails or
// comes back short; the block is written only on success.
bool ReadCamRegisterBlock(int32_t cameraHandle, uint8_t* block);

}  // namespace ulxgrab
