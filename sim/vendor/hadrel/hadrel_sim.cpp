// Stand-in for the Hadrel camera's connection library: one camera whose frames carry a fixed
// calibration. Any positive handle is the camera; an empty address never connects. A running
// acquisition fills the caller's ring from a thread of its own, skipping frames the caller holds
// between latest and release.
#include "sim/vendor/hadrel/hadrel_sim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/immortal.h"
#include "protocol/ulx_header744.h"

#define HDZR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Describes memory that belongs to the caller; base is never freed here. A slot is held from the
// time it is handed out until it is released, newest is the last complete frame or -1 for none,
// and next is where the filler looks first.
struct Ring {
    uint8_t* base = nullptr;
    int32_t frames = 0;
    std::vector<bool> held;
    int32_t newest = -1;
    int32_t next = 0;
};

// The lock guards everything here, with one exception: the filler reads frame without it, which
// works because frame is complete before the thread starts and is not changed afterwards.
struct State {
    std::mutex lock;
    std::condition_variable wake;
    HadrelSimRecord record{};
    int32_t switches[16] = {};
    Ring ring;
    bool stopFill = false;
    std::thread filler;
    std::vector<uint8_t> frame;  // the record every frame carries
};

// Never destroyed: at process exit static objects go before the library's unload hook stops the
// thread, which still uses them.
State& S() {
    return platform::Immortal<State>();
}

std::vector<uint8_t> MakeFrame() {
    // Zero-filled, so header fields not set below read as 0.
    std::vector<uint8_t> frame(kHadrelSimRecordBytes, 0);
    uint8_t* h = frame.data();
    corvane::ulx::Width.Set(h, kHadrelSimWidth);
    corvane::ulx::Height.Set(h, kHadrelSimHeight);
    corvane::ulx::Emissivity.Set(h, 1.0f);
    corvane::ulx::HeaderVersion.Set(h, corvane::kHeaderVersion744);
    uint8_t* c = h + corvane::kCalibRecordOffset;
    namespace calib = corvane::calib;
    calib::LambdaSP.Set(c, 10.0f);
    // The calibration is a list of two points, and the count must match the points written: raw
    // 1000 stands for 273.15 K (0 °C) and raw 9000 for 373.15 K (100 °C).
    calib::CalibKind.Set(c, calib::kKindPointList);
    calib::CalibCount.Set(c, 2);
    calib::PointRaw(0).Set(c, 1000.0f);
    calib::PointTempK(0).Set(c, 273.15f);
    calib::PointRaw(1).Set(c, 9000.0f);
    calib::PointTempK(1).Set(c, 373.15f);
    calib::CameraName.Set(c, "Hadrel stand-in");
    corvane::ulx744::Level.Set(h, 300.0f);
    corvane::ulx744::Range.Set(h, 50.0f);
    for (size_t i = 0; i < static_cast<size_t>(kHadrelSimWidth) * kHadrelSimHeight; ++i)
        platform::StoreLE16(h + 744 + 2 * i, HadrelSimPixel(i));
    return frame;
}

// Built at first use and kept, even across a reset. That first call must be made under the lock;
// hdzr_image_grab makes one before it starts the filler, so the filler's own unlocked call only
// reads.
const std::vector<uint8_t>& Frame() {
    State& s = S();
    if (s.frame.empty()) s.frame = MakeFrame();
    return s.frame;
}

// The caller must hold the lock.
int32_t Switch(HadrelSimSwitch which) {
    return S().switches[which];
}

// Body of the filler thread. Each round writes at most one slot and then waits; it ends when
// StopFill sets stopFill.
void Fill() {
    State& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    while (!s.stopFill) {
        Ring& r = s.ring;
        int32_t slot = r.next;
        // Looks for a free slot from next onwards, going round the ring at most once. With 3
        // slots, next = 1 and slot 1 held, it takes slot 2. If all are held it ends on a held
        // slot, and the test below skips this round.
        for (int32_t tries = 0; tries < r.frames && r.held[static_cast<size_t>(slot)]; ++tries)
            slot = (slot + 1) % r.frames;
        if (!r.held[static_cast<size_t>(slot)]) {
            uint8_t* at = r.base + static_cast<size_t>(slot) * kHadrelSimRecordBytes;
            // The slot is neither held nor the newest while it is written.
            if (r.newest == slot) r.newest = -1;
            // The copy runs unlocked so that other calls need not wait for it. The slot cannot be
            // handed out meanwhile, because only the newest is, and the ring stays in place
            // because StopFill joins this thread before clearing it.
            guard.unlock();
            std::memcpy(at, Frame().data(), kHadrelSimRecordBytes);
            guard.lock();
            // Published only after the copy, so hdzr_image_grab_latest never hands out a
            // half-written frame.
            r.newest = slot;
            r.next = (slot + 1) % r.frames;
            ++s.record.framesFilled;
        }
        // Sets the pace at about one frame every 2 ms and gives up the lock while waiting.
        // StopFill's notification cuts the wait short; an early wake-up otherwise just brings the
        // next frame sooner.
        s.wake.wait_for(guard, std::chrono::milliseconds(2));
    }
}

// Stops and joins the filler, then forgets the caller's ring. The caller must not hold the lock.
// With no filler running it only clears the state, so it can be called at any time.
void StopFill() {
    State& s = S();
    std::thread filler;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.stopFill = true;
        // Moving the thread out under the lock leaves an empty one behind, so two callers cannot
        // both join it.
        filler = std::move(s.filler);
        s.wake.notify_all();
    }
    // Joined without the lock: the filler needs the lock to see stopFill, so holding it here would
    // deadlock.
    if (filler.joinable()) filler.join();
    std::lock_guard<std::mutex> guard(s.lock);
    // The empty ring has newest -1 and 0 frames, so latest and release both answer -1 until the
    // next grab.
    s.ring = Ring();
    s.record.filling = 0;
    s.record.framesHeld = 0;
}

// Runs when the library is unloaded; a filler still running then would be executing code that is
// about to be unmapped.
__attribute__((destructor)) void OnUnload() {
    StopFill();
}

}  // namespace

HDZR_EXPORT int32_t hdzr_open_connect(uint32_t window, int32_t mode, const char* address) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.openCalls;
    s.record.lastWindow = window;
    s.record.lastConnectMode = mode;
    // Clearing first and copying one byte less than the size keeps the address terminated, even
    // when a long one is cut.
    std::memset(s.record.lastAddress, 0, sizeof s.record.lastAddress);
    if (address) std::strncpy(s.record.lastAddress, address, sizeof s.record.lastAddress - 1);
    // A forced result comes before the address check, so it applies to an empty address too.
    if (s.switches[kHadrelSimOpenResult] != 0) return s.switches[kHadrelSimOpenResult];
    return address && address[0] != '\0' ? 1 : 0;
}

HDZR_EXPORT int32_t hdzr_close_connect(int32_t handle) {
    // Called before the lock is taken, since StopFill takes it itself. The filling ends whatever
    // the handle, even one that is refused below.
    StopFill();
    std::lock_guard<std::mutex> guard(S().lock);
    ++S().record.closeCalls;
    if (handle <= 0) return -1;
    return Switch(kHadrelSimCloseResult);
}

HDZR_EXPORT int32_t hdzr_cleanup_connect(int32_t) {
    return 0;
}

HDZR_EXPORT int32_t hdzr_image_snap(int32_t handle, void* buffer, int32_t timeoutMs) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.snapCalls;
    s.record.lastSnapTimeoutMs = timeoutMs;
    if (handle <= 0 || !buffer) return -1;
    if (const int32_t result = s.switches[kHadrelSimSnapResult]; result != 0) return result;
    // The buffer must hold a whole record of kHadrelSimRecordBytes. The ring is not involved, so a
    // snap also works while a grab runs.
    std::memcpy(buffer, Frame().data(), kHadrelSimRecordBytes);
    return 0;
}

HDZR_EXPORT int32_t hdzr_image_snap_websync(int32_t handle, void* buffer, int32_t timeoutMs) {
    return hdzr_image_snap(handle, buffer, timeoutMs);
}

// The ring must hold frames times kHadrelSimRecordBytes and stay valid until the filler has been
// stopped, because the thread keeps writing to it after this call returns.
HDZR_EXPORT int32_t hdzr_image_grab(int32_t handle, void* ring, int32_t frames, int32_t timeoutMs) {
    State& s = S();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        ++s.record.grabCalls;
        s.record.lastGrabFrames = frames;
        s.record.lastGrabTimeoutMs = timeoutMs;
        if (s.record.filling) ++s.record.grabsWhileFilling;
        // A refused or forced-to-fail start returns before StopFill, so an acquisition already
        // running goes on undisturbed.
        if (handle <= 0 || !ring || frames < 1) return -1;
        if (const int32_t result = s.switches[kHadrelSimGrabResult]; result != 0) return result;
    }
    // The old filler must be gone before the ring is replaced, or it would write with the new
    // ring's values. This also puts newest back to -1 and next to 0.
    StopFill();
    std::lock_guard<std::mutex> guard(s.lock);
    s.ring.base = static_cast<uint8_t*>(ring);
    s.ring.frames = frames;
    s.ring.held.assign(static_cast<size_t>(frames), false);
    s.stopFill = false;
    s.record.filling = 1;
    // Builds the shared record now, under the lock, so that the new thread finds it ready.
    Frame();
    // The thread starts while the lock is still held, so its first round waits until this call
    // returns.
    s.filler = std::thread(Fill);
    return 0;
}

HDZR_EXPORT int32_t hdzr_image_grab_gettimeout(int32_t) {
    return 0;
}

HDZR_EXPORT int32_t hdzr_image_grab_settimeout(int32_t, int32_t) {
    return 0;
}

HDZR_EXPORT int32_t hdzr_image_grab_area(int32_t, void*, int32_t, int32_t, int32_t, int32_t,
                                         int32_t, int32_t) {
    return -1;
}

// Does not wait: until the first frame is complete it answers -1, so a caller may have to ask
// again just after a grab. The returned index is what hdzr_image_grab_release expects.
HDZR_EXPORT int32_t hdzr_image_grab_latest(int32_t handle, int32_t, void** frame, int32_t) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.latestCalls;
    Ring& r = s.ring;
    if (handle <= 0 || !frame || s.switches[kHadrelSimNoFrame] != 0 || r.newest < 0) return -1;
    // Counts slots, not calls: fetching the same newest frame twice adds one, and a single release
    // frees it.
    if (!r.held[static_cast<size_t>(r.newest)]) ++s.record.framesHeld;
    r.held[static_cast<size_t>(r.newest)] = true;
    *frame = r.base + static_cast<size_t>(r.newest) * kHadrelSimRecordBytes;
    s.record.lastLatestIndex = r.newest;
    return r.newest;
}

HDZR_EXPORT int32_t hdzr_image_grab_release(int32_t, int32_t index) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.releaseCalls;
    s.record.lastReleasedIndex = index;
    // After a stop the ring has 0 frames, so a late release is refused here, before held is
    // indexed.
    if (index < 0 || index >= s.ring.frames) return -1;
    // Releasing a slot that is not held still succeeds but leaves the count alone, so it cannot go
    // below 0.
    if (s.ring.held[static_cast<size_t>(index)]) --s.record.framesHeld;
    s.ring.held[static_cast<size_t>(index)] = false;
    return 0;
}

HDZR_EXPORT int32_t hdzr_image_grab_stop(int32_t) {
    {
        std::lock_guard<std::mutex> guard(S().lock);
        ++S().record.stopCalls;
        // A forced result leaves the filler running and the ring in use, as a stop that failed.
        if (const int32_t result = S().switches[kHadrelSimStopResult]; result != 0) return result;
    }
    StopFill();
    return 0;
}

HDZR_EXPORT int32_t hdzr_operate_command(int32_t handle, const char* command, char* answer,
                                         int32_t) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.commandCalls;
    const std::string text = command ? std::string(command) : std::string();
    std::string log = s.record.commands + text + "\n";
    // Drops the oldest text so that the newest commands and the terminator still fit.
    if (log.size() >= sizeof s.record.commands)
        log.erase(0, log.size() - sizeof s.record.commands + 1);
    std::memcpy(s.record.commands, log.c_str(), log.size() + 1);
    if (handle <= 0 || !answer) return -1;
    if (const int32_t result = s.switches[kHadrelSimCommandResult]; result != 0) return result;
    // Fills all 16384 bytes with no terminator, so a caller must bound its own reading of the
    // answer.
    if (s.switches[kHadrelSimFullAnswer] != 0) {
        std::memset(answer, 'A', 16384);
        return 0;
    }
    // The first character gives way to "!": ":abc" is answered with "!abc", and an empty command
    // with "!".
    const std::string reply = "!" + (text.empty() ? std::string() : text.substr(1));
    std::memcpy(answer, reply.c_str(), std::min<size_t>(reply.size() + 1, 16384));
    return 0;
}

HDZR_EXPORT int32_t hdzr_send_command(int32_t, const char*) {
    return 0;
}

HDZR_EXPORT int32_t hdzr_recv_answer(int32_t, char* answer) {
    if (answer) answer[0] = '\0';
    return -1;
}

// Line scans are refused throughout: start, fetch and release answer -1, while hdzr_linescan_stop
// answers 0.
HDZR_EXPORT int32_t hdzr_linescan(int32_t, void*, int32_t, int32_t) {
    return -1;
}

HDZR_EXPORT int32_t hdzr_linescan_area(int32_t, void*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                       int32_t) {
    return -1;
}

HDZR_EXPORT int32_t hdzr_linescan_latest(int32_t, int32_t, void**, int32_t) {
    return -1;
}

HDZR_EXPORT int32_t hdzr_linescan_release(int32_t, int32_t) {
    return -1;
}

HDZR_EXPORT int32_t hdzr_linescan_stop(int32_t) {
    return 0;
}

HDZR_EXPORT int32_t hdzr_stop_command(int32_t) {
    return 0;
}

// Copied under the lock, so the counts agree with each other even while the filler is updating
// them.
HDZR_EXPORT void hadrelsim_record(HadrelSimRecord* record) {
    std::lock_guard<std::mutex> guard(S().lock);
    if (record) *record = S().record;
}

HDZR_EXPORT void hadrelsim_set(int32_t which, int32_t value) {
    std::lock_guard<std::mutex> guard(S().lock);
    // Slots 1 to 15 can be set; other numbers are ignored, which keeps the write inside the array.
    if (which > 0 && which < 16) S().switches[which] = value;
}

HDZR_EXPORT void hadrelsim_reset() {
    // The filler stops first, so that it cannot add to framesFilled in the fresh record, and
    // before the lock is taken, since StopFill needs it.
    StopFill();
    std::lock_guard<std::mutex> guard(S().lock);
    S().record = HadrelSimRecord{};
    std::fill(std::begin(S().switches), std::end(S().switches), 0);
}
