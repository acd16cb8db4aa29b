// Demosaicing 2038: the 2037 stage with the centre pair of its green-ratio fit counted twice,
// the one the camera link's visible image uses.
#pragma once

#include "colour-pipeline/demosaic_2037.h"

namespace colour {

class Demosaic2038 : public Demosaic2037 {
  protected:
    int RatioEstimate(const uint16_t* x, ptrdiff_t k) override { return FitRatio(x, k, 2); }
    int FitCentreWeight() const override { return 2; }
};

}  // namespace colour
