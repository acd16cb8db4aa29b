/*
 * Drives one camera through the function pointers of the link library. DLLInit binds the library,
 * InitGrabber adopts or opens a connection, and StartGrabber starts the stream that GrabPicture
 * and GrabFrame read. In the stream modes the library writes into FrameBuffers[0], from which a
 * bounded copy goes to the caller; snapshots pass through a local record instead. Thermal images
 * then run through ProcessImage in the caller's buffer, while display images are delivered as they
 * arrive. DeviceHandle is shared by all link calls, with -1 meaning no connection.
 */
#include "grabber/devices/crvn2/o_grabber_corvane2.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "grabber/devices/corvane/crvn_family.h"
#include "grabber/devices/corvane/o_grabber_corvane.h"
#include "grabber/devices/crvn2/ld_crvn2.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui.h"

namespace ulxgrab {

namespace {

constexpr int64_t kHeaderBytes = corvane::kUlxHeaderSize;
constexpr uint32_t kSnapTimeoutMs = 1000;
constexpr int32_t kCommandTimeoutMs = 2000;
constexpr int32_t kDcamQueryTimeoutMs = 1000;
constexpr int32_t kLatestReserved = -204;
constexpr int kFoundRoom = 16;
// Also the default when the ini section has no GUID key.
constexpr int32_t kGuidAsk = -2;
constexpr size_t kDcamNumberChars = 10;
// Buffers beyond this are refused: no configuration of these cameras comes near it.
constexpr int64_t kMaxBufferBytes = int64_t{1} << 30;

void ShowMessage(const char* text) {
    platform::ui::MessageBoxRequest box;
    box.text = text;
    platform::ui::MessageBox(box);
}

}  // namespace

TGrabberCorvane2::TGrabberCorvane2() {
    ImgHeight = 640;
    ImgWidth = 480;
    ImgBPP = 16;
    ImgOffset = 0;
    GrabBPP = 16;
    DeviceKind = ToInt(DeviceKind::Crvn2);
    // CloseGrabber takes a negative handle as nothing to close, so an object that never connected
    // can be destroyed without a link call.
    DeviceHandle = -1;
    GrabMode = 1;
}

TGrabberCorvane2::~TGrabberCorvane2() {
    // An exception leaving a destructor would end the process, so whatever the close throws is
    // dropped here.
    try {
        CloseGrabber();
    } catch (...) {
    }
}

// ---- helpers ----

int32_t TGrabberCorvane2::DcamFlags(const std::string& answer) {
    // Traced with "x 1280,5": the text behind the blank is "1280,5", the cut at the comma leaves
    // "1280", and the result is 1280 (0x500). Without a comma the whole piece is converted;
    // without a blank the result is 0, which offers no stream.
    const size_t blank = answer.find(' ');
    if (blank == std::string::npos) return 0;
    std::string number = answer.substr(blank + 1, kDcamNumberChars);
    number = number.substr(0, number.find(','));
    return StrToIntSafe(number);
}

int32_t TGrabberCorvane2::DisplayStream(int32_t dcamFlags, int32_t grabBpp) {
    // With flags 0x500 and 8 bits the 0x400 bit is present and wins; with 0x100 alone the result
    // is 0x100. For any other depth both masks are 0, so the result is 0 whatever the flags say.
    const int32_t low = grabBpp == 8 ? 0x100 : grabBpp == 24 ? 0x200 : 0;
    const int32_t high = grabBpp == 8 ? 0x400 : grabBpp == 24 ? 0x800 : 0;
    if (dcamFlags & high) return high;
    return (dcamFlags & low) ? low : 0;
}

bool TGrabberCorvane2::NewReceiveBuffer(int64_t bytes) {
    // The old buffer goes first, so after a refusal or a failed allocation the pointer is null and
    // receiveBytes_ is 0. DisplayLatest and GrabLatest test that pointer before they let the
    // library write.
    FrameBuffers[0].reset();
    receiveBytes_ = 0;
    // The library is never told the buffer's length, so even a small configured frame gets room
    // for its largest record, 1728 + 921600 = 923328 bytes.
    bytes = std::max(bytes, kCrvn2MaxRecordBytes);
    if (bytes > kMaxBufferBytes) return false;
    FrameBuffers[0].reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    if (!FrameBuffers[0]) return false;
    receiveBytes_ = bytes;
    return true;
}

int32_t TGrabberCorvane2::DisplayLatest(int32_t& counter) {
    // Preset so that a call which leaves the counter alone reads as no frame; callers test for a
    // negative value.
    counter = -1;
    if (!FrameBuffers[0]) return LINK_ERR_FAILED;
    return CallLink(Crvn2().crvn_image_dcam_latest, DeviceHandle, FrameBuffers[0].get(), &counter);
}

// newHeader is taken by value: the link gets the address of this local copy, and whatever it
// writes there is dropped.
int32_t TGrabberCorvane2::GrabLatest(int32_t& counter, int32_t newHeader) {
    counter = -1;
    if (!FrameBuffers[0]) return LINK_ERR_FAILED;
    return CallLink(Crvn2().crvn_image_grab_latest, DeviceHandle,
                    static_cast<void*>(FrameBuffers[0].get()), kLatestReserved, &counter,
                    &newHeader);
}

void TGrabberCorvane2::CopyDisplay(uint8_t* buffer) const {
    // A FrameSize of 614400 gives 307200 bytes for 8 bits and 921600 for 24 bits. The 24-bit image
    // is larger than the frame itself, which is why the copy is also limited by both buffers.
    const int64_t image = FrameSize() / 2 * (GrabBPP == 24 ? 3 : 1);
    const int64_t copy = std::min({image, receiveBytes_, FrameHeaderBytes() + ImageRoomBytes()});
    if (copy > 0) std::memcpy(buffer, FrameBuffers[0].get(), static_cast<size_t>(copy));
}

void TGrabberCorvane2::CopyReceived(uint8_t* buffer, bool withHeader) const {
    // Without the header the copy starts 1728 bytes into the record, and both lengths shrink by
    // the same amount, leaving exactly FrameSize as the wanted size. Callers come here only after
    // GrabLatest returned 0, so the receive buffer exists.
    const int64_t skip = withHeader ? 0 : kHeaderBytes;
    CopyBounded(buffer, FrameBuffers[0].get() + skip, receiveBytes_ - skip,
                FrameSize() + kHeaderBytes - skip);
}

void TGrabberCorvane2::StartModeFour(bool found) {
    if (GrabMode != 4) return;
    std::string answer;
    if (GrabBPP == 8) {
        // An adopted connection keeps the display settings the application gave it.
        if (found) SendCommand(":dcam AA", kCommandTimeoutMs, answer);
        NewReceiveBuffer(kHeaderBytes + FrameSize());
        if (found) SendCommand("?dcam", kCommandTimeoutMs, answer);
        return;
    }
    // The buffer is replaced before the acquisition starts. A failed start is only reported in a
    // message box; the connection stays open and InitGrabber still returns true.
    NewReceiveBuffer(kHeaderBytes + FrameSize());
    if (CallLink(Crvn2().crvn_image_grab, DeviceHandle, BufferCount) != 0)
        ShowMessage(found ? "_crvn2_image_grab failed 2" : "_crvn2_image_grab failed");
}

// ---- operations ----

int32_t TGrabberCorvane2::WaitForDevice(int32_t timeoutMs) {
    return WaitForCameraCount(platform::registry::kCrvn2EnumKey, timeoutMs);
}

bool TGrabberCorvane2::DLLInit() {
    ReadGrabModeWithClassConf("crvn2.ini");
    // A bound crvn_open_connect marks the library as loaded already. The unit is shared by all
    // objects of this class, so a second one skips the load.
    DLLLoaded = Crvn2().crvn_open_connect != nullptr || Crvn2Loader().Load();
    return DLLLoaded;
}

bool TGrabberCorvane2::InitGrabber(int32_t param) {
    // The settings come first because StartModeFour, on both paths below, depends on the grab mode
    // and depth.
    if (!ReadMainSettings(IniPath, IniSection)) return false;
    const Crvn2Entries& link = Crvn2();
    // The AutoReConnect key is only looked up: nothing is done with it.
    if (param >= 0 && param < 100) {
        // A connection the application opened itself; a negative param is no handle.
        DeviceHandle = param;
        // Only 0 to 99 count as an adopted handle; 100 and above go through the camera search just
        // like a negative param. The answer to this query is not evaluated.
        char answer[kCrvnAnswerBytes] = {};
        CallLink(link.crvn_operate_command, DeviceHandle, "?led", answer, kCommandTimeoutMs);
        StartModeFour(false);
        return true;
    }
    if (WaitForDevice(0) <= 0) return false;
    int32_t count = 0;
    int32_t found[kFoundRoom] = {};
    // A count of 0 is refused here because ChooseCamera needs at least one camera in its list.
    if (CallLink(link.crvn_find_cameras, &count, found) != 0 || count <= 0) return false;
    // The library's count may pass the 16 places it was given.
    const std::vector<int32_t> cameras(found, found + std::min(count, kFoundRoom));
    const int32_t guid = TXIniFile(IniPath).ReadInteger(IniSection, "GUID", kGuidAsk);
    // Cleared before the choice, so a cancelled prompt or a GUID beyond the list leaves the object
    // unconnected. ChosenCamera keeps the previous identifier and is what lets a repeated connect
    // pick the same camera.
    DeviceHandle = -1;
    if (TGrabberCorvane::ChooseCamera(cameras, guid, ChosenCamera) !=
        TGrabberCorvane::CameraChoice::Chosen)
        return false;
    DeviceHandle = CallLink(link.crvn_open_connect, ChosenCamera);
    if (DeviceHandle < 0) return false;
    StartModeFour(true);
    return true;
}

bool TGrabberCorvane2::ReadConf(int32_t handle, const std::string& fileName,
                                const std::string& section) {
    ReadConfWithOrigin(*this, handle, fileName, section);
    return true;
}

bool TGrabberCorvane2::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    int32_t counter = -1;
    // Grab mode 4 reads from the running acquisition; the other modes fall through to a real
    // snapshot further down.
    if (GrabMode == 4 && DisplayDepth()) {
        // True also when no image came: the buffer then stays as it was.
        if (DisplayLatest(counter) == 0) CopyDisplay(buffer);
        return true;
    }
    if (GrabMode == 4) {
        int32_t result = GrabLatest(counter, 0);
        // One retry after 100 ms, and only when the link reports an error. A successful call whose
        // counter is still negative is not repeated and fails below.
        if (result != 0) {
            platform::SleepMs(100);
            result = GrabLatest(counter, 0);
        }
        if (result != 0 || counter < 0) return false;
        CopyReceived(buffer, false);
        ProcessImage(buffer, static_cast<size_t>(ImageRoomBytes()));
        return true;
    }
    // A snapshot record is thermal data, so the display depths are refused.
    if (GrabBPP != 16) return false;
    // The library writes the header in front of the image, but the caller's buffer takes the image
    // alone, so the record lands in a local buffer first.
    std::vector<uint8_t> record;
    if (!AllocateRecord(record, std::max(kHeaderBytes + FrameSize(), kCrvn2MaxRecordBytes)))
        return false;
    int32_t newHeader = 0;
    // Two snapshots in a row, of which only the second counts.
    CallLink(Crvn2().crvn_image_snap, DeviceHandle, static_cast<void*>(record.data()),
             kSnapTimeoutMs, &newHeader);
    // The link receives this variable's address, so it is reset in case the first snapshot changed
    // it.
    newHeader = 0;
    if (CallLink(Crvn2().crvn_image_snap, DeviceHandle, static_cast<void*>(record.data()),
                 kSnapTimeoutMs, &newHeader) != 0)
        return false;
    CopyBounded(buffer, record.data() + kHeaderBytes,
                static_cast<int64_t>(record.size()) - kHeaderBytes, FrameSize());
    ProcessImage(buffer, static_cast<size_t>(ImageRoomBytes()));
    return true;
}

bool TGrabberCorvane2::SnapFullPicture(uint8_t* /*buffer*/, int32_t /*param*/) {
    return false;
}

bool TGrabberCorvane2::StartGrabber() {
    // A fresh buffer is made before any stream starts; in the snapshot modes this is all there is
    // to do.
    const bool allocated = NewReceiveBuffer(2 * FrameSize() + kHeaderBytes);
    if (!StreamMode()) return allocated;
    std::string answer;
    SendCommand("?dcam", kDcamQueryTimeoutMs, answer);
    const int32_t flags = DcamFlags(answer);
    bool started = true;
    if (DisplayDepth()) {
        // Without a stream the flags offer, nothing is started.
        if (const int32_t stream = DisplayStream(flags, GrabBPP); stream != 0)
            started = CallLink(Crvn2().crvn_image_dcam, DeviceHandle, BufferCount, stream) == 0;
    } else {
        // The number in each command is the decimal form of the bit tested: 0x20 is 32 and 0x40 is
        // 64. Flags of 96 send both commands, flags of 0 send neither.
        if (flags & 0x20) SendCommand("!dcam 32", kDcamQueryTimeoutMs, answer);
        if (flags & 0x40) SendCommand("!dcam 64", kDcamQueryTimeoutMs, answer);
        started = CallLink(Crvn2().crvn_image_grab, DeviceHandle, BufferCount) == 0;
    }
    Grabbing = true;
    return allocated && started;
}

bool TGrabberCorvane2::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer) return false;
    if (SnapMode()) return SnapPicture(buffer);
    if (!StreamMode()) return false;
    int32_t counter = -1;
    if (DisplayDepth()) {
        // A frame that does not match the selector yields false with the caller's buffer
        // untouched.
        if (DisplayLatest(counter) != 0 || counter < 0 || !SelectorMatches(frameSelector, counter))
            return false;
        CopyDisplay(buffer);
        return true;
    }
    if (GrabLatest(counter, 0) != 0 || counter < 0) return false;
    // The header is kept before the selector is tested, so GetHeader describes the latest frame
    // received even when that frame is then refused.
    std::copy_n(FrameBuffers[0].get(), kHeaderBytes, CamHeader.begin());
    if (!SelectorMatches(frameSelector, counter)) return false;
    CopyReceived(buffer, false);
    ProcessImage(buffer, static_cast<size_t>(ImageRoomBytes()));
    return true;
}

bool TGrabberCorvane2::GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t flag) {
    if (!buffer) return false;
    // Display images carry no UlxHeader, so the caller gets the bare image here, without 1728
    // bytes in front.
    if (DisplayDepth()) return GrabPicture(buffer, frameSelector);
    const int32_t newHeader = flag != 0 ? 1 : 0;
    if (SnapMode()) {
        // Through a buffer of the library's size: a frame smaller than the camera's would not
        // hold what the library writes.
        std::vector<uint8_t> record;
        if (!AllocateRecord(record, std::max(kHeaderBytes + FrameSize(), kCrvn2MaxRecordBytes)))
            return false;
        // Unlike SnapPicture this takes a single snapshot, and CamHeader is not updated from it.
        int32_t written = newHeader;
        if (CallLink(Crvn2().crvn_image_snap, DeviceHandle, static_cast<void*>(record.data()),
                     kSnapTimeoutMs, &written) != 0)
            return false;
        CopyBounded(buffer, record.data(), static_cast<int64_t>(record.size()),
                    kHeaderBytes + FrameSize());
    } else if (StreamMode()) {
        int32_t counter = -1;
        if (GrabLatest(counter, newHeader) != 0 || counter < 0) return false;
        std::copy_n(FrameBuffers[0].get(), kHeaderBytes, CamHeader.begin());
        if (!SelectorMatches(frameSelector, counter)) return false;
        CopyReceived(buffer, true);
    } else {
        return false;
    }
    // The pipeline starts behind the header, whose bytes stay as the camera sent them.
    ProcessImage(buffer + kHeaderBytes, static_cast<size_t>(ImageRoomBytes()));
    return true;
}

bool TGrabberCorvane2::GetCalib(uint8_t* buffer, uint16_t& /*flag*/) {
    if (!buffer || GrabBPP == 8) return false;
    // Asks the camera itself rather than copying CamHeader, so it does not depend on a frame
    // having been grabbed. The buffer must hold the 1728 header bytes.
    return CallLink(Crvn2().crvn_get_ulxheader, DeviceHandle, static_cast<void*>(buffer)) == 0;
}

bool TGrabberCorvane2::StopGrabber() {
    if (GrabMode != 1) return true;  // grab mode 4 keeps its acquisition until the close
    // The depth picks the stop call just as it picked the start call in StartGrabber, so GrabBPP
    // must not change while a stream runs.
    const int32_t result = DisplayDepth() ? CallLink(Crvn2().crvn_image_dcam_stop, DeviceHandle)
                                          : CallLink(Crvn2().crvn_image_grab_stop, DeviceHandle);
    if (Grabbing) {
        Grabbing = false;
        Delay(50);
    }
    return result == 0;
}

bool TGrabberCorvane2::CloseGrabber() {
    // Makes a repeated close harmless, such as the destructor's after an explicit one.
    if (DeviceHandle < 0) return true;
    // Only the thermal acquisition of grab mode 4 is stopped here; a mode 1 stream is ended by
    // StopGrabber.
    if (GrabMode == 4 && GrabBPP != 8) CallLink(Crvn2().crvn_image_grab_stop, DeviceHandle);
    platform::SleepMs(100);
    const int32_t result = CallLink(Crvn2().crvn_close_connect, DeviceHandle);
    // The handle is dropped even when the close failed, so it is never closed twice.
    DeviceHandle = -1;
    return result == 0;
}

bool TGrabberCorvane2::DeviceHook() {
    return true;
}

void TGrabberCorvane2::SendCommand(const std::string& command, int32_t timeoutMs,
                                   std::string& answer) {
    OperateCommand(Crvn2().crvn_operate_command, DeviceHandle, command, timeoutMs, answer);
}

void TGrabberCorvane2::RecvMessage(std::string& message) {
    ReceiveMessage(Crvn2().crvn_recv_message, DeviceHandle, message);
}

bool TGrabberCorvane2::WaitTrigger(uint8_t* buffer) {
    if (!buffer) return false;
    // GrabFrame puts the header in front of the image while this caller wants only the image,
    // hence the detour through a local frame.
    std::vector<uint8_t> frame;
    if (!AllocateRecord(frame, FrameHeaderBytes() + ImageRoomBytes())) return false;
    if (!GrabTriggeredFrame(*this, frame)) return false;
    // GrabFrame ran the pipeline already; a second pass would mirror or rotate back.
    std::memcpy(buffer, frame.data() + kHeaderBytes, frame.size() - kHeaderBytes);
    return true;
}

bool TGrabberCorvane2::TriggerOn() {
    return SendTrigger(*this, true);
}

bool TGrabberCorvane2::TriggerOff() {
    return SendTrigger(*this, false);
}

int32_t TGrabberCorvane2::GetHeader(uint8_t* buffer) {
    // A null buffer just asks for the size, 1728. The content comes from the last thermal frame
    // fetched in a stream mode by GrabPicture or GrabFrame.
    if (buffer) std::copy(CamHeader.begin(), CamHeader.end(), buffer);
    return static_cast<int32_t>(kHeaderBytes);
}

bool TGrabberCorvane2::Reconnect() {
    return false;
}

int32_t TGrabberCorvane2::ReadCamBlock(uint8_t* /*buffer*/) {
    return 0;
}

}  // namespace ulxgrab
