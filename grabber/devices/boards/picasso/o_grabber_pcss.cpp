/*
 * Runs a card through one numbered library entry, Func, which takes values and byte records by
 * address. InitGrabber opens the card, sends the conf keys and asks for one buffer; in grab mode
 * 1, StartGrabber asks again for two and starts continuous capture. Both store the granted count
 * in GrantedBuffers, which bounds the image numbers CopyImage accepts. A grab reads the capture
 * info and the last image number, then copies that image from the library's memory, not from the
 * base's ring.
 */
#include "grabber/devices/boards/picasso/o_grabber_pcss.h"

#include <cstdio>
#include <cstring>

#include "grabber/util/native_path.h"
#include "grabber/util/x_ini_file.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace ulxgrab {

namespace {

extern "C" {
// What the library calls when a capture has news: nothing to do here.
static int32_t PcssNotification(void* /*context*/) {
    return 1;
}
}

// Only the low byte decides: 0x0100 is a success, 0x0101 fails with error 1.
bool Succeeded(int32_t result) {
    return (result & 0xFF) == 0;
}

// The value is signed, so FF FF FF FF reads as -1; counts and factors need a lower bound test as
// well.
int32_t Field(const uint8_t* record, size_t at) {
    return static_cast<int32_t>(platform::LoadLE32(record + at));
}

}  // namespace

TGrabberPcss::TGrabberPcss() : TBoardGrabber(kTraits) {}

int32_t TGrabberPcss::Func(int32_t code, void* address) const {
    return Pcss().PcssFunc(BoardHandle, code, address);
}

// The library gets the address of a local copy, so anything it writes back is lost; callers that
// need the answer use Func.
int32_t TGrabberPcss::SetValue(int32_t code, int32_t value) const {
    return Func(code, &value);
}

bool TGrabberPcss::Check(int32_t result, const char* format, int32_t value) {
    if (Succeeded(result)) return true;
    Report(result, format, value);
    return false;
}

// The format must take exactly three ints, in the order error byte, device, value. Text beyond 127
// characters is cut off.
void TGrabberPcss::Report(int32_t result, const char* format, int32_t value) {
    char text[128];
    std::snprintf(text, sizeof text, format, result & 0xFF, BoardHandle, value);
    CheckError(-1, 0, text);
}

TGrabberPcss::Request TGrabberPcss::MakeRequest(int32_t buffers, int32_t kind) const {
    Request request{};
    // Runs before the fields are stored, since preparing the record afterwards could overwrite
    // them.
    Pcss().PcssInitVar(request.data(), kRequestBytes);
    uint8_t* r = request.data();
    platform::StoreLE32(r + 4, 0);
    platform::StoreLE32(r + 8, 0);
    platform::StoreLE32(r + kRequestBuffers, static_cast<uint32_t>(buffers));
    platform::StoreLE32(r + kRequestFour, 4);
    platform::StoreLE32(r + kRequestKind, static_cast<uint32_t>(kind));
    platform::StoreLE32(r + 24, 0);
    platform::StoreLE32(r + 28, 0);
    const PcssNotifyFn notify = PcssNotification;
    // The address takes eight bytes in the record, whatever the pointer size of the build.
    platform::StoreLE64(r + kRequestNotify, reinterpret_cast<uintptr_t>(notify));
    platform::StoreLE32(r + 40, 0);
    return request;
}

bool TGrabberPcss::InitGrabber(int32_t /*param*/) {
    if (!Succeeded(Pcss().PcssOpen(0, 102, &BoardHandle))) return false;
    ReadMainSettings(IniPath, IniSection);
    SetValue(kInit318, 5);
    SetValue(kInit320, 0);
    // The keys are sent to the card as they are read, so this needs the handle from PcssOpen.
    ReadConf(BoardHandle, Conf, ConfSection);
    Request request = MakeRequest(1, 1);
    std::array<uint8_t, kResultBytes> result{};
    Pcss().PcssInitVar(result.data(), kResultBytes);
    // Each text shows a value as the call left it, so the call runs before the value is read.
    int32_t vga = 0;
    int32_t r = Func(kSetVga, &vga);
    if (!Check(r, "PCSSF_SET_VGA err %d : dev %d : en %d", vga)) return false;
    r = Func(kInitCapture, request.data());
    if (!Check(r, "PCSSF_INIT_CAPTURE err %d : dev %d : val %d",
               Field(request.data(), kRequestBuffers)))
        return false;
    r = Func(kInitCaptureResult, result.data());
    GrantedBuffers = Field(result.data(), kResultGranted);
    // A call that succeeds but grants no buffer fails too, because CopyImage could then accept no
    // image number.
    if (!Succeeded(r) || GrantedBuffers < 1) {
        Report(r, "PCSSF_GET_INIT_CAPTURE_RES err %d : dev %d : num %d",
               Field(request.data(), kRequestBuffers));
        return false;
    }
    return true;
}

bool TGrabberPcss::ReadConf(int32_t handle, const std::string& fileName,
                            const std::string& section) {
    TGrabber::ReadConf(handle, fileName, section);
    TXIniFile ini(NativePath(fileName));
    // Two steps are markers that send a whole group of fields; such a step belongs on the last key
    // of its group, or old values go out. Any other step is itself the function code and gets the
    // value just read.
    ReadConfKeys(ini, section, kConfKeys, [&](int step, int32_t value) {
        switch (step) {
            case kSendVideoWindow:
                SetValue(kVideoX0, VideoX0);
                SetValue(kVideoY0, VideoY0);
                SetValue(kVideoXSize, VideoXSize);
                SetValue(kVideoYSize, VideoYSize);
                break;
            case kSendCaptureWindow:
                SetValue(kCaptureX0, 0);
                SetValue(kCaptureY0, 0);
                SetValue(kCaptureWidth, GrabWidth);
                SetValue(kCaptureHeight, GrabHeight);
                break;
            default:
                SetValue(step, value);
                break;
        }
    });
    return true;
}

int32_t TGrabberPcss::ReadInfo(Info& info) const {
    // Clears what an earlier call left; a factor or image address that is still 0 after the call
    // makes CopyImage refuse.
    info.fill(0);
    Pcss().PcssInitVar(info.data(), kInfoBytes);
    return Func(kCaptureInfo, info.data());
}

// The images lie back to back: factors 640, 480 and 1 give 307200 bytes, so image 1 starts 307200
// bytes after the first.
bool TGrabberPcss::CopyImage(uint8_t* buffer, const Info& info, int32_t k) const {
    const int64_t f1 = Field(info.data(), kInfoFactor1);
    const int64_t f2 = Field(info.data(), kInfoFactor2);
    const int64_t f3 = Field(info.data(), kInfoFactor3);
    if (f1 <= 0 || f2 <= 0 || f3 <= 0) return false;
    // Each factor is below 2^31, so f1 * f2 cannot overflow, and the test keeps the size within
    // the buffer.
    const auto capacity = static_cast<int64_t>(Capacity());
    // Dividing avoids overflow in the triple product and stays exact: with capacity 1000 and f3 =
    // 5 the limit is 200, so 10 x 20 fits and 10 x 21 is refused.
    if (f1 * f2 > capacity / f3) return false;
    const int64_t size = f1 * f2 * f3;
    // With two buffers granted, only 0 and 1 pass; any other number would give an address outside
    // the granted images.
    if (k < 0 || k >= GrantedBuffers) return false;
    const uint64_t first = platform::LoadLE64(info.data() + kInfoImage);
    if (first == 0) return false;
    const auto* image = reinterpret_cast<const uint8_t*>(
        static_cast<uintptr_t>(first + static_cast<uint64_t>(k) * static_cast<uint64_t>(size)));
    std::memcpy(buffer, image, static_cast<size_t>(size));
    return true;
}

// Polls without a pause until the card is ready, the call fails or the time is up. The caller is
// not told which.
void TGrabberPcss::WaitReady() {
    const uint32_t start = platform::TickCount();
    for (;;) {
        int32_t ready = 0;
        const int32_t r = Func(kCaptureReady, &ready);
        if (!Check(r, "PCSSF_ISCAPT_READY err %d : dev %d : rdy %d", ready)) return;
        if (ready != 0 || platform::TickCount() - start > kReadyTimeoutMs) return;
    }
}

bool TGrabberPcss::SnapPicture(uint8_t* buffer) {
    // Modes from 3 up acquire nothing and give True, even for a null buffer.
    if (GrabMode >= 3) return true;
    if (!buffer) return false;
    int32_t on = 1;
    int32_t r = Func(kStartCapture, &on);
    if (!Check(r, "PCSSF_START_CAPTURE err %d : dev %d : en %d", on)) return false;
    WaitReady();
    Info info{};
    r = ReadInfo(info);
    if (!Check(r, "PCSSF_GET_CAPTUREINFO err %d : dev %d : siz %d", Field(info.data(), kInfoSize)))
        return false;
    int32_t k = 0;
    r = Func(kLastCaptureNumber, &k);
    if (!Check(r, "PCSSF_GET_LASTCAPTNUM err %d : dev %d : limg %d", k)) return false;
    // A refused copy does not return here, since the capture started above must still be stopped.
    const bool copied = CopyImage(buffer, info, k);
    if (copied) Pipeline(buffer);
    int32_t off = 0;
    r = Func(kStartCapture, &off);
    // A failed stop gives False even though the buffer may already hold the finished picture.
    if (!Check(r, "PCSSF_START_CAPTURE stop err %d : dev %d : dis %d", off)) return false;
    return copied;
}

bool TGrabberPcss::StartGrabber() {
    if (GrabMode != 1) return true;
    // Replaces any configured count; the grant test below compares with this 2, so a grant of 1
    // fails before capture starts.
    BufferCount = 2;
    Request request = MakeRequest(BufferCount, 3);
    const int32_t r = Func(kInitCapture, request.data());
    if (!Check(r, "StartGrabber PCSSF_INIT_CAPTURE err %d : dev %d : numc %d",
               Field(request.data(), kRequestBuffers)))
        return false;
    std::array<uint8_t, kResultBytes> result{};
    Pcss().PcssInitVar(result.data(), kResultBytes);
    if (!Succeeded(Func(kInitCaptureResult, result.data()))) return false;
    GrantedBuffers = Field(result.data(), kResultGranted);
    if (GrantedBuffers < BufferCount) return false;
    return Succeeded(SetValue(kStartCapture, 1));
}

bool TGrabberPcss::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer) return false;
    if (GrabMode == 0 || GrabMode == 2) return SnapPicture(buffer);
    // Other modes leave the buffer untouched, whereas the base's GrabByMode would run the pipeline
    // on it.
    if (GrabMode != 1) return true;
    Info info{};
    int32_t k = 0;
    // These calls skip Check, so a failed grab gives False without an error report.
    if (!Succeeded(ReadInfo(info)) || !Succeeded(Func(kLastCaptureNumber, &k))) return false;
    // The number k serves twice, as the sequence number to choose by and as the index of the
    // image. Choosing first saves the copy of an unwanted frame.
    if (!SequenceWants(k, frameSelector) || !CopyImage(buffer, info, k)) return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberPcss::StopGrabber() {
    // Only mode 1 leaves a capture running between calls; SnapPicture stops its own.
    if (GrabMode != 1) return true;
    return Succeeded(SetValue(kStartCapture, 0));
}

bool TGrabberPcss::CloseGrabber() {
    // A failed close keeps the handle, so the close can be tried again.
    if (!Succeeded(Pcss().PcssClose(BoardHandle))) return false;
    BoardHandle = 0;
    return true;
}

}  // namespace ulxgrab
