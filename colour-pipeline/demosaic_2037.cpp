/*
 * Rebuilds all three colours at every cell the walks visit, using the output planes as working
 * storage between walks. The planes first hold row estimates, blended green and column estimates,
 * then colour tones, and at last the red, green and blue samples. Walks that read neighbouring
 * cells rely on the walk before having finished there, so their order is fixed. The row kernels
 * give the same samples, so a change to the arithmetic here has to be made there too.
 */
#include "colour-pipeline/demosaic_2037.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "colour-pipeline/mosaic_samples.h"
#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

constexpr int kPasses = 9;
constexpr int kMargin = 4;
// One entry more than there are passes, as the constructor copies indices 0 to kPasses inclusive.
constexpr int32_t kWeights[kPasses + 1] = {2800, 2833,  17540, 18870, 18520,
                                           1872, 10990, 4184,  3861,  1000};

}  // namespace

Demosaic2037::Demosaic2037() {
    passCount = kPasses;
    for (int i = 0; i < kPasses; ++i) passMargin[i] = kMargin;
    for (int i = 0; i <= kPasses; ++i) passWeight[i] = kWeights[i];
}

int Demosaic2037::Prepare() {
    log->Reset();
    const int result = DemosaicBase::Prepare();
    if (result != PIPE_OK) return result;
    // Rows are stepped by the column counts, so both kinds of plane are addressed as packed rows.
    sourceRow = sourceCols;
    outRow = outCols;
    try {
        activityH.Allocate(outRows, outCols);
        activityV.Allocate(outRows, outCols);
    } catch (const std::bad_alloc&) {
        // Allocation failure leaves as a status code, like the base's own errors, not as an
        // exception.
        return PIPE_ERR_NO_MEMORY;
    }
    return PIPE_OK;
}

int Demosaic2037::Finish() {
    activityH.Release();
    activityV.Release();
    return DemosaicBase::Finish();
}

void Demosaic2037::LogStep(int step, const char* label) {
    // Longer text is cut off by snprintf, not written past the end.
    char text[TimingLog::kTextSize * 2];
    std::snprintf(text, sizeof text, "%s : %d %d %d %d", label, validRows, validCols,
                  progress.remainder, progress.done);
    log->Add(step, text);
}

int Demosaic2037::ClampOut(int64_t v) const {
    return static_cast<int>(Clamp<int64_t>(v, lowClamp, fullScale));
}

// Needs samples up to 2k away on both sides. With D, E and F at 100, B and C at 120 and weight 1,
// greenSquares is 172800 and greenColour 144000, so the ratio is 1.2 and the estimate 120.
// RatioFitEstimate repeats this arithmetic for the row kernels.
int Demosaic2037::FitRatio(const uint16_t* x, ptrdiff_t k, int centreWeight) {
    const double D = x[0], B = x[k], C = x[-k], E = x[2 * k], F = x[-2 * k];
    const double w = centreWeight;
    const double colourAfter = static_cast<float>(D + E), colourBefore = static_cast<float>(D + F);
    const double greens = static_cast<float>(B + C);
    // Four times the sums over the pairs (C, (D + F) / 2), (B, (D + E) / 2), ((B + C) / 2, D).
    const double greenColour = 2 * C * colourBefore + 2 * B * colourAfter + 2 * w * greens * D;
    const double colourSquares =
        colourBefore * colourBefore + colourAfter * colourAfter + 4 * w * D * D;
    const double greenSquares = 4 * C * C + 4 * B * B + w * greens * greens;
    // Where the greens disagree more than the colours, green is regressed on colour.
    const bool onColour = std::fabs(B - C) > std::max(std::fabs(D - E), std::fabs(D - F));
    // Both quotients are green over colour: the first fits green from colour, the second is the
    // inverse of fitting colour from green.
    const double numerator = onColour ? greenColour : greenSquares;
    const double denominator = static_cast<float>(onColour ? colourSquares : greenColour);
    // Without a usable denominator the ratio is the plain mean of the greens over D. For D = 0 the
    // estimate is 0 whatever the ratio.
    double ratio = 1.0;
    if (denominator != 0.0)
        ratio = numerator / denominator;
    else if (D > 0)
        ratio = (B + C) / (2 * D);
    const double estimate = std::trunc(D * ratio);
    // Holds the estimate, not the ratio. The cap comes before the cast because an int cannot take
    // a larger double.
    lastRatio = estimate > INT32_MAX ? INT32_MAX : static_cast<int>(estimate);
    return lastRatio;
}

int Demosaic2037::RatioEstimate(const uint16_t* x, ptrdiff_t k) {
    return FitRatio(x, k, 1);
}

void Demosaic2037::CopyGreens(const Cell& cell) const {
    const uint16_t tr = cell.source[1], bl = cell.source[sourceRow];
    cell.out2[1] = cell.out1[1] = cell.out3[1] = tr;
    cell.out2[outRow] = cell.out1[outRow] = cell.out3[outRow] = bl;
}

void Demosaic2037::GreenEstimates(const uint16_t* x, uint16_t* rowEstimate,
                                  uint16_t* columnEstimate) {
    const int h = x[-1] + x[1], v = x[-sourceRow] + x[sourceRow];
    // Compares sums of two samples, so a threshold of 100 means 50 between the means. Sums 810 and
    // 860 are flat and give 1670 / 4 = 417 for both estimates.
    if (Abs(h - v) < flatThreshold) {
        *rowEstimate = *columnEstimate = static_cast<uint16_t>((h + v) / 4);
        return;
    }
    *rowEstimate = Saturate16(RatioEstimate(x, 1));
    *columnEstimate = Saturate16(RatioEstimate(x, sourceRow));
}

void Demosaic2037::ActivityStep(const Cell& cell, ptrdiff_t at) {
    // The activity planes have the output planes' size, so an offset into out1 addresses the same
    // site there.
    const ptrdiff_t i = cell.out1 - out1->pixels + at;
    activityH.Plane().pixels[i] = Saturate16(NeighbourActivity(cell.out1 + at, 1, outRow));
    activityV.Plane().pixels[i] = Saturate16(NeighbourActivity(cell.out3 + at, outRow, outRow));
}

void Demosaic2037::BlendGreen(const Cell& cell, ptrdiff_t at) const {
    const ptrdiff_t i = cell.out1 - out1->pixels + at;
    const int64_t eh = cell.out1[at], ev = cell.out3[at];
    const int64_t ah = activityH.Plane().pixels[i], av = activityV.Plane().pixels[i];
    // Each estimate is weighted by the other direction's activity: 400 and 440 with activities 10
    // and 30 give (400 x 30 + 440 x 10) / 40 = 410. Only out2 is written, so both estimates
    // survive.
    cell.out2[at] = static_cast<uint16_t>(ClampOut(BlendByActivity(eh, ev, ah, av)));
}

// Weighted mean of the row, column and both diagonal means through y, each weighted by how
// much smoother it is than the others (the sum of spreads less its own).
int Demosaic2037::Combine4(const uint16_t* y) const {
    const ptrdiff_t steps[4] = {2, 2 * outRow, outRow + 1, outRow - 1};
    int64_t spreads = 0, means = 0, weighted = 0;
    for (ptrdiff_t k : steps) {
        const int before = y[-k], centre = y[0], after = y[k];
        const int64_t mean = (before + centre + after) / 3;
        // At least 1, so that a flat neighbourhood cannot make the divisor zero.
        const int64_t spread = std::max(Abs(after - centre) + Abs(centre - before), 1);
        spreads += spread;
        means += mean;
        weighted += spread * mean;
    }
    // The four weights add up to three times the spreads. Means 100, 200, 100, 100 with spreads
    // 10, 30, 10, 10 give (60 x 500 - 9000) / 180 = 116.
    return static_cast<int>((spreads * means - weighted) / (3 * spreads));
}

// Row and column means through y, each weighted by the other's spread.
int Demosaic2037::Combine2(const uint16_t* y) const {
    const int64_t rowMean = (y[-1] + y[1]) / 2, colMean = (y[-outRow] + y[outRow]) / 2;
    const int64_t rowSpread = std::max(Abs(y[1] - y[-1]), 1);
    const int64_t colSpread = std::max(Abs(y[outRow] - y[-outRow]), 1);
    // Means 100 and 200 with spreads 10 and 30 give (3000 + 2000) / 40 = 125, nearer the smoother
    // row.
    return static_cast<int>((rowMean * colSpread + colMean * rowSpread) / (rowSpread + colSpread));
}

// Turns the shares rho and beta back into colours by green x share / (K - share), then divides all
// three by their sum. Green 300 with both shares 5461 gives red and blue 150, a sum of 600 and
// tones 8191, 4095 and 4095.
void Demosaic2037::ToneAtGreen(int rho, int beta, uint16_t* g, uint16_t* r, uint16_t* b) const {
    const int64_t K = toneScale, green = std::max<int64_t>(*g, 1);
    const int64_t redDen = K - rho == 0 ? 1 : K - rho, blueDen = K - beta == 0 ? 1 : K - beta;
    const int64_t red = std::max<int64_t>(*g * int64_t{rho} / redDen, 1);
    const int64_t blue = std::max<int64_t>(*g * int64_t{beta} / blueDen, 1);
    const int64_t t = red + blue + green;
    *g = Saturate16(K * green / t);
    *r = Saturate16(K * red / t);
    *b = Saturate16(K * blue / t);
}

void Demosaic2037::Run() {
    LogStep(0, "Start BMI");
    // Offsets of the cell's four samples: tl and br are the colour sites, tr and bl the green
    // ones.
    const ptrdiff_t sr = sourceRow, d = outRow, tl = 0, tr = 1, bl = d, br = d + 1;
    const int64_t K = toneScale;

    WalkCells([&](const Cell& c) {
        CopyGreens(c);
        GreenEstimates(c.source + sr + 1, c.out1 + br, c.out3 + br);
        GreenEstimates(c.source, c.out1, c.out3);
    });
    LogStep(1, "Gruen Kruemmungs-IP");
    // Reads estimates and measured greens of neighbouring cells, which the first walk must have
    // written.
    WalkCells([&](const Cell& c) {
        ActivityStep(c, tl);
        ActivityStep(c, br);
    });
    LogStep(2, "Gruen Richtungswichtung");
    WalkCells([&](const Cell& c) {
        BlendGreen(c, tl);
        BlendGreen(c, br);
    });
    LogStep(3, "Gruen Richtungsmittelung");

    // Red and blue as their share of colour plus green, scaled to K.
    auto reducedTone = [K](int colour, int green) {
        // Colour 150 beside green 300 gives 16383 x 150 / 450 = 5461. The floor of 1 covers a site
        // where both are zero.
        return static_cast<uint16_t>(K * colour / std::max(colour + green, 1));
    };
    WalkCells([&](const Cell& c) {
        c.out1[tl] = reducedTone(c.source[0], c.out2[tl]);
        c.out3[br] = reducedTone(c.source[sr + 1], c.out2[br]);
    });
    LogStep(4, "reduzierte Rot- und Blautoene auf Rot und Blau");
    WalkCells([&](const Cell& c) {
        // Each green site lies between two sites of a colour, in its row or its column, and one of
        // the two may belong to a neighbouring cell.
        c.out1[tr] = static_cast<uint16_t>((c.out1[tl] + c.out1[2]) / 2);
        c.out1[bl] = static_cast<uint16_t>((c.out1[tl] + c.out1[2 * d]) / 2);
        c.out3[tr] = static_cast<uint16_t>((c.out3[br] + c.out3[1 - d]) / 2);
        c.out3[bl] = static_cast<uint16_t>((c.out3[br] + c.out3[d - 1]) / 2);
    });
    LogStep(5, "reduzierte Rot- und Blautoene auf HG und DG");
    // The statistics of a green site go to the colour site of its cell, so that the green
    // sites keep the tones their neighbours' statistics read.
    WalkCells([&](const Cell& c) {
        c.out1[tl] = static_cast<uint16_t>(Combine4(c.out1 + tr));
        c.out1[br] = static_cast<uint16_t>(Combine4(c.out1 + bl));
        c.out3[tl] = static_cast<uint16_t>(Combine4(c.out3 + tr));
        c.out3[br] = static_cast<uint16_t>(Combine4(c.out3 + bl));
    });
    LogStep(6, "Richtungsmittelung red. R und B Toene auf HG und DG");
    WalkCells([&](const Cell& c) {
        // The measured green in out2 is replaced by its tone here, so the last walk fetches it
        // from the source again.
        ToneAtGreen(c.out1[tl], c.out3[tl], c.out2 + tr, c.out1 + tr, c.out3 + tr);
        ToneAtGreen(c.out1[br], c.out3[br], c.out2 + bl, c.out1 + bl, c.out3 + bl);
    });
    LogStep(7, "Farbtoene auf Hell- und Dunkelgruen");
    WalkCells([&](const Cell& c) {
        // The blended greens move to the colour planes, which are free at these samples.
        c.out1[tl] = c.out2[tl];
        c.out3[br] = c.out2[br];
        // Has to follow the two moves above, since it overwrites the blended green. The means read
        // only the surrounding green sites, so writing colour sites in place does not disturb
        // other cells.
        c.out2[tl] = static_cast<uint16_t>(Combine2(c.out2 + tl));
        c.out2[br] = static_cast<uint16_t>(Combine2(c.out2 + br));
        c.out1[br] = static_cast<uint16_t>(Combine2(c.out1 + br));
        c.out3[tl] = static_cast<uint16_t>(Combine2(c.out3 + tl));
    });
    LogStep(8, "Farbtoene auf Rot und Blau");
    WalkCells([&](const Cell& c) {
        int64_t scale = 0;
        auto setScale = [&](int64_t green, int64_t tone) {
            // Approximates the sum of the three colours: green 300 with tone 8191 gives 600, and a
            // tone of 4095 then becomes 4095 x 600 / 16383 = 149 after truncation.
            scale = K * green / std::max<int64_t>(tone, 1);
        };
        auto scaleTone = [&](int64_t tone) {
            return static_cast<uint16_t>(ClampOut(tone * scale / K));
        };
        auto restTone = [&](int64_t t1, int64_t t2) { return scaleTone(K - t1 - t2); };
        // A measured colour sample enters only through its tone; green is the measured green
        // at green sites and the blended one at colour sites.
        const uint16_t blendedTL = c.out1[tl];
        setScale(blendedTL, c.out2[tl]);
        // The rest is taken while out2 and out3 still hold tones; the next two lines replace them
        // with samples.
        c.out1[tl] = restTone(c.out2[tl], c.out3[tl]);
        c.out3[tl] = scaleTone(c.out3[tl]);
        c.out2[tl] = blendedTL;
        for (auto [at, measured] : {std::pair{tr, c.source[1]}, std::pair{bl, c.source[sr]}}) {
            setScale(measured, c.out2[at]);
            c.out1[at] = scaleTone(c.out1[at]);
            c.out3[at] = scaleTone(c.out3[at]);
            c.out2[at] = measured;
        }
        // Read first, because this place receives the blue sample two lines on.
        const uint16_t blendedBR = c.out3[br];
        setScale(blendedBR, c.out2[br]);
        c.out3[br] = restTone(c.out2[br], c.out1[br]);
        c.out1[br] = scaleTone(c.out1[br]);
        c.out2[br] = blendedBR;
    });
    LogStep(9, "Farbberechnung aller Pixel");
    // The edge the walks left unwritten is redone by the engine's border bands.
    LogStep(10, "Bildcopy oder Randspiegelung");
    CarryRemainder();
}

}  // namespace colour
