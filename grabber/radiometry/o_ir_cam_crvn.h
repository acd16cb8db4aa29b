// TIRCamCrvn: the command set of the Corvane cameras. Settings are the camera's ASCII commands,
// sent through the camera link (or the serial port when one is active); the calibration list
// and the 1728-byte UlxHeader come from the camera.
#pragma once

#include <memory>

#include "grabber/radiometry/h_th_image.h"
#include "grabber/radiometry/o_ir_cam.h"

namespace ulxgrab {

// The longest command the camera link carries (its buffer holds 110 bytes with the terminator).
inline constexpr size_t kCrvnMaxCommandChars = 109;
// The least a snapshot buffer holds: header and a 320 x 240 16-bit frame.
inline constexpr int64_t kCrvnMinSnapBytes = 1728 + 320 * 240 * 2;

// True for a command that fits `maxChars` and holds no control character: a CR or LF inside a
// value would make the camera read a second command.
bool CommandTextAcceptable(const std::string& command, size_t maxChars);

class TIRCamCrvn : public TIRCam {
  public:
    TIRCamCrvn();
    // Closes the camera-link handle it was given, unless the link is shared.
    ~TIRCamCrvn() override;

    bool SharedLink = false;
    std::unique_ptr<TThImage> ImageRecord;

    // ---- command channel ----
    bool WriteCommand(const std::string& command, const std::string& expected) override;
    void SendAndWait(const std::string& command, const std::string& expected, std::string& answer,
                     int32_t timeoutMs) override;
    void SendCmd(const std::string& command, const std::string& expected,
                 std::string& answer) override;
    int32_t SendCommandLinAnswer(const std::string& command,
                                 std::vector<std::string>& lines) override;
    void RecvMessage(std::string& text) override;

    // ---- settings ----
    double GetEmissivity() override;
    double GetEnvTemp() override;
    double GetPathTemp() override;
    double GetTransmission() override;
    double GetDistance() override;
    double GetVisLevel() override;
    double GetVisRange() override;
    void SetEmissivity(double value) override;
    void SetEnvTemp(double value) override;
    void SetPathTemp(double value) override;
    void SetDistance(double value) override;
    void SetAbsorption(double value) override;
    void SetTransmission(double value) override;
    void SetVisLevel(double value) override;
    void SetVisRange(double value) override;
    double GetCamZoom() override;
    void SetCamZoom(double value) override;
    void SetAutoRange(int32_t value) override;
    void SetCamLive(bool value) override;
    std::string GetComment() override;
    void SetComment(const std::string& text) override;
    std::string GetCalibRange() override;
    void SetCalibRange(const std::string& text) override;
    void SetFocus(double value) override;
    bool GetCamReady() override;
    double GetSmooth() override;
    void SetSmooth(double value) override;
    void SetIntegTime(double value) override;
    int32_t GetNUCInterval() override;
    void SetNUCInterval(int32_t value) override;
    double GetCamTemp(int32_t index) override;
    double GetDateTime() override;
    void SetDateTime(double value) override;
    void GetCalibShortName(std::string& text) override;
    void SelectCalibMatrix(int32_t mode) override;
    void SetLambdaSP(double value) override;

    // ---- calibration and conversions ----
    double RawToTemp(double raw) override;
    double RawToSignal(double raw) override;
    double TempToRaw(double temperature) override;
    bool ReadCalibIni(const std::string& iniFile, const std::string& section) override;
    bool SelectCalibration(const std::string& name, bool flag) override;
    void BuildTempTable() override;
    int32_t GetHeaderSize() const override { return static_cast<int32_t>(CamHeader.size()); }
    int32_t GetHeader(uint8_t* buffer) override;
    // `destination` takes the camera link's raw 8-bit visible image record (type 0).
    bool GetVisibleImage(uint8_t* destination) override;
    bool DetectCamera(int64_t identifier) override;

    // One line of the calibration list into `entry`: accepted when its fifth field is `status`.
    static bool ParseCalibLine(TCalibration& entry, std::string line, const std::string& status);

  private:
    bool LinkPath() const { return !HasSerialPort(); }
    // The answer of a query with an empty expected text; empty when it failed.
    std::string Query(const std::string& command);
    // The second field of a query answer of exactly (or at least) `fields` fields.
    bool QueryField(const std::string& command, size_t fields, bool atLeast, std::string& value,
                    std::vector<std::string>* all = nullptr);
    double QueryOr(const std::string& command, double fallback);
};

}  // namespace ulxgrab
