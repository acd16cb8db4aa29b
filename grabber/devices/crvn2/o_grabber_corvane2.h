// TGrabberCorvane2, the device class of the "crvn2" keyword: Corvane thermal cameras behind the
// second-generation camera link library, delivering 16-bit frames with their 1728-byte UlxHeader
// or the camera's 8-bit or 24-bit display stream.
#pragma once

#include <cstdint>
#include <string>

#include "grabber/core/o_grabber.h"

namespace ulxgrab {

class TGrabberCorvane2 : public TGrabber {
  public:
    TGrabberCorvane2();
    ~TGrabberCorvane2() override;

    // Identifier of the camera chosen at the last connect; kept across re-initialisation.
    int32_t ChosenCamera = 0;

    int32_t WaitForDevice(int32_t timeoutMs) override;
    bool DLLInit() override;
    bool InitGrabber(int32_t param) override;
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    bool SnapPicture(uint8_t* buffer) override;
    bool SnapFullPicture(uint8_t* buffer, int32_t param) override;
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t flag) override;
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

    // The number of a "?dcam" answer: the text after its first blank (at most 10 characters) up
    // to the first ",".
    static int32_t DcamFlags(const std::string& answer);
    // The display stream those flags offer for a grab depth of 8 or 24 bits (the higher code
    // wins); 0 when they offer none.
    static int32_t DisplayStream(int32_t dcamFlags, int32_t grabBpp);

  private:
    bool StreamMode() const { return GrabMode == 1 || GrabMode == 4; }
    bool SnapMode() const { return GrabMode == 0 || GrabMode == 2; }
    bool DisplayDepth() const { return GrabBPP == 8 || GrabBPP == 24; }
    // A new FrameBuffers[0] of `bytes`, and at least what the library writes into it.
    bool NewReceiveBuffer(int64_t bytes);
    // Grab mode 4 set up by InitGrabber; `found` tells the find path from an adopted handle.
    void StartModeFour(bool found);
    int32_t DisplayLatest(int32_t& counter);
    int32_t GrabLatest(int32_t& counter, int32_t newHeader);
    // The display image of FrameBuffers[0]: FrameSize / 2 bytes (three times that for 24
    // bits), as far as the receive buffer and the buffer the exports hand down reach.
    void CopyDisplay(uint8_t* buffer) const;
    // Header and frame, or the frame alone, of the record in FrameBuffers[0].
    void CopyReceived(uint8_t* buffer, bool withHeader) const;

    int64_t receiveBytes_ = 0;
};

}  // namespace ulxgrab
