// Stand-in for the second-generation camera link: the cameras of CRVN2_SIM, found in their order;
// a handle is a camera's position, and any handle of 0 or more is taken as connected (an
// application may have opened it itself). Frames come from a made-up 1728-byte header and a
// fixed image; the acquisitions only count frames.
#include "sim/vendor/crvn2/crvn2_sim.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/sim_setting.h"
#include "protocol/ulx_header744.h"

// C linkage keeps the names unmangled, so a program that loads the library can look them up by
// name; default visibility exports them even if the build hides symbols.
#define CRVN2_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Success is 0 and every failure is negative, so crvn_open_connect can return either a handle of 0
// or more or a failure in the same value.
constexpr int32_t kOk = 0;
constexpr int32_t kNoSuchCamera = -7;
constexpr int32_t kFailed = -124;
constexpr int32_t kNoImage = -201;
constexpr int32_t kNoAnswer = -202;
constexpr int kFoundRoom = 16;

// One instance serves every handle, so all cameras share one 16-bit acquisition, one display
// stream and their counters. Entries that use it hold lock for their whole body, and the helpers
// that touch it rely on that.
struct State {
    std::mutex lock;
    Crvn2SimRecord record{};
    // Indexed by Crvn2SimSwitch; 0 means normal behaviour.
    int32_t switches[8] = {};
    std::string dcamAnswer = "!dcam 256";
    bool grabbing = false;
    int32_t grabFrames = 0;
    int32_t frameCount = 0;
    // The code of the running display stream; 0 doubles as "none is running", which works because
    // crvn_image_dcam accepts only non-zero codes.
    int32_t dcamStream = 0;
    int32_t dcamFrames = 0;
    int32_t dcamCount = 0;
};

// The state is built at the first call, under the language's thread-safe initialisation, so no
// entry depends on the order in which static objects are set up.
State& S() {
    static State state;
    return state;
}

// Without a value the list is empty: finding then reports 0 cameras and opening any identifier
// gives kNoSuchCamera.
std::vector<uint32_t> Cameras() {
    return platform::Crvn2CamerasFromEnvironment().value_or(std::vector<uint32_t>());
}

// The version is set last so that it holds whatever SyntheticHeader put in that field.
void WriteHeader(uint8_t* to) {
    corvane::SyntheticHeader(to, nullptr);
    corvane::ulx::HeaderVersion.Set(to, corvane::kHeaderVersionUlx);
}

// The caller's buffer must have room for the header and two bytes per pixel: 1728 + 2 * 76800 =
// 155328 bytes.
void WriteRecord(uint8_t* to, bool triggered) {
    WriteHeader(to);
    corvane::ulx::FrameFlags.Set(to, triggered ? 0x80 : 0);
    // Pixels are stored low byte first whatever the host's byte order. Their values climb by 13
    // and wrap: pixel 0 is 20000, pixel 692 is 28996 and pixel 693 is 20008.
    for (size_t i = 0; i < kCrvn2SimPixels; ++i)
        platform::StoreLE16(to + corvane::kUlxHeaderSize + 2 * i, Crvn2SimPixel(i));
}

// Returns the number of the frame being delivered and then advances. With frames = 3 successive
// calls give 0, 1, 2, 0; with 0 or less the number keeps rising. The count refers into the shared
// state, so the caller must hold the lock.
int32_t NextCounter(int32_t& count, int32_t frames) {
    const int32_t counter = frames > 0 ? count % frames : count;
    ++count;
    return counter;
}

}  // namespace

CRVN2_EXPORT int32_t crvn_find_cameras(int32_t* count, int32_t* identifiers) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // Counted before the checks, so refused calls show in the record too; the other counting
    // entries do the same.
    ++s.record.findCalls;
    if (!count || !identifiers) return kFailed;
    // A forced result returns before anything is written, so the caller's count and identifiers
    // keep their old values.
    if (const int32_t result = s.switches[kCrvn2SimFindResult]; result != 0) return result;
    const std::vector<uint32_t> cameras = Cameras();
    // The count says how many there are, even beyond the 16 places the caller has.
    *count = static_cast<int32_t>(cameras.size());
    for (size_t i = 0; i < cameras.size() && i < kFoundRoom; ++i)
        identifiers[i] = static_cast<int32_t>(cameras[i]);
    return kOk;
}

// Takes no lock of its own: crvn_find_cameras locks the same non-recursive mutex, and holding it
// here would block forever. These calls are therefore counted in findCalls.
CRVN2_EXPORT int32_t crvn_find_cameras_fast(int32_t* count, int32_t* identifiers) {
    return crvn_find_cameras(count, identifiers);
}

// With cameras 11, 22 and 33, opening 22 returns handle 1. Nothing is marked as open, so opening
// the same camera again gives the same handle, and an identifier listed twice gives its first
// position.
CRVN2_EXPORT int32_t crvn_open_connect(int32_t identifier) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.openCalls;
    s.record.lastOpened = identifier;
    const std::vector<uint32_t> cameras = Cameras();
    // The list is unsigned while the interface is signed; the cast lets an identifier above 2^31 -
    // 1, which the caller holds as a negative number, still match.
    const auto at = std::find(cameras.begin(), cameras.end(), static_cast<uint32_t>(identifier));
    if (at == cameras.end()) return kNoSuchCamera;
    return static_cast<int32_t>(at - cameras.begin());
}

CRVN2_EXPORT int32_t crvn_test_connect(int32_t handle) {
    return handle >= 0 ? kOk : -122;
}

// Closing any handle of 0 or more ends both the acquisition and the display stream, even if
// another handle started them. The counters may stay as they are because the next start sets them
// to 0.
CRVN2_EXPORT int32_t crvn_close_connect(int32_t handle) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.closeCalls;
    if (handle < 0) return kNoSuchCamera;
    s.grabbing = false;
    s.dcamStream = 0;
    return kOk;
}

CRVN2_EXPORT int32_t crvn_get_ulxheader(int32_t handle, void* header) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.headerCalls;
    if (handle < 0 || !header) return kFailed;
    WriteHeader(static_cast<uint8_t*>(header));
    return kOk;
}

// The text is ignored and not recorded; only crvn_operate_command adds to the command log.
CRVN2_EXPORT int32_t crvn_send_command(int32_t handle, const char*) {
    return handle >= 0 ? kOk : kFailed;
}

CRVN2_EXPORT int32_t crvn_recv_answer(int32_t, char* answer) {
    // The answer is emptied so that a caller who ignores the result does not read stale text.
    if (answer) answer[0] = '\0';
    return kNoAnswer;
}

CRVN2_EXPORT int32_t crvn_operate_command(int32_t handle, const char* command, char* answer,
                                          int32_t) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.commandCalls;
    const std::string text = command ? std::string(command) : std::string();
    std::string log = s.record.commands + text + "\n";
    // Drops the oldest text so that the log and its terminator fit. A log of 8200 characters loses
    // 9 and keeps 8191, plus the zero byte, in the 8192 bytes. The cut can fall inside a command,
    // so the first line may be partial.
    if (log.size() >= sizeof s.record.commands)
        log.erase(0, log.size() - sizeof s.record.commands + 1);
    // Recorded before the handle, the answer buffer and the forced result are looked at, so
    // refused commands are in the log as well.
    std::memcpy(s.record.commands, log.c_str(), log.size() + 1);
    if (handle < 0 || !answer) return kFailed;
    if (const int32_t result = s.switches[kCrvn2SimCommandResult]; result != 0) return result;
    // "?dcam" gets the text set by the test. ":trigger 1" gives "!trigger 1", as position 9 is the
    // digit. Any other command is echoed with its first character replaced by "!", and an empty
    // one gives just "!".
    std::string reply;
    if (text == "?dcam")
        reply = s.dcamAnswer;
    else if (text == ":trigger 1" || text == ":trigger 0")
        reply = "!trigger " + text.substr(9);
    else
        reply = "!" + (text.empty() ? std::string() : text.substr(1));
    // The answer buffer must hold 2048 bytes even for a short reply, because its last byte is
    // always written. That byte also ends a reply too long to be copied with its own terminator.
    std::memcpy(answer, reply.c_str(), std::min<size_t>(reply.size() + 1, 2048));
    answer[2047] = '\0';
    return kOk;
}

CRVN2_EXPORT int32_t crvn_recv_message(int32_t handle, char* message) {
    if (handle < 0 || !message) return kFailed;
    message[0] = '\0';
    return kFailed;  // no message waits
}

CRVN2_EXPORT int32_t crvn_image_snap(int32_t handle, void* buffer, uint32_t, int32_t* newHeader) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.snapCalls;
    // The incoming value is saved here because a successful call overwrites it with 1 below.
    if (newHeader) s.record.lastNewHeaderIn = *newHeader;
    if (handle < 0 || !buffer) return kFailed;
    WriteRecord(static_cast<uint8_t*>(buffer), s.switches[kCrvn2SimTriggered] != 0);
    if (newHeader) *newHeader = 1;
    return kOk;
}

// Starting again while a grab runs simply replaces it and numbers frames from 0. A refused or
// forced-to-fail start leaves the running one, its length and its counter as they were.
CRVN2_EXPORT int32_t crvn_image_grab(int32_t handle, int32_t frames) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.grabCalls;
    s.record.lastGrabFrames = frames;
    if (handle < 0) return kFailed;
    if (const int32_t result = s.switches[kCrvn2SimGrabResult]; result != 0) return result;
    s.grabbing = true;
    s.grabFrames = frames;
    s.frameCount = 0;
    return kOk;
}

CRVN2_EXPORT int32_t crvn_image_grab_latest(int32_t handle, void* buffer, int32_t, int32_t* counter,
                                            int32_t* newHeader) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.grabLatestCalls;
    if (newHeader) s.record.lastNewHeaderIn = *newHeader;
    if (handle < 0 || !buffer || !counter) return kFailed;
    if (const int32_t result = s.switches[kCrvn2SimLatestResult]; result != 0) return result;
    // The forced result is checked first, so it is returned whether or not a grab is running.
    if (!s.grabbing) return kNoImage;
    WriteRecord(static_cast<uint8_t*>(buffer), s.switches[kCrvn2SimTriggered] != 0);
    *counter = NextCounter(s.frameCount, s.grabFrames);
    // A snap reports 1 here and a grabbed frame 0, so a caller can meet both values.
    if (newHeader) *newHeader = 0;
    return kOk;
}

CRVN2_EXPORT int32_t crvn_image_grab_stop(int32_t handle) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.grabStopCalls;
    // A second stop fails, since the first has already cleared grabbing.
    if (handle < 0 || !s.grabbing) return kFailed;
    s.grabbing = false;
    return kOk;
}

CRVN2_EXPORT int32_t crvn_image_dcam(int32_t handle, int32_t frames, int32_t stream) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.dcamCalls;
    s.record.lastDcamStream = stream;
    // An unknown code is refused before the state changes, so a stream already running goes on;
    // lastDcamStream still shows the refused code.
    if (handle < 0 || (stream != 0x100 && stream != 0x200 && stream != 0x400 && stream != 0x800))
        return kFailed;
    s.dcamStream = stream;
    s.dcamFrames = frames;
    s.dcamCount = 0;
    return kOk;
}

CRVN2_EXPORT int32_t crvn_image_dcam_latest(int32_t handle, uint8_t* buffer, int32_t* counter) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.dcamLatestCalls;
    if (handle < 0 || !buffer || !counter) return kFailed;
    if (s.dcamStream == 0) return kNoImage;
    // 0xA00 is 0x200 and 0x800 together, the two 24-bit codes, which need 3 bytes per pixel:
    // 230400 bytes in all. The other two codes need 76800. The buffer must be that large.
    const size_t bytes = kCrvn2SimPixels * ((s.dcamStream & 0xA00) != 0 ? 3 : 1);
    for (size_t i = 0; i < bytes; ++i) buffer[i] = Crvn2SimDisplayByte(i);
    *counter = NextCounter(s.dcamCount, s.dcamFrames);
    return kOk;
}

CRVN2_EXPORT int32_t crvn_image_dcam_stop(int32_t handle) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.dcamStopCalls;
    if (handle < 0 || s.dcamStream == 0) return kFailed;
    s.dcamStream = 0;
    return kOk;
}

// The conversions are not used by the grabber library; they answer as for a handle never made.
CRVN2_EXPORT int32_t crvn_tempalg_init(const void*) {
    return 0;
}
CRVN2_EXPORT int32_t crvn_tempalg_close_handle(int32_t) {
    return -125;
}
CRVN2_EXPORT int32_t crvn_tempalg_gettemp_frompixel(int32_t, int32_t, int32_t*, double*) {
    return -125;
}
CRVN2_EXPORT int32_t crvn_tempalg_getpixel_fromtemp(int32_t, double, int32_t*) {
    return -125;
}
CRVN2_EXPORT int32_t crvn_tempalg_compute_lut(int32_t, double, double, uint8_t**) {
    return -125;
}
CRVN2_EXPORT int32_t crvn_tempalg_getpixel8_fromtemp(int32_t, double, uint8_t*) {
    return -125;
}
CRVN2_EXPORT int32_t crvn_tempalg_gettemp_frompixel8(int32_t, uint8_t, double*) {
    return -125;
}
CRVN2_EXPORT int32_t crvn_tempalg_image16bit_tovideoimage(int32_t, void*, int32_t) {
    return -125;
}

// The copy is made under the lock, so its fields belong together even while other threads make
// calls. Null is ignored.
CRVN2_EXPORT void crvn2sim_record(Crvn2SimRecord* record) {
    std::lock_guard<std::mutex> guard(S().lock);
    if (record) *record = S().record;
}

// Accepts slots 1 to 7 and ignores the rest, which keeps the write inside the array. A value stays
// in force until it is set again or reset.
CRVN2_EXPORT void crvn2sim_set(int32_t which, int32_t value) {
    std::lock_guard<std::mutex> guard(S().lock);
    if (which > 0 && which < 8) S().switches[which] = value;
}

// The text is copied, so the caller's string need not outlive the call; null gives an empty
// answer.
CRVN2_EXPORT void crvn2sim_set_dcam_answer(const char* answer) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().dcamAnswer = answer ? answer : "";
}

// Fields are reset one by one because the state holds a mutex and cannot be assigned as a whole.
// Frame lengths and counts are left, as each start sets them anew.
CRVN2_EXPORT void crvn2sim_reset() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.record = Crvn2SimRecord{};
    std::fill(std::begin(s.switches), std::end(s.switches), 0);
    s.dcamAnswer = "!dcam 256";
    s.grabbing = false;
    s.dcamStream = 0;
}
