/*
 * Holds a camera's state as two raw headers with matching settings, per-raw-value lookup tables
 * and a serial command channel. Setters write the headers and AlgoTemp, and some rebuild tables;
 * BuildLut colours what RawTempTable holds, so it must run after that table is filled. Conversions
 * go by header version: the UlxHeader's temperature table first, then the point list of the
 * 744-byte header, then a plain formula. Serial commands share RxLines and rxPartial_: ReadLine
 * gathers bytes into them, WaitLines polls until enough lines are there, and the command methods
 * strip the echo and interpret the rest.
 */
#include "grabber/radiometry/o_ir_cam.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "grabber/util/ini_file.h"
#include "grabber/util/native_path.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "grabber/util/xhlp_sys.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/ui.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
namespace ulx744 = corvane::ulx744;
namespace calib = corvane::calib;

// Calibration fields count from the start of their record; adding the record's offset addresses
// them in the whole header.
constexpr platform::HeaderField<float> InHeader744(platform::HeaderField<float> field) {
    return {field.offset + corvane::kCalibRecordOffset};
}
constexpr auto kLow744 = InHeader744(calib::RangeMin);   // 222
constexpr auto kHigh744 = InHeader744(calib::RangeMax);  // 226
// The two-byte count ends at 60, exactly where the point list read by PointX and PointY begins.
constexpr platform::HeaderField<uint16_t> kCount744{58};
constexpr platform::HeaderField<float> kHeaderValue744{648};
constexpr platform::HeaderField<float> kHeaderValueUlx{1632};
constexpr platform::HeaderText kComment744{ulx744::MakerText.offset, 80};

// Points are pairs of floats 8 bytes apart, raw value first: point 2 has its raw value at 76 and
// its calibrated value at 80.
float PointX(const uint8_t* h, int i) {
    return platform::HeaderField<float>{60 + 8 * static_cast<size_t>(i)}.Get(h);
}
float PointY(const uint8_t* h, int i) {
    return platform::HeaderField<float>{64 + 8 * static_cast<size_t>(i)}.Get(h);
}

// Windows' MulDiv for the non-negative values of the tables: rounded to the nearest integer.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
    // Half the divisor is added before dividing: MulDiv(219, 128, 255) is (28032 + 127) / 255 =
    // 110, where plain division gives 109.
    return static_cast<int32_t>((a * b + c / 2) / c);
}

// Despite its name this wait also bounds answer lines, not just the echo. A hex answer gets it
// afresh for each line, with kHexTotalMs as the limit on the whole.
constexpr uint32_t kEchoWaitMs = 3000;
constexpr uint32_t kHexTotalMs = 8000;
constexpr int32_t kMaxAnswerLines = 10000;

bool Elapsed(uint32_t deadline) {
    // The signed difference survives the wrap of the 32-bit tick counter: at tick 0xFFFFFFF0 a
    // deadline of 10 gives -26, so it has not passed. This holds for waits shorter than 2^31 ms.
    return static_cast<int32_t>(platform::TickCount() - deadline) > 0;
}

}  // namespace

const std::array<const char*, 16> CameraKindNames = {
    "nocam",    "lmt1",   "ag570",   "q410",    "brisal", "palmir", "xxx",      "8300v",
    "corvane1", "hadrel", "prismex", "qvr380k", "7300kt", "lmt2",   "corvane2", "opgalr25"};

double TableSignal(const uint8_t* header, double raw) {
    // The fraction is dropped and the low 16 bits are kept, so values wrap instead of clamping:
    // 65536 looks up 0 and -1 looks up 65535.
    const auto r = static_cast<uint32_t>(static_cast<int64_t>(raw)) & 0xFFFFu;
    return corvane::LookupTempTable(header, static_cast<uint16_t>(r));
}

// Inverse lookup over 257 table nodes that stand 256 raw values apart. The first segment enclosing
// the value wins. A value a quarter of the way from node 3 to node 4 gives 768 + round(0.25 * 255)
// = 832.
double TableRaw(const uint8_t* header, double value) {
    for (int k = 0; k < 256; ++k) {
        const double lo = ulx::TempTable.Get(header, static_cast<size_t>(k));
        const double hi = ulx::TempTable.Get(header, static_cast<size_t>(k) + 1);
        if (!(lo <= value && value <= hi)) continue;
        // A flat segment would divide by zero below; its first raw value stands for it.
        if (hi == lo) return 256.0 * k;
        return 256.0 * k + std::round((value - lo) * 255 / (hi - lo));
    }
    // A value that no segment encloses, NaN included, ends here.
    return 1.0;
}

// Looks at direct children only, not into submenus. The pointer is borrowed: Items keeps
// ownership, and removing the item ends its validity.
TMenuItem* TMenuItem::Find(const std::string& name) {
    for (auto& item : Items)
        if (item->Name == name) return item.get();
    return nullptr;
}

TIRCam::TIRCam()
    : EpsCalculator(std::make_unique<EpsCalc>()), AlgoTemp(std::make_unique<TAlgoTemp>()) {
    // The limits are derived from the initial level and range, so the display window agrees with
    // them before a setter is called.
    DisplayLow = VisLevel - VisRange / 2;
    DisplayHigh = VisLevel + VisRange / 2;
}

TIRCam::~TIRCam() {
    // The port may outlive this component: its characters must no longer reach it.
    if (attached_ != nullptr) attached_->OnRxChar = nullptr;
}

void TIRCam::Log(const std::string& text) const {
    if (OnLog) OnLog(text);
}

void TIRCam::Monitor(const std::string& text) const {
    if (OnMonitor) OnMonitor(text);
}

// ---- settings ----

void TIRCam::ApplySetting(platform::HeaderField<float> field, double value) {
    field.Set(CamHeader744.data(), static_cast<float>(value));
    field.Set(CamHeader.data(), static_cast<float>(value));
    // Emissivity is recognised by its offset; whatever else comes in is treated as ambient
    // temperature. A further setting routed through here would need a branch of its own.
    if (field.offset == ulx::Emissivity.offset) {
        AlgoTemp->SetEmissivity(static_cast<float>(value));
        Emissivity = value;
        // The calculator follows the setting only while it is in use; switching UseEpsCalc on
        // later does not bring earlier values over.
        if (UseEpsCalc) EpsCalculator->SetEmissivity(value);
    } else {
        AlgoTemp->SetAmbientTemp(static_cast<float>(value));
        EnvTemp = value;
        if (UseEpsCalc) EpsCalculator->SetAmbientTemp(value);
    }
    BuildTempTable();
}

void TIRCam::SetEmissivity(double value) {
    ApplySetting(ulx::Emissivity, value);
}

void TIRCam::SetEnvTemp(double value) {
    ApplySetting(ulx::EnvTemp, value);
}

void TIRCam::SetPathTemp(double value) {
    // Path temperature goes to the 744-byte header, AlgoTemp and the member; CamHeader and the
    // tables are not touched.
    ulx::PathTemp.Set(CamHeader744.data(), static_cast<float>(value));
    AlgoTemp->SetPathTemp(static_cast<float>(value));
    PathTemp = value;
}

void TIRCam::SetDistance(double value) {
    ulx::Distance.Set(CamHeader744.data(), static_cast<float>(value));
    AlgoTemp->SetDistance(static_cast<float>(value));
    // The header and AlgoTemp are written in either case; only a changed distance costs a table
    // rebuild over all raw values.
    if (value != Distance) {
        Distance = value;
        BuildTempTable();
    }
}

void TIRCam::SetAbsorption(double) {
    // There is no behaviour at this level: a call throws whatever the value.
    throw EAbstractError("TIRCam.SetAbsorption");
}

void TIRCam::SetTransmission(double value) {
    // The distance comes from the header, so SetDistance has to run first; changing it afterwards
    // leaves the stored absorption as it was.
    const double distance = ulx::Distance.Get(CamHeader744.data());
    // ln of a transmission at or below 0, or a distance of 0, has no absorption to store.
    if (value > 0 && distance != 0 && std::isfinite(value)) {
        // Solves transmission = exp(-absorption * distance / 1000) for the absorption: 0.9 over a
        // distance of 50 gives 1000 * 0.10536 / 50, about 2.107.
        ulx::Absorption.Set(CamHeader744.data(),
                            static_cast<float>(-1000 * std::log(value) / distance));
    }
    AlgoTemp->SetTransmission(static_cast<float>(value));
    Transmission = value;
}

void TIRCam::SetLambdaSP(double value) {
    ulx::LambdaSP.Set(CamHeader744.data(), static_cast<float>(value));
}

void TIRCam::SetDeltaLambda(double value) {
    ulx::deltaLambda.Set(CamHeader744.data(), static_cast<float>(value));
    deltaLambda = value;
}

void TIRCam::SetCamHeight(int32_t value) {
    CamHeight = value;
    for (uint8_t* h : {CamHeader744.data(), CamHeader.data()}) {
        ulx::Height.Set(h, static_cast<uint16_t>(value));
        // The last row is a zero-based index: 480 rows end at 479. The last column follows the
        // same rule.
        ulx::LastRow.Set(h, static_cast<uint16_t>(value - 1));
    }
}

void TIRCam::SetCamWidth(int32_t value) {
    CamWidth = value;
    for (uint8_t* h : {CamHeader744.data(), CamHeader.data()}) {
        ulx::Width.Set(h, static_cast<uint16_t>(value));
        ulx::LastColumn.Set(h, static_cast<uint16_t>(value - 1));
    }
}

int32_t TIRCam::GetPixelFormat() const {
    return ulx::PixelFormat.Get(CamHeader744.data());
}

void TIRCam::SetPixelFormat(int32_t value) {
    ulx::PixelFormat.Set(CamHeader744.data(), static_cast<uint16_t>(value));
    // The low four bits of the format count bytes per pixel, so 1 gives 8 bits and 2 gives 16. The
    // buffer sizes and MakePreview depend on this value.
    CamBPP = (value & 15) * 8;
}

void TIRCam::SetVisLevel(double value) {
    VisLevel = value;
    ulx744::Level.Set(CamHeader744.data(), static_cast<float>(value));
    // The level is the middle of the display window: level 300 with range 20 gives 290 to 310.
    // BuildLut reads these limits, so they are set before it is called.
    DisplayLow = VisLevel - VisRange / 2;
    DisplayHigh = VisLevel + VisRange / 2;
    BuildLut();
}

void TIRCam::SetVisRange(double value) {
    VisRange = value;
    ulx744::Range.Set(CamHeader744.data(), static_cast<float>(value));
    DisplayLow = VisLevel - VisRange / 2;
    DisplayHigh = VisLevel + VisRange / 2;
    BuildLut();
}

void TIRCam::SetPalette(const std::string&) {
    throw EAbstractError("TIRCam.SetPalette");
}

void TIRCam::ReservedA() {
    throw EAbstractError("TIRCam.ReservedA");
}

void TIRCam::ReservedB() {
    throw EAbstractError("TIRCam.ReservedB");
}

void TIRCam::ReservedC() {
    throw EAbstractError("TIRCam.ReservedC");
}

double TIRCam::GetDateTime() {
    return Now();
}

void TIRCam::SetHeaderValue(float value) {
    // The same value has a different place in each layout, hence two fields. GetHeaderValue reads
    // back the 744-byte copy.
    kHeaderValue744.Set(CamHeader744.data(), value);
    kHeaderValueUlx.Set(CamHeader.data(), value);
}

float TIRCam::GetHeaderValue() const {
    return kHeaderValue744.Get(CamHeader744.data());
}

int64_t TIRCam::GetPictSize() const {
    const int64_t pixels = static_cast<int64_t>(CamWidth) * CamHeight;
    // Depths of 1 to 8 bits take one byte per pixel; others, including an unset depth of 0, take
    // two.
    return CamBPP >= 1 && CamBPP <= 8 ? pixels : pixels * 2;
}

int64_t TIRCam::GetGrabSize() const {
    const int64_t pixels = static_cast<int64_t>(CamWidth) * CamHeight;
    if (CamBPP == 8) return pixels;
    // A 16-bit frame reserves twice its picture size: 640 x 480 gives 1,228,800 bytes here against
    // 614,400 from GetPictSize.
    return CamBPP == 16 ? pixels * 4 : pixels * 2;
}

void TIRCam::SetCamTemp(int32_t index, double value) {
    // An index outside the list is ignored on writing and reads as 0 in GetCamTemp.
    if (index >= 0 && index < kCamTempCount) CamTemps[static_cast<size_t>(index)] = value;
}

double TIRCam::GetCamTemp(int32_t index) {
    return index >= 0 && index < kCamTempCount ? CamTemps[static_cast<size_t>(index)] : 0;
}

std::string TIRCam::GetComment() {
    return kComment744.Get(CamHeader744.data());
}

void TIRCam::SetComment(const std::string& text) {
    Comment = text;
    // The header field holds 80 bytes, so 79 characters leave room for the terminator. Comment
    // keeps the full text, while GetComment returns the cut one from the header.
    kComment744.Set(CamHeader744.data(), text.substr(0, 79));
}

void TIRCam::SetFrameRate(double value) {
    FrameRate = value;
    // Rounding comes first, so 29.97 counts as 30 and gets code 2. Rates outside the four listed
    // share code 4.
    switch (static_cast<int64_t>(std::lround(value))) {
        case 25:
            FrameRateCode = 3;
            break;
        case 30:
            FrameRateCode = 2;
            break;
        case 50:
            FrameRateCode = 1;
            break;
        case 60:
            FrameRateCode = 0;
            break;
        default:
            FrameRateCode = 4;
            break;
    }
}

bool TIRCam::SetExternalSync(int32_t value) {
    ExternalSync = value;
    ExternalSyncOn = value != 0;
    // The return value is the new on/off state, not a report of success.
    return ExternalSyncOn;
}

void TIRCam::SetBaudRate(TBaudrate value) {
    if (SerialPort == nullptr) return;
    // The rate changes while the port is inactive. The text read before and after is thrown away,
    // so bytes received around the switch are not taken for an answer.
    SerialPort->ReadText();
    SerialPort->SetActive(false);
    SerialPort->SetBaudRate(value);
    SerialPort->SetActive(true);
    SerialPort->ReadText();
}

TBaudrate TIRCam::GetBaudRate() const {
    // Without a port there is no rate to report, and br_000050 stands in.
    return SerialPort != nullptr ? SerialPort->GetBaudRate() : TBaudrate::br_000050;
}

bool TIRCam::HasSerialPort() const {
    // A port object numbered 0 counts as no port; the command methods make the same test before
    // they send.
    return SerialPort != nullptr && SerialPort->PortNumber() != 0;
}

// ---- entry table ----

std::string TIRCam::GetEntryText(int32_t i) const {
    // In the entry accessors an index outside the table reads as empty text or 0, and a write to
    // it is dropped.
    return i >= 0 && i < kEntryCount ? entryTexts_[static_cast<size_t>(i)] : std::string();
}
void TIRCam::SetEntryText(int32_t i, const std::string& text) {
    if (i >= 0 && i < kEntryCount) entryTexts_[static_cast<size_t>(i)] = text;
}
double TIRCam::GetEntryValue1(int32_t i) const {
    return i >= 0 && i < kEntryCount ? entryValues1_[static_cast<size_t>(i)] : 0;
}
void TIRCam::SetEntryValue1(int32_t i, double value) {
    if (i >= 0 && i < kEntryCount) entryValues1_[static_cast<size_t>(i)] = value;
}
double TIRCam::GetEntryValue2(int32_t i) const {
    return i >= 0 && i < kEntryCount ? entryValues2_[static_cast<size_t>(i)] : 0;
}
void TIRCam::SetEntryValue2(int32_t i, double value) {
    if (i >= 0 && i < kEntryCount) entryValues2_[static_cast<size_t>(i)] = value;
}

// ---- conversions ----

double TIRCam::LinearRaw(double raw) const {
    const double low = kLow744.Get(CamHeader744.data());
    const double high = kHigh744.Get(CamHeader744.data());
    // Raw 0 maps to the low limit and 65535 to the high one. With limits 273.15 and 338.15, the
    // midpoint 32767.5 gives 305.65.
    return low + (high - low) * raw / 65535;
}

int TIRCam::PointCount() const {
    // The count comes out of header bytes and may exceed the list; the cap keeps the point loops
    // within the record's places.
    return std::min<int>(kCount744.Get(CamHeader744.data()), corvane::kCalibPointPlaces);
}

double TIRCam::RawToSignal(double raw) {
    const uint8_t* h = CamHeader.data();
    // A UlxHeader takes precedence, so the 744-byte header is consulted only when CamHeader does
    // not carry the Ulx version.
    if (ulx::HeaderVersion.Get(h) == corvane::kHeaderVersionUlx) return TableSignal(h, raw);
    const uint8_t* p = CamHeader744.data();
    const int n = PointCount();
    if (ulx::HeaderVersion.Get(p) != corvane::kHeaderVersion744 || n < 2) return LinearRaw(raw);
    // The first two points decide the direction for the whole list, so the search below relies on
    // raw values that keep rising or keep falling.
    const bool rising = PointX(p, 1) >= PointX(p, 0);
    for (int k = 0; k < n; ++k) {
        const double x = PointX(p, k);
        // Stops at the first point at or beyond the raw value and interpolates from its
        // predecessor: between (1000, 280) and (2000, 300), raw 1500 gives 290.
        if (!(rising ? raw <= x : raw >= x)) continue;
        // Before the first point the value is held, not extrapolated.
        if (k == 0) return PointY(p, 0);
        const double x0 = PointX(p, k - 1);
        const double y0 = PointY(p, k - 1);
        const double y1 = PointY(p, k);
        if (x == x0) return y1;  // no line through two points on one raw value
        return y0 + (y1 - y0) * (raw - x0) / (x - x0);
    }
    // Beyond the last point the raw value is read as hundredths: 30000 gives 300.
    return raw / 100;
}

double TIRCam::RawToTemp(double raw) {
    // Repeats RawToSignal's choice of source, because only a table or point-list result is a
    // signal that ObjectTemp must correct. The linear result is returned as the temperature
    // itself.
    const bool tables =
        ulx::HeaderVersion.Get(CamHeader.data()) == corvane::kHeaderVersionUlx ||
        (ulx::HeaderVersion.Get(CamHeader744.data()) == corvane::kHeaderVersion744 &&
         PointCount() >= 2);
    if (!tables) return LinearRaw(raw);
    return AlgoTemp->ObjectTemp(RawToSignal(raw));
}

// Runs the conversion backwards: the object temperature first becomes the apparent one, which is
// then looked up in the table or among the points' calibrated values to find the raw value.
double TIRCam::TempToRaw(double temperature) {
    const uint8_t* h = CamHeader.data();
    if (ulx::HeaderVersion.Get(h) == corvane::kHeaderVersionUlx)
        return TableRaw(h, AlgoTemp->ApparentTemp(temperature));
    const uint8_t* p = CamHeader744.data();
    const int n = PointCount();
    if (ulx::HeaderVersion.Get(p) == corvane::kHeaderVersion744 && n >= 2) {
        const double s = AlgoTemp->ApparentTemp(temperature);
        // The direction is judged on the calibrated values here, since these are what is searched;
        // they may fall while the raw values rise.
        const bool rising = PointY(p, 1) >= PointY(p, 0);
        for (int k = 0; k < n; ++k) {
            const double y = PointY(p, k);
            if (!(rising ? s <= y : s >= y)) continue;
            if (k == 0) return PointX(p, 0);
            const double y0 = PointY(p, k - 1);
            const double x0 = PointX(p, k - 1);
            const double x1 = PointX(p, k);
            // Two points with equal calibrated values give no slope, so the later point's raw
            // value is taken.
            if (y == y0) return x1;
            return x0 + (x1 - x0) * (s - y0) / (y - y0);
        }
        // Past the last point this mirrors the hundredths rule of RawToSignal: 300 gives 30000.
        return s * 100;
    }
    return temperature * 100;
}

bool TIRCam::SelectCalibration(const std::string& name, bool) {
    // A named calibration is accepted without touching anything; only the empty name sets up the
    // default range of 0 to 65 °C.
    if (!name.empty()) return true;
    RawMin = 0;
    // One byte per pixel limits raw values to 255; the other formats use the full 16 bits.
    RawMax = (GetPixelFormat() & 15) == 1 ? 255 : 65535;
    ulx::CalibKind.Set(CamHeader744.data(), 6);
    kLow744.Set(CamHeader744.data(), 273.15f);
    kHigh744.Set(CamHeader744.data(), 338.15f);
    for (int v = RawMin; v <= RawMax; ++v) {
        RawTempTable[static_cast<size_t>(v)] =
            static_cast<float>(static_cast<double>(v) / RawMax * (338.15 - 273.15) + 273.15);
    }
    BuildTempTable();
    return true;
}

bool TIRCam::DefaultsOutside(uint8_t* header, double lowestEmissivity) {
    // Emissivity stands for the whole group: if it lies outside the limits, all six settings are
    // replaced together. With a lowest value of 0.1, a zeroed header gets the defaults, and true
    // tells the caller so.
    if (FloatInRange(ulx::Emissivity.Get(header), lowestEmissivity, 1.01)) return false;
    ulx::EnvTemp.Set(header, 293.15f);
    ulx::PathTemp.Set(header, 294.15f);
    ulx::Emissivity.Set(header, 1.0f);
    ulx::Absorption.Set(header, 0.0f);
    ulx::Distance.Set(header, 2.0f);
    ulx::LambdaSP.Set(header, 10.0f);
    return true;
}

void TIRCam::TakeHeaderSettings(const uint8_t* header) {
    // Temperatures below 100 are degrees Celsius.
    const auto kelvin = [](double t) { return t < 100 ? t + 273.15 : t; };
    // A header value of 25 becomes 298.15 and 300 stays 300. Only the members are converted; the
    // header keeps its own number.
    EnvTemp = kelvin(ulx::EnvTemp.Get(header));
    PathTemp = kelvin(ulx::PathTemp.Get(header));
    Emissivity = ulx::Emissivity.Get(header);
    Absorption = ulx::Absorption.Get(header);
    Distance = ulx::Distance.Get(header);
    deltaLambda = ulx::deltaLambda.Get(header);
}

// CamHeader is the source, so values that setters stored only in CamHeader744 and AlgoTemp, such
// as the path temperature, are replaced in AlgoTemp by what CamHeader holds.
void TIRCam::ApplyHeaderToAlgo() {
    const uint8_t* h = CamHeader.data();
    AlgoTemp->SetWavelength(ulx::LambdaSP.Get(h));
    AlgoTemp->SetWavelengthWidth(ulx::deltaLambda.Get(h));
    AlgoTemp->SetAmbientTemp(ulx::EnvTemp.Get(h));
    AlgoTemp->SetPathTemp(ulx::PathTemp.Get(h));
    AlgoTemp->SetEmissivity(ulx::Emissivity.Get(h));
    AlgoTemp->SetAbsorption(ulx::Absorption.Get(h));
    AlgoTemp->SetDistance(ulx::Distance.Get(h));
}

void TIRCam::BuildTempTable() {
    for (int raw = 0; raw < kTableSize; ++raw) {
        // One table serves both depths. Below 256 a step is a quarter degree, from there on a
        // thousandth: raw 100 and raw 25000 both give 298.15.
        const bool low = raw < 256;
        RawTempTable[static_cast<size_t>(raw)] =
            static_cast<float>(low ? raw / 4.0 + 273.15 : raw / 1000.0 + 273.15);
        // Greys run from 0 to 219 in both parts: 255 reaches the top of the 8-bit part and 65535
        // that of the 16-bit part. This replaces colours made by BuildLut, which must run again to
        // bring them back.
        Lut8[static_cast<size_t>(raw)] =
            static_cast<uint8_t>(low ? MulDiv(219, raw, 255) : MulDiv(219, raw, 65535));
    }
    // The ramp's two ends, 273.15 and 338.685.
    TempRange = {RawTempTable[0], RawTempTable[kTableSize - 1]};
}

void TIRCam::BuildIdentityTable() {
    for (int raw = 0; raw < kTableSize; ++raw) {
        // Each temperature is the raw number itself; a float holds integers up to 65535 exactly,
        // so nothing is rounded.
        RawTempTable[static_cast<size_t>(raw)] = static_cast<float>(raw);
        Lut8[static_cast<size_t>(raw)] =
            static_cast<uint8_t>(raw < 256 ? MulDiv(219, raw, 255) : MulDiv(219, raw, 65535));
    }
    TempRange = {RawTempTable[0], RawTempTable[kTableSize - 1]};
}

void TIRCam::BuildLut() {
    // A single palette spans indices 10 to 230 once the final 10 is added. With several palettes
    // each gets a block of 70, so palette 1 covers 80 to 149.
    int steps = 220;
    int base = 0;
    if (MultiPalette) {
        steps = 69;
        base = 70 * PaletteIndex;
    }
    const double span = DisplayHigh - DisplayLow;
    for (size_t v = 0; v < kTableSize; ++v) {
        const double t = RawTempTable[v];
        int index;
        // The mark is tested first and wins over the normal scale, with both of its limits
        // included.
        if (MarkEnabled && MarkLow <= t && t <= MarkHigh) {
            // After the final 10 is added, and with base 0, these become 249, 2, 251 and 7, which
            // lie outside the scale's 10 to 230.
            index = MarkColor == 255     ? 239
                    : MarkColor == 32768 ? -8
                    : MarkColor == 65535 ? 241
                                         : -3;
        } else {
            // Without a display span the table is a step at DisplayLow.
            const double scaled = span > 0         ? std::round(steps * (t - DisplayLow) / span)
                                  : t < DisplayLow ? -1.0
                                                   : steps + 1.0;
            // The negated test also sends NaN to the bottom colour, which a plain "less than 0"
            // would let through to the integer cast. For a window of 290 to 310, 300 scales to 110
            // and is stored as 120.
            if (!(scaled >= 0))
                index = 0;
            else if (scaled > steps)
                index = OverflowMark ? -8 : steps;
            else
                index = static_cast<int>(scaled);
        }
        Lut8[v] = static_cast<uint8_t>(index + base + 10);
    }
}

int32_t TIRCam::MakePreview(const uint8_t* raw, uint8_t* destination, PreviewInfo& info) const {
    // Finds the smallest whole step that brings the width below 82: for 640 pixels, 7 gives 91 and
    // 8 gives 80, so a 640 x 480 frame shrinks to 80 x 60.
    int k = 1;
    while (CamWidth / k >= 82) ++k;
    info = {0xFF616C78u,
            1,
            CamWidth / k,
            CamHeight / k,
            10,
            219,
            static_cast<float>(DisplayLow),
            static_cast<float>(DisplayHigh)};
    // With either pointer null, info is still filled and the size still returned, so a caller can
    // learn the size before allocating.
    if (raw != nullptr && destination != nullptr) {
        const bool bytes = CamBPP >= 1 && CamBPP <= 8;
        for (int y = 0; y < info.Height; ++y) {
            for (int x = 0; x < info.Width; ++x) {
                const int sx = x * k;
                const int sy = y * k;
                uint8_t value = 0;
                if (sx < CamWidth && sy < CamHeight) {
                    // One source pixel is picked for each preview pixel, without averaging. Wider
                    // pixels are put together from two bytes, low byte first.
                    const size_t i = static_cast<size_t>(sy) * CamWidth + sx;
                    const uint16_t r =
                        bytes ? raw[i] : static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
                    // The colours are those of Lut8 as last built, so the table has to be up to
                    // date before the preview is made.
                    value = Lut8[r];
                }
                destination[static_cast<size_t>(y) * info.Width + x] = value;
            }
        }
    }
    return info.Planes * info.Width * info.Height;
}

int32_t TIRCam::GetHeader(uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    // The caller's buffer must hold all 744 bytes, as no size is passed. A null buffer returns 0
    // instead.
    std::memcpy(buffer, CamHeader744.data(), CamHeader744.size());
    return corvane::kHeader744Size;
}

bool TIRCam::GetVisibleImage(uint8_t*) {
    // No visible image exists at this level; the buffer is left untouched.
    return false;
}

void TIRCam::GetDefaultTempRange(double& low, double& high) const {
    // These limits are 0 and 50 °C.
    low = 273.15;
    high = 323.15;
}

void TIRCam::SelectCalibMatrix(int32_t) {}

bool TIRCam::DetectCamera(int64_t) {
    return true;
}

bool TIRCam::ReadCalibIni(const std::string& iniFile, const std::string& section) {
    TXIniFile ini(NativePath(iniFile));
    for (int i = 0; i < kCalibrationCount; ++i) {
        std::string text = ini.ReadString(section, "calib" + std::to_string(i), "");
        // A path starting with a dot and backslash is relative and is expanded before the file
        // test and before it is stored as the identifier.
        if (text.rfind(".\\", 0) == 0) text = ExpandDotPath(text);
        TCalibration& entry = Calibrations[static_cast<size_t>(i)];
        // The word "camera" is reserved: the slot becomes valid without a file being looked for.
        if (text == "camera") {
            entry.Name = "Camera";
            entry.CalibIdent = "camera";
            entry.Valid = true;
        } else if (!text.empty() && FileExistsFF(NativePath(text))) {
            TXIniFile file(NativePath(text));
            // A slot with no text or a missing file is left unchanged, so reading again does not
            // clear what an earlier read put there.
            entry.CalibIdent = text;
            entry.Name = file.ReadString("calib", "name", "");
            entry.Valid = true;
        }
    }
    return true;
}

bool TIRCam::ReadFilterIni(const std::string& iniFile, const std::string& section) {
    TXIniFile ini(NativePath(iniFile));
    for (int i = 0; i < kFilterCount; ++i) {
        const std::string text = ini.ReadString(section, "Filter" + std::to_string(i), "");
        // Unlike the calibration slots, each filter slot is overwritten; an empty text makes it
        // invalid.
        Filters[static_cast<size_t>(i)] = {text, i, !text.empty()};
    }
    return true;
}

// Removes the items of an earlier build, fills calibItem from slot 0, then appends slots 1 to 70.
// Calibrations must be loaded beforehand. The result counts the appended calibrations, without
// slot 0 and the column headings.
int32_t TIRCam::BuildCalibMenu(TMenuItem* parent, TMenuItem* calibItem, const std::string& section,
                               TMenuItem* columnItem) {
    if (parent == nullptr || calibItem == nullptr || columnItem == nullptr) return 0;
    const std::string ini = HostIniPath();
    int32_t column = IniReadInt(ini, section, "CalibsNr");
    // A missing or non-positive setting falls back to 20, which also keeps the modulo below from
    // dividing by zero.
    if (column <= 0) column = 20;
    std::string caption;
    IniReadStr(ini, section, "Obj0", caption);
    columnItem->Caption = caption.empty() ? "Lens0" : caption;

    // Dropping the last character leaves the stem for numbered names: "Calib0" gives "Calib", then
    // "Calib1", "Calib2" and so on.
    const auto stem = [](const std::string& name) {
        return name.empty() ? name : name.substr(0, name.size() - 1);
    };
    const std::string calibStem = stem(calibItem->Name);
    const std::string columnStem = stem(columnItem->Name);
    // Only items this object owns are removed, so foreign items with similar names survive.
    // Numbering starts at 1, which spares template items whose names end in 0.
    std::erase_if(parent->Items, [&](const std::unique_ptr<TMenuItem>& item) {
        if (item->Owner != this) return false;
        for (int i = 1; i <= 70; ++i) {
            if (item->Name == calibStem + std::to_string(i) ||
                item->Name == columnStem + std::to_string(i))
                return true;
        }
        return false;
    });

    const std::string current = GetCalibRange();
    const TCalibration& first = Calibrations[0];
    calibItem->Caption = first.Name;
    calibItem->Enabled = first.Valid;
    calibItem->Checked = first.CalibIdent == current;
    calibItem->Visible = !first.CalibIdent.empty();

    int32_t added = 0;
    for (int i = 1; i <= 70; ++i) {
        // With 20 entries per column, headings come before items 20, 40 and 60 and take their
        // texts from Obj1, Obj2 and Obj3. An empty text gives no heading.
        if (i % column == 0) {
            const int k = i / column;
            std::string header;
            IniReadStr(ini, section, "Obj" + std::to_string(k), header);
            if (!header.empty()) {
                auto item = std::make_unique<TMenuItem>();
                item->Name = columnStem + std::to_string(k);
                item->Caption = header;
                item->Enabled = false;
                item->BarBreak = true;
                item->Owner = this;
                parent->Items.push_back(std::move(item));
            }
        }
        const TCalibration& entry = Calibrations[static_cast<size_t>(i)];
        // The first invalid slot ends the menu, so valid slots behind a gap do not appear.
        if (!entry.Valid) break;
        auto item = std::make_unique<TMenuItem>();
        item->Name = calibStem + std::to_string(i);
        item->Caption = entry.Name;
        item->RadioItem = true;
        item->Checked = entry.CalibIdent == current;
        item->GroupIndex = calibItem->GroupIndex;
        item->OnClick = calibItem->OnClick;
        // The handler is shared with calibItem; the tag holds the slot number that tells the items
        // apart.
        item->Tag = i;
        item->Visible = !entry.CalibIdent.empty();
        item->Owner = this;
        parent->Items.push_back(std::move(item));
        ++added;
    }
    return added;
}

// ---- the serial command channel ----

void TIRCam::AttachPort(TSerialPort& port) {
    SerialPort = &port;
    // attached_ remembers whose callback was set, so the destructor unhooks that port even if
    // SerialPort is changed later. The port is borrowed and must outlive its use here.
    attached_ = &port;
    port.OnRxChar = [this](TSerialPort&) {
        std::string ignored;
        // The text can be dropped because ReadLine also queues completed lines in RxLines, where
        // the waiting command finds them.
        ReadLine(ignored);
    };
}

std::string TIRCam::LineEnd() const {
    // Camera kind 2 gets a lone carriage return; the others also get a line feed.
    return CameraKind == 2 ? "\r" : "\r\n";
}

void TIRCam::ReadLine(std::string& text) {
    text.clear();
    if (SerialPort == nullptr || SerialPort->PortNumber() == 0) return;
    const char eventChar = SerialPort->GetEventChar();
    while (SerialPort->InQueueCount() > 0) {
        uint8_t byte = 0;
        if (SerialPort->ReadBytes(&byte, 1) != 1) break;
        const char c = static_cast<char>(byte);
        // The event character closes a line and is not stored. An empty line is not queued. The
        // return leaves later bytes in the port for the next call.
        if (c == eventChar) {
            if (!rxPartial_.empty()) RxLines.push_back(rxPartial_);
            text = rxPartial_;
            rxPartial_.clear();
            return;
        }
        // In a CR LF pair the line feed arrives after the line is closed and would otherwise start
        // the next one. The test comes second, so a line feed can still be the event character.
        if (c == '\n') continue;
        // A line that never ends is cut, not grown without bound.
        if (rxPartial_.size() < kMaxLineBytes) rxPartial_.push_back(c);
    }
    // An answer may arrive in pieces: the part so far waits for the rest of its line.
    text = rxPartial_;
}

// The count is the total held in RxLines, not the number of new lines, so lines already there
// satisfy it at once. Lines are checked before the deadline, which gives even an expired wait one
// read.
bool TIRCam::WaitLines(size_t count, uint32_t deadline) {
    for (;;) {
        // Pending messages run in the middle of a command, so a handler may call back into this
        // object while it waits.
        platform::PumpPending();
        std::string ignored;
        ReadLine(ignored);
        if (RxLines.size() >= count) return true;
        if (Elapsed(deadline)) return false;
        platform::SleepMs(1);
    }
}

bool TIRCam::WriteCommand(const std::string& command, const std::string& expected) {
    // Without a port a command counts as done, which lets callers run with no camera connected.
    if (SerialPort == nullptr || SerialPort->PortNumber() == 0) return true;
    // Leftovers of an earlier exchange would be taken for this command's echo or answer, so the
    // port, the queue and the partial line are emptied before sending.
    SerialPort->ReadText();
    RxLines.clear();
    rxPartial_.clear();
    const std::string line = command + LineEnd();
    Monitor(command);
    Log("TXC\t" + line);
    // Success first means that all bytes were written; when an answer is expected, the match below
    // replaces this result.
    bool result = SerialPort->WriteText(line) == static_cast<int32_t>(line.size());
    if (!expected.empty()) {
        uint32_t deadline = platform::TickCount() + kEchoWaitMs;
        if (!WaitLines(1, deadline)) return false;
        // A camera may or may not echo. A first line without the command is already the answer and
        // stays, and the second wait then returns at once.
        if (RxLines.front().find(command) != std::string::npos) RxLines.erase(RxLines.begin());
        deadline = platform::TickCount() + kEchoWaitMs;
        if (!WaitLines(1, deadline)) return false;
        result = RxLines.front().find(expected) != std::string::npos;
        Log("RXC\t" + RxLines.front());
    }
    return result;
}

// Reports through answer: "OK" without a port or on a match, "ERR" when busy or on a mismatch,
// "ERR,COM" for a failed write, "ERR,TO" when no line came and "ERR,TOE" when nothing followed the
// echo. With an empty expected text it is the received line itself.
void TIRCam::SendAndWait(const std::string& command, const std::string& expected,
                         std::string& answer, int32_t timeoutMs) {
    answer = "OK";
    if (SerialPort == nullptr || SerialPort->PortNumber() == 0) return;
    answer = "ERR";
    // Waiting pumps messages, so a second command could start inside the first and clear its
    // lines; it is turned away instead.
    if (Busy) return;
    Busy = true;
    // The destructor resets the flag on each way out, early returns and exceptions included.
    struct ClearBusy {
        bool& busy;
        ~ClearBusy() { busy = false; }
    } clearBusy{Busy};

    Delay(10);
    SerialPort->ReadText();
    RxLines.clear();
    rxPartial_.clear();
    LastRxLine.clear();
    Monitor(command);
    Log(command);
    const std::string line = command + "\r\n";
    const uint32_t start = platform::TickCount();
    if (SerialPort->WriteText(line) < static_cast<int32_t>(line.size())) {
        if (ShowErrors) {
            ShowGrabberMessage("Error writing to: Com" + std::to_string(SerialPort->PortNumber()) +
                               " - " + command);
        }
        answer = "ERR,COM";
        return;
    }
    // One deadline, counted from before the write, covers echo and answer together. A negative
    // timeout counts as 0.
    const uint32_t deadline = start + static_cast<uint32_t>(std::max(timeoutMs, 0));
    if (!WaitLines(1, deadline)) {
        answer = "ERR,TO";
        Log(answer);
        return;
    }
    if (RxLines.front().find(command) != std::string::npos) RxLines.erase(RxLines.begin());
    if (!WaitLines(1, deadline)) {
        answer = "ERR,TOE";
        Log(answer);
        return;
    }
    // The line is kept here because answer may be reduced to "OK" or "ERR". The comparison below
    // ignores case, and a mismatch leaves the "ERR" set at the start.
    LastRxLine = RxLines.front();
    if (expected.empty())
        answer = RxLines.front();
    else if (UpperCase(RxLines.front()).find(UpperCase(expected)) != std::string::npos)
        answer = "OK";
    Log(answer);
    Delay(20);
}

void TIRCam::SendCmd(const std::string& command, const std::string& expected, std::string& answer) {
    SendAndWait(command, expected, answer, 2000);
}

// Sends a command and reads the number in the second field of its first answer line: "OK 12" gives
// 12. That line stays at the front of RxLines, and the callers skip or erase it.
std::optional<int32_t> TIRCam::AnswerCount(const std::string& command, const std::string& name,
                                           bool fromStart, uint32_t& echoEnd) {
    const uint32_t start = platform::TickCount();
    RxLines.clear();
    // The empty expected text makes WriteCommand return right after writing, so the echo and the
    // answer are left for this method.
    WriteCommand(command, "");
    if (!WaitLines(1, start + kEchoWaitMs)) return std::nullopt;
    if (RxLines.front().find(command) != std::string::npos) RxLines.erase(RxLines.begin());
    echoEnd = platform::TickCount();
    // fromStart counts the wait from sending, so a slow echo shortens it; otherwise the full time
    // starts after the echo.
    if (!WaitLines(1, (fromStart ? start : echoEnd) + kEchoWaitMs)) {
        Log("Error: " + name + " 0");
        return std::nullopt;
    }
    const std::string header = TrimText(RxLines.front());
    Log("RXC\t" + header);
    std::vector<std::string> fields;
    if (FragmentizeLine(header, " ", fields, ShowErrors) < 2) return std::nullopt;
    int32_t n = 0;
    if (!TryStrToInt(fields[1], n)) {
        Log("Error: " + name + " 4");
        return std::nullopt;
    }
    return n;
}

int32_t TIRCam::SendCommandHexAnswer(const std::string& command, uint8_t* buffer,
                                     int32_t capacity) {
    uint32_t echoEnd = 0;
    const auto count = AnswerCount(command, "SendCommandHexAnswer", true, echoEnd);
    if (!count) return -1;
    const int32_t n = *count;
    // The announced number counts bytes. It is cut to the buffer's capacity, and a negative one
    // gives 0, so the loop below is skipped.
    const int32_t wanted = std::clamp(n, 0, std::max(capacity, 0));
    int32_t stored = 0;
    const uint32_t overall = platform::TickCount();
    size_t index = 1;
    while (stored < wanted) {
        if (!WaitLines(index + 1, platform::TickCount() + kEchoWaitMs)) {
            Log("Error: SendCommandHexAnswer 1");
            RxLines.clear();
            return -1;
        }
        const std::string line = TrimText(RxLines[index]);
        Log("RXC\t" + line);
        for (size_t i = 0; i < line.size() && stored < wanted; i += 2) {
            const int high = HexDigitValue(line[i]);
            // Two digits make a byte, so "1A" gives 26. A lone last digit is the high half: "A"
            // gives 160.
            const int low = i + 1 < line.size() ? HexDigitValue(line[i + 1]) : 0;
            buffer[stored++] = static_cast<uint8_t>(high * 16 + low);
        }
        ++index;
        // Running out of total time is not an error: the bytes so far are returned, so callers
        // must compare the result with the size they need.
        if (Elapsed(overall + kHexTotalMs)) break;
    }
    if (n == -1) Log("Error: SendCommandHexAnswer 2");
    RxLines.clear();
    return stored;
}

int32_t TIRCam::SendCommandLinAnswer(const std::string& command, std::vector<std::string>& lines) {
    uint32_t firstEnd = 0;
    const auto count = AnswerCount(command, "SendCommandLinAnswer", false, firstEnd);
    if (!count) return -1;
    const int32_t n = *count;
    // The wait grows with the count announced: a count no camera sends is refused at once.
    if (n < 0 || n > kMaxAnswerLines) {
        Log("Error: SendCommandLinAnswer 2");
        RxLines.clear();
        return -1;
    }
    // With the header line gone, data lines start at index 0 and RxLines.size() can be compared
    // directly with n.
    RxLines.erase(RxLines.begin());
    // Two seconds are allowed per announced line, counted from the end of the echo: 5 lines get 10
    // seconds. The limit on n keeps 2000 * n within 32 bits.
    if (!WaitLines(static_cast<size_t>(n), firstEnd + static_cast<uint32_t>(2000 * n))) {
        Log("Error: SendCommandLinAnswer 0");
        RxLines.clear();
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        const std::string line = TrimText(RxLines[static_cast<size_t>(i)]);
        // Lines are appended, so what the caller's list already holds stays in front.
        lines.push_back(line);
        Log("RXC\t" + line);
    }
    RxLines.clear();
    return n;
}

int32_t TIRCam::FragmentizeLine(const std::string& line, const std::string& separator,
                                std::vector<std::string>& list, bool showErrors) {
    list.clear();
    try {
        std::string rest = line;
        // Only the first field ends at the given separator; the rest is split at commas.
        list.push_back(TrimText(SplitFirst(rest, separator)));
        while (!rest.empty()) {
            // Once five fields are stored, spaces separate as well: "A 1,2,3,4,5 6" gives seven
            // fields, the last two being 5 and 6.
            if (list.size() == 5) std::replace(rest.begin(), rest.end(), ' ', ',');
            list.push_back(TrimText(SplitFirst(rest, ",")));
        }
    } catch (...) {
        if (showErrors) ShowGrabberMessage("Error FragmentizeLine");
    }
    // After an exception the fields gathered so far are kept and counted.
    return static_cast<int32_t>(list.size());
}

bool TIRCam::QueryNumber(const std::string& command, double& value) {
    std::string answer;
    // The empty expected text asks for the answer line itself. Without a port this is "OK", a
    // single field, so the result is false and value stays unchanged.
    SendCmd(command, "", answer);
    std::vector<std::string> fields;
    if (answer.empty() || answer.find("ERR") != std::string::npos ||
        FragmentizeLine(answer, " ", fields, ShowErrors) <= 1)
        return false;
    value = StrToFloatPt(fields[1]);
    return true;
}

}  // namespace ulxgrab
