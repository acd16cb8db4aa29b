// Edge-statistics detector 5: the thresholds at fixed multiples of the two measures' standard
// deviations.
#pragma once

#include "colour-pipeline/edge_stat_detector.h"

namespace colour {

class EdgeStatDetector5 : public EdgeStatDetectorBase {
  public:
    static constexpr double kFactor = 20.0;

    using EdgeStatDetectorBase::EdgeStatDetectorBase;

    // 2: the budget. 5, 7, 9 and 10: block 2 doubles 0 and 1, taken bit for bit, are the
    // factors of the smoothness limit and of the defect threshold.
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;

  protected:
    void SetThresholds() override;

  private:
    double k1 = kFactor;
    double k2 = kFactor;
};

}  // namespace colour
