// Double-column correction 509: gains fitted on fewer samples, pair estimates with a weight
// on the first differences, squared activities with the diagonals favoured a little, and a
// blend in which only lines with a fair share of the weight count.
#pragma once

#include "colour-pipeline/run_correct.h"

namespace colour {

class RunCorrect509 : public RunCorrect {
  public:
    static constexpr double kBeta = 0.25;
    static constexpr double kWeightFloor = 0.2;
    static constexpr double kDiagonalFactor = 0.7072135785007072;

    double GainEven(const uint16_t* x, ptrdiff_t k) const override;
    double GainOdd(const uint16_t* x, ptrdiff_t k) const override;
    Pair GainPairEstimate(const uint16_t* x, ptrdiff_t k) const override;
    double CombineDirections(const Three& e, const Three& a) const override;
    double PairActivity(const uint16_t* x, ptrdiff_t k, const Pair& pair) const override;

  private:
    double beta = kBeta;
    double weightFloor = kWeightFloor;
    double diagonalFactor = kDiagonalFactor;
};

}  // namespace colour
