// Demosaicing 2032: greens from the row and column fits weighted by each other's residual,
// green peak iterations where the green bends by more than the colour threshold, then the
// red/blue steps of its base.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour-pipeline/demosaic_2034.h"

namespace colour {

class Demosaic2032 : public DemosaicBase2 {
  public:
    Demosaic2032();

  protected:
    void Run() override;
    int PassReach(int pass) const override;
    // The first two walks as row kernels (demosaic_2015_rows.cpp): the residual-weighted
    // greens, and the smaller curvature of the greens at the colour sites.
    void ResidualGreenRows();
    void MinCurvatureRows();
    // The integer fit with the largest misfit of its three pairs as residual.
    int RatioEstimate(const uint16_t* x, ptrdiff_t k) override;
    // Green at the colour site x of the source into g.
    void ResidualWeightedGreen(const uint16_t* x, uint16_t* g);
    double DirectionalRatio(double a, double b, double c, double d, double e,
                            double f) const override;
    PeakForms Forms() const override {
        return {RatioForm::EitherWithin, PeakForm::Along, DifferenceForm::Relative};
    }
};

}  // namespace colour
