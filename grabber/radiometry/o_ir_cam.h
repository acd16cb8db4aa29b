// TIRCam: one thermal camera as a component: its settings, its ASCII command channel (over a
// serial port here; the derived classes use the camera links), its calibration headers, a
// temperature for every raw value and the 8-bit display table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grabber/radiometry/o_eps_calc.h"
#include "grabber/radiometry/o_temp_alg.h"
#include "grabber/util/serial.h"
#include "protocol/ulx_header.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab {

// An operation that has no body in this class.
class EAbstractError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

struct TCalibration {
    std::string Name;
    std::string CalibIdent;  // ini file path, "camera", or the camera's calibration number
    double Low = 0;
    double High = 0;
    bool Valid = false;
    bool Reserved = false;
};

struct TFilterPos {
    std::string Name;
    int32_t FilterIndex = 0;
    bool Used = false;
};

struct RangeRec {
    double Low = 0;
    double High = 0;
};

// A menu item without a screen: what the calibration menu of a host program holds.
struct TMenuItem {
    std::string Name;
    std::string Caption;
    bool Enabled = true;
    bool Checked = false;
    bool Visible = true;
    bool RadioItem = false;
    bool BarBreak = false;
    int32_t GroupIndex = 0;
    int32_t Tag = 0;
    std::function<void(TMenuItem&)> OnClick;
    const void* Owner = nullptr;  // the component that made the item
    std::vector<std::unique_ptr<TMenuItem>> Items;

    TMenuItem* Find(const std::string& name);
};

// What MakePreview tells about the preview it made.
struct PreviewInfo {
    uint32_t Tag = 0;
    int32_t Planes = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t FirstColour = 0;
    int32_t LastColour = 0;
    float Low = 0;
    float High = 0;
};

inline constexpr int kCalibrationCount = 71;
inline constexpr int kFilterCount = 10;
inline constexpr int kEntryCount = 16;
inline constexpr int kCamTempCount = 11;
inline constexpr int kTableSize = 65536;
// An answer line longer than this is cut there; the rest up to its end is dropped.
inline constexpr size_t kMaxLineBytes = 4096;

extern const std::array<const char*, 16> CameraKindNames;

// The table value of a raw value (taken to 16 bits): entries high byte and high byte + 1,
// interpolated by the low byte.
double TableSignal(const uint8_t* header, double raw);
// The raw value at which a UlxHeader's 257-entry temperature table reaches `value`: 256 k plus
// the step within entry k; where two equal entries hold it, 256 k; 1.0 when the table never does.
double TableRaw(const uint8_t* header, double value);

class TIRCam {
  public:
    using TextEvent = std::function<void(const std::string&)>;

    TIRCam();
    virtual ~TIRCam();
    TIRCam(const TIRCam&) = delete;
    TIRCam& operator=(const TIRCam&) = delete;

    // ---- fields ----
    // -1 = no handle: 0 is a valid handle of a camera someone else may hold.
    int32_t LinkHandle = -1;
    double DisplayLow = 0, DisplayHigh = 0;
    double Emissivity = 1.0, EnvTemp = 293.15, PathTemp = 293.15, Distance = 2.0;
    double LambdaSP = 10.0, deltaLambda = 0;
    bool ShowErrors = false;
    double Absorption = 0;
    int32_t CamBPP = 16, CamHeight = 240, CamWidth = 320;
    double VisLevel = 300, VisRange = 20, CamZoom = 1;
    int32_t AutoRange = 0;
    bool CamLive = true;
    std::string Palette;
    std::array<uint8_t, kTableSize> Lut8{};
    uint8_t CameraKind = 0;
    std::array<double, kCamTempCount> CamTemps{};
    bool AutoShutter = false;
    double FixGain = 0, FixLevel = 0, Brightness = 0, Smooth = 0, IntegTime = 0;
    int32_t ActiveNUC = 0;
    double FrameRate = 0;
    int32_t FilterNr = 0, NUCInterval = 0;
    std::string WindowMode;
    bool RangeSync = false, AuxFlag = false;
    std::string Comment;
    int32_t PaletteIndex = 0;
    bool Vis2Cam = false, Cal2Cam = false;
    std::array<TCalibration, kCalibrationCount> Calibrations{};
    std::array<TFilterPos, kFilterCount> Filters{};
    bool MultiPalette = false, CalibLoaded = false, Busy = false;
    double Transmission = 1.0;
    std::string CalibRange;
    int32_t ApertureNr = 0, CalibNr = 0;
    double Focus = 0;
    bool Silent = false;
    int32_t AutoImage = 0, Polarity = 0;
    bool RS485Active = false;
    double SmoothDNR = 0;
    int32_t ExternalSync = 0;
    bool Reticle = false, SceneNUC = false, ExternalSyncOn = false;
    std::string CalibText;
    RangeRec TempRange;
    std::unique_ptr<EpsCalc> EpsCalculator;
    bool UseEpsCalc = false;
    std::unique_ptr<TAlgoTemp> AlgoTemp;
    // The calibration points of a 744-byte header: the count minus one, then temperature and
    // raw value of each.
    int32_t PointCountMinusOne = 0;
    std::array<double, corvane::kCalibPointPlaces> PointTemps{};
    std::array<int32_t, corvane::kCalibPointPlaces> PointRaws{};
    std::array<uint8_t, corvane::kHeader744Size> CamHeader744{};
    corvane::UlxHeader CamHeader{};
    TCommandPort* SerialPort = nullptr;  // borrowed
    std::vector<std::string> RxLines;
    std::string LastRxLine;
    std::vector<float> RawTempTable = std::vector<float>(kTableSize);
    double MarkLow = 0, MarkHigh = 0;
    int32_t MarkColor = 255;
    bool MarkEnabled = false;
    uint8_t FrameRateCode = 4;
    int32_t RawMin = 0, RawMax = 65535;
    bool OverflowMark = false;
    TextEvent OnLog;
    TextEvent OnMonitor;

    // ---- settings ----
    virtual double GetEmissivity() { return Emissivity; }
    virtual void SetEmissivity(double value);
    virtual double GetEnvTemp() { return EnvTemp; }
    virtual void SetEnvTemp(double value);
    virtual double GetPathTemp() { return PathTemp; }
    virtual void SetPathTemp(double value);
    virtual double GetTransmission() { return Transmission; }
    virtual void SetTransmission(double value);
    virtual double GetDistance() { return Distance; }
    virtual void SetDistance(double value);
    virtual void SetAbsorption(double value);
    virtual void SetLambdaSP(double value);
    void SetDeltaLambda(double value);
    virtual void SetCamHeight(int32_t value);
    virtual void SetCamWidth(int32_t value);
    int32_t GetPixelFormat() const;
    void SetPixelFormat(int32_t value);
    virtual double GetCamZoom() { return CamZoom; }
    virtual void SetCamZoom(double value) { CamZoom = value; }
    virtual void SetVisLevel(double value);
    virtual void SetVisRange(double value);
    virtual double GetVisLevel() { return VisLevel; }
    virtual double GetVisRange() { return VisRange; }
    virtual void SetAutoRange(int32_t value) { AutoRange = value; }
    virtual void SetCamLive(bool value) { CamLive = value; }
    virtual void SetPalette(const std::string& value);
    void SetHeaderValue(float value);
    float GetHeaderValue() const;
    virtual int64_t GetPictSize() const;
    virtual int64_t GetGrabSize() const;
    virtual void SetCamTemp(int32_t index, double value);
    virtual double GetCamTemp(int32_t index);
    virtual std::string GetCalibRange() { return CalibRange; }
    virtual void SetCalibRange(const std::string& value) { CalibRange = value; }
    virtual std::string GetComment();
    virtual void SetComment(const std::string& text);
    virtual void SetFocus(double value) { Focus = value; }
    virtual bool GetCamReady() { return true; }
    virtual double GetSmooth() { return Smooth; }
    virtual void SetSmooth(double value) { Smooth = value; }
    virtual int32_t GetHeaderSize() const { return corvane::kHeader744Size; }
    virtual double GetIntegTime() { return 1.0; }
    virtual void SetIntegTime(double value) { IntegTime = value; }
    virtual double GetFrameRate() const { return FrameRate == 0 ? 25.0 : FrameRate; }
    virtual void SetFrameRate(double value);
    virtual int32_t GetNUCInterval() { return NUCInterval; }
    virtual void SetNUCInterval(int32_t value) { NUCInterval = value; }
    virtual bool SetExternalSync(int32_t value);
    virtual int32_t GetExternalSync() const { return ExternalSync; }
    virtual void SetBaudRate(TBaudrate value);
    virtual TBaudrate GetBaudRate() const;
    virtual bool HasSerialPort() const;
    virtual void GetCalibShortName(std::string& text) { text = "CALIB"; }
    virtual double GetDateTime();  // the local date and time
    virtual void SetDateTime(double) {}

    // ---- settings this class keeps without the camera ----
    virtual bool GetAutoShutter() { return AutoShutter; }
    virtual void SetAutoShutter(bool value) { AutoShutter = value; }
    virtual double GetFixGain() { return FixGain; }
    virtual void SetFixGain(double value) { FixGain = value; }
    virtual double GetFixLevel() { return FixLevel; }
    virtual void SetFixLevel(double value) { FixLevel = value; }
    virtual double GetBrightness() { return Brightness; }
    virtual void SetBrightness(double value) { Brightness = value; }
    virtual int32_t GetAutoImage() { return AutoImage; }
    virtual void SetAutoImage(int32_t value) { AutoImage = value; }
    virtual int32_t GetPolarity() { return Polarity; }
    virtual void SetPolarity(int32_t value) { Polarity = value; }
    virtual int32_t GetDigitalGain() { return 0; }
    virtual void SetDigitalGain(int32_t) {}
    virtual int32_t GetReadOutModus() { return 0; }
    virtual void SetReadOutModus(int32_t) {}
    virtual int32_t GetActiveNUC() { return ActiveNUC; }
    virtual void SetActiveNUC(int32_t value) { ActiveNUC = value; }
    virtual int32_t GetFilterNr() { return FilterNr; }
    virtual void SetFilterNr(int32_t value) { FilterNr = value; }
    virtual std::string GetWindowMode() { return WindowMode; }
    virtual void SetWindowMode(const std::string& value) { WindowMode = value; }
    virtual bool GetReticle() { return Reticle; }
    virtual void SetReticle(bool value) { Reticle = value; }
    virtual bool GetRangeSync() { return RangeSync; }
    virtual void SetRangeSync(bool value) { RangeSync = value; }
    virtual bool GetAuxFlag() { return AuxFlag; }
    virtual void SetAuxFlag(bool value) { AuxFlag = value; }
    virtual int32_t GetApertureNr() { return ApertureNr; }
    virtual void SetApertureNr(int32_t value) { ApertureNr = value; }
    virtual int32_t GetCalibNr() { return CalibNr; }
    virtual void SetCalibNr(int32_t value) { CalibNr = value; }
    virtual void GetExtraText(int32_t, std::string& text) { text.clear(); }
    virtual double GetDefaultRate() { return 50.0; }
    virtual int32_t GetDefaultCount() { return 1000; }
    virtual void SettingsHook() {}
    virtual int32_t AuxQuery1(double&, double&, double&) { return 0; }
    virtual int32_t AuxQuery2(double&, double&, double&) { return 0; }
    virtual bool IsAvailable() { return true; }

    // ---- the entry table; indexes outside 0..15 are ignored ----
    std::string GetEntryText(int32_t index) const;
    void SetEntryText(int32_t index, const std::string& text);
    double GetEntryValue1(int32_t index) const;
    void SetEntryValue1(int32_t index, double value);
    double GetEntryValue2(int32_t index) const;
    void SetEntryValue2(int32_t index, double value);
    void SetEntryCount(int32_t count) { entryCount_ = count; }
    int32_t GetEntryCount() const { return entryCount_; }

    // ---- conversions and tables ----
    virtual double RawToTemp(double raw);
    virtual double RawToSignal(double raw);
    virtual double TempToRaw(double temperature);
    double TempToRawValue(double temperature) { return TempToRaw(temperature); }
    virtual bool ReadCalibIni(const std::string& iniFile, const std::string& section);
    bool ReadFilterIni(const std::string& iniFile, const std::string& section);
    virtual bool SelectCalibration(const std::string& name, bool flag);
    void ApplyHeaderToAlgo();
    virtual void BuildTempTable();
    void BuildIdentityTable();
    void BuildLut();
    int32_t MakePreview(const uint8_t* raw, uint8_t* destination, PreviewInfo& info) const;
    virtual int32_t GetHeader(uint8_t* buffer);
    virtual bool GetVisibleImage(uint8_t* destination);
    void GetDefaultTempRange(double& low, double& high) const;
    virtual void SelectCalibMatrix(int32_t mode);
    int32_t BuildCalibMenu(TMenuItem* parent, TMenuItem* calibItem, const std::string& section,
                           TMenuItem* columnItem);
    virtual bool DetectCamera(int64_t identifier);
    // Abstract in this class.
    virtual void ReservedA();
    virtual void ReservedB();
    virtual void ReservedC();

    // ---- the command channel ----
    virtual bool WriteCommand(const std::string& command, const std::string& expected);
    virtual void SendAndWait(const std::string& command, const std::string& expected,
                             std::string& answer, int32_t timeoutMs);
    virtual void SendCmd(const std::string& command, const std::string& expected,
                         std::string& answer);
    // A hexadecimal block answer into `buffer`, at most `capacity` bytes: the bytes stored,
    // or -1.
    int32_t SendCommandHexAnswer(const std::string& command, uint8_t* buffer, int32_t capacity);
    virtual int32_t SendCommandLinAnswer(const std::string& command,
                                         std::vector<std::string>& lines);
    virtual void RecvMessage(std::string& text) { text.clear(); }
    void ReadLine(std::string& text);
    bool QueryNumber(const std::string& command, double& value);
    static int32_t FragmentizeLine(const std::string& line, const std::string& separator,
                                   std::vector<std::string>& list, bool showErrors = false);

    // Makes `port` the command port and lets its received characters reach ReadLine (until
    // this component goes; the port's events must run on the owning thread, SyncEvents).
    void AttachPort(TSerialPort& port);

  protected:
    void Log(const std::string& text) const;
    void Monitor(const std::string& text) const;
    // The settings rule of emissivity and ambient temperature.
    void ApplySetting(platform::HeaderField<float> field, double value);
    // The line ending of this camera kind.
    std::string LineEnd() const;
    // Waits until RxLines holds `count` lines or `deadline` (tick count) has passed, letting
    // the thread's messages run.
    bool WaitLines(size_t count, uint32_t deadline);
    // Sends `command` and reads the count of the header line behind its echo; `name` labels the
    // logged failures. The answer wait is measured from the start with `fromStart`, else from
    // `echoEnd`, when the echo wait ended.
    std::optional<int32_t> AnswerCount(const std::string& command, const std::string& name,
                                       bool fromStart, uint32_t& echoEnd);
    // A header whose emissivity lies outside lowestEmissivity..1.01 gets the default settings;
    // true when it did.
    static bool DefaultsOutside(uint8_t* header, double lowestEmissivity);
    // EnvTemp, PathTemp (in kelvin), Emissivity, Absorption, Distance and deltaLambda from the
    // head of a header.
    void TakeHeaderSettings(const uint8_t* header);
    // The linear mapping of the 744-byte header's range values.
    double LinearRaw(double raw) const;
    // Points of the 744-byte header (count clamped to the places it has).
    int PointCount() const;

  private:
    std::array<std::string, kEntryCount> entryTexts_{};
    std::array<double, kEntryCount> entryValues1_{};
    std::array<double, kEntryCount> entryValues2_{};
    int32_t entryCount_ = 0;
    std::string rxPartial_;
    TSerialPort* attached_ = nullptr;
};

}  // namespace ulxgrab
