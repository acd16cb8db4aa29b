// ldEGrabber: run-time binding of the PHYTEC eGrabber library gr4cdll.dll (libgr4cdll.so). Only
// the entries the eGrabber adapter calls are bound, and a library lacking one of them fails to
// load. The calls take 16-bit values; their own results are never tested, the library's last
// error (Get_Error) tells instead.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"

namespace ulxgrab {

extern "C" {
using EgrGetFn = uint16_t (*)();
using EgrDeviceFn = int16_t (*)(uint16_t device);
using EgrValueFn = int16_t (*)(uint16_t device, uint16_t value);
using EgrPairFn = int16_t (*)(uint16_t device, uint16_t first, uint16_t second);
using EgrAgcFn = int16_t (*)(uint16_t device, uint16_t a, uint16_t b, uint16_t c);
// Two capture windows (x0, y0, width, height, video width, video height, colour mode each),
// video mode, capture mode and the snapshot flag.
using EgrSetImageFn = int16_t (*)(uint16_t device, uint16_t ax0, uint16_t ay0, uint16_t aWidth,
                                  uint16_t aHeight, uint16_t aVideoWidth, uint16_t aVideoHeight,
                                  uint16_t aColorMode, uint16_t bx0, uint16_t by0, uint16_t bWidth,
                                  uint16_t bHeight, uint16_t bVideoWidth, uint16_t bVideoHeight,
                                  uint16_t bColorMode, uint16_t videoMode, uint16_t captureMode,
                                  uint16_t snapshot);
// The status bits of the picture buffer.
using EgrDataPresentFn = uint16_t (*)(uint16_t device);
// The library's picture buffer, which holds at least `bytes` bytes; null when there is none.
using EgrPictureBufferFn = const void* (*)(uint16_t device, uint32_t bytes);
}

#define ULX_EGRABBER_ENTRIES(X)       \
    X(Get_Error, EgrGetFn)            \
    X(Max_Device_Number, EgrGetFn)    \
    X(Initialize, EgrDeviceFn)        \
    X(Set_ChannelEx, EgrValueFn)      \
    X(Set_Color_System, EgrValueFn)   \
    X(Set_Contrast, EgrValueFn)       \
    X(Set_Brightness, EgrValueFn)     \
    X(Set_Saturation, EgrPairFn)      \
    X(Set_Hue, EgrValueFn)            \
    X(Set_ColorBars, EgrValueFn)      \
    X(Set_AGC, EgrAgcFn)              \
    X(Set_BW, EgrValueFn)             \
    X(Set_Image, EgrSetImageFn)       \
    X(Start_Grabber, EgrDeviceFn)     \
    X(Stop_Grabber, EgrDeviceFn)      \
    X(Data_Present, EgrDataPresentFn) \
    X(GetPictureBufferAddress, EgrPictureBufferFn)

ULX_DECLARE_ENTRY_TABLE(EGrabberEntries, ULX_EGRABBER_ENTRIES)

inline constexpr int kEGrabberEntryCount = 17;

using EGrabberUnit = LoaderUnit<EGrabberEntries, &EGrabberEntries::Get_Error, CalledEntriesPolicy>;
// The unit of gr4cdll.dll; it lives until the process ends.
EGrabberUnit& EGrabberLoader();
inline EGrabberEntries& EGrabber() {
    return EGrabberLoader().entries;
}
bool LoadEGrabber();

}  // namespace ulxgrab
