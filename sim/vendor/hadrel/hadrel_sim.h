// What the stand-in for the Hadrel camera's connection library records of its calls, the
// switches a test sets to make it fail, and the frames it delivers. A test reaches these
// through the library it loads (the same copy the grabber uses).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The camera's frames: 240 x 360 16-bit pixels behind a 744-byte header whose calibration
// record (kind 2) puts raw 1000 at 273.15 K and raw 9000 at 373.15 K.
inline constexpr int kHadrelSimWidth = 240;
inline constexpr int kHadrelSimHeight = 360;
inline constexpr size_t kHadrelSimRecordBytes =
    744 + static_cast<size_t>(kHadrelSimWidth) * kHadrelSimHeight * 2;

// Pixel i of every frame: 9000, 1000 and 5000 first, then a pattern that runs along the lines.
inline uint16_t HadrelSimPixel(size_t i) {
    if (i < 3) return static_cast<uint16_t>(i == 0 ? 9000 : i == 1 ? 1000 : 5000);
    return static_cast<uint16_t>(1000 + (i * 37) % 8001);
}

struct HadrelSimRecord {
    int32_t openCalls;
    uint32_t lastWindow;
    int32_t lastConnectMode;
    char lastAddress[64];  // as far as it fits
    int32_t closeCalls;
    int32_t snapCalls;
    int32_t lastSnapTimeoutMs;
    int32_t grabCalls;
    int32_t lastGrabFrames;
    int32_t lastGrabTimeoutMs;
    // hdzr_image_grab while the ring of an earlier one was still being filled: the caller
    // replaced a ring the library still wrote into.
    int32_t grabsWhileFilling;
    int32_t filling;  // 1 while the library's thread fills a ring
    int32_t framesFilled;
    int32_t stopCalls;
    int32_t latestCalls;
    int32_t lastLatestIndex;
    int32_t releaseCalls;
    int32_t lastReleasedIndex;
    int32_t framesHeld;  // handed out by hdzr_image_grab_latest and not released yet
    int32_t commandCalls;
    char commands[8192];  // the latest command texts, each followed by "\n"
};

// What a switch makes fail; value 0 switches it off.
enum HadrelSimSwitch : int32_t {
    kHadrelSimOpenResult = 1,     // every hdzr_open_connect returns the value
    kHadrelSimSnapResult = 2,     // hdzr_image_snap returns the value
    kHadrelSimGrabResult = 3,     // hdzr_image_grab returns the value
    kHadrelSimStopResult = 4,     // hdzr_image_grab_stop returns the value
    kHadrelSimCloseResult = 5,    // hdzr_close_connect returns the value
    kHadrelSimCommandResult = 6,  // hdzr_operate_command returns the value
    kHadrelSimNoFrame = 7,        // 1: hdzr_image_grab_latest finds no frame
    kHadrelSimFullAnswer = 8,     // 1: the answer fills its whole buffer without a terminator
};

// Copies the record (taken under the library's lock: its thread writes parts of it).
using HadrelSimRecordFn = void (*)(HadrelSimRecord* record);
using HadrelSimSetFn = void (*)(int32_t which, int32_t value);
// Stops a running fill, clears the record and every switch.
using HadrelSimResetFn = void (*)();
}
