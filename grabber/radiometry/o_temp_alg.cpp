/*
 * Converts raw detector values to kelvin and back from a short list of calibration points. A raw
 * value becomes a radiance on a straight line, the radiance becomes a reduced temperature, and
 * interpolation between the points' entries in Reduced gives black-body kelvin; ObjectTemp then
 * takes out emissivity, atmosphere and offset. TempToValue runs the same steps in reverse. Reduced
 * is a cache that SetPointRaw fills from the slope of that line, so the entries have to be
 * refilled once the first and last points are final, while the slope itself is worked out afresh
 * on each use.
 */
#include "grabber/radiometry/o_temp_alg.h"

#include <algorithm>
#include <cmath>

#include "grabber/radiometry/pixel_to_temp.h"

namespace ulxgrab {

namespace calib = corvane::calib;
using corvane::kCalibPointPlaces;
using corvane::TCalibRecord;

namespace {

// A value that is not a finite number reads as the failure value instead.
double FiniteOr(double value, double failure) {
    return std::isfinite(value) ? value : failure;
}

constexpr double kNoValue = 65535;

}  // namespace

TAlgoTemp::TAlgoTemp() {
    Points[2] = {100, 100};
}

double TAlgoTemp::Radiance(double tempK) const {
    return PlanckRadiance(Wavelength, tempK);
}

double TAlgoTemp::RadianceToTemp(double radiance) const {
    return PlanckTemperature(Wavelength, radiance);
}

// The line is zero at the first point and reaches the Planck radiance of the last point's
// temperature at the last raw value. The points in between have no part in the slope.
double TAlgoTemp::RadiancePerRaw() const {
    const TCalibPoint& first = Points[0];
    const TCalibPoint& last = Points[LastPoint];
    const double span = static_cast<double>(last.Raw) - first.Raw;
    if (span == 0) return 0;
    return FiniteOr(Radiance(last.TempK) / span, 0);
}

bool TAlgoTemp::IsCalibrated() const {
    return !recordRefused_ && LastPoint >= 1 && RadiancePerRaw() != 0;
}

// Inverts the normalised Planck form 1 / (exp(1 / x) - 1) for x, so no wavelength appears here. A
// radiance of 1 gives 1 / ln 2, about 1.443.
double TAlgoTemp::RawToReduced(double raw) const {
    const double k = RadiancePerRaw();
    if (k == 0) return 0;
    const double r = (raw - Points[0].Raw) * k;
    // Written as a negation so that a NaN radiance also ends here, not only raw values at or below
    // the first point.
    if (!(r > 0)) return 0;
    return FiniteOr(1 / std::log(1 / r + 1), 0);
}

double TAlgoTemp::ReducedToRaw(double reduced) const {
    // At 0.01 the exponential is already exp(100), so the radiance is practically nil. The result
    // is then 0, not the first point's raw value.
    if (!(reduced > 0.01)) return 0;
    const double k = RadiancePerRaw();
    if (k == 0) return 0;
    return FiniteOr(Points[0].Raw + (1 / (std::exp(1 / reduced) - 1)) / k, 0);
}

double TAlgoTemp::RawToTemp(double raw) const {
    if (!IsCalibrated()) return 0;
    const double t = RawToReduced(raw);
    const int last = LastPoint;
    int i = 0;
    // Below the second point interval 0 stays chosen, and its line also serves values under the
    // first point. Otherwise i starts at last, which means "above all points" unless the loop
    // finds an interval; with LastPoint 1 the loop is empty.
    if (!(t < Reduced[1])) {
        i = last;
        for (int j = 1; j <= last - 1; ++j) {
            if (Reduced[j] <= t && t <= Reduced[j + 1]) {
                i = j;
                break;
            }
        }
    }
    double result;
    // With a last point of 400 K at reduced 0.20, a reduced value of 0.22 gives 400 * 0.22 / 0.20
    // = 440 K.
    if (i == last) {
        // Above the last point: the line through the origin and the last point.
        result = Reduced[last] == 0 ? Points[last].TempK : Points[last].TempK * t / Reduced[last];
    } else if (Reduced[i + 1] == Reduced[i]) {
        result = Points[i].TempK;
    } else {
        const double t0 = Points[i].TempK;
        result = t0 + (Points[i + 1].TempK - t0) / (Reduced[i + 1] - Reduced[i]) * (t - Reduced[i]);
    }
    return FiniteOr(result, 0);
}

double TAlgoTemp::TempToRaw(double tempK) const {
    if (!IsCalibrated()) return 0;
    const int last = LastPoint;
    // The loop below tests the intervals before the last one, and a temperature found in none of
    // them uses the last interval's line. With LastPoint 3 it tests intervals 0 and 1 and falls
    // back to 2.
    int i = last <= 1 ? 0 : last - 1;
    for (int j = 0; j <= last - 2; ++j) {
        if (Points[j].TempK <= tempK && tempK <= Points[j + 1].TempK) {
            i = j;
            break;
        }
    }
    // Right at a calibration temperature the interval's slope is taken just above it.
    if (std::fabs(tempK - Points[i].TempK) < 0.1) tempK = Points[i].TempK + 0.1;
    if (Reduced[i + 1] == Reduced[i]) return 0;
    const double t = Reduced[i] + (Reduced[i + 1] - Reduced[i]) /
                                      (static_cast<double>(Points[i + 1].TempK) - Points[i].TempK) *
                                      (tempK - Points[i].TempK);
    if (!std::isfinite(t)) return 0;
    return ReducedToRaw(t);
}

// Solves measured = eps * tau * object + (1 - eps) * tau * ambient + (1 - tau) * path + offset for
// the object's radiance. With eps 0.5, tau 1, ambient 0.1, no offset and 0.3 measured, that is
// (0.3 - 0.05) / 0.5 = 0.5.
double TAlgoTemp::ObjectTemp(double blackBodyK) const {
    const double eps = Emissivity;
    const double tau = Transmission;
    if (!(tau > 0) || !(eps > 0)) return 0;
    const double object = (Radiance(blackBodyK) - (1 - eps) * tau * AmbientRadiance -
                           (1 - tau) * PathRadiance - RadianceOffset) /
                          eps / tau;
    return FiniteOr(RadianceToTemp(object), 0);
}

// The same equation as in ObjectTemp, run forwards: 0.5 * 0.5 + 0.5 * 0.1 gives 0.3 again. A term
// changed in one has to change in the other, or TempToValue no longer undoes ValueToTemp.
double TAlgoTemp::ApparentTemp(double tempK) const {
    const double eps = Emissivity;
    const double tau = Transmission;
    if (!(tau > 0) || !(eps > 0)) return 0;
    const double apparent = Radiance(tempK) * eps * tau + (1 - eps) * tau * AmbientRadiance +
                            (1 - tau) * PathRadiance + RadianceOffset;
    return FiniteOr(RadianceToTemp(apparent), 0);
}

double TAlgoTemp::MinRaw() const {
    return Points[0].Raw + (static_cast<double>(Points[1].Raw) - Points[0].Raw) * 0.5;
}

// Raw values under the floor all get the floor's temperature. With first points at 1000 and 2000
// the floor is 1500, so 1200 converts as 1500.
double TAlgoTemp::ClampedRawToTemp(double raw) const {
    const double lowest = MinRaw();
    return RawToTemp(raw < lowest ? lowest : raw);
}

double TAlgoTemp::ValueToTemp(double raw) const {
    if (!IsCalibrated()) return 0;
    return ObjectTemp(ClampedRawToTemp(raw));
}

double TAlgoTemp::ValueToBlackBodyTemp(double raw) const {
    if (!IsCalibrated()) return 0;
    return FiniteOr(RadianceToTemp(Radiance(ClampedRawToTemp(raw)) - RadianceOffset), 0);
}

double TAlgoTemp::TempToValue(double tempK) const {
    // Tested before ApparentTemp, whose 0 for the same condition would otherwise go on into
    // TempToRaw as a temperature.
    if (!(Transmission > 0) || !(Emissivity > 0)) return kNoValue;
    return TempToRaw(ApparentTemp(tempK));
}

double TAlgoTemp::GetDistance() const {
    return Distance > 0 ? Distance : 1.0;
}

// Absorption and Transmission describe the same path and are kept in step through tau =
// exp(-absorption * distance / 1000). An absorption of 100 over a distance of 2 gives exp(-0.2),
// about 0.819.
void TAlgoTemp::SetAbsorption(float value) {
    Absorption = value;
    Transmission = static_cast<float>(std::exp(-value * GetDistance() / 1000));
}

// Absorption is held and the transmission follows the new distance. Distance must be stored first,
// because SetTransmission derives Absorption back from it through GetDistance.
void TAlgoTemp::SetDistance(float value) {
    Distance = value > 0 ? value : 1.0f;
    SetTransmission(
        static_cast<float>(std::exp(-static_cast<double>(Absorption) * Distance / 1000)));
}

void TAlgoTemp::SetTransmission(float value) {
    Transmission = value;
    Absorption = static_cast<float>(std::log(static_cast<double>(value)) * -1000 / GetDistance());
}

// The radiance is cached for the current Wavelength, as in SetPathTemp; SetWavelength recomputes
// both.
void TAlgoTemp::SetAmbientTemp(float value) {
    AmbientTemp = value;
    AmbientRadiance = static_cast<float>(Radiance(value));
}

void TAlgoTemp::SetPathTemp(float value) {
    PathTemp = value;
    PathRadiance = static_cast<float>(Radiance(value));
}

void TAlgoTemp::SetWavelength(float value) {
    // A wavelength of 0 would put every Planck term at 0 or infinity.
    Wavelength = value == 0 ? 1.0f : value;
    // A last raw value of 0 is replaced by one above the first, so a first value of 500 gives 501
    // and the slope has a span to divide by.
    if (Points[LastPoint].Raw == 0) SetPointRaw(LastPoint, Points[0].Raw + 1.0);
    Gain = RadiancePerRaw();
    AmbientRadiance = static_cast<float>(Radiance(AmbientTemp));
    PathRadiance = static_cast<float>(Radiance(PathTemp));
}

double TAlgoTemp::GetPointRaw(int i) const {
    return i >= 0 && i < kCalibPointPlaces ? Points[i].Raw : 0;
}

// The raw value is stored before the reduced one is computed, since the slope may depend on this
// very point.
void TAlgoTemp::SetPointRaw(int i, double value) {
    if (i < 0 || i >= kCalibPointPlaces) return;
    Points[i].Raw = static_cast<float>(value);
    Reduced[i] = RawToReduced(Points[i].Raw);
}

double TAlgoTemp::GetPointTemp(int i) const {
    return i >= 0 && i < kCalibPointPlaces ? Points[i].TempK : 0;
}

void TAlgoTemp::SetPointTemp(int i, double value) {
    if (i < 0 || i >= kCalibPointPlaces) return;
    Points[i].TempK = static_cast<float>(value);
}

void TAlgoTemp::SetCalibration(TCalibRecord record) {
    const uint8_t* r = record.data();
    const uint16_t kind = calib::CalibKind.Get(r);
    recordRefused_ = false;
    if (kind == calib::kKindNoPoints8 || kind == calib::kKindNoPoints9) {
        // Only a width or wavelength of 0 is filled in; values already set stay, and so do the
        // points loaded earlier.
        if (Wavelength == 0) SetWavelength(5.0f);
        if (WavelengthWidth == 0) WavelengthWidth = 3.0f;
        return;
    }
    const float lambda = calib::LambdaSP.Get(r);
    SetWavelength(lambda);
    // The record comes from a camera or a file: it has room for 20 points whatever it claims.
    const int count = std::min<int>(calib::CalibCount.Get(r), kCalibPointPlaces);
    // A single point is still loaded below but the object counts as uncalibrated; with a count
    // below 1 the earlier points stay untouched.
    recordRefused_ = count < 2;
    if (count < 1) return;
    LastPoint = count - 1;
    if (Points[LastPoint].Raw == 0) SetPointRaw(LastPoint, 1.0);
    for (int i = 0; i <= LastPoint; ++i) {
        SetPointTemp(i, calib::PointTempK(i).Get(r));
        SetPointRaw(i, calib::PointRaw(i).Get(r));
    }
    // The first pass computed each reduced temperature with the points loaded so far.
    for (int i = 0; i <= LastPoint; ++i) SetPointRaw(i, GetPointRaw(i));
    Gain = RadiancePerRaw();
    // Run again on the loaded points, because the first call worked on the earlier ones.
    SetWavelength(lambda);
    RadianceOffset = static_cast<float>(calib::RadianceOffset.Get(r));
}

}  // namespace ulxgrab
