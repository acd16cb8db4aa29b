/*
 * Grabs 8-bit frames from a Hasotec board by sending driver commands and then reading a block from
 * an I/O port. InitGrabber opens the driver, sets the base port and applies the conf file. Each
 * command overwrites its two words with the reply, and Param1, Param2 and FGBase carry such
 * replies between calls. SnapPicture reads from the port that kSnapPort returns; mode 1 reads from
 * FGBase and then stores the next frame's port there. Both fetch through ReadFrame, which also
 * cuts out the image window.
 */
#include "grabber/devices/boards/hasotec/o_grabber_hasotec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "grabber/devices/boards/hasotec/fg32_low_level_nt.h"
#include "grabber/util/native_path.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "platform/clock.h"
#include "platform/portio.h"

namespace ulxgrab {

namespace {

// A row is chosen by videoX and videoY; the sizes and the format word are what the board is then
// sent.
struct CaptureFormat {
    int32_t videoX, videoY;
    uint16_t sizeX, sizeY;
    uint16_t word;
};
constexpr CaptureFormat kCaptureFormats[] = {
    {768, 576, 384, 288, 0x72E0}, {768, 288, 384, 288, 0x72B0}, {384, 288, 384, 288, 0x72B2},
    {640, 480, 320, 240, 0x72E0}, {640, 240, 320, 240, 0x72B0}, {320, 240, 320, 240, 0x72B2},
};

// The port text of a conf file, always hexadecimal.
uint16_t ReadPort(TXIniFile& ini, const std::string& section, const char* def) {
    // The prefix makes the text hexadecimal, so "310" is port 0x310, or 784. The cast keeps the
    // low 16 bits.
    return static_cast<uint16_t>(HexOrDecToInt("$" + ini.ReadString(section, "FGBase", def)));
}

}  // namespace

TGrabberHasotec::TGrabberHasotec() : TBoardGrabber(kTraits) {}

bool TGrabberHasotec::Send(uint16_t command, uint16_t& first, uint16_t& second) {
    return Fg32Command(DeviceHandle, command, first, second);
}

bool TGrabberHasotec::InitGrabber(int32_t /*param*/) {
    if (!ReadMainSettings(IniPath, IniSection)) return false;
    {
        // The block closes this ini object before ReadConf opens the same file again.
        TXIniFile conf(NativePath(Conf));
        FGBase = ReadPort(conf, ConfSection, "");
    }
    DeviceHandle = platform::portio::OpenDevice(kFg32DeviceName);
    Send(kReset, Param1, Param2);
    // The reset has replaced both words with its reply, so they are loaded afresh.
    Param1 = FGBase;
    Param2 = 0;
    Send(kSetBase, Param1, Param2);
    if (!Send(kApply, Param1, Param2)) {
        // The grabber goes with this failure, and its destructor leaves the device alone.
        platform::portio::CloseDevice(DeviceHandle);
        DeviceHandle = 0;
        return false;
    }
    ReadConf(DeviceHandle, Conf, ConfSection);
    return true;
}

bool TGrabberHasotec::ReadConf(int32_t handle, const std::string& fileName,
                               const std::string& section) {
    TGrabber::ReadConf(handle, fileName, section);
    TXIniFile ini(NativePath(fileName));
    uint16_t first = 0, second = 0;
    ReadConfKeys(ini, section, kConfKeys, [&](int step) {
        switch (step) {
            case kSendInput:
                first = static_cast<uint16_t>(VideoInput);
                Send(kSetInput, first, second);
                break;
            case kSendColour:
                // Contrast takes the high byte with 7 bits and saturation the low byte with 6:
                // contrast 0x40 and saturation 0x20 give 0x4020. Values beyond the masks wrap, so
                // a contrast of 128 is sent as 0.
                first = static_cast<uint16_t>(((Contrast & 0x7F) << 8) + (SaturationU & 0x3F));
                second = static_cast<uint16_t>(Brightness & 0xFF);
                Send(kSetColour, first, second);
                Send(kApply, first, second);
                break;
            case kSendWindow:
                first = static_cast<uint16_t>(VideoXSize);
                second = static_cast<uint16_t>(VideoYSize);
                Send(kSetSize, first, second);
                // The size command has overwritten both words, so the origin must be loaded after
                // it.
                first = static_cast<uint16_t>(VideoX0);
                second = static_cast<uint16_t>(VideoY0);
                Send(kSetOrigin, first, second);
                break;
        }
    });
    FGBase = ReadPort(ini, section, "310");
    // The words are whatever the last step's reply left in them, and this command alone decides
    // the result.
    return Send(kApply, first, second);
}

void TGrabberHasotec::SetCaptureFormat() {
    const auto* format = std::find_if(
        std::begin(kCaptureFormats), std::end(kCaptureFormats),
        [&](const auto& f) { return f.videoX == VideoXSize && f.videoY == VideoYSize; });
    // For a window size outside the table no command is sent, and Param1 and Param2 keep their
    // values.
    if (format == std::end(kCaptureFormats)) return;
    Param1 = format->sizeX;
    Param2 = format->sizeY;
    Send(kSetSize, Param1, Param2);
    Param1 = static_cast<uint16_t>(SyncX0);
    Param2 = static_cast<uint16_t>(SyncY0);
    Send(kSetOrigin, Param1, Param2);
    Param1 = format->word;
    Param2 = 2;
    Send(kSetFormat, Param1, Param2);
}

bool TGrabberHasotec::ReadFrame(uint8_t* buffer, uint16_t port) {
    // One byte per pixel, in whole words with halves rounded up.
    const int64_t pixels = int64_t{VideoXSize} * VideoYSize;
    // The product is formed in 64 bits, so a negative or oversized window is caught before the
    // narrowing to 32 bits.
    if (pixels < 0 || pixels > std::numeric_limits<int32_t>::max()) return false;
    // 5 pixels make 1 word and 6 make 2, so the byte count can differ from the pixel count. The
    // size checks below therefore use bytes, which is what the driver writes.
    const auto words = static_cast<uint32_t>((pixels + 2) / 4);
    const uint64_t bytes = uint64_t{words} * 4;
    const size_t capacity = Capacity();

    // With no offset and equal widths the rows already lie as the caller wants them, so the driver
    // writes straight into the buffer.
    if (ImgX0 == 0 && ImgY0 == 0 && GrabWidth == ImgWidth) {
        if (bytes > capacity) return false;
        Fg32BlockRecord record = MakeFg32Block(buffer, words, port);
        return Fg32ReadBlock(DeviceHandle, record);
    }

    // Negative values would turn into huge ones in the unsigned arithmetic that follows.
    if (GrabWidth < 0 || GrabHeight < 0 || ImgWidth < 0 || ImgX0 < 0 || ImgY0 < 0) return false;
    const uint64_t tempBytes = uint64_t(GrabWidth) * uint64_t(GrabHeight);
    if (bytes > tempBytes) return false;
    // With DoubleHeight half the image rows are taken from the grab, for example 240 for an
    // ImgHeight of 480.
    const int64_t rows = DoubleHeight ? ImgHeight / 2 : ImgHeight;
    if (rows > 0) {
        // The offset just past the last byte to be copied. With 240 rows, ImgY0 5, GrabWidth 640,
        // ImgX0 10 and ImgWidth 320 it is 244 * 640 + 330 = 156490, which must fit the temporary
        // frame.
        const uint64_t lastEnd = (uint64_t(rows - 1) + uint64_t(ImgY0)) * uint64_t(GrabWidth) +
                                 uint64_t(ImgX0) + uint64_t(ImgWidth);
        if (lastEnd > tempBytes || uint64_t(rows) * uint64_t(ImgWidth) > capacity) return false;
    }
    std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[static_cast<size_t>(tempBytes)]());
    if (!temp) return false;
    Fg32BlockRecord record = MakeFg32Block(temp.get(), words, port);
    const bool ok = Fg32ReadBlock(DeviceHandle, record);
    // The rows are copied even after a failed read; the zeroed allocation keeps stray memory out
    // of the image, and the result still reports the failure.
    for (int64_t y = 0; y < rows; ++y) {
        std::memcpy(buffer + y * ImgWidth, temp.get() + (y + ImgY0) * GrabWidth + ImgX0,
                    static_cast<size_t>(ImgWidth));
    }
    return ok;
}

bool TGrabberHasotec::SnapPicture(uint8_t* buffer) {
    if (!buffer || GrabMode > 2) return false;
    SetCaptureFormat();
    Send(kSnapPort, Param1, Param2);
    // Param2 now holds the port from the kSnapPort reply, so no other command may come between the
    // two lines.
    if (!ReadFrame(buffer, Param2)) return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberHasotec::StartGrabber() {
    if (GrabMode == 1) {
        SetCaptureFormat();
        // Local words keep the replies to these commands out of Param1 and Param2.
        uint16_t first = 0, second = 0;
        Send(kSnapPort, first, second);
        first = second = 0;
        Send(kNextPort, first, second);
    }
    return true;
}

bool TGrabberHasotec::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    if (!buffer) return false;
    if (GrabMode == 0 || GrabMode == 2) {
        const bool ok = SnapPicture(buffer);
        // The pause follows a failed snap as well as a good one.
        if (SleepIntv > 0) platform::SleepMs(static_cast<uint32_t>(SleepIntv));
        return ok;
    }
    if (GrabMode != 1) {
        // Other modes read nothing from the board and process what the buffer already holds.
        Pipeline(buffer);
        return true;
    }
    Send(kNextFrame, Param1, Param2);
    // Read ahead of CounterGrab, so the next port is requested whether or not this read succeeds;
    // the callback merely hands over the stored result.
    const bool read = ReadFrame(buffer, FGBase);
    Send(kNextPort, Param1, Param2);
    // The reply's second word is the port the next call reads from.
    FGBase = Param2;
    return CounterGrab(buffer, frameSelector, [&] { return read; });
}

bool TGrabberHasotec::StopGrabber() {
    return true;
}

bool TGrabberHasotec::CloseGrabber() {
    platform::portio::CloseDevice(DeviceHandle);
    // Zero marks the device as closed, as after a failed InitGrabber.
    DeviceHandle = 0;
    return true;
}

}  // namespace ulxgrab
