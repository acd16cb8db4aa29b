/*
 * Captures pictures into the library's own buffer and copies them out to the caller. InitGrabber
 * initialises the devices and reads the conf file, sending settings to the library on the way;
 * SetImage later builds the capture windows from the fields read there. SnapPicture runs a whole
 * cycle of start, poll, copy and stop, while in grab mode 1 StartGrabber leaves the board
 * capturing and GrabPicture takes a frame if one is ready. Check asks for the library's last
 * error, so it belongs directly after the call it judges.
 */
#include "grabber/devices/boards/egrabber/o_grabber_egrb.h"

#include <algorithm>
#include <limits>

#include "grabber/util/native_path.h"
#include "grabber/util/x_ini_file.h"
#include "platform/clock.h"

namespace ulxgrab {

namespace {

// Keeps the low 16 bits without a range check: -1 becomes 65535 and 65536 becomes 0.
uint16_t Word(int32_t value) {
    return static_cast<uint16_t>(value);
}

}  // namespace

TGrabberEgrb::TGrabberEgrb() : TBoardGrabber(kTraits) {}

bool TGrabberEgrb::CheckError(int32_t /*code*/, int32_t /*okCode*/, const std::string& text) {
    const uint16_t error = EGrabber().Get_Error();
    if (error == 0) return true;
    const std::string message =
        error < GrabberErrorTexts.size()
            ? std::string("eGrabber: ") + GrabberErrorTexts[error] + "\t" + text
            : "eGrabber: unknown error code#9" + text;
    // The fixed pair -1 and 0 never matches, so the inherited check takes its failure path
    // whatever codes the caller passed.
    return TGrabber::CheckError(-1, 0, message);
}

bool TGrabberEgrb::InitGrabber(int32_t /*param*/) {
    const EGrabberEntries& e = EGrabber();
    const uint16_t devices = e.Max_Device_Number();
    // A count of zero returns before the check, so no error text is reported for it.
    if (devices == 0 || !Check("")) return false;
    // Device numbers start at 1. The counter is wider than the 16-bit count, so it can pass 65535
    // and end the loop.
    for (int32_t device = 1; device <= devices; ++device) {
        e.Initialize(Word(device));
        if (!Check("")) return false;
    }
    // Set before ReadConf, which uses it as the device number in its library calls.
    DeviceHandle = 1;
    ReadMainSettings(IniPath, IniSection);
    ReadConf(DeviceHandle, Conf, ConfSection);
    return true;
}

bool TGrabberEgrb::ReadConf(int32_t handle, const std::string& fileName,
                            const std::string& section) {
    TGrabber::ReadConf(handle, fileName, section);
    const EGrabberEntries& e = EGrabber();
    const uint16_t device = Word(handle);
    TXIniFile ini(NativePath(fileName));
    // Only BW uses `value`, as its key has no field; the other steps read the fields. SaturationU
    // has no step of its own and goes out with SaturationV, so it must stay ahead of it in
    // kConfKeys.
    ReadConfKeys(ini, section, kConfKeys, [&](int step, int32_t value) {
        switch (step) {
            case kSendColorSystem:
                e.Set_Color_System(device, Word(VideoMode));
                Check("_e4_Set_Color_System");
                break;
            case kSendInput:
                if (VideoInput == -1) {
                    e.Set_ColorBars(device, 1);
                    Check("_e4_Set_ColorBars");
                } else {
                    e.Set_ChannelEx(device, Word(VideoInput));
                    Check("_e4_Set_ChannelEx");
                }
                break;
            case kSendContrast:
                e.Set_Contrast(device, Word(Contrast));
                Check("_e4_Set_Contrast");
                break;
            case kSendBrightness:
                e.Set_Brightness(device, Word(Brightness));
                Check("_e4_Set_Brightness");
                break;
            case kSendAGC:
                // AGC packs three flags, passed in the order bit 2, bit 0, bit 1: a value of 6
                // sends 1, 0, 1.
                e.Set_AGC(device, Word((AGC >> 2) & 1), Word(AGC & 1), Word((AGC >> 1) & 1));
                Check("_e4_SetAGC");
                break;
            case kSendBW:
                e.Set_BW(device, Word(value));
                Check("_e4_Set_BW");
                break;
            case kSendSaturation:
                e.Set_Saturation(device, Word(SaturationU), Word(SaturationV));
                Check("_e4_Set_Saturation");
                break;
            case kSendHue:
                e.Set_Hue(device, Word(Hue));
                Check("_e4_Set_Hue");
                break;
        }
    });
    return true;
}

void TGrabberEgrb::SetImage(uint16_t snapshot) {
    const uint16_t device = Word(DeviceHandle);
    const uint16_t mode = Word(VideoMode), capture = Word(CaptureMode);
    // Capture mode 0 leaves the first window all zero and describes only the second.
    if (CaptureMode == 0) {
        EGrabber().Set_Image(device, 0, 0, 0, 0, 0, 0, 0, Word(ImgX0), Word(ImgY0), Word(GrabWidth),
                             Word(GrabHeight), Word(VideoXSize), Word(VideoYSize), Word(ColorMode),
                             mode, capture, snapshot);
    } else if (CaptureMode == 1) {
        // One field: half the lines in both windows.
        const uint16_t x0 = Word(ImgX0), y0 = Word(ImgY0), width = Word(GrabWidth);
        // With the default 240 grab lines and 288 video lines, the windows get 120 and 144.
        const uint16_t height = Word(GrabHeight / 2), videoWidth = Word(VideoXSize);
        const uint16_t videoHeight = Word(VideoYSize / 2), colour = Word(ColorMode);
        EGrabber().Set_Image(device, x0, y0, width, height, videoWidth, videoHeight, colour, x0, y0,
                             width, height, videoWidth, videoHeight, colour, mode, capture,
                             snapshot);
    }
}

bool TGrabberEgrb::CopyPicture(uint8_t* buffer) {
    const int64_t bytes = FrameSize();
    const auto asked =
        static_cast<uint32_t>(std::min<int64_t>(bytes, std::numeric_limits<uint32_t>::max()));
    const auto* picture =
        static_cast<const uint8_t*>(EGrabber().GetPictureBufferAddress(Word(DeviceHandle), asked));
    return picture && CopyFrame(buffer, Capacity(), picture, bytes);
}

bool TGrabberEgrb::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    const EGrabberEntries& e = EGrabber();
    const uint16_t device = Word(DeviceHandle);
    SetImage(1);
    // A failed check here is reported but does not end the snapshot, unlike in StartGrabber.
    Check("_e4_Set_Image");
    e.Start_Grabber(device);
    Check("_e4_Start_Grabber");
    const uint32_t start = platform::TickCount();
    for (;;) {
        platform::SleepMs(2);
        // Both bits must be set: 0x0C and 0x0F pass, 0x08 does not. Tested ahead of the timeout,
        // so a picture found at a late poll is still taken.
        if ((e.Data_Present(device) & kSnapReady) == kSnapReady) break;
        if (platform::TickCount() - start > kSnapTimeoutMs) {
            e.Stop_Grabber(device);
            Check("_e4_Stop_Grabber to");
            return false;
        }
    }
    platform::SleepMs(1);
    // The result is kept until the end so that the grabber is stopped even when the copy failed.
    const bool copied = CopyPicture(buffer);
    Check("_e4_GetPictureBufferAddress");
    platform::SleepMs(1);
    e.Stop_Grabber(device);
    Check("_e4_Stop_Grabber ok");
    if (!copied) return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberEgrb::StartGrabber() {
    if (GrabMode != 1) return true;
    SetImage(0);
    if (!Check("_e4_Set_Image")) return false;
    EGrabber().Start_Grabber(Word(DeviceHandle));
    return Check("_e4_Start_Grabber");
}

bool TGrabberEgrb::GrabPicture(uint8_t* buffer, int32_t /*frameSelector*/) {
    return GrabByMode(buffer, [&] {
        const uint16_t status = EGrabber().Data_Present(Word(DeviceHandle));
        // Does not wait for a frame. Bit 0 must be clear as well as the next three set, so 0x0E
        // passes and 0x0F does not.
        if ((status & kFrameMask) != kFrameReady || !CopyPicture(buffer)) return false;
        Pipeline(buffer);
        return true;
    });
}

bool TGrabberEgrb::StopGrabber() {
    if (GrabMode != 1) return true;
    EGrabber().Stop_Grabber(Word(DeviceHandle));
    return Check("");
}

bool TGrabberEgrb::CloseGrabber() {
    // The entry table has no closing call; stopping the board is left to StopGrabber.
    return true;
}

}  // namespace ulxgrab
