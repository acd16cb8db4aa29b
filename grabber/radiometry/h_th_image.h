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
};

}  // namespace ulxgrab
