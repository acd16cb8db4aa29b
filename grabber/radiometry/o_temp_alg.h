// TAlgoTemp: raw detector values to temperatures and back for calibrations given as a short list
// of points (the TCalibRecord of a 744-byte header): a linear radiance model anchored on the
// Planck curve at the last point, interpolated reduced temperatures, and the emissivity and
// atmosphere correction.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/ulx_header744.h"

namespace ulxgrab {

struct TCalibPoint {
    float Raw = 0;
    float TempK = 0;
};

class TAlgoTemp {
  public:
    // The Create values: two points at (0, 0) and one at (100, 100), epsilon = tau = 1.
    TAlgoTemp();
    virtual ~TAlgoTemp() = default;

    // ---- fields, in declaration order ----
    float RadianceOffset = 0;
    float AmbientRadiance = 0;
    float PathRadiance = 0;
    int32_t LastPoint = 2;
    float Wavelength = 4.5f;
    float WavelengthWidth = 0;
    float Absorption = 0;
    float AmbientTemp = 293.15f;
    float Transmission = 1.0f;
    float Distance = 2.0f;
    float Emissivity = 1.0f;
    float PathTemp = 293.15f;
    std::array<double, corvane::kCalibPointPlaces> Reduced{};
    double Gain = 0;
    std::array<TCalibPoint, corvane::kCalibPointPlaces> Points{};

    // Loads a calibration record. Kinds 8 and 9 carry no points and load only wavelength
    // defaults. A record that names more than 20 points is read as its first 20; one that names
    // fewer than two, or whose first and last raw values are equal, leaves an object whose
    // conversions give their failure value (see IsCalibrated).
    void SetCalibration(corvane::TCalibRecord record);

    // False when the loaded points cannot carry a conversion: fewer than two, or no radiance per
    // raw unit (equal first and last raw values, a last temperature without radiance, values
    // that are not numbers). The conversions then give their failure values.
    bool IsCalibrated() const;

    // Object temperature (K) of a raw value; 0 on failure.
    double ValueToTemp(double raw) const;
    // Black-body temperature of a raw value without the correction, minus the radiance offset;
    // 0 on failure.
    double ValueToBlackBodyTemp(double raw) const;
    // Raw value of an object temperature: 65535 when epsilon or tau is not above 0, 0 when the
    // calibration cannot give one.
    double TempToValue(double tempK) const;

    // Calibration only: raw value <-> black-body temperature; 0 on failure.
    double RawToTemp(double raw) const;
    double TempToRaw(double tempK) const;

    // The correction and its inverse; 0 when epsilon or tau is not above 0.
    double ObjectTemp(double blackBodyK) const;
    double ApparentTemp(double tempK) const;

    // Planck functions at Wavelength.
    double Radiance(double tempK) const;
    double RadianceToTemp(double radiance) const;

    // Linear radiance model: reduced temperature (in units of c2 / lambda) of a raw value and
    // back; 0 for degenerate input.
    double RawToReduced(double raw) const;
    double ReducedToRaw(double reduced) const;

    void SetEmissivity(float value) { Emissivity = value; }
    void SetDistance(float value);
    void SetAbsorption(float value);
    void SetTransmission(float value);
    void SetAmbientTemp(float value);
    void SetPathTemp(float value);
    void SetWavelength(float value);
    void SetWavelengthWidth(float value) { WavelengthWidth = value; }
    void SetRadianceOffset(float value) { RadianceOffset = value; }

    // Distance when above 0, else 1.0.
    double GetDistance() const;

    // Point access for i in 0..19; other indices read 0 and write nothing.
    double GetPointRaw(int i) const;
    void SetPointRaw(int i, double value);
    double GetPointTemp(int i) const;
    void SetPointTemp(int i, double value);

    // The lowest raw value converted: half-way between the first two points.
    double MinRaw() const;

  private:
    // Radiance per raw unit, recomputed from the points on every use; 0 when there is none.
    double RadiancePerRaw() const;
    double ClampedRawToTemp(double raw) const;

    // Set by SetCalibration for a point list of fewer than two points.
    bool recordRefused_ = false;
};

}  // namespace ulxgrab
