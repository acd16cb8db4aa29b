/*
 * Estimates a sample in several directions from its neighbours in its own plane and a reference
 * plane, then weighs the results against its present value. PeakCorrect and RedBluePeak supply the
 * step tables, PeakAlong runs through them, and the virtual DirectionalRatio lets each stage bring
 * its own formula.
 */
#include "colour-pipeline/demosaic_2034.h"

#include <cmath>

namespace colour {

int DemosaicBase2::PeakAlong(double v, const uint16_t* estimated, const uint16_t* reference,
                             const ptrdiff_t* estimatedSteps, const ptrdiff_t* referenceSteps,
                             int directions) const {
    // Replaced at the first direction, so at least one is expected. On equal distances the earlier
    // direction stays.
    double closest = 0.0;
    for (int i = 0; i < directions; ++i) {
        const ptrdiff_t k = estimatedSteps[i], m = referenceSteps[i];
        const double estimate = DirectionalRatio(estimated[0], estimated[k], estimated[-k],
                                                 reference[0], reference[m], reference[-m]);
        if (std::fabs(estimate - v) <= flatThreshold) return static_cast<int>(v);
        if (i == 0 || std::fabs(estimate - v) < std::fabs(closest - v)) closest = estimate;
    }
    return PullTowards(v, closest, closest);
}

int DemosaicBase2::PeakCorrect(const uint16_t* s, const uint16_t* g) const {
    // Steps of two samples or two rows stay on the same kind of site. Source and output rows
    // differ in length, so both tables must list the directions in the same order.
    const ptrdiff_t gv = 2 * outRow, sv = 2 * sourceRow;
    const ptrdiff_t greenSteps[4] = {2, gv, gv + 2, gv - 2};
    const ptrdiff_t sourceSteps[4] = {2, sv, sv + 2, sv - 2};
    return PeakAlong(g[0], g, s, greenSteps, sourceSteps, 4);
}

int DemosaicBase2::RedBluePeak(const uint16_t* g, const uint16_t* c) const {
    const ptrdiff_t steps[2] = {2, 2 * outRow};
    return PeakAlong(c[0], c, g, steps, steps, 2);
}

void Demosaic2034::GreenFits(const Cell& c) {
    const ptrdiff_t br = outRow + 1;
    GreenEstimates(c.source + sourceRow + 1, c.out1 + br, c.out3 + br);
    GreenEstimates(c.source, c.out1, c.out3);
}

double Demosaic2034::DirectionalRatio(double a, double b, double c, double d, double e,
                                      double f) const {
    return EitherWithin(a, b, c, d, e, f, colourThreshold);
}

double Demosaic2034::EitherWithin(double a, double b, double c, double d, double e, double f,
                                  double T) {
    const double cb = b + c - 2 * a, cr = e + f - 2 * d;
    if (std::fabs(cb) <= T || std::fabs(cr) <= T) return a;
    if ((cb > 0) == (cr > 0)) return RelativeRatio(a, b, c, d, e, f);
    // Negating a, b and c turns their bend round: 100, 110, 110 bends by 20, the negated values by
    // -20, which matches a reference bending by -20.
    return -RelativeRatio(-a, -b, -c, d, e, f);
}

}  // namespace colour
