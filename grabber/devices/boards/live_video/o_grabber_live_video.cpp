/*
 * Captures images by lending the library memories that this class allocates, then copying finished
 * images out of them into the caller's buffer. InitGrabber opens the board and sends the settings;
 * StartGrabber registers the memories and starts live video; GrabPicture picks a way to fetch the
 * image by grab mode; StopGrabber takes the memories back. FrameBuffers, MemIds and memoryBytes_
 * run in parallel, one slot per memory. A memory must be withdrawn from the library before it is
 * deleted, as live video writes into it.
 */
#include "grabber/devices/boards/live_video/o_grabber_live_video.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "grabber/util/xhlp_div.h"
#include "platform/clock.h"

namespace ulxgrab {

namespace {

// Bytes of a pixel of `bpp` bits as the libraries count them: 1 up to 8 bits, 2 up to 16, ...
int64_t PixelBytes(int32_t bpp) {
    // 12 bits give 19 / 8 = 2 bytes. A depth outside 1 to 32 gives 0, and MemoryBytes then rests
    // on ImageSize alone.
    return bpp >= 1 && bpp <= 32 ? (bpp + 7) / 8 : 0;
}

void SleepInterval(int32_t ms) {
    // Without the test, -1 would become an unsigned wait of 4294967295 ms.
    if (ms > 0) platform::SleepMs(static_cast<uint32_t>(ms));
}

}  // namespace

TGrabberLiveVideo::TGrabberLiveVideo(const LiveVideoTraits& traits)
    : TBoardGrabber(traits.board), live_(traits) {}

TGrabberLiveVideo::~TGrabberLiveVideo() {
    // The close must run while the object is still of this class, or the virtual CloseGrabber
    // would not be the one below.
    CloseForDestruction();
}

bool TGrabberLiveVideo::InitGrabber(int32_t param) {
    DeviceHandle = IniReadInt(IniPath, IniSection, "ID");
    // The grab mode is needed before the board opens, because it decides whether InitBoard gets
    // the window. DeviceHandle goes in as the board number and comes back as the handle.
    GrabMode = static_cast<uint8_t>(IniReadInt(IniPath, IniSection, "GrabMode"));
    const uint32_t window = GrabMode == 5 ? static_cast<uint32_t>(param) : 0;
    if (!CheckError(Lib().InitBoard(&DeviceHandle, window), 0, live_.initFailed)) return false;
    ReadMainSettings(IniPath, IniSection);
    Configure();
    if (live_.mode4 && GrabMode == 4) return StartGrabber();
    return true;
}

void TGrabberLiveVideo::Configure() {
    ReadConf(DeviceHandle, Conf, ConfSection);
}

// Sends the current values of the fields, so a step's fields must be set before it runs. The
// library's results are dropped, and an unknown step does nothing.
void TGrabberLiveVideo::Send(int step) {
    const LiveVideoEntries& lib = Lib();
    const int32_t board = DeviceHandle;
    switch (step) {
        case kSendVideoMode:
            lib.SetVideoMode(board, VideoMode);
            break;
        case kSendVideoInput:
            if (VideoInput == -1)
                lib.ShowColorBars(board, 1);
            else
                lib.SetVideoInput(board, VideoInput);
            break;
        case kSendSyncLevel:
            lib.SetSyncLevel(board, SyncLevel);
            break;
        case kSendContrast:
            lib.SetContrast(board, Contrast);
            break;
        case kSendBrightness:
            lib.SetBrightness(board, Brightness);
            break;
        case kSendColorMode:
            lib.SetColorMode(board, ColorMode);
            break;
        case kSendHorFilter:
            lib.SetHorFilter(board, HorFilter);
            break;
        case kSendVertFilter:
            lib.SetVertFilter(board, VertFilter);
            break;
        case kSendDisplayMode:
            lib.SetDisplayMode(board, DisplayMode);
            break;
        case kSendScaler:
            lib.SetScaler(board, Scaler ? 1.0f : 0.0f, Scaler ? 1.0f : 0.0f);
            break;
        case kSendVideoSize:
            // A VideoX0 of -1 means that no video size is sent, whatever the other three fields
            // hold.
            if (VideoX0 != -1) lib.SetVideoSize(board, VideoX0, VideoY0, VideoXSize, VideoYSize);
            break;
        case kSendCaptureMode:
            lib.SetCaptureMode(board, CaptureMode);
            break;
        case kSendImageSize: {
            // Capture modes 1, 2 and 11 take a frame of both fields.
            const bool fields = CaptureMode == 1 || CaptureMode == 2 || CaptureMode == 11;
            // With CaptureMode 1 and an ImgHeight of 288 the board is told 576 lines. ImgHeight
            // itself stays 288, and the memories are sized from that.
            lib.SetImageSize(board, ImgWidth,
                             fields ? static_cast<int32_t>(int64_t{2} * ImgHeight) : ImgHeight);
            break;
        }
        case kSendImagePos:
            lib.SetImagePos(board, ImgX0, ImgY0);
            break;
        case kSendAGC:
            lib.SetAGC(board, AGC);
            break;
        case kSendGamma:
            lib.SetGamma(board, Gamma);
            break;
        case kSendSaturation:
            lib.SetSaturation(board, SaturationU, SaturationV);
            break;
        case kSendHue:
            lib.SetHue(board, Hue);
            break;
    }
}

int64_t TGrabberLiveVideo::MemoryBytes() const {
    // Negative sizes count as 0; otherwise -2 by -3 would pass for 6 pixels.
    const int64_t pixels = std::max<int64_t>(ImgWidth, 0) * std::max<int64_t>(ImgHeight, 0);
    return std::max(ImageSize(), pixels * PixelBytes(GrabBPP));
}

int TGrabberLiveVideo::MemoryCount() const {
    // The clamp keeps the loops inside FrameBuffers. Start and stop both count by it, so
    // BufferCount must not change between them, or the two would handle different sets of
    // memories.
    return std::clamp<int32_t>(BufferCount, 0, kFrameBufferCount);
}

int32_t TGrabberLiveVideo::RegisterMemory(int i) {
    // Emptying the slot first means that a failure below leaves it null with size 0, which
    // CopyImage refuses and MemoryIndex passes over.
    FrameBuffers[i].reset();
    memoryBytes_[i] = 0;
    const int64_t bytes = MemoryBytes();
    if (bytes <= 0 || bytes >= kBufferSizeLimit) return -1;
    // The trailing parentheses zero the memory, so an image copied before the first capture is
    // blank instead of stale heap contents.
    FrameBuffers[i].reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    if (!FrameBuffers[i]) return -1;
    memoryBytes_[i] = bytes;
    const LiveVideoEntries& lib = Lib();
    // This call fills MemIds[i], which AddToSequence needs next and FreeImageMem needs later.
    lib.SetAllocatedImageMem(DeviceHandle, ImgWidth, ImgHeight, GrabBPP, FrameBuffers[i].get(),
                             &MemIds[i]);
    return lib.AddToSequence(DeviceHandle, FrameBuffers[i].get(), MemIds[i]);
}

void TGrabberLiveVideo::FreeMemory(int i) {
    FrameBuffers[i].reset();
    memoryBytes_[i] = 0;
}

int TGrabberLiveVideo::MemoryIndex(const void* memory) const {
    if (!memory) return -1;
    for (int i = 0; i < kFrameBufferCount; ++i)
        if (FrameBuffers[i] && FrameBuffers[i].get() == memory) return i;
    return -1;
}

bool TGrabberLiveVideo::CopyImage(uint8_t* buffer, int i) const {
    const int64_t bytes = ImageSize();
    // memoryBytes_ dates from the registration, so an image size enlarged since then is refused
    // instead of read past the memory's end.
    return FrameBuffers[i] && bytes <= memoryBytes_[i] &&
           CopyFrame(buffer, Capacity(), FrameBuffers[i].get(), bytes);
}

bool TGrabberLiveVideo::ContinuousMode() const {
    return GrabMode == 1 || (live_.mode4 && GrabMode == 4);
}

bool TGrabberLiveVideo::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    const LiveVideoEntries& lib = Lib();
    if (GrabMode <= 2) CheckError(RegisterMemory(0), 0, live_.snapRegisterFailed);
    lib.CaptureVideo(DeviceHandle, 1);
    // Delay counts in hundredths of a second, as startDelay does, so live video runs for about 100
    // ms before the freeze.
    Delay(10);
    const bool frozen = lib.FreezeVideo(DeviceHandle, 1) == 0;
    // The copy has to come before the memory is freed below. Its result is only kept here, so that
    // the clean-up runs after a failure too.
    const bool copied = !frozen || GrabMode >= 3 || CopyImage(buffer, 0);
    // Live video stops and the library gives up the memory before FreeMemory deletes it; in the
    // reverse order the board could still write into freed memory.
    lib.StopLiveVideo(DeviceHandle, 1);
    lib.ClearSequence(DeviceHandle);
    lib.FreeImageMem(DeviceHandle, FrameBuffers[0].get(), MemIds[0]);
    FreeMemory(0);
    if (!frozen || !copied) return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberLiveVideo::StartGrabber() {
    if (GrabMode == 0 || GrabMode == 2) {
        CheckError(RegisterMemory(0), 0, live_.startRegisterFailed);
    } else if (ContinuousMode()) {
        for (int i = 0; i < MemoryCount(); ++i) RegisterMemory(i);
    }
    // Capture starts only once the memories are registered, since it fills them from then on.
    if (Lib().CaptureVideo(DeviceHandle, 1) != 0) return false;
    Delay(live_.startDelay);
    return true;
}

bool TGrabberLiveVideo::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer) return false;
    if (GrabMode == 0) {
        // With FreezePict 0 the image is copied without a freeze, while live video goes on.
        const bool ok =
            (FreezePict == 0 || Lib().FreezeVideo(DeviceHandle, 1) == 0) && CopyImage(buffer, 0);
        // The pause is taken after a failure as well, which keeps a caller that retries at the
        // same pace.
        SleepInterval(SleepIntv);
        if (ok) Pipeline(buffer);
        return ok;
    }
    if (ContinuousMode()) return SequenceGrab(buffer, frameSelector);
    if (GrabMode == 2) return FieldGrab(buffer);
    return false;
}

bool TGrabberLiveVideo::SequenceGrab(uint8_t* buffer, int32_t n) {
    const LiveVideoEntries& lib = Lib();
    int32_t num = 0;
    void* current = nullptr;
    void* last = nullptr;
    if (lib.GetActSeqBuf(DeviceHandle, &num, &current, &last) != 0) return false;
    // SequenceWants also updates LastSeqNum, so it must be asked once per call; an unwanted frame
    // leaves before any lock is taken.
    if (!SequenceWants(num, n)) return false;
    // Only a memory of ours is read, and only one of ours is handed back to the library.
    const int memory = MemoryIndex(last);
    if (memory < 0) return false;
    const bool newest = n == -2 || n == -3;
    const bool lock = newest || live_.locksNamed;
    if (lock) {
        const int32_t r = lib.LockSeqBuf(DeviceHandle, num, last);
        if (!newest && live_.lockFailed) CheckError(r, 0, live_.lockFailed);
    }
    // The result is tested only after the unlock, so that a failed copy does not leave the buffer
    // locked.
    const bool copied = CopyImage(buffer, memory);
    if (lock) {
        const int32_t r = lib.UnlockSeqBuf(DeviceHandle, num, last);
        if (live_.unlockFailed) CheckError(r, 0, live_.unlockFailed);
    }
    if (!copied) return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberLiveVideo::FieldGrab(uint8_t* buffer) {
    bool frozen = true;
    if (FreezePict == 1) {
        frozen = Lib().FreezeVideo(DeviceHandle, 1) == 0;
    } else if (FreezePict >= 2) {
        // With FreezePict 3 and a count of 0, three calls raise the count to 3; the fourth
        // restarts live video and leaves it at 1, so a restart then comes every third call.
        if (RestartCount >= FreezePict) {
            RestartCount = 0;
            StopGrabber();
            // In grab mode 2 this registers a new memory 0 and waits startDelay, so DoubleField
            // must fetch its pointer afterwards.
            StartGrabber();
        }
        ++RestartCount;
    }
    const bool built = frozen && DoubleField(buffer);
    SleepInterval(SleepIntv);
    if (!built) return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberLiveVideo::DoubleField(uint8_t* buffer) const {
    const uint8_t* field = FrameBuffers[0].get();
    if (!field) return false;
    const int64_t width = ImgWidth;
    const int64_t height = ImgHeight;
    if (width < 0 || height < 0) return false;
    const int64_t bytes = width * height;
    // One check covers the whole loop, as no row beyond height - 1 is touched. A row is ImgWidth
    // bytes, one per pixel.
    if (bytes > memoryBytes_[0] || static_cast<uint64_t>(bytes) > Capacity()) return false;
    // For height 8, k runs from 0 to 2: row 2 goes to rows 1 and 2, row 4 to 3 and 4, row 6 to 5
    // and 6. Rows 0 and 7 of the buffer keep what they held.
    for (int64_t k = 0; k <= height / 2 - 2; ++k) {
        const uint8_t* source = field + (2 * k + 2) * width;
        std::memcpy(buffer + (2 * k + 1) * width, source, static_cast<size_t>(width));
        std::memcpy(buffer + (2 * k + 2) * width, source, static_cast<size_t>(width));
    }
    return true;
}

bool TGrabberLiveVideo::StopGrabber() {
    const LiveVideoEntries& lib = Lib();
    lib.StopLiveVideo(DeviceHandle, 1);
    // This result stands only when there are no memories; otherwise each free replaces it.
    int32_t r = lib.ClearSequence(DeviceHandle);
    for (int i = 0; i < MemoryCount(); ++i) {
        r = lib.FreeImageMem(DeviceHandle, FrameBuffers[i].get(), MemIds[i]);
        FreeMemory(i);
    }
    return r == 0;
}

bool TGrabberLiveVideo::CloseGrabber() {
    const LiveVideoEntries& lib = Lib();
    lib.StopLiveVideo(DeviceHandle, 1);
    lib.ClearSequence(DeviceHandle);
    const int freed = GrabMode == 0 || GrabMode == 2 ? 1 : GrabMode == 1 ? MemoryCount() : 0;
    // Only the registrations end here; the buffers themselves stay allocated, unlike in
    // StopGrabber.
    for (int i = 0; i < freed; ++i)
        lib.FreeImageMem(DeviceHandle, FrameBuffers[i].get(), MemIds[i]);
    const int32_t r = lib.ExitBoard(DeviceHandle);
    // The handle is void after the close; InitGrabber reads the board number afresh.
    DeviceHandle = 0;
    return r == 0;
}

}  // namespace ulxgrab
