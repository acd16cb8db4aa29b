// TIRCamHadrel: the command set of the Hadrel scanning cameras: commands through the Hadrel
// connection library, the calibration from the camera's 744-byte header and its point list, the
// temperature table from the thermal-image record.
#pragma once

#include <memory>

#include "grabber/radiometry/h_th_image.h"
#include "grabber/radiometry/o_ir_cam.h"

namespace ulxgrab {

// The command buffer holds 2048 bytes: the command, its carriage return and the terminator.
inline constexpr size_t kHadrelMaxCommandChars = 2046;
inline constexpr size_t kHadrelCommandBufferBytes = 2048;
inline constexpr size_t kHadrelAnswerBufferBytes = 65536;

class TIRCamHadrel : public TIRCam {
  public:
    TIRCamHadrel();
    // Closes the connection handle it was given.
    ~TIRCamHadrel() override;

    bool SharedLink = false;  // carried; this class closes its handle regardless
    std::unique_ptr<TThImage> ImageRecord;

    double RawToTemp(double raw) override;
    double TempToRaw(double temperature) override;
    bool SelectCalibration(const std::string& name, bool flag) override;
    void BuildTempTable() override;
    bool WriteCommand(const std::string& command, const std::string& expected) override;
};

}  // namespace ulxgrab
