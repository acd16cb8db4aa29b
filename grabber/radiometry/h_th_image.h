// TThImage: the thermal-image record of the camera command sets. It keeps the camera's 744-byte
// header and its UlxHeader side by side with the radiometry object that converts its raw values.
#pragma once

#include <array>
#include <cstdint>

#include "grabber/radiometry/o_temp_alg.h"
#include "protocol/ulx_header.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab {

class TThImage {
  public:
    std::array<uint8_t, corvane::kHeader744Size> Header744{};
    corvane::UlxHeader Header{};
    TAlgoTemp AlgoTemp;

    // Each setting goes into the 744-byte header (as single) and into AlgoTemp at once, so that
    // a stored header always describes the conversion the record makes.
    void SetEmissivity(double value);
    void SetDistance(double value);
    void SetEnvTemp(double value);
    void SetAbsorption(double value);
    void SetPathTemp(double value);
    // The wavelength is recorded in the header only; AlgoTemp keeps the calibration's own.
    void SetLambda(double value);

    // The measuring range of the 744-byte header, K.
    double RangeMin() const;
    double RangeMax() const;

    // Carries the image geometry, the settings, the wavelengths, the calibration kind, the
    // range, the texts and the display tail of Header over into Header744. The calibration
    // points of Header744 and their count stay as they are: the UlxHeader layout has a
    // temperature table in their place. Always true.
    bool CopyHeaderToHeader744();

    // ---- the conversion the Hadrel command set computes its table with ----
    // Numbered parameters: 3 emissivity, 4 absorption, 5 ambient temperature, 6 path
    // temperature, 7 distance, 8 radiance offset, 9 wavelength; other codes are ignored.
    void SetParam(int code, double value);
    // Integer parameter 4: the index of the last calibration point (clamped to the 20 places).
    void SetIntParam(int code, int32_t value);
    int32_t GetIntParam(int code) const;
    // Point i (0..19; others are ignored) of the calibration: raw value and temperature (K).
    void SetPoint(int i, double raw, double tempK);
    double PointTemp(int i) const;
    // Loads points 0..last into AlgoTemp as a point-list calibration; false when it cannot
    // carry a conversion.
    bool Prepare();
    // Temperature (K) of a raw value; 0 when the calibration cannot give one.
    double Convert(double value) const;

  private:
    int32_t lastPoint_ = 0;
    std::array<TCalibPoint, corvane::kCalibPointPlaces> points_{};
};

}  // namespace ulxgrab
