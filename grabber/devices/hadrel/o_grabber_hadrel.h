// TGrabberHadrel, the device class of the "hadrel" keyword: the Hadrel scanning camera on the
// network, reached through its connection library, delivering frames with the 744-byte header
// in front.
#pragma once

#include <cstdint>
#include <string>

#include "grabber/core/o_grabber.h"

namespace ulxgrab {

class TGrabberHadrel : public TGrabber {
  public:
    TGrabberHadrel();
    ~TGrabberHadrel() override;

    // Passed to hdzr_open_connect.
    int32_t ConnectMode = 32769;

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

  private:
    // What a frame record gives the caller: the image behind the header, header and image as
    // the camera sent them, or the header alone.
    enum class Part { Image, Record, Header };
    bool StreamMode() const { return GrabMode == 1 || GrabMode == 4; }
    bool SnapMode() const { return GrabMode == 0 || GrabMode == 2; }
    // One frame record: the header and FrameSize bytes, and at least what the library writes.
    int64_t RecordBytes() const;
    // Copies `part` of the record at `record`, of which `available` bytes may be read, to
    // `buffer`; what the record lacks is zero.
    void CopyPart(uint8_t* buffer, const uint8_t* record, int64_t available, Part part) const;
    // The newest frame of the running acquisition, given back to the library after the copy.
    bool TakeNewest(uint8_t* buffer, Part part);
    // One snapshot through a buffer of the library's size.
    bool TakeSnapshot(uint8_t* buffer, Part part);
    // hdzr_image_grab_stop while the library fills the ring; True when it has let go of it.
    bool StopRing();

    // FrameBuffers[0] is the ring; the library fills it from its own thread while handed.
    int64_t ringBytes_ = 0;
    bool ringHanded_ = false;
};

}  // namespace ulxgrab
