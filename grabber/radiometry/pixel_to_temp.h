// The export unit's temperature routines: the normalised Planck functions every radiometry of the
// grabber library uses, and the conversion of Corvane raw values through their UlxHeader.
#pragma once

#include <cstdint>

namespace ulxgrab {

// Second radiation constant, µm K.
inline constexpr double kPlanckC2 = 14388.0;

// 1 / (exp(c2 / lambda / T) - 1); 0 when T < 2 K. lambda in µm, T in K.
double PlanckRadiance(double lambdaUm, double tempK);
// (c2 / lambda) / ln(1 / L + 1); 0 when L <= 0.
double PlanckTemperature(double lambdaUm, double radiance);

// The conversion of one header, set up once so that a frame converts without reading the
// header again per pixel; Convert gives exactly what PixelToTemp gives.
class PixelToTempModel {
  public:
    // `header` holds a whole UlxHeader; they are copied, the caller's buffer is only
    // read.
    explicit PixelToTempModel(const uint8_t* header);

    // Temperature (K) of one raw value: the table value, corrected for emissivity and the
    // atmosphere when both lie within 0.01..1 and are not both exactly 1.
    float Convert(uint16_t raw) const;
    // Whether `other` converts every raw value to the same bits: the same figures, bit for bit.
    bool ConvertsAs(const PixelToTempModel& other) const;

  private:
    float table_[257];
    float lambda_;
    float transmission_;
    float emissivity_;
    float ambientRadiance_ = 0;
    float pathRadiance_ = 0;
    bool correct_ = false;
};

// Temperature (K) of one raw value of a Corvane frame whose UlxHeader is at `header`.
float PixelToTemp(uint16_t raw, const uint8_t* header);

}  // namespace ulxgrab
