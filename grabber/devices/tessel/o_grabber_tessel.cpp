/*
 * Drives a grabber device through the tzl_* entries of Tessel.dll, with settings going out in the
 * byte record TesselParams and frame facts coming back in TesselFrameInfo. DLLInit must bind the
 * library first; InitGrabber then fills the record through ReadConf and obtains DeviceHandle.
 * GrabMode picks the path: modes 0 and 2 poll for a snapshot, 1 and 4 fetch from an acquisition,
 * which InitGrabber itself starts in mode 4. A fetched frame passes FetchFrame and ImageOffset
 * before ProcessImage sees it. Grabbing tells start, reinit and close whether an acquisition runs.
 */
#include "grabber/devices/tessel/o_grabber_tessel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "grabber/devices/tessel/ld_tzl.h"
#include "grabber/util/x_ini_file.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/ui.h"

namespace ulxgrab {

namespace {

// Offsets of TesselParams.
constexpr size_t kRecordSize = 0, kAutoConnect = 16, kFrameInfoSize = 20, kBuffCount = 24;
constexpr size_t kGrabberTO = 28, kFramesPerGrab = 32, kInitParam = 36, kWidth = 44;
constexpr size_t kHeight = 48, kGrabMode = 60, kParam = 64, kDebugMode = 80, kUseFGInfos = 84;
constexpr size_t kSleepIntv = 88, kPriority = 92, kProcessorAff = 96, kCamType = 108;
constexpr size_t kConfName = 368, kConfNameBytes = 1024;
// The two names fill the end of the record without a gap: 368 + 1024 = 1392, and 1392 + 2048 =
// 3440, the size of the whole record.
constexpr size_t kLibraryName = 1392, kLibraryNameBytes = 2048;
// Offsets of TesselFrameInfo: four factors of the image's byte count, the image's offset.
constexpr size_t kFactors[] = {56, 60, 64, 68};
constexpr size_t kImageOffset = 72;

constexpr size_t kCommandBytes = 1024;
constexpr int kSnapAttempts = 51;
constexpr uint32_t kSnapPauseMs = 50;

// The entry's result; 0 (a failure for every entry) when the library lacks it.
template <class Fn, class... Args>
int32_t Call(Fn entry, Args... args) {
    return entry ? entry(args...) : 0;
}

}  // namespace

TGrabberTessel::TGrabberTessel() {
    ImgHeight = 320;
    ImgWidth = 240;
    ImgBPP = 16;
    ImgOffset = 0;
    GrabBPP = 16;
    DeviceKind = ToInt(DeviceKind::Tessel);
    // -1 stands for no open device; the destructor and ReInitGrabber both rely on it.
    DeviceHandle = -1;
    GrabMode = 1;
}

TGrabberTessel::~TGrabberTessel() {
    if (DeviceHandle == -1) return;
    // A destructor must not let an exception out, as that would end the program, so whatever
    // closing throws is dropped.
    try {
        CloseGrabber();
    } catch (...) {
    }
}

// Keeps the low 32 bits, so a negative value goes in as two's complement: -1 becomes four bytes of
// 0xFF.
void TGrabberTessel::StoreParam(size_t offset, int64_t value) {
    platform::StoreLE32(&TesselParams[offset], static_cast<uint32_t>(value));
}

int32_t TGrabberTessel::FrameInfo(size_t offset) const {
    return static_cast<int32_t>(platform::LoadLE32(&TesselFrameInfo[offset]));
}

void TGrabberTessel::Show(const char* text, bool whateverShowErrMsg) const {
    if (!ShowErrMsg && !whateverShowErrMsg) return;
    platform::ui::MessageBoxRequest box;
    box.text = text;
    platform::ui::MessageBox(box);
}

bool TGrabberTessel::ReadConf(int32_t handle, const std::string& fileName,
                              const std::string& section) {
    // Must come first: GrabberTO, GrabWidth, GrabHeight and the default for BuffCount are taken
    // from the members after the base class has run.
    TGrabber::ReadConf(handle, fileName, section);
    StoreParam(kGrabberTO, GrabberTO);
    TXIniFile ini(fileName);
    const std::string library = ini.ReadString(section, "ZenfaDLL", "ZENFAFG98.dll");
    StoreParam(kAutoConnect, ini.ReadInteger(section, "AutoConnect", 1));
    StoreParam(kDebugMode, ini.ReadInteger(section, "DebugMode", 0));
    StoreParam(kUseFGInfos, ini.ReadInteger(section, "UseFGInfos", 0));
    StoreParam(kSleepIntv, ini.ReadInteger(section, "SleepIntv", 1));
    StoreParam(kProcessorAff, ini.ReadInteger(section, "ProcessorAff", 0));
    StoreParam(kPriority, ini.ReadInteger(section, "Priority", 3));
    StoreParam(kCamType, ini.ReadInteger(section, "CamType", 0));
    const int32_t buffCount = ini.ReadInteger(section, "BuffCount", BufferCount);
    StoreParam(kBuffCount, buffCount);
    AllocFrameBuffers(buffCount, FrameSize());
    StoreParam(kWidth, GrabWidth);
    StoreParam(kHeight, GrabHeight);
    const std::string conf = ini.ReadString(section, "Conf", "Prismex_FF.cam");
    // Names that do not fit their fields would reach the library cut to other names.
    if (conf.size() >= kConfNameBytes || library.size() >= kLibraryNameBytes) return false;
    // Clearing the whole field first removes the tail of a longer name from an earlier call. Since
    // the size test above leaves at least one byte over, the name also ends in a NUL.
    std::fill_n(&TesselParams[kConfName], kConfNameBytes, uint8_t{0});
    std::memcpy(&TesselParams[kConfName], conf.data(), conf.size());
    std::fill_n(&TesselParams[kLibraryName], kLibraryNameBytes, uint8_t{0});
    std::memcpy(&TesselParams[kLibraryName], library.data(), library.size());
    StoreParam(kRecordSize, kTesselParamsSize);
    StoreParam(kFramesPerGrab, std::max(AcqModulo, 1));
    return true;
}

void TGrabberTessel::SetAcqModulo(int32_t n) {
    AcqModulo = n;
    // The library learns the new value only through the reinit. Without an open device the handle
    // is -1, ReInitGrabber returns at once and just the member changes.
    ReInitGrabber(DeviceHandle);
}

bool TGrabberTessel::AcqHook() {
    return true;
}

int32_t TGrabberTessel::GetParam() {
    return Param;
}

void TGrabberTessel::SetParam(int32_t value) {
    Param = value;
    // The value is sent at once under index 0; ReInitGrabber puts the stored one into the record
    // again.
    Call(Tessel().tzl_SetParam, DeviceHandle, 0, static_cast<double>(value));
}

bool TGrabberTessel::DLLInit() {
    ReadGrabMode(IniPath, IniSection);
    DLLLoaded = LoadTessel();
    return DLLLoaded;
}

bool TGrabberTessel::InitGrabber(int32_t param) {
    StoreParam(kGrabMode, GrabMode);
    if (!ReadMainSettings(IniPath, IniSection)) return false;
    if (static_cast<int32_t>(platform::LoadLE32(&TesselParams[kFramesPerGrab])) < 1)
        StoreParam(kFramesPerGrab, 1);
    if (!ReadConf(param, IniPath, IniSection)) return false;
    // An eight-byte field, unlike its neighbours: it covers offsets 36 to 43 and ends right before
    // kWidth at 44. The sign is extended, so -1 fills all eight bytes with 0xFF.
    platform::StoreLE64(&TesselParams[kInitParam], static_cast<uint64_t>(int64_t{param}));
    // The entry reads param from this variable and overwrites it with the device handle, so
    // DeviceHandle is set only after success.
    int32_t handle = param;
    if (Call(Tessel().tzl_InitGrabber, &handle, 0, TesselParams.data()) != 1) {
        Show("Can not open board.", false);
        return false;
    }
    DeviceHandle = handle;
    Call(Tessel().tzl_SetErrorBehaviour, DeviceHandle, ShowErrMsg ? 1 : 0);
    if (GrabMode == 4) {
        if (!StartGrabber()) {
            Show("StartGrabber failed.", false);
            return false;
        }
        Grabbing = true;
        return true;
    }
    Grabbing = false;
    return true;
}

// The argument only guards against a missing device; the library calls below use DeviceHandle. A
// running acquisition is stopped, the record is refilled and the acquisition is started again.
bool TGrabberTessel::ReInitGrabber(int32_t handle) {
    if (handle < 0) return false;
    const bool wasGrabbing = Grabbing;
    if (GrabMode == 4 || Grabbing) {
        const int32_t stopped = Call(Tessel().tzl_StopGrabber, DeviceHandle);
        // Cleared even when the stop failed, because StartGrabber returns at once while Grabbing
        // is set and the restart below would never reach the library.
        Grabbing = false;
        if (stopped != 1) Show("_tzl_StopGrabber failed!", true);
    }
    StoreParam(kRecordSize, kTesselParamsSize);
    StoreParam(kFrameInfoSize, kTesselFrameInfoSize);
    StoreParam(kWidth, GrabWidth);
    StoreParam(kParam, GetParam());
    // The height is split into n parts, one per frame of a grab. With GrabWidth 240, GrabHeight
    // 320 and AcqModulo 4, a frame has 80 lines and 19200 pixels, and all 4 frames are asked for
    // if the limit allows 76800 pixels. An AcqModulo of 0 or less counts as 1, which keeps the
    // division valid.
    const int64_t n = std::max(AcqModulo, 1);
    const int64_t lines = GrabHeight / n;
    StoreParam(kHeight, lines);
    // The most frames, up to n, whose pixels stay within the limit (0 when one frame is over).
    const int64_t pixels = int64_t{GrabWidth} * lines;
    const int64_t frames = pixels > 0 ? std::min(n, kTesselMaxGrabPixels / pixels) : n;
    StoreParam(kFramesPerGrab, frames);
    if (Call(Tessel().tzl_ReInitGrabber, DeviceHandle, 0, TesselParams.data()) != 1) {
        Show("Can not reinit board.", false);
        return false;
    }
    if (wasGrabbing || GrabMode == 4) {
        const bool started = StartGrabber();
        if (started) Grabbing = true;
        return started;
    }
    Grabbing = false;
    return true;
}

bool TGrabberTessel::FetchFrame(uint8_t* buffer, int32_t frameSelector) {
    const TzlGrabFrameFn grab = Tessel().tzl_GrabFrame;
    // The cast drops the upper half of the result, which would otherwise spoil the comparison
    // below. A missing entry is treated like a frame that has not arrived yet.
    const uint16_t status = grab ? static_cast<uint16_t>(grab(
                                       DeviceHandle, buffer, TesselFrameInfo.data(), frameSelector))
                                 : kTesselNoFrameYet;
    if (status == kTesselNoFrameYet) {
        ++noFrames_;
        return false;
    }
    noFrames_ = 0;
    return true;
}

// Tells where the image starts in the buffer and how long it is. An offset of 0 or less means it
// already lies at the start; bytes then stays 0 because nothing has to be moved.
bool TGrabberTessel::ImageOffset(int64_t& offset, int64_t& bytes) const {
    offset = FrameInfo(kImageOffset);
    bytes = 0;
    if (offset <= 0) {
        offset = 0;
        return true;
    }
    // A byte count is a product of positive factors; the largest fits 64 bits with room.
    bytes = 1;
    for (size_t at : kFactors) {
        const int32_t factor = FrameInfo(at);
        if (factor <= 0) return false;
        bytes = std::min<int64_t>(bytes * factor, int64_t{1} << 40);
    }
    // The image must end inside the buffer: at offset 744 with factors 320, 240, 2 and 1 it takes
    // 153600 bytes, so the room must be at least 154344.
    return offset + bytes <= ImageRoomBytes();
}

bool TGrabberTessel::GrabFromLibrary(uint8_t* buffer, int32_t frameSelector) {
    if (!FetchFrame(buffer, frameSelector)) return false;
    int64_t offset = 0;
    int64_t bytes = 0;
    if (!ImageOffset(offset, bytes)) return false;
    // Source and target overlap whenever the image is longer than its offset, which rules out
    // memcpy.
    if (offset > 0) std::memmove(buffer, buffer + offset, static_cast<size_t>(bytes));
    ProcessImage(buffer, static_cast<size_t>(ImageRoomBytes()));
    return true;
}

bool TGrabberTessel::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    bool result = false;
    if (GrabMode == 4) {
        for (int attempt = 0; attempt < kSnapAttempts; ++attempt) {
            // In mode 4 GrabPicture goes straight to GrabFromLibrary, so this does not call back
            // into SnapPicture.
            result = GrabPicture(buffer, -2);
            if (result) break;
            platform::SleepMs(kSnapPauseMs);
        }
        return result;
    }
    if (!StartGrabber()) return false;
    // GrabPicture would call SnapPicture again in modes 0 and 2 without end, hence the direct
    // fetch. When no frame comes, the 51 pauses of 50 ms add up to about 2.5 seconds before the
    // snap gives up.
    for (int attempt = 0; attempt < kSnapAttempts; ++attempt) {
        result = GrabFromLibrary(buffer, -2);
        if (result) break;
        platform::SleepMs(kSnapPauseMs);
    }
    StopGrabber();
    return result;
}

bool TGrabberTessel::StartGrabber() {
    // Makes repeated starts harmless: the library is not called again, and the count of missing
    // frames goes on.
    if (Grabbing) return true;
    noFrames_ = 0;
    if (Call(Tessel().tzl_StartGrabber, DeviceHandle, BufferCount) == 1) {
        Grabbing = true;
        return true;
    }
    Show("Error _tzl_StartGrabber", false);
    return false;
}

bool TGrabberTessel::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer) return false;
    if (GrabMode == 0 || GrabMode == 2) return SnapPicture(buffer);
    if (GrabMode == 1 || GrabMode == 4) return GrabFromLibrary(buffer, frameSelector);
    // Nothing is fetched in the other modes: the pipeline runs on what the buffer holds.
    ProcessImage(buffer, static_cast<size_t>(ImageRoomBytes()));
    return true;
}

bool TGrabberTessel::GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t /*flag*/) {
    if (!buffer) return false;
    if (GrabMode == 0 || GrabMode == 2) return SnapPicture(buffer);
    int64_t offset = 0;
    int64_t bytes = 0;
    if (GrabMode == 1 || GrabMode == 4) {
        if (!FetchFrame(buffer, frameSelector) || !ImageOffset(offset, bytes)) return false;
    }
    // The image stays where the library put it.
    ProcessImage(buffer + offset, static_cast<size_t>(ImageRoomBytes() - offset));
    return true;
}

bool TGrabberTessel::StopGrabber() {
    // In the other modes the acquisition keeps running and Grabbing stays set, so after a snap in
    // mode 2 the next StartGrabber returns at once.
    if (GrabMode == 0 || GrabMode == 1) {
        Call(Tessel().tzl_StopGrabber, DeviceHandle);
        Grabbing = false;
    }
    return true;
}

bool TGrabberTessel::CloseGrabber() {
    if (Grabbing) {
        // A failed stop leaves DeviceHandle and Grabbing as they are, so closing can be tried
        // again.
        if (Call(Tessel().tzl_StopGrabber, DeviceHandle) != 1) return false;
        Grabbing = false;
    }
    const int32_t closed = Call(Tessel().tzl_CloseGrabber, DeviceHandle);
    // Given up whatever the library answered, so the destructor does not close the same handle
    // twice.
    DeviceHandle = -1;
    return closed == 1;
}

bool TGrabberTessel::DeviceHook() {
    return true;
}

void TGrabberTessel::SendCommand(const std::string& command, int32_t timeoutMs,
                                 std::string& answer) {
    // Stays the answer when the command is refused, the entry is missing or the library reports
    // failure.
    answer = "ERROR";
    // A cut command could ask for another value than the one meant: it is refused.
    if (command.size() >= kCommandBytes) return;
    char text[kCommandBytes] = {};
    std::memcpy(text, command.data(), command.size());
    char reply[kCommandBytes] = {};
    // The command is at most 1023 characters, so text keeps its closing NUL. strnlen bounds the
    // reply in case the library fills all 1024 bytes without one.
    if (Call(Tessel().tzl_SendCommand, DeviceHandle, static_cast<const char*>(text), reply,
             timeoutMs) == 1)
        answer.assign(reply, strnlen(reply, sizeof reply));
}

int32_t TGrabberTessel::Remote() {
    // The one entry LoadTessel does not insist on, so it is tested here before the call.
    if (const TzlHandleFn remote = Tessel().tzl_Remote) return remote(DeviceHandle);
    Show("Remote not available", true);
    return -1;
}

}  // namespace ulxgrab
