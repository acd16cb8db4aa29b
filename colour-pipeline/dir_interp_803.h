// Directional re-interpolation 803: the pair estimates and activities of 802 with a weight on
// the first differences, and a blend in which only lines with a fair share of the weight count.
#pragma once

#include "colour-pipeline/dir_interp_802.h"

namespace colour {

class DirInterp803 : public DirInterp802 {
  public:
    static constexpr double kBeta = 0.25;
    static constexpr double kWeightFloor = 0.2;

    std::array<double, 2> PairEstimate(const uint16_t* x, ptrdiff_t s) const override;
    double PairActivity(const uint16_t* x, ptrdiff_t s,
                        const std::array<double, 2>& e) const override;
    double CombineDirections(const Three& e, const Three& a) const override;

  private:
    double beta = kBeta;
    double weightFloor = kWeightFloor;
};

}  // namespace colour
