/*
 * Drives a camera through the run-time loaded hdzethcon.dll, either one snapshot at a time or from
 * a ring that the library fills by itself. DLLInit binds the entries, InitGrabber obtains
 * DeviceHandle, and StartGrabber hands over the ring in the stream modes. Reads then go through
 * TakeNewest (ring) or TakeSnapshot (fresh record), and both use CopyPart to cut out the header,
 * the image or the whole record. ringHanded_ is the shared state that matters most: while it is
 * set the library may write into FrameBuffers[0], so that memory must not be freed.
 */
#include "grabber/devices/hadrel/o_grabber_hadrel.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "grabber/devices/corvane/crvn_family.h"
#include "grabber/devices/hadrel/ld_hadrel.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "platform/clock.h"
#include "platform/messages.h"

namespace ulxgrab {

namespace {

constexpr int32_t kSnapTimeoutMs = 5000;
constexpr uint32_t kConnectLoopMs = 30000;
// hdzr_open_connect takes the address from a text of 36 bytes.
constexpr size_t kAddressChars = 35;
// Answers of SendCommand that stand for no call: the command did not fit its buffer, or the
// library lacks the entry or threw.
constexpr int32_t kCommandRefused = LINK_ERR_SEND;
constexpr int32_t kCallFailed = LINK_ERR_FAILED;
// Rings beyond this are refused: no configuration of this camera comes near it.
constexpr int64_t kMaxRingBytes = int64_t{1} << 31;

// The entry's result; nothing when the library lacks the entry or throws.
template <class Fn, class... Args>
std::optional<int32_t> Call(Fn entry, Args... args) noexcept {
    // A missing entry and a throwing one both give nullopt, which keeps them apart from any error
    // number the library returns.
    if (!entry) return std::nullopt;
    try {
        return entry(args...);
    } catch (...) {
        return std::nullopt;
    }
}

// Only a result of 0 counts; use it for entries that return a status, not for those that return a
// handle or an index, where 0 or more is a valid value.
bool Succeeded(std::optional<int32_t> result) {
    return result && *result == 0;
}

}  // namespace

TGrabberHadrel::TGrabberHadrel() {
    ImgHeight = 360;
    ImgWidth = 240;
    ImgBPP = 16;
    GrabBPP = 16;
    ImgOffset = 0;
    DeviceKind = ToInt(DeviceKind::Hadrel);
    DeviceHandle = -1;
    GrabMode = 1;
}

// CloseGrabber normally clears ringHanded_. If both the stop and the close fail it stays set, and
// the ring is leaked on purpose rather than freed under the library.
TGrabberHadrel::~TGrabberHadrel() {
    try {
        CloseGrabber();
    } catch (...) {
    }
    // A ring the library never gave back may still be written to: it is not freed.
    if (ringHanded_) static_cast<void>(FrameBuffers[0].release());
}

// The snapshot entry gets no buffer length, so a record is never smaller than the library's
// largest write. With a 172800-byte frame the sum is 173544, yet the result is 744 + 614400 =
// 615144.
int64_t TGrabberHadrel::RecordBytes() const {
    return std::max(kHadrelHeaderBytes + FrameSize(), kHadrelMaxRecordBytes);
}

void TGrabberHadrel::CopyPart(uint8_t* buffer, const uint8_t* record, int64_t available,
                              Part part) const {
    // Only Image skips the header; Header and Record both start at byte 0 and differ in the length
    // wanted.
    const int64_t skip = part == Part::Image ? kHadrelHeaderBytes : 0;
    const int64_t wanted = part == Part::Header  ? kHadrelHeaderBytes
                           : part == Part::Image ? FrameSize()
                                                 : kHadrelHeaderBytes + FrameSize();
    CopyBounded(buffer, record + std::min(skip, available), available - skip, wanted);
}

// Copies from the newest ring frame without waiting for one. False means no frame, or a null
// buffer or frame pointer.
bool TGrabberHadrel::TakeNewest(uint8_t* buffer, Part part) {
    void* frame = nullptr;
    const std::optional<int32_t> index =
        Call(Hadrel().hdzr_image_grab_latest, DeviceHandle, -1, &frame, -1);
    if (!index || *index < 0) return false;
    bool copied = false;
    if (buffer && frame) {
        const auto* record = static_cast<const uint8_t*>(frame);
        // A frame in the ring may be read up to the ring's end, one elsewhere as far as the
        // library ever writes.
        const auto at = reinterpret_cast<uintptr_t>(record);
        const auto ring = reinterpret_cast<uintptr_t>(FrameBuffers[0].get());
        const auto end = ring + static_cast<uintptr_t>(ringBytes_);
        // For a frame at the start of the last 615144-byte slot, end - at is exactly that slot, so
        // the copy cannot run past the ring.
        const int64_t available = ring != 0 && at >= ring && at < end
                                      ? static_cast<int64_t>(end - at)
                                      : kHadrelMaxRecordBytes;
        CopyPart(buffer, record, available, part);
        copied = true;
    }
    // Release comes after the copy because the frame pointer holds only until then, and it also
    // runs when nothing was copied, so that no index stays taken.
    Call(Hadrel().hdzr_image_grab_release, DeviceHandle, *index);
    return copied;
}

// Snaps into a temporary record, since the library writes header and frame together while the
// caller's buffer may have room for one part only.
bool TGrabberHadrel::TakeSnapshot(uint8_t* buffer, Part part) {
    std::vector<uint8_t> record;
    if (!AllocateRecord(record, RecordBytes())) return false;
    if (!Succeeded(Call(Hadrel().hdzr_image_snap, DeviceHandle, static_cast<void*>(record.data()),
                        kSnapTimeoutMs)))
        return false;
    CopyPart(buffer, record.data(), static_cast<int64_t>(record.size()), part);
    return true;
}

bool TGrabberHadrel::StopRing() {
    if (!ringHanded_) return true;
    if (!Succeeded(Call(Hadrel().hdzr_image_grab_stop, DeviceHandle))) return false;
    ringHanded_ = false;
    return true;
}

bool TGrabberHadrel::DLLInit() {
    ReadGrabModeWithClassConf("hadrel.ini");
    // The entry table is shared by all instances, so a non-null hdzr_open_connect means an earlier
    // one has loaded the library already.
    DLLLoaded = Hadrel().hdzr_open_connect != nullptr || HadrelLoader().Load();
    return DLLLoaded;
}

bool TGrabberHadrel::InitGrabber(int32_t param) {
    if (!ReadMainSettings(IniPath, IniSection)) return false;
    // This key has a single d, unlike the IPAddress that ReadConf looks up; the two spellings are
    // not interchangeable.
    IniReadStr(IniPath, IniSection, "IPAdress", CamAddress);
    platform::Hwnd window = 0;
    // param has three meanings: 0 takes the active window for notifications, 1 to 9 is a ready
    // camera handle, and anything else is itself a window handle.
    if (param == 0) {
        window = platform::GetActiveWindow();
    } else if (param >= 1 && param <= 9) {
        DeviceHandle = param;  // a connection the application opened itself
        return true;
    } else {
        window = static_cast<platform::Hwnd>(param);
    }
    // A longer address would be cut to another one: it is refused.
    if (CamAddress.size() > kAddressChars) return false;
    // The array is zeroed and one byte longer than the longest accepted address, so the copied
    // text is always terminated.
    char address[kAddressChars + 1] = {};
    std::memcpy(address, CamAddress.data(), CamAddress.size());
    const uint32_t start = platform::TickCount();
    for (;;) {
        const std::optional<int32_t> handle = Call(Hadrel().hdzr_open_connect, window, ConnectMode,
                                                   static_cast<const char*>(address));
        // No result means the entry is missing or threw, which retrying would not cure; a handle
        // of 0 or less is tried again.
        if (!handle) {
            DeviceHandle = 0;
            break;
        }
        if (*handle > 0) {
            DeviceHandle = *handle;
            break;
        }
        Delay(100);
        // The unsigned difference stays right when the tick counter wraps. The limit is tested
        // after an attempt, so at least one is made and a slow call can overrun the 30 seconds.
        if (platform::TickCount() - start >= kConnectLoopMs) break;
    }
    return DeviceHandle > 0;
}

bool TGrabberHadrel::ReadConf(int32_t handle, const std::string& fileName,
                              const std::string& section) {
    ReadConfWithOrigin(*this, handle, fileName, section);
    // No factory address: InitGrabber reads only IPAdress.
    CamAddress = TXIniFile(fileName).ReadString(section, "IPAddress", "");
    return true;
}

bool TGrabberHadrel::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    // Grab mode 4 keeps the acquisition running, so a snap reads the ring, with one more try after
    // 100 ms if no frame was there.
    if (GrabMode == 4) {
        if (TakeNewest(buffer, Part::Image)) return true;
        platform::SleepMs(100);
        return TakeNewest(buffer, Part::Image);
    }
    if (!TakeSnapshot(buffer, Part::Image)) return false;
    ProcessImage(buffer, static_cast<size_t>(ImageRoomBytes()));
    return true;
}

bool TGrabberHadrel::SnapFullPicture(uint8_t* /*buffer*/, int32_t /*param*/) {
    return false;
}

bool TGrabberHadrel::StartGrabber() {
    if (!StreamMode()) return true;
    // The library writes into the old ring until it stops: only then may it go.
    if (!StopRing()) return false;
    FrameBuffers[0].reset();
    ringBytes_ = 0;
    const int64_t slot = RecordBytes();
    // Dividing instead of multiplying avoids overflow. With 615144-byte slots, 3491 buffers pass
    // and 3492 are refused.
    if (BufferCount < 1 || slot > kMaxRingBytes / BufferCount) return false;
    const int64_t bytes = slot * BufferCount;
    FrameBuffers[0].reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    if (!FrameBuffers[0]) return false;
    ringBytes_ = bytes;
    if (!Succeeded(Call(Hadrel().hdzr_image_grab, DeviceHandle,
                        static_cast<void*>(FrameBuffers[0].get()), BufferCount, GrabberTO)))
        return false;
    // Set only once the library has accepted the ring; after a failed start the memory is still
    // ours, and the next start may replace it.
    ringHanded_ = true;
    if (!Grabbing) {
        Grabbing = true;
        Delay(100);
    }
    return true;
}

bool TGrabberHadrel::GrabPicture(uint8_t* buffer, int32_t /*frameSelector*/) {
    if (!buffer) return false;
    if (SnapMode()) return SnapPicture(buffer);
    if (!StreamMode() || !TakeNewest(buffer, Part::Image)) return false;
    ProcessImage(buffer, static_cast<size_t>(ImageRoomBytes()));
    return true;
}

bool TGrabberHadrel::GrabFrame(uint8_t* buffer, int32_t /*frameSelector*/, uint16_t /*flag*/) {
    if (!buffer) return false;
    // Delivers header and pixels together, so the buffer needs 744 bytes more than for
    // GrabPicture, and ProcessImage is not run.
    if (StreamMode()) return TakeNewest(buffer, Part::Record);
    return SnapMode() && TakeSnapshot(buffer, Part::Record);
}

bool TGrabberHadrel::GetCalib(uint8_t* buffer, uint16_t& flag) {
    flag = 0;
    if (!buffer) return false;
    // In snap mode this takes a whole new snapshot just for its 744-byte header.
    const bool copied = StreamMode() ? TakeNewest(buffer, Part::Header)
                        : SnapMode() ? TakeSnapshot(buffer, Part::Header)
                                     : false;
    if (copied) flag = 0xFFFF;
    return copied;
}

bool TGrabberHadrel::StopGrabber() {
    if (GrabMode != 1) return true;  // grab mode 4 keeps the acquisition running
    // The ring memory stays allocated here; the next StartGrabber or CloseGrabber frees it.
    const bool stopped = Succeeded(Call(Hadrel().hdzr_image_grab_stop, DeviceHandle));
    if (stopped) ringHanded_ = false;
    Grabbing = false;
    Delay(50);
    return stopped;
}

bool TGrabberHadrel::CloseGrabber() {
    if (DeviceHandle <= 0) return true;
    // The result can be ignored: ringHanded_ stays set on failure, and a successful close below
    // clears it.
    StopRing();
    platform::SleepMs(100);
    const bool closed = Succeeded(Call(Hadrel().hdzr_close_connect, DeviceHandle));
    // Zeroed even when closing failed, so a second call, such as the destructor's, returns at
    // once.
    DeviceHandle = 0;
    // A closed connection fills no ring.
    if (closed) ringHanded_ = false;
    if (!ringHanded_) {
        FrameBuffers[0].reset();
        ringBytes_ = 0;
        Grabbing = false;
    }
    return closed;
}

bool TGrabberHadrel::DeviceHook() {
    return true;
}

void TGrabberHadrel::SendCommand(const std::string& command, int32_t timeoutMs,
                                 std::string& answer) {
    // A cut command could ask for another value than the one meant: it is refused.
    if (command.size() >= static_cast<size_t>(kHadrelCommandBytes)) {
        answer = "ERR," + IntToStr(kCommandRefused);
        return;
    }
    std::vector<char> text(kHadrelCommandBytes, '\0');
    std::memcpy(text.data(), command.data(), command.size());
    std::vector<char> reply(kHadrelAnswerBytes, '\0');
    const std::optional<int32_t> result =
        Call(Hadrel().hdzr_operate_command, DeviceHandle, static_cast<const char*>(text.data()),
             reply.data(), timeoutMs);
    // Failures come back in the answer text as "ERR," and a number: the library's own result, or
    // kCallFailed if there was none.
    if (Succeeded(result))
        answer.assign(reply.data(), strnlen(reply.data(), reply.size()));
    else
        answer = "ERR," + IntToStr(result.value_or(kCallFailed));
}

}  // namespace ulxgrab
