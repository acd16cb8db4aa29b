// TGrabberCorvane, the device class of the "corvane" keyword: a Corvane thermal camera on the
// IEEE 1394 bus driven through the camera link library, delivering 16-bit frames with their
// UlxHeader, snapshots, the camera's 8-bit display stream and its text commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grabber/core/o_grabber.h"
#include "platform/registry.h"

namespace ulxgrab {

class TGrabberCorvane : public TGrabber {
  public:
    TGrabberCorvane();
    ~TGrabberCorvane() override;

    // Serial number of the camera chosen at the last connect; kept across connects.
    int32_t SelectedSerial = 0;

    int32_t WaitForDevice(int32_t timeoutMs) override;
    bool DLLInit() override;
    bool InitGrabber(int32_t param) override;
    bool SnapPicture(uint8_t* buffer) override;
    bool SnapFullPicture(uint8_t* buffer, int32_t param) override;
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t flag) override;
    int64_t GrabFrameReach() const override;
    bool GetCalib(uint8_t* buffer, uint16_t& flag) override;
    bool StopGrabber() override;
    bool CloseGrabber() override;
    bool DeviceHook() override;
    void SendCommand(const std::string& command, int32_t timeoutMs, std::string& answer) override;
    void RecvMessage(std::string& message) override;
    bool WaitTrigger(uint8_t* buffer) override;
    bool TriggerOn() override;
    bool TriggerOff() override;
    int32_t GetHeader(uint8_t* buffer) override;
    bool Reconnect() override;
    int32_t ReadCamBlock(uint8_t* buffer) override;
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;

    // Disables and enables the system's IEEE 1394 host controllers with the device console
    // tool; False (with a message) when the tool is missing.
    bool ResetBusControllers();
    // One registry value read-only: text as text, an integer as integer, a block of bytes as a
    // byte string. False when the key cannot be opened or the value is missing.
    static bool ReadRegValue(platform::registry::Root root, const std::string& key,
                             platform::registry::Value& value, const std::string& name);

    // What the camera choice of a find-and-connect came to.
    enum class CameraChoice {
        Chosen,     // connect the camera with serial `selected`
        Cancelled,  // the user cancelled the prompt
        NoCamera,   // the GUID names a position beyond the cameras found
    };
    // The choice among the serials found (at least one) by the ini key GUID; `selected` holds
    // the serial of the last connect and receives the new one. With several cameras and GUID -2
    // the user is asked unless the last camera is still among them.
    static CameraChoice ChooseCamera(const std::vector<int32_t>& serials, int32_t guid,
                                     int32_t& selected);
    // The first serial whose 12 hexadecimal digits hold `digits` (a decimal text) into `serial`;
    // false when none does.
    static bool MatchSerial(const std::vector<int32_t>& serials, const std::string& digits,
                            int32_t& serial);
    // The text of that prompt.
    static std::string CameraPrompt(const std::vector<int32_t>& serials);

    // What the exports' size queries tell a caller to provide: an image of grabpicture, and
    // header and image of grabframe. No operation writes more into a caller's buffer.
    int64_t PictureBufferBytes() const;
    int64_t FrameBufferBytes() const;

  private:
    // The thermal stream, or with GrabBPP 8 the display stream, with a new receive buffer.
    bool StartStream();
    // Stops the stream that StartStream started; Grabbing is cleared with its 500 ms wait.
    bool StopStream();
    void ApplyAutoReConnect();
    // A buffer for one image record: the grabbed frame behind the header, and at least what the
    // camera link writes.
    int64_t RecordBufferBytes() const;
    // A new FrameBuffers[0] of RecordBufferBytes.
    bool NewReceiveBuffer();
    // The image behind the header of the record in FrameBuffers[0].
    int64_t ReceivedImageBytes() const;
    // The latest frame of the thermal stream into FrameBuffers[0]: the link's result and
    // `loopPos`; -124 without a receive buffer or the entry.
    int32_t GrabLatest(int32_t& loopPos, int32_t& newHeader);
    // One snapshot record (header and image) into `record`, sized for the camera link.
    int32_t Snap(std::vector<uint8_t>& record, int32_t& newHeader);
    bool SnapMode() const { return GrabMode == 0 || GrabMode == 2; }
    bool StreamMode() const { return GrabMode == 1 || GrabMode == 4; }
    // An image record as the grab mode takes it: a snapshot into `snapshot` in the snapshot
    // modes, the latest frame of the thermal stream into FrameBuffers[0] (its header becoming
    // CamHeader) in the stream modes. `data` is null when none came.
    struct Record {
        const uint8_t* data = nullptr;
        int64_t imageBytes = 0;  // of the image behind the header
        int32_t loopPos = -1;
        bool newHeader = false;
    };
    Record TakeRecord(std::vector<uint8_t>& snapshot);
    // The bytes the pipeline works in for an image of `imageBytes`.
    int64_t WorkBytes(int64_t imageBytes) const;
    // Runs the image pipeline on a copy of `image` in a buffer that holds every intermediate
    // image, then hands the caller min(capacity, WorkBytes) bytes of the result; when it fails
    // it has written nothing.
    bool DeliverImage(uint8_t* destination, int64_t capacity, const uint8_t* image,
                      int64_t imageBytes);

    int64_t receiveBytes_ = 0;
    std::vector<uint8_t> work_;
};

}  // namespace ulxgrab
