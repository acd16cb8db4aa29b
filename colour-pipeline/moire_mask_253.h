// Moire mask 253: the outliers of 252, with the deviation measured relative to the smoothing,
// in thousandths around 1000. A black sample below the lower threshold is always listed.
#pragma once

#include "colour-pipeline/moire_mask_252.h"

namespace colour {

class MoireMask253 : public MoireMask252 {
  public:
    explicit MoireMask253(int fullScale = 0x3fff)
        : MoireMask252(fullScale, PIPE_MOIRE_MASK_253, 500) {}

  protected:
    int DeviationMap() override;
    void MarkOutliers() override;
};

}  // namespace colour
