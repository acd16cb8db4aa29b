// Demosaicing 2034 and its base: the 2027 peak iterations with the single-precision green fit,
// peak estimates that stop at the first direction agreeing with the sample, and (2034) ratio
// estimates only where both the colour and its reference bend the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour-pipeline/demosaic_2027.h"

namespace colour {

// Base of the 2032 and 2034 stages; selected by no code of its own.
class DemosaicBase2 : public Demosaic2027 {
  protected:
    int RatioEstimate(const uint16_t* x, ptrdiff_t k) override {
        return Demosaic2037::RatioEstimate(x, k);
    }
    int PeakCorrect(const uint16_t* s, const uint16_t* g) const override;
    PeakForms Forms() const override {
        return {RatioForm::Relative, PeakForm::Along, DifferenceForm::Relative};
    }
    int RedBluePeak(const uint16_t* g, const uint16_t* c) const override;

    // v when an estimate along one of the steps agrees with it within the flat threshold;
    // otherwise the closest estimate blended with v.
    int PeakAlong(double v, const uint16_t* estimated, const uint16_t* reference,
                  const ptrdiff_t* estimatedSteps, const ptrdiff_t* referenceSteps,
                  int directions) const;
};

class Demosaic2034 : public DemosaicBase2 {
  protected:
    // The green fits with the flat test: where row and column greens agree, their mean.
    void GreenFits(const Cell& cell) override;
    // Those are the 2037 fits with the flat test, the centre pair counted once.
    void FitRows() override { GreenFitRows(); }
    double DirectionalRatio(double a, double b, double c, double d, double e,
                            double f) const override;
    PeakForms Forms() const override {
        return {RatioForm::EitherWithin, PeakForm::Along, DifferenceForm::Relative};
    }

  public:
    // The estimate a unless both the estimated and the reference plane bend by more than t;
    // then the relative form, mirrored where they bend opposite ways.
    static double EitherWithin(double a, double b, double c, double d, double e, double f,
                               double t);
};

}  // namespace colour
