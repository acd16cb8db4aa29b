/*
 * Drives one camera through the entry points bound from the camera link library and passes its
 * images to the processing pipeline. DLLInit binds the library, InitGrabber chooses and opens a
 * camera and keeps its handle in DeviceHandle, StartGrabber prepares the receive buffer and
 * stream, and CloseGrabber gives the handle back. Stream data lands in FrameBuffers[0], whose size
 * receiveBytes_ tracks, while snapshots go into a vector owned by the calling method. A record is
 * a header followed by the image; frames of the 8-bit stream are read without a header. Apart from
 * SnapPicture's 8-bit copy, acquired images go through DeliverImage, which pads them, runs
 * ProcessImage and clips the result.
 */
#include "grabber/devices/corvane/o_grabber_corvane.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <variant>

#include "grabber/devices/corvane/crvn_family.h"
#include "grabber/devices/corvane/ld_corvane.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "grabber/util/xhlp_sys.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/sim_setting.h"
#include "platform/trace.h"
#include "platform/ui.h"

namespace ulxgrab {

namespace {

constexpr int64_t kHeaderBytes = corvane::kUlxHeaderSize;
constexpr uint32_t kSnapTimeoutMs = 1000;
constexpr int32_t kCommandTimeoutMs = 2000;
// The camera link ignores the reserved argument of its latest-frame export.
constexpr int32_t kLatestReserved = -204;
// Room for the serials that crvn_find_cameras fills in. InitGrabber cuts a larger reported count
// to this before it builds its list, so a camera beyond the sixteenth cannot be chosen.
constexpr int kFoundSerialsRoom = 16;
// Meaning of the ini file's GUID: -2 asks the user when several cameras are found, -1 takes the
// first, 0 to 31 is a position in the found list, and other values are looked for in the serials'
// hexadecimal digits.
constexpr int32_t kGuidAsk = -2;
constexpr int32_t kGuidFirst = -1;
constexpr int32_t kGuidLastIndex = 31;
constexpr int32_t kReconnectWaitMs = 10000;
// Buffers beyond this are refused: no configuration of this camera comes near it.
constexpr int64_t kMaxBufferBytes = int64_t{1} << 30;
// Caps the pixel count so that the later doublings stay far inside 64 bits: 2^40 pixels give 2^41
// picture bytes and 2^42 frame bytes before the header is added.
constexpr int64_t kMaxPixels = int64_t{1} << 40;

bool Allocate(std::vector<uint8_t>& buffer, int64_t bytes) {
    return AllocateRecord(buffer, bytes);
}

// Bytes of the image behind the header of a record of `recordBytes`, at most `frameBytes`.
int64_t ImageBehindHeader(int64_t recordBytes, int64_t frameBytes) {
    // A record shorter than the header counts as having no image. The inner max keeps the upper
    // bound at or above 0, because std::clamp is undefined when its bounds are reversed.
    return std::clamp<int64_t>(recordBytes - kHeaderBytes, 0, std::max<int64_t>(frameBytes, 0));
}

// "4711 (0x1267), 18 (0x0012)": the serials as the camera link counts them and as GUID matches
// them.
std::string HexSerials(const std::vector<int32_t>& serials) {
    std::string text;
    for (int32_t serial : serials) {
        if (!text.empty()) text += ", ";
        text += platform::Format("%d (0x%04X)", serial, static_cast<uint32_t>(serial));
    }
    return text;
}

}  // namespace

TGrabberCorvane::TGrabberCorvane() {
    // Height first: without geometry keys the image counts 240 pixels by 320 lines, the byte
    // count of the camera's 320 x 240 frame.
    ImgHeight = 320;
    // 240 x 320 gives 76800 pixels, so PictureBufferBytes starts at 153600.
    ImgWidth = 240;
    ImgBPP = 16;
    ImgOffset = 0;
    GrabBPP = 16;
    DeviceKind = ToInt(DeviceKind::Corvane);
    // A negative handle means that no camera is open; CloseGrabber then returns without calling
    // the camera link, so destroying a grabber that was never initialised is harmless.
    DeviceHandle = -1;
    GrabMode = 1;
}

TGrabberCorvane::~TGrabberCorvane() {
    // An exception leaving a destructor would end the process, so a failing close is swallowed
    // here.
    try {
        CloseGrabber();
    } catch (...) {
    }
}

// ---- sizes ----

int64_t TGrabberCorvane::PictureBufferBytes() const {
    // Negative sizes count as zero, and the product is formed in 64 bits, where two int factors
    // cannot overflow, before the cap applies.
    const int64_t pixels =
        std::min<int64_t>(int64_t{std::max(ImgWidth, 0)} * std::max(ImgHeight, 0), kMaxPixels);
    return pixels * 2;
}

// Size a caller's buffer needs for GrabFrame: the header plus twice the picture. With the
// constructor's geometry that is the header plus 307200 bytes.
int64_t TGrabberCorvane::FrameBufferBytes() const {
    return PictureBufferBytes() * 2 + kHeaderBytes;
}

int64_t TGrabberCorvane::RecordBufferBytes() const {
    // The camera link writes a whole record whatever the ini file makes of the frame.
    return std::max(FrameSize() + kHeaderBytes, int64_t{corvane::kImageRecordBytes});
}

// Replaces the receive buffer. The old one is released and receiveBytes_ zeroed first, so after a
// failure both agree that there is no buffer, which is what the stream readers test for.
bool TGrabberCorvane::NewReceiveBuffer() {
    FrameBuffers[0].reset();
    receiveBytes_ = 0;
    const int64_t bytes = RecordBufferBytes();
    if (bytes > kMaxBufferBytes) return false;
    // nothrow turns a lack of memory into the null tested below, and the trailing parentheses zero
    // the bytes, so nothing undefined can be read before the first frame arrives.
    FrameBuffers[0].reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    if (!FrameBuffers[0]) return false;
    receiveBytes_ = bytes;
    return true;
}

int64_t TGrabberCorvane::ReceivedImageBytes() const {
    return FrameBuffers[0] ? ImageBehindHeader(receiveBytes_, FrameSize()) : 0;
}

// ---- camera link calls ----

int32_t TGrabberCorvane::GrabLatest(int32_t& loopPos, int32_t& newHeader) {
    // Preset so that a call which does not fill them in leaves -1, which TakeRecord and
    // SnapPicture treat as no frame.
    loopPos = -1;
    newHeader = 0;
    if (!FrameBuffers[0]) return LINK_ERR_FAILED;
    return CallLink(Corvane().crvn_image_grab_latest, DeviceHandle, FrameBuffers[0].get(),
                    kLatestReserved, &loopPos, &newHeader);
}

// Takes one snapshot into a record sized by RecordBufferBytes, because the camera link writes a
// whole record. A failed allocation comes back as LINK_ERR_FAILED, so callers have a single result
// to test.
int32_t TGrabberCorvane::Snap(std::vector<uint8_t>& record, int32_t& newHeader) {
    newHeader = 0;
    if (!Allocate(record, RecordBufferBytes())) return LINK_ERR_FAILED;
    return CallLink(Corvane().crvn_image_snap, DeviceHandle, record.data(), kSnapTimeoutMs,
                    &newHeader);
}

// Gives GrabPicture, GrabFrame and GetCalib one view of both sources. The returned pointer refers
// to snapshot or to FrameBuffers[0] and owns nothing: it must not outlive the vector, and the next
// stream grab overwrites what it shows. Null data means that no record was obtained.
TGrabberCorvane::Record TGrabberCorvane::TakeRecord(std::vector<uint8_t>& snapshot) {
    Record record;
    int32_t newHeader = 0;
    if (SnapMode()) {
        if (Snap(snapshot, newHeader) != 0) return Record();
        record.data = snapshot.data();
        record.imageBytes = ImageBehindHeader(static_cast<int64_t>(snapshot.size()), FrameSize());
    } else {
        if (GrabLatest(record.loopPos, newHeader) != 0 || record.loopPos < 0) return Record();
        // Keeps the header for a later GetHeader. The snapshot branch does not refresh it.
        std::copy_n(FrameBuffers[0].get(), kHeaderBytes, CamHeader.begin());
        record.data = FrameBuffers[0].get();
        record.imageBytes = ReceivedImageBytes();
    }
    record.newHeader = newHeader != 0;
    return record;
}

// GrabBPP picks between two separate streams of the camera link. StopStream repeats the same
// choice, so GrabBPP must not change while a stream runs, or the stop would go to the other one.
bool TGrabberCorvane::StartStream() {
    const CorvaneEntries& link = Corvane();
    const int32_t result = GrabBPP == 8 ? CallLink(link.crvn_image_dcam, DeviceHandle, BufferCount)
                                        : CallLink(link.crvn_image_grab, DeviceHandle, BufferCount);
    return result == 0;
}

bool TGrabberCorvane::StopStream() {
    const CorvaneEntries& link = Corvane();
    const int32_t result = GrabBPP == 8 ? CallLink(link.crvn_image_dcam_stop, DeviceHandle)
                                        : CallLink(link.crvn_image_grab_stop, DeviceHandle);
    if (GetGrabbing()) {
        SetGrabbing(false);
        Delay(50);
    }
    return result == 0;
}

void TGrabberCorvane::ApplyAutoReConnect() {
    TXIniFile ini(IniPath);
    // Without the key the camera link keeps its own setting; reading the default of 0 would switch
    // something the ini file never mentioned.
    if (!ini.ValueExists(IniSection, "AutoReConnect")) return;
    CallLink(Corvane().crvn_set_autoreconnect, DeviceHandle,
             ini.ReadInteger(IniSection, "AutoReConnect", 0));
}

// ProcessImage is given at least PipelineBufferSize bytes, even when fewer image bytes were
// received.
int64_t TGrabberCorvane::WorkBytes(int64_t imageBytes) const {
    return std::max(std::max<int64_t>(imageBytes, 0), PipelineBufferSize());
}

// Runs the pipeline on a copy of the image and leaves at most capacity bytes in destination. If
// the work size fits, it works in place; otherwise it works in work_ and copies the front part.
// With 153600 work bytes and a capacity of 100000, the pipeline still sees all 153600 and the
// caller gets the first 100000. The source must hold imageBytes and must not overlap the
// destination.
bool TGrabberCorvane::DeliverImage(uint8_t* destination, int64_t capacity, const uint8_t* image,
                                   int64_t imageBytes) {
    imageBytes = std::max<int64_t>(imageBytes, 0);
    const int64_t workBytes = WorkBytes(imageBytes);
    if (capacity >= workBytes && workBytes <= kMaxRecordBytes) {
        // The pipeline runs where the image is delivered: one copy of the frame.
        if (imageBytes > 0) std::memcpy(destination, image, static_cast<size_t>(imageBytes));
        // Clears the part the image did not fill, so the pipeline reads zeros there and not the
        // caller's old data.
        std::fill(destination + imageBytes, destination + workBytes, uint8_t{0});
        ProcessImage(destination, static_cast<size_t>(workBytes));
        return true;
    }
    if (!Allocate(work_, workBytes)) return false;
    if (imageBytes > 0) std::memcpy(work_.data(), image, static_cast<size_t>(imageBytes));
    // work_ is reused from frame to frame, so the tail is cleared on each pass.
    std::fill(work_.begin() + imageBytes, work_.end(), uint8_t{0});
    ProcessImage(work_.data(), work_.size());
    const int64_t copy = std::clamp<int64_t>(capacity, 0, workBytes);
    if (copy > 0) std::memcpy(destination, work_.data(), static_cast<size_t>(copy));
    return true;
}

// ---- the camera choice ----

std::string TGrabberCorvane::CameraPrompt(const std::vector<int32_t>& serials) {
    std::string prompt;
    // Positions are shown from 1, as ChooseCamera expects them back. Serial 4711 in first place
    // appears as "1 -> SN: 1267".
    for (size_t j = 0; j < serials.size(); ++j)
        prompt += "\r\n" + std::to_string(j + 1) +
                  " -> SN: " + platform::Format("%04X", static_cast<uint32_t>(serials[j]));
    return prompt + "\r\nBitte wählen:";
}

// Turns the GUID setting into a serial. selected is both input and output: it brings in the
// previous choice, and it stays as it was when the result is NoCamera or Cancelled.
TGrabberCorvane::CameraChoice TGrabberCorvane::ChooseCamera(const std::vector<int32_t>& serials,
                                                            int32_t guid, int32_t& selected) {
    const int32_t count = static_cast<int32_t>(serials.size());
    if (count == 0) return CameraChoice::NoCamera;
    if (count > 1 && guid == kGuidAsk) {
        // A previous choice that is still among the found cameras is kept without asking, so a
        // Reconnect does not bring the dialogue up again. Zero stands for no previous choice.
        if (selected != 0 && std::find(serials.begin(), serials.end(), selected) != serials.end())
            return CameraChoice::Chosen;
        int32_t position = 1;
        if (!IntInputQuery("Camera select", CameraPrompt(serials), position, 1, count))
            return CameraChoice::Cancelled;
        // The dialogue counts from 1 and the list from 0: answer 2 takes serials[1].
        selected = serials[static_cast<size_t>(position - 1)];
        return CameraChoice::Chosen;
    }
    // Asking is pointless with a single camera, so kGuidAsk ends up here as well when only one was
    // found.
    if (guid == kGuidAsk || guid == kGuidFirst) {
        selected = serials.front();
        return CameraChoice::Chosen;
    }
    if (guid >= 0 && guid <= kGuidLastIndex) {
        // The list holds only the cameras found: a position beyond them names none.
        if (guid >= count) return CameraChoice::NoCamera;
        selected = serials[static_cast<size_t>(guid)];
        return CameraChoice::Chosen;
    }
    MatchSerial(serials, std::to_string(guid), selected);
    return CameraChoice::Chosen;  // no match: the last choice stands
}

// Looks for the decimal text of GUID as a run of digits inside each serial's twelve-digit
// hexadecimal form. "1267" finds serial 4711, which is 000000001267, while "4711" does not. The
// first match in list order wins, a part of the digits is enough, and serial is left alone when
// nothing matches.
bool TGrabberCorvane::MatchSerial(const std::vector<int32_t>& serials, const std::string& digits,
                                  int32_t& serial) {
    for (int32_t candidate : serials) {
        if (platform::Format("%012X", static_cast<uint32_t>(candidate)).find(digits) !=
            std::string::npos) {
            serial = candidate;
            return true;
        }
    }
    return false;
}

// ---- operations ----

int32_t TGrabberCorvane::WaitForDevice(int32_t timeoutMs) {
    // The flag selects the registry key under which cameras are counted; without the entry it is
    // the Corvane key.
    const bool lumetra = TXIniFile("Corvane.ini").ReadBool("Version", "Lumetra", false);
    return WaitForCameraCount(
        lumetra ? platform::registry::kLumetraEnumKey : platform::registry::kCorvaneEnumKey,
        timeoutMs);
}

bool TGrabberCorvane::ReadRegValue(platform::registry::Root root, const std::string& key,
                                   platform::registry::Value& value, const std::string& name) {
    std::optional<platform::registry::Value> read = platform::registry::ReadValue(root, key, name);
    if (!read) return false;
    // Binary data is handed on as a string of the same bytes, zero bytes included, so callers need
    // not handle a byte vector. Other kinds pass unchanged, and a missing value leaves the output
    // untouched.
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&*read))
        value = std::string(bytes->begin(), bytes->end());
    else
        value = *read;
    return true;
}

bool TGrabberCorvane::DLLInit() {
    ReadGrabMode(IniPath, IniSection);
    if (Conf.empty()) Conf = ".\\corvane.ini";
    if (ConfSection.empty()) ConfSection = "DEFAULT";
    // The entry table is shared by the whole process, so an entry that is already bound counts as
    // a loaded library and Load is not repeated.
    DLLLoaded = Corvane().crvn_open_connect != nullptr || CorvaneLoader().Load();
    if (!DLLLoaded)
        FailReason = "the camera link Corvane.dll cannot be loaded: " + platform::LastDynLibError();
    return DLLLoaded;
}

bool TGrabberCorvane::InitGrabber(int32_t param) {
    if (!ReadMainSettings(IniPath, IniSection)) return false;
    const CorvaneEntries& link = Corvane();
    // Values from 0 to 99 are taken as an open handle, and the search and choice below are
    // skipped. Other values, such as the -1 that Reconnect passes, lead to a new search.
    if (param >= 0 && param <= 99) {
        // A camera the application connected through the camera link itself.
        DeviceHandle = param;
        ApplyAutoReConnect();
        // The answer is not evaluated, but the camera link writes into this buffer, so it needs
        // the full kCrvnAnswerBytes.
        char answer[kCrvnAnswerBytes] = {};
        CallLink(link.crvn_operate_command, DeviceHandle, "?led", answer, kCommandTimeoutMs);
        if (GrabMode == 4 && NewReceiveBuffer()) StartStream();
        return true;
    }

    // Checked without waiting and ahead of the camera link's own search, so that the failure
    // reason tells a driver that counts no camera from a search that found none.
    if (WaitForDevice(0) == 0) {
        FailReason = "the camera driver counts no camera; " + platform::DescribeSimSetting();
        return false;
    }
    int32_t count = 0;
    int32_t found[kFoundSerialsRoom] = {};
    const int32_t findResult = CallLink(link.crvn_find_cameras, &count, found);
    if (findResult != 0 || count <= 0) {
        FailReason = platform::Format("crvn_find_cameras found no camera (result %d, count %d); ",
                                      findResult, count) +
                     platform::DescribeSimSetting();
        return false;
    }
    const std::vector<int32_t> serials(found, found + std::min(count, kFoundSerialsRoom));
    const int32_t guid = TXIniFile(IniPath).ReadInteger(IniSection, "GUID", kGuidAsk);
    // Cleared before the choice, so that a cancelled or impossible choice leaves no earlier handle
    // in use.
    DeviceHandle = -1;
    switch (ChooseCamera(serials, guid, SelectedSerial)) {
        case CameraChoice::Chosen:
            break;
        case CameraChoice::Cancelled:
            FailReason = "the camera selection was cancelled";
            return false;
        case CameraChoice::NoCamera:
            FailReason =
                platform::Format("GUID=%d asks for the camera at position %d, but %d %s found",
                                 guid, guid, count, count == 1 ? "was" : "were");
            return false;
    }
    DeviceHandle = CallLink(link.crvn_open_connect, SelectedSerial);
    if (DeviceHandle < 0) {
        FailReason =
            platform::Format("crvn_open_connect(%d) failed with %d", SelectedSerial, DeviceHandle);
        // The chosen serial can be missing from the list only when GUID matched nothing and the
        // previous choice stood. The added text explains the hexadecimal matching: GUID=4711 does
        // not find camera 4711, whose digits are 1267.
        if (std::find(serials.begin(), serials.end(), SelectedSerial) == serials.end())
            FailReason += platform::Format(
                ": GUID=%d is looked for in the serials' hexadecimal digits and matches none of %s",
                guid, HexSerials(serials).c_str());
        return false;
    }
    ApplyAutoReConnect();
    // In GrabMode 4 the stream runs from here until CloseGrabber; StopGrabber leaves it alone. The
    // receive buffer comes first, because the latest-frame calls write into it.
    if (GrabMode == 4) {
        std::string answer;
        if (GrabBPP == 8) SendCommand(":dcam AA", kCommandTimeoutMs, answer);
        if (NewReceiveBuffer()) StartStream();
        if (GrabBPP == 8) SendCommand("?dcam", kCommandTimeoutMs, answer);
    }
    return true;
}

bool TGrabberCorvane::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    int32_t loopPos = -1;
    int32_t newHeader = 0;
    if (GrabMode == 4 && GrabBPP == 8) {
        if (!FrameBuffers[0] || CallLink(Corvane().crvn_image_dcam_latest, DeviceHandle,
                                         FrameBuffers[0].get(), &loopPos) != 0)
            return false;
        // The smallest of the three sizes keeps the copy inside both buffers. These bytes go out
        // as received: there is no header to skip, and ProcessImage is not run.
        const int64_t copy = std::min({FrameSize(), receiveBytes_, PictureBufferBytes()});
        if (copy > 0) std::memcpy(buffer, FrameBuffers[0].get(), static_cast<size_t>(copy));
        return true;
    }
    if (GrabMode == 4) {
        // A failed call gets one more try after 100 ms. A call that succeeds with a negative loop
        // position is not repeated and counts as no frame.
        int32_t result = GrabLatest(loopPos, newHeader);
        if (result != 0) {
            platform::SleepMs(100);
            result = GrabLatest(loopPos, newHeader);
        }
        if (result != 0 || loopPos < 0) return false;
        return DeliverImage(buffer, PictureBufferBytes(), FrameBuffers[0].get() + kHeaderBytes,
                            ReceivedImageBytes());
    }
    std::vector<uint8_t> record;
    // Two snapshots in a row, of which only the second counts.
    Snap(record, newHeader);
    if (Snap(record, newHeader) != 0) return false;
    return DeliverImage(buffer, PictureBufferBytes(), record.data() + kHeaderBytes,
                        ImageBehindHeader(static_cast<int64_t>(record.size()), FrameSize()));
}

// The buffer must hold PictureBufferBytes. The exposure goes through a record of its own, so
// FrameBuffers[0] and a frame waiting in it are not touched.
bool TGrabberCorvane::SnapFullPicture(uint8_t* buffer, int32_t param) {
    if (!buffer) return false;
    std::vector<uint8_t> record;
    if (!Allocate(record, RecordBufferBytes())) return false;
    int32_t done = 0;
    if (CallLink(Corvane().crvn_image_premium_full, DeviceHandle, static_cast<void*>(record.data()),
                 0, param, &done) != 0)
        return false;
    // Kept so that GetHeader afterwards describes this picture.
    std::copy_n(record.begin(), kHeaderBytes, CamHeader.begin());
    return DeliverImage(buffer, PictureBufferBytes(), record.data() + kHeaderBytes,
                        ImageBehindHeader(static_cast<int64_t>(record.size()), FrameSize()));
}

bool TGrabberCorvane::StartGrabber() {
    // A new buffer at each start takes its size from the current geometry.
    if (!NewReceiveBuffer()) return false;
    // The other modes run no stream, so having the buffer is enough.
    if (GrabMode != 1 && GrabMode != 4) return true;
    const bool started = StartStream();
    if (!GetGrabbing()) {
        SetGrabbing(true);
        Delay(20);
    }
    return started;
}

// Delivers the processed picture without its header into a buffer of PictureBufferBytes. In
// snapshot mode frameSelector is not looked at; in stream mode a frame whose loop position does
// not match is refused before the buffer is written.
bool TGrabberCorvane::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer) return false;
    if (SnapMode()) return SnapPicture(buffer);
    if (!StreamMode()) {
        // Nothing is acquired in this mode; the pipeline runs on what the buffer holds.
        ProcessImage(buffer, static_cast<size_t>(PictureBufferBytes()));
        return true;
    }
    if (GrabBPP == 8) {
        int32_t loopPos = -1;
        if (!FrameBuffers[0] ||
            CallLink(Corvane().crvn_image_dcam_latest, DeviceHandle, FrameBuffers[0].get(),
                     &loopPos) != 0 ||
            loopPos < 0 || !SelectorMatches(frameSelector, loopPos))
            return false;
        // No header is skipped here, unlike in the 16-bit path below: the image starts at the
        // first byte of the buffer.
        return DeliverImage(buffer, PictureBufferBytes(), FrameBuffers[0].get(),
                            std::min(FrameSize(), receiveBytes_));
    }
    // Stays empty, because snapshot mode has already returned above and TakeRecord therefore reads
    // the stream.
    std::vector<uint8_t> unused;
    const Record record = TakeRecord(unused);
    if (!record.data || !SelectorMatches(frameSelector, record.loopPos)) return false;
    return DeliverImage(buffer, PictureBufferBytes(), record.data + kHeaderBytes,
                        record.imageBytes);
}

// Fills a buffer of FrameBufferBytes with the header and, behind it, the processed image. With 8
// bits it hands over to GrabPicture, so the picture then starts at the first byte.
bool TGrabberCorvane::GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t /*flag*/) {
    if (!buffer) return false;
    if (GrabBPP == 8) return GrabPicture(buffer, frameSelector);
    const int64_t imageCapacity = FrameBufferBytes() - kHeaderBytes;
    if (!SnapMode() && !StreamMode()) {
        ProcessImage(buffer + kHeaderBytes, static_cast<size_t>(imageCapacity));
        return true;
    }
    // A snapshot goes through a record of the camera link's size: a configured image smaller
    // than the camera's frame leaves the caller's buffer too small for the whole record.
    std::vector<uint8_t> snapshot;
    const Record record = TakeRecord(snapshot);
    if (!record.data) return false;
    if (StreamMode() && !SelectorMatches(frameSelector, record.loopPos)) return false;
    // The header last: a grab that fails leaves the buffer as it was.
    if (!DeliverImage(buffer + kHeaderBytes, imageCapacity, record.data + kHeaderBytes,
                      record.imageBytes))
        return false;
    std::memcpy(buffer, record.data, kHeaderBytes);
    return true;
}

// Tells how far from the start of its buffer GrabFrame writes, or -1 where no such figure is
// given. It mirrors DeliverImage's sizes and must change together with them. For 153600 image
// bytes and a pipeline size no larger, the reach is the header plus 153600, although the default
// buffer has room for 307200.
int64_t TGrabberCorvane::GrabFrameReach() const {
    // The 8-bit stream and the modes that acquire nothing run the pipeline on what the buffer
    // holds.
    if (GrabBPP == 8 || (!SnapMode() && !StreamMode())) return -1;
    // A snapshot record is made RecordBufferBytes long; the stream's lies in FrameBuffers[0].
    const int64_t imageBytes =
        SnapMode() ? ImageBehindHeader(RecordBufferBytes(), FrameSize()) : ReceivedImageBytes();
    const int64_t imageCapacity = std::max<int64_t>(FrameBufferBytes() - kHeaderBytes, 0);
    return kHeaderBytes + std::min(imageCapacity, WorkBytes(imageBytes));
}

// Hands out only the header of a newly taken record, so each call costs a snapshot or a stream
// grab. flag becomes 0xFFFF when the camera link reported a new header. In modes that acquire
// nothing it returns true with flag 0 and leaves the buffer as it was.
bool TGrabberCorvane::GetCalib(uint8_t* buffer, uint16_t& flag) {
    flag = 0;
    if (!buffer || GrabBPP == 8) return false;
    if (!SnapMode() && !StreamMode()) return true;
    std::vector<uint8_t> snapshot;
    const Record record = TakeRecord(snapshot);
    if (!record.data) return false;
    flag = record.newHeader ? 0xFFFF : 0;
    std::memcpy(buffer, record.data, kHeaderBytes);
    return true;
}

bool TGrabberCorvane::StopGrabber() {
    // Only the GrabMode 1 stream belongs to the start and stop pair; the GrabMode 4 stream runs on
    // until the camera is closed.
    if (GrabMode != 1) return true;
    return StopStream();
}

bool TGrabberCorvane::CloseGrabber() {
    // Makes a repeated close harmless, since the first one leaves the handle at -1.
    if (DeviceHandle < 0) return true;
    // Must come before the close, while the handle is still valid. A GrabMode 1 stream is not
    // stopped here; Reconnect calls StopGrabber for it first.
    if (GrabMode == 4) StopStream();
    platform::SleepMs(100);
    const int32_t result = CallLink(Corvane().crvn_close_connect, DeviceHandle);
    // Dropped even when the camera link reports a failure, so the same handle is never closed
    // twice.
    DeviceHandle = -1;
    return result == 0;
}

bool TGrabberCorvane::DeviceHook() {
    return true;
}

void TGrabberCorvane::SendCommand(const std::string& command, int32_t timeoutMs,
                                  std::string& answer) {
    OperateCommand(Corvane().crvn_operate_command, DeviceHandle, command, timeoutMs, answer);
}

void TGrabberCorvane::RecvMessage(std::string& message) {
    ReceiveMessage(Corvane().crvn_recv_message, DeviceHandle, message);
}

bool TGrabberCorvane::WaitTrigger(uint8_t* buffer) {
    if (!buffer) return false;
    std::vector<uint8_t> frame;
    // Large enough both for all that GrabFrame may fill and for a header with a whole frame,
    // whichever is more.
    if (!Allocate(frame, std::max(FrameSize() + kHeaderBytes, FrameBufferBytes()))) return false;
    if (!GrabTriggeredFrame(*this, frame)) return false;
    // GrabFrame ran the pipeline already; a second pass would mirror or rotate back.
    const int64_t copy =
        std::min<int64_t>(PictureBufferBytes(), static_cast<int64_t>(frame.size()) - kHeaderBytes);
    std::memcpy(buffer, frame.data() + kHeaderBytes, static_cast<size_t>(copy));
    return true;
}

bool TGrabberCorvane::TriggerOn() {
    return SendTrigger(*this, true);
}

bool TGrabberCorvane::TriggerOff() {
    return SendTrigger(*this, false);
}

// A null buffer only asks for the size. The bytes are those of the last stream record or full
// picture.
int32_t TGrabberCorvane::GetHeader(uint8_t* buffer) {
    if (buffer) std::copy(CamHeader.begin(), CamHeader.end(), buffer);
    return static_cast<int32_t>(corvane::kUlxHeaderSize);
}

// The trigger and stream are switched off while the handle is still valid, and their results do
// not stop the sequence. After the close each step runs only if the one before it succeeded, with
// up to ten seconds for a camera to be counted again. SelectedSerial survives, so the same camera
// is preferred when GUID asks.
bool TGrabberCorvane::Reconnect() {
    TriggerOff();
    StopGrabber();
    if (!CloseGrabber()) return false;
    return ResetBusControllers() && WaitForDevice(kReconnectWaitMs) != 0 && InitGrabber(-1) &&
           StartGrabber();
}

// Returns the number of bytes: 768 for a null buffer, as a size query, or after a good read, and 0
// when the read fails.
int32_t TGrabberCorvane::ReadCamBlock(uint8_t* buffer) {
    if (!buffer) return kCamRegisterBlockBytes;
    return ReadCamRegisterBlock(DeviceHandle, buffer) ? kCamRegisterBlockBytes : 0;
}

bool TGrabberCorvane::ReadConf(int32_t handle, const std::string& fileName,
                               const std::string& section) {
    ReadConfWithOrigin(*this, handle, fileName, section);
    return true;
}

bool TGrabberCorvane::ResetBusControllers() {
    // The device console tool is looked for beside the host program; this system has no folder
    // of system tools to fall back on.
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error; a path that cannot be
    // examined counts as a missing tool.
    if (!std::filesystem::is_regular_file(ExpandDotPath(".\\DevCon.exe"), ignored)) {
        ShowGrabberMessage("devcon.exe nicht gefunden", platform::ui::Icon::Error);
        return false;
    }
    // The host controllers would be found under the registry's PCI enumeration, which this
    // system's registry does not hold: there is no controller to disable and enable.
    return true;
}

}  // namespace ulxgrab
