// Stand-in for the PCDig board library ifcapi.dll (libifcapi.so). Every capture module is an
// object of its own with one camera; a camera whose module was deleted fails every call, as the
// real one would be gone. The camera's frames are width x height 16-bit pixels; snapshots are
// pattern frames numbered by the ring "snap", and the host ring gets pattern frame n in slot
// n mod frames whenever the newest number n (ring "newest", held while set) is asked for.
//
// Settings: width, height (256 x 256), frame_offset (bytes added to the frame address handed
// out, 0). Results: every entry by its name; IFC_IfxCreateCaptureModule and
// CICamera_Grab_HostBufEx give null for a result of 0, CICamera_SeqSnap gives 1 by default, a
// result set for CICamera_GrabWaitFrameEx is returned without a frame; the others give 0.
#include <cstdint>
#include <cstring>
#include <set>

#include "platform/bytes.h"
#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

struct Module;
struct Camera {
    Module* module = nullptr;
    uint8_t* ring = nullptr;
    int32_t frames = 0;
    int64_t frameBytes = 0;
    int grab = 0;
};
struct Module {
    Camera camera;
};

std::set<Module*>& LiveModules() {
    static std::set<Module*> value;
    return value;
}

bool Alive(const void* camera) {
    for (Module* module : LiveModules())
        if (&module->camera == camera) return true;
    return false;
}

int32_t Result32(const char* entry, int64_t def = 0) {
    return static_cast<int32_t>(Result(entry, def));
}

int64_t FrameBytes() {
    return Setting("width", 256) * Setting("height", 256) * 2;
}

}  // namespace

SIM_EXPORT void* IFC_IfxCreateCaptureModule(const char* name, int32_t board, const char* conf) {
    Log("IFC_IfxCreateCaptureModule", name, board, conf);
    if (Result("IFC_IfxCreateCaptureModule", 1) == 0) return nullptr;
    auto* module = new Module;
    module->camera.module = module;
    LiveModules().insert(module);
    return module;
}

SIM_EXPORT int32_t IFC_IfxDeleteCaptureModule(void* module) {
    Log("IFC_IfxDeleteCaptureModule", BufferTag(module));
    auto* m = static_cast<Module*>(module);
    if (LiveModules().erase(m) == 0) return 0;
    delete m;
    return 1;
}

SIM_EXPORT void* CICapMod_GetCam(void* module, int32_t port) {
    Log("CICapMod_GetCam", BufferTag(module), port);
    return LiveModules().count(static_cast<Module*>(module)) ? &static_cast<Module*>(module)->camera
                                                             : nullptr;
}

SIM_EXPORT int32_t CICamera_GetAttr(void* camera, uint8_t* attributes, int32_t zoomed) {
    Log("CICamera_GetAttr", zoomed);
    if (!Alive(camera)) return 0;
    platform::StoreLE32(attributes, static_cast<uint32_t>(Setting("width", 256)));
    platform::StoreLE32(attributes + 4, static_cast<uint32_t>(Setting("height", 256)));
    return Result32("CICamera_GetAttr", 1);
}

SIM_EXPORT int32_t CICamera_LinearizeLut(void* /*camera*/, int32_t lut, int32_t mode) {
    Log("CICamera_LinearizeLut", lut, mode);
    return Result32("CICamera_LinearizeLut");
}

SIM_EXPORT int32_t CICamera_SeqSnap(void* camera, void* buffer, int32_t frames, int32_t x,
                                    int32_t y, int32_t width, int32_t height, int32_t timeoutMs) {
    Log("CICamera_SeqSnap", frames, x, y, width, height, timeoutMs);
    if (!Alive(camera)) return 0;
    const int32_t result = Result32("CICamera_SeqSnap", 1);
    if (result != 0 && frames > 0 && width > 0 && height > 0)
        FillPattern(static_cast<uint8_t*>(buffer),
                    size_t(frames) * size_t(width) * size_t(height) * 2, NextNumber("snap"));
    return result;
}

SIM_EXPORT void* CICamera_Grab_HostBufEx(void* camera, int32_t options, void* ring, int32_t frames,
                                         int32_t grabFrames, int32_t x, int32_t y, int32_t width,
                                         int32_t height) {
    Log("CICamera_Grab_HostBufEx", options, BufferTag(ring), frames, grabFrames, x, y, width,
        height);
    if (!Alive(camera) || Result("CICamera_Grab_HostBufEx", 1) == 0) return nullptr;
    auto* cam = static_cast<Camera*>(camera);
    cam->ring = static_cast<uint8_t*>(ring);
    cam->frames = frames;
    cam->frameBytes = FrameBytes();
    return &cam->grab;
}

SIM_EXPORT int32_t CICamera_GrabWaitFrameEx(void* camera, void* /*grab*/, void** frame, int32_t seq,
                                            int32_t timeoutMs, int32_t lock, int32_t* acquired,
                                            int32_t* /*status*/) {
    Log("CICamera_GrabWaitFrameEx", seq, timeoutMs, lock);
    if (HasResult("CICamera_GrabWaitFrameEx")) return Result32("CICamera_GrabWaitFrameEx");
    if (!Alive(camera)) return -1;
    const auto* cam = static_cast<Camera*>(camera);
    const int32_t newest = NextNumber("newest");
    if (cam->ring && cam->frames > 0) {
        uint8_t* slot = cam->ring + (newest % cam->frames) * cam->frameBytes;
        FillPattern(slot, static_cast<size_t>(cam->frameBytes), newest);
        *frame = slot + Setting("frame_offset", 0);
    }
    if (acquired) *acquired = static_cast<int32_t>(Setting("height", 256));
    return newest;
}

SIM_EXPORT int32_t CICamera_GrabLockEx(void* /*camera*/, void* /*grab*/, int32_t seq) {
    Log("CICamera_GrabLockEx", seq);
    return Result32("CICamera_GrabLockEx");
}

SIM_EXPORT int32_t CICamera_GrabReleaseEx(void* /*camera*/, void* /*grab*/, int32_t seq) {
    Log("CICamera_GrabReleaseEx", seq);
    return Result32("CICamera_GrabReleaseEx");
}

SIM_EXPORT int32_t CICamera_FreezeEx(void* /*camera*/, void* /*grab*/) {
    Log("CICamera_FreezeEx");
    return Result32("CICamera_FreezeEx");
}

SIM_EXPORT int32_t CICamera_SetAcqParam(void* /*camera*/, int32_t param, double value,
                                        int32_t index) {
    Log("CICamera_SetAcqParam", param, value, index);
    return Result32("CICamera_SetAcqParam");
}

SIM_EXPORT int32_t CPCDig_SetAcqTriggerEvents(void* /*module*/, int32_t start, int32_t stop,
                                              int32_t enable) {
    Log("CPCDig_SetAcqTriggerEvents", start, stop, enable);
    return Result32("CPCDig_SetAcqTriggerEvents");
}
