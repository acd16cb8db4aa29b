// The walks of Demosaic1015 as row kernels: each walk runs over a whole row of a row pair at a
// time, every sample by the same integer and double operations as the cell-by-cell walks of
// demosaic_1015.cpp, without branches where the lanes can take both sides. A row's colour
// sites are every other sample from its colour offset c, its green sites every other sample
// from e = 1 - c.
#include <algorithm>
#include <cmath>

#include "colour-pipeline/demosaic_1015.h"
#include "colour-pipeline/row_kernels.h"

namespace colour {

namespace {

using rows::DivTrunc;
using rows::Wide;

// v < low ? low : (v > high ? high : v), the order Clamp takes when low > high too.
template <class T>
[[gnu::always_inline]] inline T ClampLane(T v, T low, T high) {
    return v < low ? low : (v > high ? high : v);
}

// Demosaic1015::RatioEstimate at a colour a with greens gm, gp before and after it and colours
// cm, cp two samples away, saturated. The sums and products of both fits are integers below
// 2^38 (4 a g is below 2^35), exact in doubles, so they are the 64-bit integers the cell walk
// converts. Every term of a denominator is at least 0: one of 0 needs a = 0, or (the second
// fit with a > 0) gm = gp = 0, and either way the cell walk's fall-back estimate, 1 x a or
// (g / 2a) x a, is 0. The estimate is at least 0.
[[gnu::always_inline]] inline double RatioLane(double a, double gm, double gp, double cm,
                                               double cp) {
    const double g = gm + gp;
    const bool onColour = std::max(std::fabs(a - cm), std::fabs(a - cp)) < std::fabs(gp - gm);
    const double numerator =
        onColour ? 4 * a * g + 2 * gm * cm + 2 * gp * cp : 4 * (gm * gm + gp * gp) + g * g;
    const double denominator = onColour ? 2 * a * (cm + cp) + cm * cm + 6 * a * a + cp * cp
                                        : 2 * (gm * (a + cm) + gp * (cp + a) + a * g);
    const bool fitted = denominator != 0;
    const double fit = numerator / (fitted ? denominator : 1.0);
    return fitted ? std::min(std::trunc(fit * a), 65535.0) : 0.0;
}

// The samples of a source row from two before the walk's first column to one after its last,
// as doubles, split into the walk's even columns and its odd ones: the fits of walk 1 read
// every row five times, and read them here in whole vectors. Entry j of `even` is column 2j - 2
// of the walk, of `odd` column 2j - 1.
COLOUR_WIDE_VECTORS
void SplitRow(const uint16_t* __restrict s, double* __restrict even, double* __restrict odd,
              int width) {
    for (int j = 0; j < width; ++j) {
        even[j] = Wide(s[2 * ptrdiff_t{j}]);
        odd[j] = Wide(s[2 * ptrdiff_t{j} + 1]);
    }
}

// Walk 1 on one row from the split rows: the colours of the row (`row`, colour i at
// row[i + 1]) with the greens between them (green i - 1 and i to either side of colour i), and
// the colours of the rows one and two above and below in that column, give the row (eh) and
// column (ev) estimates at every other sample; the measured greens `m` beside them, a step `at`
// away, go to all three planes. Green's colour sites take the row estimate for the time being,
// so that whole pairs are stored: walk 3 writes every one of them before anything reads it.
[[gnu::always_inline]] inline void EstimateBody(
    const double* __restrict row, const double* __restrict green, const double* __restrict up1,
    const double* __restrict down1, const double* __restrict up2, const double* __restrict down2,
    const uint16_t* __restrict m, uint16_t* __restrict eh, uint16_t* __restrict g,
    uint16_t* __restrict ev, int n, int at) {
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        const double a = row[i + 1];
        const uint16_t h = rows::ToSample(RatioLane(a, green[i], green[i + 1], row[i], row[i + 2]));
        const uint16_t v =
            rows::ToSample(RatioLane(a, up1[i + 1], down1[i + 1], up2[i + 1], down2[i + 1]));
        const uint16_t measured = m[x + at];
        eh[x] = h;
        eh[x + at] = measured;
        ev[x] = v;
        ev[x + at] = measured;
        g[x] = h;
        g[x + at] = measured;
    }
}

// The first row of a pair, its greens after its colours, and the second, its greens before.
COLOUR_WIDE_VECTORS
void EstimateTopRow(const double* row, const double* green, const double* up1, const double* down1,
                    const double* up2, const double* down2, const uint16_t* m, uint16_t* eh,
                    uint16_t* g, uint16_t* ev, int n) {
    EstimateBody(row, green, up1, down1, up2, down2, m, eh, g, ev, n, 1);
}

COLOUR_WIDE_VECTORS
void EstimateBottomRow(const double* row, const double* green, const double* up1,
                       const double* down1, const double* up2, const double* down2,
                       const uint16_t* m, uint16_t* eh, uint16_t* g, uint16_t* ev, int n) {
    EstimateBody(row, green, up1, down1, up2, down2, m, eh, g, ev, n, -1);
}

// Walks 2 and 3 at the colour sites of one row, which read nothing the other writes: how
// smoothly the row estimates (r) continue along the row and the column estimates (b) along the
// column, into the activity planes, then both estimates weighted by the other direction's
// activity, into green. The weighted sum of products of two 16-bit values stays below 2^33, exact
// in doubles.
COLOUR_WIDE_VECTORS
void ActivityBlendRow(const uint16_t* __restrict r, const uint16_t* __restrict b,
                      uint16_t* __restrict ah, uint16_t* __restrict av, uint16_t* __restrict g,
                      ptrdiff_t d, int n, int low, int high) {
    const double lowLane = low, highLane = high;
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        const auto [h, v] = rows::ActivityAt(r, b, x, d);
        const uint16_t activityH = rows::Saturate(h), activityV = rows::Saturate(v);
        ah[x] = activityH;
        av[x] = activityV;
        const double eh = Wide(r[x]), ev = Wide(b[x]), wh = Wide(activityH), wv = Wide(activityV);
        const double sum = wh + wv;
        // Both sides are computed; lanes cannot branch.
        const double weighted = DivTrunc(eh * wv + ev * wh, sum == 0 ? 1 : sum);
        const double mean = std::trunc((eh + ev) * 0.5);
        g[x] = rows::ToSample(ClampLane(sum == 0 ? mean : weighted, lowLane, highLane));
    }
}

// Walk 4 at the colour sites of one row as if no site's left neighbour had been repaired in
// this walk: each site's green after the repair (its own where it stands in) into `fixed`;
// how many of them change. Colour differences of 16-bit samples and their sums stay within
// 2^18 in 32-bit lanes.
COLOUR_WIDE_VECTORS
int OutlierRow(const uint16_t* __restrict s, const uint16_t* __restrict g,
               uint16_t* __restrict fixed, ptrdiff_t sr, ptrdiff_t d, int n, int threshold, int low,
               int high) {
    int changes = 0;
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        const int delta = s[x] - g[x];
        const int left = s[x - 2] - g[x - 2], right = s[x + 2] - g[x + 2];
        const int up = s[x - 2 * sr] - g[x - 2 * d], down = s[x + 2 * sr] - g[x + 2 * d];
        const int below = (delta - left < -threshold) + (delta - right < -threshold) +
                          (delta - up < -threshold) + (delta - down < -threshold);
        const int above = (delta - left > threshold) + (delta - right > threshold) +
                          (delta - up > threshold) + (delta - down > threshold);
        const int sum = left + right + up + down;
        const int repaired = ClampLane(s[x] - sum / 4, low, high);
        const uint16_t value = below == 4 || above == 4 ? static_cast<uint16_t>(repaired) : g[x];
        fixed[i] = value;
        changes += value != g[x];
    }
    return changes;
}

// Walk 5 on one row: at the colour sites the measured colour into its own plane and the mean
// of both diagonals' colour differences into the other; at the green sites the colour along
// the row into `own` (the row's colour) and the colour along the column into `other`. The
// colour differences of 16-bit samples stay within 2^17 in 32-bit lanes.
[[gnu::always_inline]] inline int ByDifference(int centre, int sourceBefore, int greenBefore,
                                               int sourceAfter, int greenAfter, int full) {
    const int before = sourceBefore - greenBefore, after = sourceAfter - greenAfter;
    const bool beforeSaturated = sourceBefore >= full || greenBefore >= full;
    const bool afterSaturated = sourceAfter >= full || greenAfter >= full;
    int value = centre + (before + after) / 2;
    value = beforeSaturated && !afterSaturated ? centre + after : value;
    value = afterSaturated && !beforeSaturated ? centre + before : value;
    return ClampLane(value, 0, 0x3fff);
}

[[gnu::always_inline]] inline void ColourBody(const uint16_t* __restrict s,
                                              const uint16_t* __restrict g,
                                              uint16_t* __restrict own, uint16_t* __restrict other,
                                              ptrdiff_t sr, ptrdiff_t d, int n, int full, int c) {
    const int e = 1 - c;
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i} + c, y = 2 * ptrdiff_t{i} + e;
        own[x] = s[x];
        const int falling =
            ByDifference(g[x], s[x - sr - 1], g[x - d - 1], s[x + sr + 1], g[x + d + 1], full);
        const int rising =
            ByDifference(g[x], s[x - sr + 1], g[x - d + 1], s[x + sr - 1], g[x + d - 1], full);
        other[x] = static_cast<uint16_t>((rising + falling) / 2);
        own[y] =
            static_cast<uint16_t>(ByDifference(g[y], s[y - 1], g[y - 1], s[y + 1], g[y + 1], full));
        other[y] = static_cast<uint16_t>(
            ByDifference(g[y], s[y - sr], g[y - d], s[y + sr], g[y + d], full));
    }
}

COLOUR_WIDE_VECTORS
void ColourTopRow(const uint16_t* s, const uint16_t* g, uint16_t* own, uint16_t* other,
                  ptrdiff_t sr, ptrdiff_t d, int n, int full) {
    ColourBody(s, g, own, other, sr, d, n, full, 0);
}

COLOUR_WIDE_VECTORS
void ColourBottomRow(const uint16_t* s, const uint16_t* g, uint16_t* own, uint16_t* other,
                     ptrdiff_t sr, ptrdiff_t d, int n, int full) {
    ColourBody(s, g, own, other, sr, d, n, full, 1);
}

}  // namespace

void Demosaic1015::RunRows() {
    const ptrdiff_t sr = sourceCols, d = outCols;
    const auto [EH, G, EV, AV, AH] = Planes();
    const int low = lowClamp, high = fullScale;

    // Six split source rows serve a row pair, two above it to two below: slot k % 8 holds row
    // k of the walk (from -2), its even columns and then its odd ones.
    const int width = SplitWidth();
    auto even = [&](int k) { return splitRows.data() + ptrdiff_t{2 * (k & 7)} * width; };
    auto odd = [&](int k) { return even(k) + width; };
    int split = -3, r = 0;
    ptrdiff_t lastColour = -1;
    ForEachRowPair(0, [&](const uint16_t* s, ptrdiff_t q, int n) {
        for (; split < r + 3; ++split)
            SplitRow(s + (split + 1 - r) * sr - 2, even(split + 1), odd(split + 1), width);
        EstimateTopRow(even(r), odd(r), even(r - 1), even(r + 1), even(r - 2), even(r + 2), s,
                       EH + q, G + q, EV + q, n);
        const ptrdiff_t p = q + d + 1;
        EstimateBottomRow(odd(r + 1), even(r + 1) + 1, odd(r), odd(r + 2), odd(r - 1), odd(r + 3),
                          s + sr + 1, EH + p, G + p, EV + p, n);
        lastColour = p + 2 * ptrdiff_t{n - 1};
        r += 2;
    });
    // The cell walk keeps its last two estimates: the last cell's second colour site's.
    if (lastColour >= 0) lastRatio[1] = EH[lastColour], lastRatio[0] = EV[lastColour];
    ForEachRowPair(0, [&](const uint16_t*, ptrdiff_t q, int n) {
        const ptrdiff_t p = q + d + 1;
        ActivityBlendRow(EH + q, EV + q, AH + q, AV + q, G + q, d, n, low, high);
        ActivityBlendRow(EH + p, EV + p, AH + p, AV + p, G + p, d, n, low, high);
    });
    // The repair reads the greens of its left and upper neighbours as this walk left them. The
    // rows go in order, so the upper ones are final when a row's lanes read them; only after a
    // site whose green changed does its right neighbour read anything else, and is redone.
    constexpr int kChunk = 256;
    uint16_t fixed[kChunk];
    auto repairRow = [&](const uint16_t* s, uint16_t* g, int n) {
        for (int first = 0; first < n; first += kChunk) {
            const int count = std::min(kChunk, n - first);
            const uint16_t* sc = s + 2 * ptrdiff_t{first};
            uint16_t* gc = g + 2 * ptrdiff_t{first};
            if (OutlierRow(sc, gc, fixed, sr, d, count, outlierThreshold, low, high) == 0) continue;
            bool leftChanged = false;
            for (int i = 0; i < count; ++i) {
                const ptrdiff_t x = 2 * ptrdiff_t{i};
                const uint16_t before = gc[x];
                if (leftChanged)
                    GreenOutlierFix(sc + x, gc + x);
                else
                    gc[x] = fixed[i];
                leftChanged = gc[x] != before;
            }
        }
    };
    ForEachRowPair(2, [&](const uint16_t* s, ptrdiff_t q, int n) {
        repairRow(s, G + q, n);
        repairRow(s + sr + 1, G + q + d + 1, n);
    });
    uint16_t* const C1 = EH;
    uint16_t* const C3 = EV;
    ForEachRowPair(0, [&](const uint16_t* s, ptrdiff_t q, int n) {
        ColourTopRow(s, G + q, C1 + q, C3 + q, sr, d, n, fullScale);
        ColourBottomRow(s + sr, G + q + d, C3 + q + d, C1 + q + d, sr, d, n, fullScale);
    });
    CloseEdges();
}

}  // namespace colour
