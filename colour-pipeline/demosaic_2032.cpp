/*
 * Fills in the missing greens of a mosaic, then hands them on to the red/blue steps. Each colour
 * site gets one estimate along its row and one along its column, blended by how badly each fit
 * misses its own samples. The curvature of the finished greens is stored in a shared activity
 * plane before the peak iterations run, and their result feeds the red/blue steps.
 */
#include "colour-pipeline/demosaic_2032.h"

#include <algorithm>
#include <cmath>

#include "colour-pipeline/mosaic_samples.h"
#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

constexpr int kPasses = 7;  // two per peak iteration and three more

}  // namespace

Demosaic2032::Demosaic2032() {
    logSteps = false;
    SetPasses(kPasses);
}

int Demosaic2032::RatioEstimate(const uint16_t* x, ptrdiff_t k) {
    const double ratio = IntegerRatio(x, k);
    const double D = x[0], B = x[k], C = x[-k], E = x[2 * k], F = x[-2 * k];
    // With D, E and F at 100, ratio 2, B 210 and C 200, the misfits are 10, 20 and 0, so 20 is
    // kept.
    KeepResidual(
        std::max({std::fabs(B + C - 2 * D * ratio), std::fabs(D * ratio + ratio * E - 2 * B),
                  std::fabs(D * ratio + ratio * F - 2 * C)}));
    return EstimateOf(D, ratio);
}

// The weights are crossed, so the smaller residual pulls harder: estimates 100 and 200 with
// residuals 10 and 30 give (10 * 200 + 100 * 30) / 40 = 125.
void Demosaic2032::ResidualWeightedGreen(const uint16_t* x, uint16_t* g) {
    const int64_t eh = RatioEstimate(x, 1), rh = lastResidual;
    // Each estimate overwrites lastResidual, so the row's value must be read before this call.
    const int64_t ev = RatioEstimate(x, sourceRow), rv = lastResidual;
    // Residuals are never negative, so rh != 0 keeps the sum away from 0.
    const int64_t green = rh != 0 ? (rh * ev + eh * rv) / (rh + rv) : (eh + ev) / 2;
    *g = static_cast<uint16_t>(ClampOut(green));
}

double Demosaic2032::DirectionalRatio(double a, double b, double c, double d, double e,
                                      double f) const {
    return Demosaic2034::EitherWithin(a, b, c, d, e, f, colourThreshold);
}

void Demosaic2032::Run() {
    const ptrdiff_t sr = sourceRow, d = outRow, tl = 0, tr = 1, bl = d, br = d + 1;
    if (referenceWalks) {
        WalkCells([&](const Cell& c) {
            c.out2[tr] = c.source[1];
            c.out2[bl] = c.source[sr];
            ResidualWeightedGreen(c.source + sr + 1, c.out2 + br);
            ResidualWeightedGreen(c.source, c.out2 + tl);
        });
        uint16_t* const minCurvature = activityV.Plane().pixels;
        // This needs its own walk because a bottom-right site reads greens belonging to later
        // cells. Saturation matters since a second difference of 16-bit values can reach 131070.
        WalkCells([&](const Cell& c) {
            const ptrdiff_t i = c.out2 - out2->pixels;
            for (ptrdiff_t at : {tl, br})
                minCurvature[i + at] = Saturate16(std::min(AbsSecondDifference(c.out2 + at, 1),
                                                           AbsSecondDifference(c.out2 + at, d)));
        });
    } else {
        ResidualGreenRows();
        MinCurvatureRows();
    }
    activityH.Fill(257);
    RedBlueSteps(GreenPeakIterations(0, true));
    ShrinkAndMirror(1, 1, 1, 1);
    CarryRemainder();
}

}  // namespace colour
