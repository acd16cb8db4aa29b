// TGrabber, the base of every device class: the settings a grabber ini file gives, the frame
// buffers, the virtual operations through which the exports drive a device, and the image
// pipeline every class runs on the images it delivers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grabber/core/device_kind.h"
#include "protocol/camera_wire.h"

namespace ulxgrab {

class TXIniFile;

constexpr int kUlxHeader744Size = 744;
constexpr int kTesselParamsSize = 3440;
constexpr int kTesselFrameInfoSize = 348;
constexpr int kFrameBufferCount = 10;
// Sizes are saturated here, far above any buffer that can be had.
constexpr int64_t kBufferSizeLimit = int64_t{1} << 56;

// A dead pixel of the grabbed frame (column, line); Mode 0 asks for interpolation, any other
// value counts images up towards 0 first.
struct TDeadPixel {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Mode = 0;
};

class TGrabber {
  public:
    TGrabber();
    virtual ~TGrabber();
    TGrabber(const TGrabber&) = delete;
    TGrabber& operator=(const TGrabber&) = delete;

    // ---- fields, in declaration order ----
    std::array<uint8_t, corvane::kUlxHeaderSize> CamHeader{};
    std::array<uint8_t, kUlxHeader744Size> CamHeader744{};
    // Parameter record and per-frame information of the virtual grabber.
    std::array<uint8_t, kTesselParamsSize> TesselParams{};
    std::array<uint8_t, kTesselFrameInfoSize> TesselFrameInfo{};
    bool QelUsed = false;
    std::array<uint8_t, 392> QelParams{};
    std::unique_ptr<uint8_t[]> QelLiveBuf;
    int32_t QelFilterCycles = 0;
    int32_t Param = 1;
    // Video settings of the frame-grabber adapters, as last read from the device conf file.
    int32_t VideoInput = 0, VideoMode = 0, SyncLevel = 0, Contrast = 0, Brightness = 0;
    int32_t VideoX0 = 0, VideoY0 = 0, VideoXSize = 0, VideoYSize = 0;
    int32_t ColorMode = 0, ColorDepth = 0, HorFilter = 0, VertFilter = 0;
    bool Scaler = false;
    int32_t CaptureMode = 0, DisplayMode = 0, AGC = 0, Gamma = 0;
    int32_t SaturationU = 0, SaturationV = 0, Hue = 0, SyncX0 = 0, SyncY0 = 0;
    bool DLLLoaded = false;
    int32_t ImgHeight = 640;
    int32_t ImgWidth = 480;
    int32_t ImgY0 = 0;
    int32_t ImgX0 = 0;
    int32_t ImgBPP = 8;
    int32_t ImgBytePP = 0;
    uint8_t DeviceKind = ToInt(DeviceKind::Base);
    int32_t DeviceHandle = 0;
    uint8_t GrabMode = 0;
    int32_t BufferSize = 0;
    bool Grabbing = false;
    int32_t TriggerTO = 20000;
    int32_t GrabberTO = 2000;
    int32_t BoardHandle = -1;
    int32_t LastSeqNum = 0;
    std::array<std::unique_ptr<uint8_t[]>, kFrameBufferCount> FrameBuffers;
    std::array<int32_t, kFrameBufferCount> MemIds{};
    int32_t BufferCount = 8;
    int32_t FrameCounter = 0;
    int32_t GrabHeight = 0;
    int32_t GrabWidth = 0;
    int32_t GrabBPP = 8;
    std::string SeqMask;
    std::string Folder;
    std::vector<std::string> FileList;
    int32_t SeqCount = 0, SeqEnd = 0, SeqBeginning = 0, SeqDelay = 0, SeqPos = 0;
    std::string IniSection;
    std::string IniPath;
    std::string ConfSection;
    std::string Conf;
    bool MirrorHoriz = false, MirrorVert = false, MedianImage = false;
    uint8_t Rotate = 0;
    bool DoubleLine = false;
    int32_t FreezePict = 0;
    int32_t SleepIntv = 0;
    int32_t ImgOffset = 0;
    int32_t RectifyVal1 = 1, RectifyVal2 = 1;
    int32_t RestartCount = 0;
    bool DoubleHeight = false;
    int32_t ILShift = 0;
    std::vector<TDeadPixel> DeadPixels;
    bool DeadPixelCorr = false;
    int32_t AcqModulo = 1;
    int32_t GrabErrors = 0;
    std::string CamAddress;
    bool ShowErrMsg = false;
    // Why the last DLLInit or InitGrabber returned False, for initgrabber's trace; empty when the
    // class gave no reason. Ours: the original reported nothing.
    std::string FailReason;

    // ---- virtual operations, in slot order ----
    virtual bool CheckError(int32_t code, int32_t okCode, const std::string& message);
    virtual bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section);
    virtual bool GetGrabbing();
    virtual void SetGrabbing(bool value);
    virtual void SetAcqModulo(int32_t n);
    virtual bool AcqHook();
    virtual int32_t WaitForDevice(int32_t timeoutMs);
    virtual int32_t GetSeqPos();
    virtual void SetSeqPos(int32_t pos);
    virtual void GetSeqFile(int32_t index, std::string& name);
    virtual int32_t GetParam();
    virtual void SetParam(int32_t value);
    virtual bool DLLInit();
    virtual bool InitGrabber(int32_t param);
    virtual bool ReInitGrabber(int32_t handle);
    virtual bool SnapPicture(uint8_t* buffer);
    virtual bool SnapFullPicture(uint8_t* buffer, int32_t param);
    virtual bool StartGrabber();
    virtual bool GrabPicture(uint8_t* buffer, int32_t frameSelector);
    virtual bool GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t flag);
    virtual bool GetCalib(uint8_t* buffer, uint16_t& flag);
    virtual bool StopGrabber();
    virtual bool CloseGrabber();
    virtual bool DeviceHook();
    virtual void SendCommand(const std::string& command, int32_t timeoutMs, std::string& answer);
    virtual void RecvMessage(std::string& message);
    virtual bool WaitTrigger(uint8_t* buffer);
    virtual bool TriggerOn();
    virtual bool TriggerOff();
    virtual int32_t GetHeader(uint8_t* buffer);
    virtual bool Reconnect();
    virtual int32_t ReadCamBlock(uint8_t* buffer);
    virtual int32_t Remote();

    // ---- configuration ----
    // GrabMode, Conf and ConfSection (defaults: iniFile and section). Always True.
    bool ReadGrabMode(const std::string& iniFile, const std::string& section);
    // ReadGrabMode of IniPath and IniSection, as a device class's DLLInit begins: a Conf given
    // empty becomes the class's own file in the current directory, an empty ConfSection
    // "DEFAULT".
    void ReadGrabModeWithClassConf(const std::string& classConfFile);
    // Geometry, depths, time-outs, pipeline switches, dead pixels and filter settings, then the
    // filter library is loaded (QelUsed off when it cannot be). False, with FailReason, when the
    // geometry read is no image (GeometryProblem); every setting is read all the same.
    bool ReadMainSettings(const std::string& iniFile, const std::string& section);
    // Which of GrabWidth, GrabHeight, ImgWidth and ImgHeight is 0 or below, and from which key;
    // empty when all four are positive.
    std::string GeometryProblem() const;
    // DeadPixelCorr and the DPX<n>/DPY<n>/DPM<n> list; True when the list holds an entry.
    bool ReadDeadPixels(TXIniFile& ini, const std::string& section);

    // ---- sizes (64-bit, never negative: hostile geometry cannot overflow them) ----
    int64_t ImageSize() const;
    int64_t LineSize() const;
    int64_t FrameSize() const;
    // FrameSize for a frame of width x height pixels of `bpp` bits and `acqModulo` frames.
    int64_t FrameSizeOf(int32_t width, int32_t height, int32_t bpp, int32_t acqModulo) const;
    // The most a grab of the device writes into the buffer it is handed: FrameSize, or more
    // where the device's own frame is larger than the settings say. The exports size the
    // buffer they hand down for it.
    virtual int64_t DeviceFrameBytes() const;
    // The bytes from the start of its buffer that the next GrabFrame writes: every one of them,
    // none beyond, none read before it is written, and none at all when the grab fails. -1 where
    // that is not known beforehand; the exports then hand it a buffer cleared in full.
    virtual int64_t GrabFrameReach() const;
    // The bytes from the start of its buffer that the next GrabPicture writes when it succeeds:
    // every one of them, none beyond, none read before it is written (one that fails may have
    // written some). -1 where that is not known beforehand; the exports then hand it a buffer
    // cleared in full.
    virtual int64_t GrabPictureReach() const;
    // The bytes a buffer needs for every enabled pipeline step to run: the grabbed frame, the
    // image, twice the image with DoubleHeight, the two-lines layout of the line shift.
    int64_t PipelineBufferSize() const;
    // What the exports hand every grab operation: room for the header the kind writes ahead of
    // its image (1728 bytes for kinds 5 and 17, 744 for kind 12, none for the others), and
    // behind it room for the grabbed frame (DeviceFrameBytes), the image and every pipeline step.
    int64_t FrameHeaderBytes() const;
    int64_t ImageRoomBytes() const;
    // Replaces FrameBuffers[0] and sets BufferCount and BufferSize by device kind. False when a
    // buffer was wanted and could not be had (FrameBuffers[0] is then empty).
    bool AllocFrameBuffers(int32_t count, int64_t size);

    // ---- image pipeline ----
    // Runs every enabled step on the image at `buffer`, which holds `capacity` bytes. A step
    // whose reads or writes would leave the buffer, or whose geometry leaves the grabbed frame,
    // is skipped. A null buffer does nothing. Never throws.
    void ProcessImage(uint8_t* buffer, size_t capacity);
    // The 16-bit image (ImgWidth x ImgHeight, `capacity` bytes at `image`) enlarged to twice
    // the width and height: ImgWidth * ImgHeight * 8 bytes; empty when the image does not fit.
    std::vector<uint8_t> Enlarge2x(const uint8_t* image, size_t capacity) const;

    // The steps; each checks its own extent against `capacity`.
    void CorrectDeadPixels(uint8_t* buffer, size_t capacity);
    void RunQelFilter(uint8_t* buffer, size_t capacity);
    void To8Bit(uint8_t* buffer, size_t capacity);
    void DoubleImageHeight(uint8_t* buffer, size_t capacity);
    void DeviceStep(uint8_t* buffer, size_t capacity);
    void MirrorLines8(uint8_t* buffer, size_t capacity);
    void MirrorLines16(uint8_t* buffer, size_t capacity);
    void Convert32To16(uint8_t* buffer, size_t capacity);
    void Convert32To16Mirrored(uint8_t* buffer, size_t capacity);
    void Widen8To16(uint8_t* buffer, size_t capacity);
    // Packs the ImgWidth x ImgHeight window at (ImgX0, ImgY0) of the 16-bit grabbed frame to
    // the buffer's start; a window that leaves the frame is refused and nothing moves.
    bool CutWindow(uint8_t* buffer, size_t capacity, bool vertical);
    void ShiftInterlaced(uint8_t* buffer, size_t capacity);
    bool Rectify(uint8_t* buffer, size_t capacity);
    void FlipVertical(uint8_t* buffer, size_t capacity);
    void ApplyMedian(uint8_t* buffer, size_t capacity);
    void DoubleLines(uint8_t* buffer, size_t capacity);
    void RotateRight(uint8_t* buffer, size_t capacity);
    void RotateLeft(uint8_t* buffer, size_t capacity);

  private:
    void Rotate90(uint8_t* buffer, size_t capacity, bool clockwise);
};

// Asks for an integer in [min, max] until the answer is one (a text that is no integer counts
// as min - 1); False when cancelled. The dialog shows the value clamped into the range.
bool IntInputQuery(const std::string& caption, const std::string& prompt, int32_t& value,
                   int32_t min, int32_t max);

}  // namespace ulxgrab
