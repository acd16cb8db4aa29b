// Point and line correction 509: the line estimate of 505 replaced, where four samples on each
// side lie inside the plane, by a least-squares fit of the line's two colours with a gain
// between them.
#pragma once

#include "colour-pipeline/point_correct_505.h"

namespace colour {

class PointCorrect509 : public PointCorrect505 {
  public:
    bool LineEstimate(const uint16_t* x, ptrdiff_t k, LineFit* fit) const override;
};

}  // namespace colour
