// What the stand-in for the virtual-grabber library records of its calls, the switches a test
// sets, and the frames it delivers. A test reaches these through the library it loads (the same
// copy the grabber uses). Builds without tzl_Remote or without tzl_ReInitGrabber lie in folders
// of their own under the same file name.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Pixel i of every frame, whatever its geometry.
inline uint16_t TesselSimPixel(size_t i) {
    return static_cast<uint16_t>(3 * i + 1);
}

// The handle tzl_InitGrabber hands out.
inline constexpr int32_t kTesselSimHandle = 7;

struct TesselSimRecord {
    int32_t initCalls;
    int32_t initParamIn;  // what the handle's place held
    uint8_t initParams[3440];
    int32_t reinitCalls;
    uint8_t reinitParams[3440];
    int32_t errorBehaviour;
    int32_t setParamCalls;
    double lastSetParam;
    int32_t startCalls;
    int32_t lastBufferCount;
    int32_t stopCalls;
    int32_t grabCalls;
    int32_t lastFrameSelector;
    int32_t closeCalls;
    int32_t remoteCalls;
    int32_t commandCalls;
    char lastCommand[1024];
};

enum TesselSimSwitch : int32_t {
    kTesselSimInitResult = 1,   // tzl_InitGrabber returns the value (0: 1, success)
    kTesselSimStartResult = 2,  // tzl_StartGrabber returns the value (0: 1)
    kTesselSimNoFrames = 3,     // that many tzl_GrabFrame calls answer 65534; -1: all of them
    kTesselSimImageOffset = 4,  // the frame goes to this offset of the buffer (and byte 72 says so)
    kTesselSimReportedBytesPerPixel = 5,  // byte 68 reports this instead of 2 (0: 2)
    kTesselSimReportedOffset = 6,  // byte 72 reports this instead of the real offset (0: real)
    kTesselSimStopResult = 7,      // tzl_StopGrabber returns the value (0: 1)
};

using TesselSimRecordFn = const TesselSimRecord* (*)();
using TesselSimSetFn = void (*)(int32_t which, int32_t value);
using TesselSimResetFn = void (*)();
}
