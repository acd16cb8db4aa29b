// TGrabberTessel, the device class of the "tessel" keyword: any camera or board behind the
// virtual-grabber library, which takes the TesselParams record and fills TesselFrameInfo for
// each frame.
#pragma once

#include <cstdint>
#include <string>

#include "grabber/core/o_grabber.h"

namespace ulxgrab {

// The status of tzl_GrabFrame for "no frame yet".
inline constexpr uint16_t kTesselNoFrameYet = 65534;
// A re-initialisation lowers the frames per grab until width x lines x frames stays within this.
inline constexpr int64_t kTesselMaxGrabPixels = 245760;

class TGrabberTessel : public TGrabber {
  public:
    TGrabberTessel();
    ~TGrabberTessel() override;

    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    void SetAcqModulo(int32_t n) override;
    bool AcqHook() override;
    int32_t GetParam() override;
    void SetParam(int32_t value) override;
    bool DLLInit() override;
    bool InitGrabber(int32_t param) override;
    bool ReInitGrabber(int32_t handle) override;
    bool SnapPicture(uint8_t* buffer) override;
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool GrabFrame(uint8_t* buffer, int32_t frameSelector, uint16_t flag) override;
    bool StopGrabber() override;
    bool CloseGrabber() override;
    bool DeviceHook() override;
    void SendCommand(const std::string& command, int32_t timeoutMs, std::string& answer) override;
    int32_t Remote() override;

    // Consecutive "no frame yet" statuses since the last frame or start.
    int32_t NoFrameCount() const { return noFrames_; }

  private:
    void StoreParam(size_t offset, int64_t value);
    int32_t FrameInfo(size_t offset) const;
    // The frame fetch of grab modes 1 and 4; False for "no frame yet".
    bool FetchFrame(uint8_t* buffer, int32_t frameSelector);
    // Where TesselFrameInfo puts the image in the delivered data: its offset (0 when not above
    // 0) when offset and byte count lie inside the buffer the exports hand down; nothing else.
    bool ImageOffset(int64_t& offset, int64_t& bytes) const;
    // Fetch, the move of the image to the buffer's start, and the pipeline.
    bool GrabFromLibrary(uint8_t* buffer, int32_t frameSelector);
    void Show(const char* text, bool whateverShowErrMsg) const;

    int32_t noFrames_ = 0;
};

}  // namespace ulxgrab
