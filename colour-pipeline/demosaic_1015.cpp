/*
 * Fills in the two colours each mosaic sample lacks, green first because red and blue are then
 * interpolated as differences from it. The long Execute notes the caller's work planes, Prepare
 * supplies whichever is null and checks sizes, Run picks the cell walks or the row kernels, and
 * Finish drops the plane pointers. In RunCells each walk consumes what the previous ones left in
 * the shared planes: estimates, activities, blended green, repaired green, colours. That order is
 * fixed, since the last walk overwrites the estimates in outputs 1 and 3.
 */
#include "colour-pipeline/demosaic_1015.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "colour-pipeline/mosaic_samples.h"
#include "colour-pipeline/pipe_arith.h"

namespace colour {

int Demosaic1015::RatioEstimate(const uint16_t* x, ptrdiff_t k) {
    // Products in 64 bits: 16-bit samples overflow 32-bit squares sums.
    const int64_t a = x[0], cm = x[-2 * k], cp = x[2 * k], gm = x[-k], gp = x[k], g = gm + gp;
    int64_t numerator = 0, denominator = 0;
    // Both branches fit the same three green/colour pairs: gm with (a + cm) / 2, g / 2 with a, gp
    // with (a + cp) / 2. The colours are the regressor when they vary less than the greens,
    // otherwise the greens are. With a = cm = cp = 100, gm = 200 and gp = 220 the first branch
    // gives 252000 / 120000 = 2.1, so green is 210.
    if (std::max(Abs(a - cm), Abs(a - cp)) < Abs(gp - gm)) {
        numerator = 4 * a * g + 2 * gm * cm + 2 * gp * cp;
        denominator = 2 * a * (cm + cp) + cm * cm + 6 * a * a + cp * cp;
    } else {
        numerator = 4 * (gm * gm + gp * gp) + g * g;
        denominator = 2 * (gm * (a + cm) + gp * (cp + a) + a * g);
    }
    double e = 1.0;
    // No term is negative, so a zero denominator means a = 0 or both greens 0; the estimate is 0
    // either way.
    if (denominator != 0)
        e = static_cast<double>(numerator) / static_cast<double>(denominator);
    else if (a != 0)
        e = static_cast<double>(g / (2 * a));
    const int estimate = Saturate16(static_cast<int64_t>(std::trunc(e * static_cast<double>(a))));
    lastRatio[1] = lastRatio[0];
    lastRatio[0] = estimate;
    return estimate;
}

int Demosaic1015::ColourByDifference(const uint16_t* g, const uint16_t* s, ptrdiff_t u,
                                     ptrdiff_t v) const {
    const int before = s[-v] - g[-u], after = s[v] - g[u];
    const bool beforeSaturated = s[-v] >= fullScale || g[-u] >= fullScale;
    const bool afterSaturated = s[v] >= fullScale || g[u] >= fullScale;
    // With both sides saturated neither override below applies and this mean stands. For g[0] =
    // 1000 and differences -200 and -100 it gives 850; with only the first side saturated the
    // result is 900.
    int value = g[0] + (before + after) / 2;
    if (beforeSaturated && !afterSaturated) value = g[0] + after;
    if (afterSaturated && !beforeSaturated) value = g[0] + before;
    return Clamp(value, 0, 0x3fff);
}

void Demosaic1015::GreenOutlierFix(const uint16_t* s, uint16_t* g) const {
    const ptrdiff_t sr = sourceCols, gr = outCols;
    const int delta = s[0] - g[0];
    const ptrdiff_t sourceSteps[4] = {-2, 2, -2 * sr, 2 * sr},
                    greenSteps[4] = {-2, 2, -2 * gr, 2 * gr};
    int below = 0, above = 0, sum = 0;
    for (int i = 0; i < 4; ++i) {
        const int neighbour = s[sourceSteps[i]] - g[greenSteps[i]];
        sum += neighbour;
        below += delta - neighbour < -outlierThreshold;
        above += delta - neighbour > outlierThreshold;
    }
    // All four neighbours must agree on the side, so an edge that sets the site apart from only
    // some of them changes nothing. At threshold 2000, a delta of 2500 against 100, 200, 300 and
    // 400 is replaced, and green becomes s[0] - 250.
    if (below == 4 || above == 4)
        g[0] = static_cast<uint16_t>(Clamp(s[0] - sum / 4, lowClamp, fullScale));
}

int Demosaic1015::Execute(const ImageRegion& r, const ImagePlane& s, ImagePlane& o1, ImagePlane& o2,
                          ImagePlane& o3, ImagePlane* x, ImagePlane* y, int32_t* geometry) {
    workX = x;
    workY = y;
    return WithGeometry(Execute(r, s, o1, o2, o3), geometry);
}

int Demosaic1015::Prepare() {
    const size_t samples = out1->SampleCount();
    try {
        if ((!workX || !workY) && ownCapacity < 2 * samples) {
            // The old block is released before the larger one is requested, and the capacity is
            // zeroed first so that a failed allocation leaves it matching the empty pointer.
            ownStorage.reset();
            ownCapacity = 0;
            ownStorage = std::make_unique_for_overwrite<uint16_t[]>(2 * samples);
            ownCapacity = 2 * samples;
        }
    } catch (const std::bad_alloc&) {
        return PIPE_ERR_NO_MEMORY;
    }
    // An empty plane has no samples to lend.
    uint16_t* const own = samples ? ownStorage.get() : nullptr;
    if (!workX) {
        ownX = ImagePlane(out1->rows, out1->cols, own);
        workX = &ownX;
    }
    if (!workY) {
        ownY = ImagePlane(out1->rows, out1->cols, own ? own + samples : nullptr);
        workY = &ownY;
    }
    const int result = GradientBase::Prepare();
    if (result != PIPE_OK) return result;
    const auto sameSize = [this](const ImagePlane* w) {
        return w->pixels && w->rows == out1->rows && w->cols == out1->cols;
    };
    // Lent planes are checked here because the walks index them with the outputs' offsets and row
    // stride.
    if (!sameSize(workX) || !sameSize(workY)) return PIPE_ERR_INVALID;
    try {
        const size_t split = 16 * static_cast<size_t>(SplitWidth());
        if (!referenceWalks && splitRows.size() < split) splitRows.resize(split);
    } catch (const std::bad_alloc&) {
        return PIPE_ERR_NO_MEMORY;
    }
    return PIPE_OK;
}

int Demosaic1015::Finish() {
    // Cleared so that a later run cannot pick up planes lent for this one; ownStorage stays for
    // reuse.
    workX = workY = nullptr;
    ownX = ownY = ImagePlane();
    return GradientBase::Finish();
}

void Demosaic1015::Run() {
    outlierThreshold = 2000;
    referenceWalks ? RunCells() : RunRows();
}

void Demosaic1015::RunCells() {
    const ptrdiff_t sr = sourceCols, d = outCols;
    const auto [EH, G, EV, AV, AH] = Planes();
    auto clampGreen = [this](int64_t v) {
        return static_cast<uint16_t>(Clamp<int64_t>(v, lowClamp, fullScale));
    };
    // Output offset and source offset of the four samples of a cell.
    const ptrdiff_t outAt[4] = {0, 1, d, d + 1}, sourceAt[4] = {0, 1, sr, sr + 1};
    const bool colourSite[4] = {true, false, false, true};

    ForEachCell(0, [&](const uint16_t* x, ptrdiff_t q) {
        for (int i = 0; i < 4; ++i) {
            const uint16_t* xs = x + sourceAt[i];
            const ptrdiff_t p = q + outAt[i];
            if (colourSite[i]) {
                EH[p] = static_cast<uint16_t>(RatioEstimate(xs, 1));
                EV[p] = static_cast<uint16_t>(RatioEstimate(xs, sr));
            } else {
                // Measured greens go into both estimate planes too, so these have a value at every
                // sample of the walk.
                G[p] = EH[p] = EV[p] = *xs;
            }
        }
    });
    ForEachCell(0, [&](const uint16_t*, ptrdiff_t q) {
        // Only the two colour sites of a cell get activities; the work planes stay unwritten at
        // the green sites and must not be read there.
        for (ptrdiff_t p : {q, q + d + 1}) {
            AH[p] = Saturate16(NeighbourActivity(EH + p, 1, d));
            AV[p] = Saturate16(NeighbourActivity(EV + p, d, d));
        }
    });
    ForEachCell(0, [&](const uint16_t*, ptrdiff_t q) {
        // Each estimate is weighted by the other direction's activity, so the smoother direction
        // dominates: EH = 1000, EV = 2000, AH = 100, AV = 300 gives (1000 x 300 + 2000 x 100) /
        // 400 = 1250.
        for (ptrdiff_t p : {q, q + d + 1})
            G[p] = clampGreen(BlendByActivity(EH[p], EV[p], AH[p], AV[p]));
    });
    // The margin of 2 covers the repair's reach of two samples. It works in place, so a site sees
    // the already repaired greens to its left and above; changing the visiting order can change
    // the result.
    ForEachCell(2, [&](const uint16_t* x, ptrdiff_t q) {
        GreenOutlierFix(x, G + q);
        GreenOutlierFix(x + sr + 1, G + q + d + 1);
    });
    // The blend was the last reader of the estimates, so their planes can now take the colours.
    uint16_t* const C1 = EH;
    uint16_t* const C3 = EV;
    ForEachCell(0, [&](const uint16_t* x, ptrdiff_t q) {
        // Two steps are passed because the green plane and the source may have different row
        // strides.
        auto along = [&](int i, ptrdiff_t u, ptrdiff_t v) {
            return ColourByDifference(G + q + outAt[i], x + sourceAt[i], u, v);
        };
        auto diagonals = [&](int i) {
            return (along(i, d - 1, sr - 1) + along(i, d + 1, sr + 1)) / 2;
        };
        C1[q] = x[0];
        C3[q + d + 1] = x[sr + 1];
        // The green site on the first row has plane 1's colour to its left and right and plane 3's
        // above and below; for the one on the second row it is the other way round.
        C1[q + 1] = static_cast<uint16_t>(along(1, 1, 1));
        C1[q + d] = static_cast<uint16_t>(along(2, d, sr));
        C1[q + d + 1] = static_cast<uint16_t>(diagonals(3));
        C3[q + 1] = static_cast<uint16_t>(along(1, d, sr));
        C3[q + d] = static_cast<uint16_t>(along(2, 1, 1));
        C3[q] = static_cast<uint16_t>(diagonals(0));
    });
    CloseEdges();
}

}  // namespace colour
