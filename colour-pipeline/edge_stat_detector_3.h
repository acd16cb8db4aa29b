// Edge-statistics detector 3: the thresholds sit where 99.5 % of the plane's samples lie, read
// from histograms of the two measures in steps of a quarter standard deviation.
#pragma once

#include <array>

#include "colour-pipeline/edge_stat_detector.h"

namespace colour {

class EdgeStatDetector3 : public EdgeStatDetectorBase {
  public:
    static constexpr int kBins = 150;  // and one overflow bin

    using EdgeStatDetectorBase::EdgeStatDetectorBase;

    // The bin of value v >= 0 in steps of `step`, the last one taking all beyond; all of a flat
    // plane (step 0) in bin 0.
    static int Bin(double v, double step);

  protected:
    void SetThresholds() override;

  private:
    // The number of leading bins that first hold 99.5 % of the count.
    int Quantile(const std::array<int, kBins + 1>& histogram) const;

    std::array<int, kBins + 1> smoothHistogram{};
    std::array<int, kBins + 1> deviationHistogram{};
};

}  // namespace colour
