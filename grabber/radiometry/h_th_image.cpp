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
    field.offset += kCalibRecordOffset;
    return field;
}

void CopyBytes(const uint8_t* from, size_t fromOffset, uint8_t* to, size_t toOffset, size_t count) {
    std::copy_n(from + fromOffset, count, to + toOffset);
}

}  // namespace

void TThImage::SetEmissivity(double value) {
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

}  // namespace ulxgrab
