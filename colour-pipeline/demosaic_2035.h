// Demosaicing 2035 and 2036: the 2034 stage with red and blue at green and opposite sites from
// the colour differences of the measured neighbours (2035 relative to green, 2036 absolute),
// and with the edge left to the engine's border bands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour-pipeline/demosaic_2034.h"

namespace colour {

class Demosaic2035 : public Demosaic2034 {
  public:
    Demosaic2035() { mirrorEdges = false; }

  protected:
    // The colour difference of a measured sample s to its green g.
    virtual float ColourDifference(int s, int g) const;
    // The colour at x from the differences q1, q2 of the measured neighbours, whose greens are
    // gBefore and gAfter.
    virtual double ColourFromDifferences(double g, double q1, double q2, double gBefore,
                                         double gAfter) const;
    int ColourByDifference(const uint16_t* g, ptrdiff_t kg, const uint16_t* c,
                           ptrdiff_t kc) const override;
    double DirectionalRatio(double a, double b, double c, double d, double e,
                            double f) const override;
    PeakForms Forms() const override {
        return {RatioForm::OneBends, PeakForm::Along, DifferenceForm::Relative2035};
    }
};

class Demosaic2036 : public Demosaic2035 {
  protected:
    float ColourDifference(int s, int g) const override;
    double ColourFromDifferences(double g, double q1, double q2, double gBefore,
                                 double gAfter) const override;
    double DirectionalRatio(double a, double b, double c, double d, double e,
                            double f) const override;
    PeakForms Forms() const override {
        return {RatioForm::SumRatio, PeakForm::Along, DifferenceForm::Absolute2036};
    }
};

}  // namespace colour
