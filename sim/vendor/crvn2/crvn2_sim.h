// What the stand-in for the second-generation camera link records of its calls, the switches a
// test sets, and the images it delivers. A test reaches these through the library it loads (the
// same copy the grabber uses). Its cameras are the identifiers of CRVN2_SIM.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Every camera's frame: 320 x 240 pixels, 16-bit behind the 1728-byte header, or as the 8-bit
// (codes 0x100, 0x400) or 24-bit (0x200, 0x800) display image.
inline constexpr int kCrvn2SimWidth = 320;
inline constexpr int kCrvn2SimHeight = 240;
inline constexpr size_t kCrvn2SimPixels = static_cast<size_t>(kCrvn2SimWidth) * kCrvn2SimHeight;

inline uint16_t Crvn2SimPixel(size_t i) {
    return static_cast<uint16_t>(20000 + (i * 13) % 9001);
}
inline uint8_t Crvn2SimDisplayByte(size_t i) {
    return static_cast<uint8_t>(i * 7 + 3);
}

struct Crvn2SimRecord {
    int32_t findCalls;
    int32_t openCalls;
    int32_t lastOpened;  // identifier
    int32_t closeCalls;
    int32_t snapCalls;
    int32_t grabCalls;  // crvn_image_grab
    int32_t lastGrabFrames;
    int32_t grabStopCalls;
    int32_t grabLatestCalls;
    int32_t lastNewHeaderIn;  // the new-header value a call found
    int32_t dcamCalls;
    int32_t lastDcamStream;
    int32_t dcamStopCalls;
    int32_t dcamLatestCalls;
    int32_t headerCalls;  // crvn_get_ulxheader
    int32_t commandCalls;
    char commands[8192];  // the latest command texts, each followed by "\n"
};

enum Crvn2SimSwitch : int32_t {
    kCrvn2SimFindResult = 1,     // crvn_find_cameras returns the value
    kCrvn2SimGrabResult = 2,     // crvn_image_grab returns the value
    kCrvn2SimTriggered = 3,      // 1: frames carry the trigger flag
    kCrvn2SimLatestResult = 4,   // crvn_image_grab_latest returns the value
    kCrvn2SimCommandResult = 5,  // crvn_operate_command returns the value
};

using Crvn2SimRecordFn = void (*)(Crvn2SimRecord* record);
using Crvn2SimSetFn = void (*)(int32_t which, int32_t value);
// The answer to "?dcam" from now on.
using Crvn2SimSetDcamAnswerFn = void (*)(const char* answer);
using Crvn2SimResetFn = void (*)();
}
