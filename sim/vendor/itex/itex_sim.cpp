// Stand-in for the ITEX board library itxco10.dll (libitxco10.so): a board of width x height
// pixels of pixel_bytes bytes each. Snapshots are pattern frames numbered by the ring "snap";
// the host ring gets pattern frame n in slot n mod frames whenever the newest number n (ring
// "newest", held while that setting is set) is asked for.
//
// Settings: width, height (256 x 256), pixel_bytes (4), newest, frame_offset (bytes added to
// the frame address handed out, 0), keep_frames (ring slots are not refilled, for benchmarks).
// Results: every entry by its name; 16-bit entries default to 0, itx_get_modcnf and icp_get_slot0
// give null for a result of 0, itx_host_grab's result is the grab handle (1), a result set for
// itx_grab_latest_seqnum is returned without a frame.
#include <cstdint>
#include <cstring>

#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

struct Board {
    uint8_t* ring = nullptr;
    int32_t frames = 0;
};
int g_icpModule = 0;
int g_amModule = 0;

Board& TheBoard() {
    static Board value;
    return value;
}

const bool g_hooked = (AtReset([] { TheBoard() = Board(); }), true);

int64_t FrameBytes() {
    return Setting("width", 256) * Setting("height", 256) * Setting("pixel_bytes", 4);
}

int16_t Result16(const char* entry, int64_t def = 0) {
    return static_cast<int16_t>(Result(entry, def));
}

void* Module(const char* entry, void* module) {
    return Result(entry, 1) == 0 ? nullptr : module;
}

}  // namespace

SIM_EXPORT int16_t itx_load_cnf(const char* file) {
    Log("itx_load_cnf", file);
    return Result16("itx_load_cnf");
}

SIM_EXPORT int16_t itx_init_sys(int16_t system) {
    Log("itx_init_sys", system);
    return Result16("itx_init_sys");
}

SIM_EXPORT void* itx_get_modcnf(void* parent, const char* name, int16_t number) {
    Log("itx_get_modcnf", BufferTag(parent), name, number);
    return Module("itx_get_modcnf", &g_icpModule);
}

SIM_EXPORT void* icp_get_slot0(void* icp) {
    Log("icp_get_slot0", icp == &g_icpModule ? "icp" : "other");
    return Module("icp_get_slot0", &g_amModule);
}

SIM_EXPORT int16_t icp_bm_mode(void* /*icp*/, int16_t mode) {
    Log("icp_bm_mode", mode);
    return Result16("icp_bm_mode");
}

SIM_EXPORT int16_t icp_get_acq_dim(void* /*icp*/, int32_t* width, int32_t* height) {
    Log("icp_get_acq_dim");
    *width = static_cast<int32_t>(Setting("width", 256));
    *height = static_cast<int32_t>(Setting("height", 256));
    return Result16("icp_get_acq_dim");
}

SIM_EXPORT int16_t itx_host_snap(void* /*icp*/, void* buffer) {
    Log("itx_host_snap");
    const int16_t result = Result16("itx_host_snap");
    if (result == 0)
        FillPattern(static_cast<uint8_t*>(buffer), static_cast<size_t>(FrameBytes()),
                    NextNumber("snap"));
    return result;
}

SIM_EXPORT int16_t itx_host_grab(void* /*icp*/, void* ring, int32_t frames) {
    Log("itx_host_grab", BufferTag(ring), frames);
    TheBoard().ring = static_cast<uint8_t*>(ring);
    TheBoard().frames = frames;
    return Result16("itx_host_grab", 1);
}

SIM_EXPORT int16_t itx_grab_latest_seqnum(int32_t grab, int16_t wait, void** frame, int16_t lock) {
    Log("itx_grab_latest_seqnum", grab, wait, lock);
    if (HasResult("itx_grab_latest_seqnum")) return Result16("itx_grab_latest_seqnum");
    const Board& board = TheBoard();
    const int32_t seq = NextNumber("newest");
    if (board.ring && board.frames > 0) {
        const int64_t bytes = FrameBytes();
        uint8_t* slot = board.ring + (seq % board.frames) * bytes;
        if (!Setting("keep_frames", 0)) FillPattern(slot, static_cast<size_t>(bytes), seq);
        *frame = slot + Setting("frame_offset", 0);
    }
    return static_cast<int16_t>(seq);
}

SIM_EXPORT int16_t itx_host_grab_release(int32_t grab, int16_t seq) {
    Log("itx_host_grab_release", grab, seq);
    return Result16("itx_host_grab_release");
}

SIM_EXPORT int16_t itx_host_grab_stop(int32_t grab) {
    Log("itx_host_grab_stop", grab);
    return Result16("itx_host_grab_stop");
}

SIM_EXPORT int16_t itx_remove_sys(int16_t system) {
    Log("itx_remove_sys", system);
    return Result16("itx_remove_sys");
}

SIM_EXPORT int16_t icp_amtrig_enable(void* /*icp*/, int16_t on) {
    Log("icp_amtrig_enable", on);
    return Result16("icp_amtrig_enable");
}

SIM_EXPORT int16_t itx_host_trig_snap(void* /*icp*/) {
    Log("itx_host_trig_snap");
    return Result16("itx_host_trig_snap");
}

SIM_EXPORT int16_t itx_host_wait_trig(void* /*icp*/, int32_t timeoutMs) {
    Log("itx_host_wait_trig", timeoutMs);
    return Result16("itx_host_wait_trig", 1);
}

SIM_EXPORT int16_t itx_host_trig_read(void* /*icp*/, int16_t x, int16_t y, int32_t width,
                                      int32_t height, void* buffer) {
    Log("itx_host_trig_read", x, y, width, height);
    if (width > 0 && height > 0)
        FillPattern(static_cast<uint8_t*>(buffer), size_t(width) * size_t(height) * 2,
                    NextNumber("snap"));
    return Result16("itx_host_trig_read");
}

SIM_EXPORT int16_t amdig_trigen(void* am, int16_t on) {
    Log("amdig_trigen", am == &g_amModule ? "am" : "other", on);
    return Result16("amdig_trigen");
}
