// Temperature conversion of one 744-byte Hadrel header (the object behind an hdz_tempalg handle):
// a point-list calibration in single precision, temperatures in degrees Celsius.
#pragma once

#include <cstdint>
#include <memory>

#include "camera-link/crvn_temp_alg.h"
#include "protocol/ulx_header744.h"

namespace corvane {

// Raw values to °C and back: the radiance of a raw value is linear in it, scaled so that the last
// calibration point lies on the Planck curve, and the points' reduced temperatures interpolate it
// to black-body temperatures; emissivity, atmosphere and reflected ambient radiation follow.
// Fields are set once by the constructor; only the lookup table changes afterwards.
class HdzTempAlg {
  public:
    static constexpr int kRawValues = CrvnTempAlg::kRawValues;
    static constexpr int kPoints = kCalibPointPlaces;

    // `header` holds the 744 bytes of a UlxHeader744; it is not kept. Up to 20 points are read.
    explicit HdzTempAlg(const uint8_t* header);

    // Whether the calibration can carry the model: at least two points and a positive, finite
    // radiance per raw unit (which needs the last point above the first in raw value).
    bool Usable() const;

    float RadianceC(float tempC) const;
    float RadianceToTempC(float radiance) const;
    float RawToReduced(float raw) const;
    float ReducedToRaw(float reduced) const;

    // Object temperature (°C) of a raw value; 1,000,000 when ε or τ is not above 0.
    float ValueToTempC(float raw) const;
    // Raw value of an object temperature (°C), not rounded; 65535 when ε or τ is not above 0.
    float TempToValue(float tempC) const;

    // -1 below the second point, 1 above the last, else 0.
    int RangeFlag(int32_t raw) const;

    // The raw value a conversion stands for as a 16-bit pixel value: extrapolation beyond the
    // calibration can leave that range, and a broken calibration can give NaN (then 0).
    static int32_t ToPixel(float value);

    // Builds `Lut` over [levelK - range/2, levelK + range/2] (kelvin): 0 below, 1..255 inside,
    // 255 above.
    void ComputeLut(double levelK, double range);
    bool HasLut() const { return Lut != nullptr; }

    float KelvinOffset;
    int C2;
    int LastPoint;
    float Lambda;
    float Gain;
    float RadianceOffset;
    float Emissivity;
    float Transmission;
    float AmbientRadiance;
    float PathRadiance;
    float Raw[kPoints] = {};
    float TempC[kPoints] = {};
    float Reduced[kPoints] = {};
    std::unique_ptr<uint8_t[]> Lut;
    int Height;
    int Width;
};

// The Hadrel family of the TempAlgTable.
TempAlgArray<HdzTempAlg>& HdzTempAlgTable();

}  // namespace corvane
