#include "camera-link/hdz_temp_alg.h"

#include <algorithm>
#include <cmath>

#include "platform/immortal.h"

namespace corvane {

namespace {

// Radiance of temperatures this close to absolute zero is taken as none.
constexpr float kColdestC = -272.0f;
// What a conversion without emissivity or transmission reports.
constexpr float kNoTempC = 1000000.0f;
constexpr float kNoRaw = 65535.0f;

}  // namespace

HdzTempAlg::HdzTempAlg(const uint8_t* header) {
    const TCalibRecord record = CalibRecordOf(header);
    KelvinOffset = 273.15f;
    C2 = 14388;
    Lambda = calib::LambdaSP.Get(record.data());
    const int count = std::min<int>(calib::CalibCount.Get(record.data()), kPoints);
    for (int i = 0; i < count; ++i) {
        Raw[i] = calib::PointRaw(i).Get(record.data());
        TempC[i] = calib::PointTempK(i).Get(record.data()) - KelvinOffset;
    }
    LastPoint = count - 1;
    Gain = 0;
    if (LastPoint >= 1) {
        Gain = RadianceC(TempC[LastPoint]) / (Raw[LastPoint] - Raw[0]);
        for (int i = 0; i <= LastPoint; ++i) Reduced[i] = RawToReduced(Raw[i]);
    }
    RadianceOffset = 0;
    Emissivity = ulx::Emissivity.Get(header);
    Transmission = std::exp(-0.001f * ulx::Absorption.Get(header) * ulx::Distance.Get(header));
    // The header's ambient and path temperatures are Celsius values for this camera.
    AmbientRadiance = RadianceC(ulx::EnvTemp.Get(header));
    PathRadiance = RadianceC(ulx::PathTemp.Get(header));
    Height = ulx::Height.Get(header);
    Width = ulx::Width.Get(header);
}

bool HdzTempAlg::Usable() const {
    return LastPoint >= 1 && std::isfinite(Gain) && Gain > 0;
}

float HdzTempAlg::RadianceC(float tempC) const {
    if (tempC < kColdestC) return 0;
    return 1 / (std::exp(C2 / Lambda / (tempC + KelvinOffset)) - 1);
}

float HdzTempAlg::RadianceToTempC(float radiance) const {
    if (radiance <= 0) return -KelvinOffset;
    return (C2 / Lambda) / std::log(1 / radiance + 1) - KelvinOffset;
}

float HdzTempAlg::RawToReduced(float raw) const {
    const float x = (raw - Raw[0]) * Gain;
    return x > 0 ? 1 / std::log(1 / x + 1) : 0.0f;
}

float HdzTempAlg::ReducedToRaw(float reduced) const {
    if (reduced <= 0) return Raw[0];
    return Raw[0] + (1 / (std::exp(1 / reduced) - 1)) / Gain;
}

namespace {

// Index of the first interval [values[i], values[i+1]] (i < last) that holds x, else the last
// interval: values beyond either end extrapolate along it.
int IntervalOf(const float* values, int last, float x) {
    for (int i = 0; i < last - 1; ++i) {
        if (values[i] <= x && x <= values[i + 1]) return i;
    }
    return last - 1;
}

// y of x on the line through (x0, y0) and (x1, y1); y0 when the two x are equal (two points of
// one raw value or one temperature would otherwise divide by zero).
float Interpolate(float x0, float y0, float x1, float y1, float x) {
    if (x1 == x0) return y0;
    return y0 + (y1 - y0) / (x1 - x0) * (x - x0);
}

}  // namespace

float HdzTempAlg::ValueToTempC(float raw) const {
    const float t = RawToReduced(raw);
    const int i = IntervalOf(Reduced, LastPoint, t);
    const float blackBody = Interpolate(Reduced[i], TempC[i], Reduced[i + 1], TempC[i + 1], t);
    if (Transmission <= 0 || Emissivity <= 0) return kNoTempC;
    return RadianceToTempC((RadianceC(blackBody) -
                            (1 - Emissivity) * AmbientRadiance * Transmission -
                            (1 - Transmission) * PathRadiance - RadianceOffset) /
                           Emissivity / Transmission);
}

float HdzTempAlg::TempToValue(float tempC) const {
    if (Transmission <= 0 || Emissivity <= 0) return kNoRaw;
    const float blackBody = RadianceToTempC(
        (RadianceC(tempC) * Emissivity + (1 - Emissivity) * AmbientRadiance) * Transmission +
        (1 - Transmission) * PathRadiance + RadianceOffset);
    const int i = IntervalOf(TempC, LastPoint, blackBody);
    return ReducedToRaw(Interpolate(TempC[i], Reduced[i], TempC[i + 1], Reduced[i + 1], blackBody));
}

int HdzTempAlg::RangeFlag(int32_t raw) const {
    const float r = static_cast<float>(raw);
    if (r < Raw[1]) return -1;
    if (r > Raw[LastPoint]) return 1;
    return 0;
}

void HdzTempAlg::ComputeLut(double levelK, double range) {
    if (Lut == nullptr) Lut = std::make_unique<uint8_t[]>(kRawValues);
    // The level is in kelvin, the conversions in °C; the exact offset keeps 293.15 K at 20 °C.
    const double lo = levelK - range / 2 - 273.15;
    const double hi = levelK + range / 2 - 273.15;
    for (int v = 0; v < kRawValues; ++v) {
        Lut[v] = LutEntry(ValueToTempC(static_cast<float>(v)), lo, hi);
    }
}

int32_t HdzTempAlg::ToPixel(float value) {
    if (!(value >= 0)) return 0;
    if (value >= kRawValues - 1) return kRawValues - 1;
    return static_cast<int32_t>(value);
}

TempAlgArray<HdzTempAlg>& HdzTempAlgTable() {
    return platform::Immortal<TempAlgArray<HdzTempAlg>>();
}

}  // namespace corvane
