// Stand-in for the PHYTEC eGrabber library gr4cdll.dll (libgr4cdll.so). Every call but Get_Error
// and Data_Present is logged and leaves an error code, which Get_Error then reports: the result
// set for that entry, 0 by default. The picture buffer holds at least what was asked for, filled
// with the next pattern frame (ring "frame") at each request.
//
// Settings: devices (Max_Device_Number, 1), status (what Data_Present reports, 0Eh), nil_buffer
// (1: GetPictureBufferAddress gives null, as it does for more than 256 MiB).
#include <cstdint>
#include <vector>

#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

struct Library {
    uint16_t error = 0;
    std::vector<uint8_t> picture;
};

Library& TheLibrary() {
    static Library value;
    return value;
}

const bool g_hooked = (AtReset([] { TheLibrary() = Library(); }), true);

template <class... Args>
int16_t Call(const char* name, const Args&... args) {
    Log(name, args...);
    TheLibrary().error = static_cast<uint16_t>(Result(name, 0));
    return 0;
}

}  // namespace

SIM_EXPORT uint16_t Get_Error() {
    return TheLibrary().error;
}

SIM_EXPORT uint16_t Max_Device_Number() {
    Call(__func__);
    return static_cast<uint16_t>(Setting("devices", 1));
}

SIM_EXPORT int16_t Initialize(uint16_t device) {
    return Call(__func__, device);
}
SIM_EXPORT int16_t Set_ChannelEx(uint16_t device, uint16_t value) {
    return Call(__func__, device, value);
}
SIM_EXPORT int16_t Set_Color_System(uint16_t device, uint16_t value) {
    return Call(__func__, device, value);
}
SIM_EXPORT int16_t Set_Contrast(uint16_t device, uint16_t value) {
    return Call(__func__, device, value);
}
SIM_EXPORT int16_t Set_Brightness(uint16_t device, uint16_t value) {
    return Call(__func__, device, value);
}
SIM_EXPORT int16_t Set_Saturation(uint16_t device, uint16_t u, uint16_t v) {
    return Call(__func__, device, u, v);
}
SIM_EXPORT int16_t Set_Hue(uint16_t device, uint16_t value) {
    return Call(__func__, device, value);
}
SIM_EXPORT int16_t Set_ColorBars(uint16_t device, uint16_t value) {
    return Call(__func__, device, value);
}
SIM_EXPORT int16_t Set_AGC(uint16_t device, uint16_t a, uint16_t b, uint16_t c) {
    return Call(__func__, device, a, b, c);
}
SIM_EXPORT int16_t Set_BW(uint16_t device, uint16_t value) {
    return Call(__func__, device, value);
}

SIM_EXPORT int16_t Set_Image(uint16_t device, uint16_t ax0, uint16_t ay0, uint16_t aWidth,
                             uint16_t aHeight, uint16_t aVideoWidth, uint16_t aVideoHeight,
                             uint16_t aColorMode, uint16_t bx0, uint16_t by0, uint16_t bWidth,
                             uint16_t bHeight, uint16_t bVideoWidth, uint16_t bVideoHeight,
                             uint16_t bColorMode, uint16_t videoMode, uint16_t captureMode,
                             uint16_t snapshot) {
    return Call(__func__, device, ax0, ay0, aWidth, aHeight, aVideoWidth, aVideoHeight, aColorMode,
                bx0, by0, bWidth, bHeight, bVideoWidth, bVideoHeight, bColorMode, videoMode,
                captureMode, snapshot);
}

SIM_EXPORT int16_t Start_Grabber(uint16_t device) {
    return Call(__func__, device);
}
SIM_EXPORT int16_t Stop_Grabber(uint16_t device) {
    return Call(__func__, device);
}

SIM_EXPORT uint16_t Data_Present(uint16_t /*device*/) {
    return static_cast<uint16_t>(Setting("status", 0x0E));
}

SIM_EXPORT const void* GetPictureBufferAddress(uint16_t device, uint32_t bytes) {
    Call(__func__, device, bytes);
    if (Setting("nil_buffer", 0) || bytes > (uint32_t{1} << 28)) return nullptr;
    std::vector<uint8_t>& picture = TheLibrary().picture;
    if (picture.size() < bytes) picture.resize(bytes);
    FillPattern(picture.data(), picture.size(), NextNumber("frame"));
    return picture.data();
}
