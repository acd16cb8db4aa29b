/*
 * Rebuilds full red, green and blue planes from a mosaic in which each two-by-two cell measures
 * two greens, one red and one blue. Green is completed first, from ratio fits along the row and
 * the column that wait in the red and blue planes until they are blended. Outlying greens are then
 * corrected in place, and the colour fill overwrites the waiting fits. Each walk covers the whole
 * area before the next starts, because a cell also reads its neighbours' results.
 */
#include "colour-pipeline/demosaic_2015.h"

#include <algorithm>
#include <cmath>

#include "colour-pipeline/mosaic_samples.h"
#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

constexpr int kPasses = 5;
constexpr int kMargin = 2;
// The stage reports no progress of its own; equal weights keep the remainder unscaled.
constexpr int32_t kWeight = 1000;

}  // namespace

Demosaic2015::Demosaic2015() {
    SetPasses(kPasses);
}

void Demosaic2015::SetPasses(int count) {
    // The weights run one entry past the margins, up to index passCount, so the count stops at
    // kMaxPasses - 1. Five passes set margins 0 to 4 and weights 0 to 5.
    passCount = std::clamp(count, 0, kMaxPasses - 1);
    passMargin.fill(0);
    passWeight.fill(0);
    for (int i = 0; i < passCount; ++i) passMargin[i] = kMargin;
    for (int i = 0; i <= passCount; ++i) passWeight[i] = kWeight;
}

int Demosaic2015::Prepare() {
    peakThreshold2015 = kPeakThreshold;
    return Demosaic2037::Prepare();
}

// Least squares over three pairs of doubled colour and green: (D + F, 2C), (D + E, 2B) and (2D, B
// + C). With colours of 100 and greens of 50, greenSquares is 30000 and greenColour 60000, giving
// 0.5.
double Demosaic2015::IntegerRatio(const uint16_t* x, ptrdiff_t k) {
    // Sums of 16-bit samples and their products are exact in 64 bits.
    const int64_t D = x[0], B = x[k], C = x[-k], E = x[2 * k], F = x[-2 * k];
    const int64_t colourAfter = D + E, colourBefore = D + F, greens = B + C;
    const int64_t greenColour = 2 * C * colourBefore + 2 * B * colourAfter + 2 * greens * D;
    const int64_t colourSquares =
        colourBefore * colourBefore + colourAfter * colourAfter + 4 * D * D;
    const int64_t greenSquares = 4 * C * C + 4 * B * B + greens * greens;
    // The misfit is measured in green when the greens vary more than the colours, otherwise in
    // colour; a tie takes the latter.
    const bool onColour = Abs(B - C) > std::max(Abs(D - E), Abs(D - F));
    const int64_t numerator = onColour ? greenColour : greenSquares;
    const int64_t denominator = onColour ? colourSquares : greenColour;
    if (denominator != 0) return static_cast<double>(numerator) / static_cast<double>(denominator);
    if (D != 0) return static_cast<double>(greens) / static_cast<double>(2 * D);
    return 1.0;
}

int Demosaic2015::RatioEstimate(const uint16_t* x, ptrdiff_t k) {
    const double ratio = IntegerRatio(x, k);
    const double D = x[0], B = x[k], C = x[-k];
    // Overwritten by every fit, so a caller that needs the residual must read it before the next
    // one.
    KeepResidual(std::fabs(B + C - 2 * D * ratio) + std::fabs(B - C));
    return EstimateOf(D, ratio);
}

void Demosaic2015::KeepResidual(double residual) {
    lastResidual = static_cast<int32_t>(std::min(residual, static_cast<double>(INT32_MAX)));
}

int Demosaic2015::EstimateOf(double colour, double ratio) {
    const double estimate = std::trunc(colour * ratio);
    // Capped before the cast, since converting an out-of-range double to int is undefined.
    lastRatio = estimate > INT32_MAX ? INT32_MAX : static_cast<int>(estimate);
    return lastRatio;
}

void Demosaic2015::PeakCorrect(const uint16_t* s, uint16_t* g) const {
    const ptrdiff_t sourceSteps[4] = {-2, 2, -2 * sourceRow, 2 * sourceRow};
    const ptrdiff_t greenSteps[4] = {-2, 2, -2 * outRow, 2 * outRow};
    const int delta = s[0] - g[0];
    int below = 0, above = 0, sum = 0;
    for (int i = 0; i < 4; ++i) {
        const int neighbour = s[sourceSteps[i]] - g[greenSteps[i]];
        sum += neighbour;
        below += delta - neighbour < -peakThreshold2015;
        above += delta - neighbour > peakThreshold2015;
    }
    // With a colour of 5000, a green of 2000 and four neighbouring differences of 100, delta is
    // 3000 and exceeds each by 2900, so green becomes 5000 - 100 = 4900. A single neighbour within
    // the threshold keeps the green.
    if (below == 4 || above == 4) *g = static_cast<uint16_t>(ClampOut(s[0] - sum / 4));
}

int Demosaic2015::ColourByDifference(const uint16_t* g, ptrdiff_t kg, const uint16_t* c,
                                     ptrdiff_t kc) const {
    const int dl = c[-kc] - g[-kg], dr = c[kc] - g[kg];
    // A clipped sample gives a false difference, so the clear side is used alone; with both sides
    // clipped the mean has to serve.
    const bool leftSaturated = g[-kg] >= fullScale || c[-kc] >= fullScale;
    const bool rightClear = g[kg] < fullScale && c[kc] < fullScale;
    int d;
    if (leftSaturated)
        d = rightClear ? dr : (dl + dr) / 2;
    else
        d = rightClear ? (dl + dr) / 2 : dl;
    return Clamp(g[0] + d, 0, fullScale);
}

void Demosaic2015::GreenFits(const Cell& c) {
    const ptrdiff_t sr = sourceRow, br = outRow + 1;
    c.out1[br] = Saturate16(RatioEstimate(c.source + sr + 1, 1));
    c.out3[br] = Saturate16(RatioEstimate(c.source + sr + 1, sr));
    c.out1[0] = Saturate16(RatioEstimate(c.source, 1));
    c.out3[0] = Saturate16(RatioEstimate(c.source, sr));
}

void Demosaic2015::CopyColours(const Cell& cell) const {
    cell.out1[0] = cell.source[0];
    cell.out3[outRow + 1] = cell.source[sourceRow + 1];
}

void Demosaic2015::ColoursByDifference(const Cell& c) const {
    const ptrdiff_t sr = sourceRow, d = outRow, tr = 1, bl = d, br = d + 1;
    const ptrdiff_t sbr = sr + 1;
    auto at = [](int v) { return static_cast<uint16_t>(v); };
    // Red: measured at TL, so the source's red sites lie one step from TR (row) and from BL
    // (column), and diagonally from BR.
    c.out1[tr] = at(ColourByDifference(c.out2 + tr, 1, c.source + 1, 1));
    c.out1[bl] = at(ColourByDifference(c.out2 + bl, d, c.source + sr, sr));
    // Each diagonal is clamped before the two are averaged, and the halving truncates: 101 and 104
    // give 102.
    c.out1[br] = at((ColourByDifference(c.out2 + br, d - 1, c.source + sbr, sr - 1) +
                     ColourByDifference(c.out2 + br, d + 1, c.source + sbr, sr + 1)) /
                    2);
    // Blue: measured at BR.
    c.out3[tr] = at(ColourByDifference(c.out2 + tr, d, c.source + 1, sr));
    c.out3[bl] = at(ColourByDifference(c.out2 + bl, 1, c.source + sr, 1));
    c.out3[0] = at((ColourByDifference(c.out2, d - 1, c.source, sr - 1) +
                    ColourByDifference(c.out2, d + 1, c.source, sr + 1)) /
                   2);
}

void Demosaic2015::Run() {
    GreenWalks([](int) {});
    const ptrdiff_t sr = sourceRow, tl = 0, br = outRow + 1;
    if (referenceWalks) {
        WalkCells([&](const Cell& c) {
            PeakCorrect(c.source, c.out2 + tl);
            PeakCorrect(c.source + sr + 1, c.out2 + br);
        });
        WalkCells([&](const Cell& c) {
            CopyColours(c);
            ColoursByDifference(c);
        });
    } else {
        PeakCorrectRows();
        ColourDifferenceRows();
    }
    ShrinkAndMirror(1, 1, 1, 1);
    CarryRemainder();
}

}  // namespace colour
