// Stand-in for the virtual-grabber library: one board, whose frames of width x lines x frames
// per grab 16-bit pixels follow the last parameter record it was given (frames per grab 0 grabs
// one frame). Everything the grabber passes is recorded.
#include "sim/vendor/tessel/tessel_sim.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

#define TZL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kSuccess = 1;
constexpr int32_t kFailure = 0;
constexpr int32_t kNoFrameYet = 65534;
constexpr size_t kParamsBytes = 3440;
// No frame of this board has more bytes: a record asking for more is not served.
constexpr int64_t kMaxFrameBytes = int64_t{64} << 20;

TesselSimRecord g_record{};
// Indexed by TesselSimSwitch, whose values run from 1 to 7, so slot 0 stays unused. The value 0
// means not set.
int32_t g_switches[8] = {};
// The parameter record in force: tzl_InitGrabber and tzl_ReInitGrabber replace it, and
// tzl_GrabFrame takes its geometry from it. While it is all zeros the width is 0 and no frame is
// written.
uint8_t g_params[kParamsBytes] = {};

// `at` is a byte offset, not an index of words, and must leave four bytes before the end of the
// record.
int32_t Param(size_t at) {
    return static_cast<int32_t>(platform::LoadLE32(g_params + at));
}

int32_t Result(TesselSimSwitch which) {
    return g_switches[which] != 0 ? g_switches[which] : kSuccess;
}

}  // namespace

// The handle's place is both input and output: its old value is recorded first and replaced only
// on success. The parameters are taken over even when the test has chosen another result. `params`
// must point to 3440 readable bytes.
TZL_EXPORT int32_t tzl_InitGrabber(int32_t* paramHandle, int32_t, uint8_t* params) {
    ++g_record.initCalls;
    if (!paramHandle || !params) return kFailure;
    g_record.initParamIn = *paramHandle;
    std::memcpy(g_record.initParams, params, kParamsBytes);
    std::memcpy(g_params, params, kParamsBytes);
    const int32_t result = Result(kTesselSimInitResult);
    if (result == kSuccess) *paramHandle = kTesselSimHandle;
    return result;
}

#ifndef TESSEL_SIM_WITHOUT_REINIT
TZL_EXPORT int32_t tzl_ReInitGrabber(int32_t, int32_t, uint8_t* params) {
    ++g_record.reinitCalls;
    if (!params) return kFailure;
    std::memcpy(g_record.reinitParams, params, kParamsBytes);
    std::memcpy(g_params, params, kParamsBytes);
    return kSuccess;
}
#endif

TZL_EXPORT int32_t tzl_SetErrorBehaviour(int32_t, int32_t showMessages) {
    g_record.errorBehaviour = showMessages;
    return kSuccess;
}

TZL_EXPORT int32_t tzl_SetParam(int32_t, int32_t, double value) {
    ++g_record.setParamCalls;
    g_record.lastSetParam = value;
    return kSuccess;
}

// Answers with the value last given to tzl_SetParam, whichever parameter is asked for, and 0 after
// a reset.
TZL_EXPORT int32_t tzl_GetParam(int32_t, int32_t, double* value) {
    if (value) *value = g_record.lastSetParam;
    return kSuccess;
}

TZL_EXPORT int32_t tzl_SetFramesPerGrab(int32_t, int32_t) {
    return kSuccess;
}

TZL_EXPORT int32_t tzl_SnapFrame(int32_t, void*, uint8_t*) {
    return kFailure;
}

TZL_EXPORT int32_t tzl_StartGrabber(int32_t, int32_t bufferCount) {
    ++g_record.startCalls;
    g_record.lastBufferCount = bufferCount;
    return Result(kTesselSimStartResult);
}

TZL_EXPORT int32_t tzl_StopGrabber(int32_t) {
    ++g_record.stopCalls;
    return Result(kTesselSimStopResult);
}

// Waiting answers come first, then the checks of pointers and geometry, and only then are the
// pixels and the frame information written. The buffer's size is not passed in, so the caller must
// provide room for the image offset plus two bytes per pixel.
TZL_EXPORT int32_t tzl_GrabFrame(int32_t, void* buffer, uint8_t* frameInfo, int32_t frameSelector) {
    ++g_record.grabCalls;
    g_record.lastFrameSelector = frameSelector;
    if (g_switches[kTesselSimNoFrames] < 0) return kNoFrameYet;
    // A positive count is used up call by call: with 2, two calls answer 65534 and the third goes
    // on to deliver. A negative value is never counted down, so it holds until the switch is
    // changed or reset.
    if (g_switches[kTesselSimNoFrames] > 0) {
        --g_switches[kTesselSimNoFrames];
        return kNoFrameYet;
    }
    if (!buffer || !frameInfo) return kFailure;
    // A count of 0 or less becomes one frame, so 640 x 512 with 0 frames per grab gives 327680
    // pixels.
    const int64_t width = Param(44), lines = Param(48), frames = std::max(Param(32), 1);
    const int64_t offset = std::max(g_switches[kTesselSimImageOffset], 0);
    // The limit applies to the pixel bytes without the image offset: 640 x 512 x 1 comes to 655360
    // bytes against 67108864. A refused grab writes neither pixels nor frame information.
    if (width <= 0 || lines <= 0 || width * lines * frames * 2 > kMaxFrameBytes) return kFailure;
    const int64_t pixels = width * lines * frames;
    auto* out = static_cast<uint8_t*>(buffer) + offset;
    for (int64_t i = 0; i < pixels; ++i)
        platform::StoreLE16(out + 2 * i, TesselSimPixel(static_cast<size_t>(i)));
    // The two reported values change only what the frame information says. The pixels stay 16-bit
    // and stay at the real offset, so a test can present a frame whose description does not match
    // its data.
    const int32_t bytesPerPixel = g_switches[kTesselSimReportedBytesPerPixel] != 0
                                      ? g_switches[kTesselSimReportedBytesPerPixel]
                                      : 2;
    const int32_t reportedOffset = g_switches[kTesselSimReportedOffset] != 0
                                       ? g_switches[kTesselSimReportedOffset]
                                       : static_cast<int32_t>(offset);
    // The fields written end at byte 76, so `frameInfo` must have at least that many. Bytes
    // outside 56 to 75 keep what the caller had there.
    platform::StoreLE32(frameInfo + 56, static_cast<uint32_t>(width));
    platform::StoreLE32(frameInfo + 60, static_cast<uint32_t>(lines));
    platform::StoreLE32(frameInfo + 64, static_cast<uint32_t>(frames));
    platform::StoreLE32(frameInfo + 68, static_cast<uint32_t>(bytesPerPixel));
    platform::StoreLE32(frameInfo + 72, static_cast<uint32_t>(reportedOffset));
    return 0;
}

TZL_EXPORT int32_t tzl_GrabHeader(int32_t, void*) {
    return kFailure;
}

// The one entry that looks at its handle; a call with a wrong handle is still counted.
TZL_EXPORT int32_t tzl_CloseGrabber(int32_t handle) {
    ++g_record.closeCalls;
    return handle == kTesselSimHandle ? kSuccess : kFailure;
}

TZL_EXPORT int32_t tzl_SendCommand(int32_t, const char* command, char* answer, int32_t) {
    ++g_record.commandCalls;
    // Clearing first removes the tail of a longer earlier command. The copy stops at 1023
    // characters, so the text always ends in a zero.
    std::memset(g_record.lastCommand, 0, sizeof g_record.lastCommand);
    if (command) std::strncpy(g_record.lastCommand, command, sizeof g_record.lastCommand - 1);
    if (!answer) return kFailure;
    // strncpy fills the rest with zeros, so the answer buffer must hold all 1024 bytes although
    // the text has two characters.
    std::strncpy(answer, "OK", 1024);
    return kSuccess;
}

#ifndef TESSEL_SIM_WITHOUT_REMOTE
TZL_EXPORT int32_t tzl_Remote(int32_t) {
    ++g_record.remoteCalls;
    return 42;
}
#endif

TZL_EXPORT const TesselSimRecord* tesselsim_record() {
    return &g_record;
}

// Numbers outside 1 to 7 are ignored, which keeps the write inside the array.
TZL_EXPORT void tesselsim_set(int32_t which, int32_t value) {
    if (which > 0 && which < 8) g_switches[which] = value;
}

TZL_EXPORT void tesselsim_reset() {
    g_record = TesselSimRecord{};
    std::fill(std::begin(g_switches), std::end(g_switches), 0);
    // With the parameters gone, a board must be initialised again before it delivers frames.
    std::memset(g_params, 0, sizeof g_params);
}
