// Double-column correction of a raw mosaic plane: each sample of a listed two-sample-wide
// vertical run from pair estimates along the row, the diagonal and the anti-diagonal. A line
// through the mosaic alternates two colours, so the other colour's samples are brought to the
// scale of the gap's colours by gains fitted on each side of the gap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour-pipeline/correction_stage.h"
#include "colour-pipeline/direction_blend.h"

namespace colour {

class RunCorrect : public CorrectionStage<ListStage> {
  public:
    // Every listed double-column run; 1.
    int Execute(ImagePlane& plane, ListSet& lists) override;

    struct Pair {
        std::array<double, 2> e;  // the estimates at positions 0 and 1
        double gL = 1.0, gR = 1.0;
    };
    // Gains of the other colour around x along step k; 1 where no gain can be had (a zero
    // denominator, or a gain of 0 or not finite).
    virtual double GainEven(const uint16_t* x, ptrdiff_t k) const;
    virtual double GainOdd(const uint16_t* x, ptrdiff_t k) const;
    virtual Pair GainPairEstimate(const uint16_t* x, ptrdiff_t k) const;
    virtual double CombineDirections(const Three& e, const Three& a) const;
    virtual double PairActivity(const uint16_t* x, ptrdiff_t k, const Pair& pair) const;

  protected:
    void CorrectDoubleColumn(const TileRun& run);
    // x at position `pos` of the three lines starting at x + starts[i].
    void RepairSample(uint16_t* x, int pos, const std::array<ptrdiff_t, 3>& starts,
                      const std::array<ptrdiff_t, 3>& steps) const;
    // The other colour's samples of a line and its gap estimates on the gap's scale.
    static PairLine Scaled(const uint16_t* x, ptrdiff_t k, const Pair& pair);
    // num / den as a gain, with 1 for what gives none.
    static double Gain(double num, double den);

    static constexpr int kMargin = 9;
    ImagePlane* plane = nullptr;
};

}  // namespace colour
