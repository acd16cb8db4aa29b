// Run-time binding of the Hadrel camera's network connection library hdzethcon.dll: its 21
// entry points by name. A name the library lacks stays null; callers test what they use.
#pragma once

#include <cstdint>

#include "grabber/devices/corvane/ld_corvane.h"

namespace ulxgrab {

// Handles are the library's camera handles (above 0 when connected); results are 0 on success
// unless a line says otherwise. Frame rings and snapshot buffers hold a 744-byte header ahead of
// each frame.
extern "C" {
// window: receives the library's notifications; mode: the connection mode; address: the
// camera's address text. The camera handle, 0 or less when not connected.
using HdzrOpenConnectFn = int32_t (*)(uint32_t window, int32_t mode, const char* address);
using HdzrHandleFn = int32_t (*)(int32_t handle);
using HdzrImageSnapFn = int32_t (*)(int32_t handle, void* buffer, int32_t timeoutMs);
using HdzrImageGrabFn = int32_t (*)(int32_t handle, void* ring, int32_t frames, int32_t timeoutMs);
using HdzrSetTimeoutFn = int32_t (*)(int32_t handle, int32_t timeoutMs);
using HdzrImageGrabAreaFn = int32_t (*)(int32_t handle, void* ring, int32_t frames,
                                        int32_t timeoutMs, int32_t x0, int32_t y0, int32_t width,
                                        int32_t height);
// The index (0 or more) of the newest frame, whose header and pixels *frame then points to
// until the index is released; negative when there is none.
using HdzrLatestFn = int32_t (*)(int32_t handle, int32_t reserved1, void** frame,
                                 int32_t reserved2);
using HdzrReleaseFn = int32_t (*)(int32_t handle, int32_t index);
using HdzrOperateCommandFn = int32_t (*)(int32_t handle, const char* command, char* answer,
                                         int32_t timeoutMs);
using HdzrSendCommandFn = int32_t (*)(int32_t handle, const char* command);
using HdzrRecvAnswerFn = int32_t (*)(int32_t handle, char* answer);
}

#define ULX_HADREL_ENTRIES(X)                       \
    X(hdzr_open_connect, HdzrOpenConnectFn)         \
    X(hdzr_close_connect, HdzrHandleFn)             \
    X(hdzr_cleanup_connect, HdzrHandleFn)           \
    X(hdzr_image_snap, HdzrImageSnapFn)             \
    X(hdzr_image_snap_websync, HdzrImageSnapFn)     \
    X(hdzr_image_grab, HdzrImageGrabFn)             \
    X(hdzr_image_grab_gettimeout, HdzrHandleFn)     \
    X(hdzr_image_grab_settimeout, HdzrSetTimeoutFn) \
    X(hdzr_image_grab_area, HdzrImageGrabAreaFn)    \
    X(hdzr_image_grab_latest, HdzrLatestFn)         \
    X(hdzr_image_grab_release, HdzrReleaseFn)       \
    X(hdzr_image_grab_stop, HdzrHandleFn)           \
    X(hdzr_operate_command, HdzrOperateCommandFn)   \
    X(hdzr_send_command, HdzrSendCommandFn)         \
    X(hdzr_recv_answer, HdzrRecvAnswerFn)           \
    X(hdzr_linescan, HdzrImageGrabFn)               \
    X(hdzr_linescan_area, HdzrImageGrabAreaFn)      \
    X(hdzr_linescan_latest, HdzrLatestFn)           \
    X(hdzr_linescan_release, HdzrReleaseFn)         \
    X(hdzr_linescan_stop, HdzrHandleFn)             \
    X(hdzr_stop_command, HdzrHandleFn)

ULX_DECLARE_ENTRY_TABLE(HadrelEntries, ULX_HADREL_ENTRIES)

inline constexpr int kHadrelEntryCount = 21;

// The entries that take a buffer without its length write at most this much: a snapshot, and
// each frame of the ring, hold the 744-byte header and a frame of the camera, which has at most
// 640 x 480 16-bit pixels.
inline constexpr int64_t kHadrelHeaderBytes = 744;
inline constexpr int64_t kHadrelMaxFrameBytes = 640 * 480 * 2;
inline constexpr int64_t kHadrelMaxRecordBytes = kHadrelHeaderBytes + kHadrelMaxFrameBytes;
// The command text travels in a buffer of 2048 bytes, the answer comes back in one of 16384.
inline constexpr int kHadrelCommandBytes = 2048;
inline constexpr int kHadrelAnswerBytes = 16384;

using HadrelUnit = LoaderUnit<HadrelEntries, &HadrelEntries::hdzr_open_connect>;
// The unit of hdzethcon.dll; it lives until the process ends.
HadrelUnit& HadrelLoader();
inline HadrelEntries& Hadrel() {
    return HadrelLoader().entries;
}

}  // namespace ulxgrab
