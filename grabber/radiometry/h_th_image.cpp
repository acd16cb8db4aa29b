/*
 * Keeps radiometric settings in step between a 744-byte header and the conversion object AlgoTemp,
 * and carries a UlxHeader over into the 744-byte layout. A second route serves numbered
 * parameters: SetIntParam and SetPoint fill lastPoint_ and points_, Prepare packs them into a
 * calibration record for AlgoTemp, and Convert reads AlgoTemp alone. Points set after Prepare
 * therefore change no result until Prepare runs again.
 */
#include "grabber/radiometry/h_th_image.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace ulxgrab {

namespace ulx = corvane::ulx;
namespace calib = corvane::calib;
using corvane::kCalibRecordOffset;
using corvane::kHeader744TailOffset;

namespace {

// Calibration-record fields addressed in the whole 744-byte header.
template <class Field>
constexpr Field InHeader744(Field field) {
    // The field arrives by value, so the shift changes a copy and the calib constant keeps its
    // offset within the record.
    field.offset += kCalibRecordOffset;
    return field;
}

void CopyBytes(const uint8_t* from, size_t fromOffset, uint8_t* to, size_t toOffset, size_t count) {
    std::copy_n(from + fromOffset, count, to + toOffset);
}

}  // namespace

void TThImage::SetEmissivity(double value) {
    // The settings lie at the same offsets in both layouts, which is why a ulx field can address
    // Header744 here and in the setters below.
    ulx::Emissivity.Set(Header744.data(), static_cast<float>(value));
    AlgoTemp.SetEmissivity(static_cast<float>(value));
}

void TThImage::SetDistance(double value) {
    ulx::Distance.Set(Header744.data(), static_cast<float>(value));
    AlgoTemp.SetDistance(static_cast<float>(value));
}

void TThImage::SetEnvTemp(double value) {
    ulx::EnvTemp.Set(Header744.data(), static_cast<float>(value));
    AlgoTemp.SetAmbientTemp(static_cast<float>(value));
}

void TThImage::SetAbsorption(double value) {
    ulx::Absorption.Set(Header744.data(), static_cast<float>(value));
    AlgoTemp.SetAbsorption(static_cast<float>(value));
}

void TThImage::SetPathTemp(double value) {
    ulx::PathTemp.Set(Header744.data(), static_cast<float>(value));
    AlgoTemp.SetPathTemp(static_cast<float>(value));
}

void TThImage::SetLambda(double value) {
    InHeader744(calib::LambdaSP).Set(Header744.data(), static_cast<float>(value));
}

double TThImage::RangeMin() const {
    return InHeader744(calib::RangeMin).Get(Header744.data());
}

double TThImage::RangeMax() const {
    return InHeader744(calib::RangeMax).Get(Header744.data());
}

bool TThImage::CopyHeaderToHeader744() {
    const uint8_t* from = Header.data();
    uint8_t* to = Header744.data();

    // Geometry and settings share their offsets; the display tail moves.
    CopyBytes(from, 0, to, 0, corvane::kUlxHeadSize);
    CopyBytes(from, corvane::kUlxTailOffset, to, kHeader744TailOffset, corvane::kUlxTailSize);

    // Each value is read through the UlxHeader's field and written through the record's, so the
    // two offsets need not agree.
    InHeader744(calib::LambdaSP).Set(to, ulx::LambdaSP.Get(from));
    InHeader744(calib::deltaLambda).Set(to, ulx::deltaLambda.Get(from));
    InHeader744(calib::CalibKind).Set(to, ulx::CalibKind.Get(from));
    InHeader744(calib::RangeMin).Set(to, ulx::RangeMin.Get(from));
    InHeader744(calib::RangeMax).Set(to, ulx::RangeMax.Get(from));

    // The two layouts size some texts differently: each is read up to its terminator or field
    // end and written cut to the 744-byte field, always terminated there.
    const std::initializer_list<std::pair<platform::HeaderText, platform::HeaderText>> texts = {
        {ulx::DeviceText, calib::DeviceText},
        {ulx::CameraName, calib::CameraName},
        {ulx::CameraType, calib::CameraType},
        {ulx::CameraSerial, calib::CameraSerial},
        {ulx::LensName, calib::LensName},
        {ulx::LensText, calib::LensText},
        {ulx::LensSerial, calib::LensSerial},
        {ulx::FilterName, calib::FilterName},
        {ulx::FilterText, calib::FilterText},
        {ulx::FilterSerial, calib::FilterSerial},
        {ulx::ApertureName, calib::ApertureName},
        {ulx::ApertureText, calib::ApertureText},
        {ulx::ApertureSerial, calib::ApertureSerial},
        {ulx::CalibName, calib::CalibName},
        {ulx::CalibVersion, calib::CalibVersion},
        {ulx::CalibDate, calib::CalibDate},
    };
    for (const auto& [source, target] : texts) InHeader744(target).Set(to, source.Get(from));

    // The lens values travel as their 8 bytes.
    CopyBytes(from, ulx::LensValue1.offset, to, InHeader744(calib::LensValue1).offset,
              calib::LensValue1.Size() + calib::LensValue2.Size());
    return true;
}

// Codes 3 to 7 use the setters and so reach both Header744 and AlgoTemp. Code 8 goes to AlgoTemp
// alone. Code 9 needs two calls because SetLambda writes only the header.
void TThImage::SetParam(int code, double value) {
    switch (code) {
        case 3:
            SetEmissivity(value);
            break;
        case 4:
            SetAbsorption(value);
            break;
        case 5:
            SetEnvTemp(value);
            break;
        case 6:
            SetPathTemp(value);
            break;
        case 7:
            SetDistance(value);
            break;
        case 8:
            AlgoTemp.SetRadianceOffset(static_cast<float>(value));
            break;
        case 9:
            SetLambda(value);
            AlgoTemp.SetWavelength(static_cast<float>(value));
            break;
        default:
            break;
    }
}

void TThImage::SetIntParam(int code, int32_t value) {
    // The clamp keeps Prepare's loop inside points_: with 20 places, 25 becomes 19 and -1 becomes
    // 0, which still leaves one point.
    if (code == 4) lastPoint_ = std::clamp<int32_t>(value, 0, corvane::kCalibPointPlaces - 1);
}

int32_t TThImage::GetIntParam(int code) const {
    return code == 4 ? lastPoint_ : 0;
}

void TThImage::SetPoint(int i, double raw, double tempK) {
    // A bad index is dropped, not clamped, so it cannot overwrite the first or last point.
    if (i < 0 || i >= corvane::kCalibPointPlaces) return;
    points_[static_cast<size_t>(i)] = {static_cast<float>(raw), static_cast<float>(tempK)};
}

double TThImage::PointTemp(int i) const {
    return i >= 0 && i < corvane::kCalibPointPlaces ? points_[static_cast<size_t>(i)].TempK : 0;
}

// Wavelength, width and radiance offset come from AlgoTemp as it stands, so parameters 8 and 9
// must be set before this call to be part of the record.
bool TThImage::Prepare() {
    // The points travel as the calibration record a camera would send, so that AlgoTemp loads
    // them the one way it loads every point list.
    corvane::TCalibRecord record{};
    uint8_t* r = record.data();
    calib::LambdaSP.Set(r, AlgoTemp.Wavelength);
    calib::deltaLambda.Set(r, AlgoTemp.WavelengthWidth);
    calib::CalibKind.Set(r, calib::kKindPointList);
    // lastPoint_ is an index, so the count is one more: index 4 announces 5 points.
    calib::CalibCount.Set(r, static_cast<uint16_t>(lastPoint_ + 1));
    for (int i = 0; i <= lastPoint_; ++i) {
        calib::PointRaw(i).Set(r, points_[static_cast<size_t>(i)].Raw);
        calib::PointTempK(i).Set(r, points_[static_cast<size_t>(i)].TempK);
    }
    // The offset enters the record as a 16-bit integer; the cast drops a fraction, so 12.7 would
    // become 12.
    calib::RadianceOffset.Set(r, static_cast<int16_t>(AlgoTemp.RadianceOffset));
    AlgoTemp.SetCalibration(record);
    return AlgoTemp.IsCalibrated();
}

double TThImage::Convert(double value) const {
    return AlgoTemp.ValueToTemp(value);
}

}  // namespace ulxgrab
