// The walks of Demosaic2015 and the first walks of the stages built on it as row kernels: each
// runs over a row pair at a time, every sample by the same integer and double operations as
// the cell walks of demosaic_2015.cpp, demosaic_2027.cpp and demosaic_2032.cpp, computing both
// sides of a choice where the lanes cannot branch. The activities and the blend are 2037's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "colour-pipeline/demosaic_2015.h"
#include "colour-pipeline/demosaic_2032.h"
#include "colour-pipeline/row_kernels.h"

namespace colour {

namespace {

using rows::ClampToInt;
using rows::DivTrunc;
using rows::Wide;

// The ratio of Demosaic2015::IntegerRatio for the colour D, its greens B and C at distance k
// and its colours E and F at 2k. Every sum and product the fit forms is an integer below 2^37
// (sums of two samples below 2^17, their products below 2^34, three of those summed), which a
// double holds exactly whatever the order, so numerator and denominator are the 64-bit ones
// and so is their one division.
[[gnu::always_inline]] inline double IntegerRatioLane(double D, double B, double C, double E,
                                                      double F) {
    const double colourAfter = D + E, colourBefore = D + F, greens = B + C;
    // Factored where the factor is common: the same integers.
    const double greenColour = 2 * (C * colourBefore + B * colourAfter + greens * D);
    const double colourSquares =
        colourBefore * colourBefore + colourAfter * colourAfter + 4 * (D * D);
    const double greenSquares = 4 * (C * C + B * B) + greens * greens;
    const bool onColour = std::fabs(B - C) > std::max(std::fabs(D - E), std::fabs(D - F));
    const double numerator = onColour ? greenColour : greenSquares;
    const double denominator = onColour ? colourSquares : greenColour;
    // Without a fit, the mean green over the colour: one division serves both.
    const bool fitted = denominator != 0;
    const double ratio =
        (fitted ? numerator : greens) / (fitted ? denominator : (D != 0 ? 2 * D : 1.0));
    return fitted | (D != 0) ? ratio : 1.0;
}

// The samples of one fit at the colour sites of one row (every other sample from s[0]), as
// doubles: the vectoriser then runs the fits in lanes of doubles alone.
constexpr int kChunk = 128;
struct FitSamples {
    double d[kChunk], b[kChunk], c[kChunk], e[kChunk], f[kChunk];
};

COLOUR_WIDE_VECTORS
void GatherFit(const uint16_t* __restrict s, ptrdiff_t k, int n, FitSamples& at) {
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        at.d[i] = Wide(s[x]);
        at.b[i] = Wide(s[x + k]);
        at.c[i] = Wide(s[x - k]);
        at.e[i] = Wide(s[x + 2 * k]);
        at.f[i] = Wide(s[x - 2 * k]);
    }
}

// The estimates D x ratio of m sites, saturated as the walk stores them (the ratio is never
// negative, so neither is the estimate).
COLOUR_WIDE_VECTORS
void IntegerFitLanes(const double* __restrict d, const double* __restrict b,
                     const double* __restrict c, const double* __restrict e,
                     const double* __restrict f, double* __restrict estimate, int m) {
    for (int j = 0; j < m; ++j) {
        const double ratio = IntegerRatioLane(d[j], b[j], c[j], e[j], f[j]);
        estimate[j] = std::min(std::trunc(d[j] * ratio), 65535.0);
    }
}

// One source row as walk 1 reads it, widened once for the fits of every row that reads it:
// its colour sites from two before the first cell's to two after the last's (n + 2), and its
// greens from one before the first colour site to one after the last (n + 1). `site`: which
// sample of its cells the colour is.
struct WideRow {
    std::vector<double> colours, greens;
};

COLOUR_WIDE_VECTORS
void WidenFitRow(const uint16_t* row, int site, int n, WideRow& to) {
    const uint16_t* const colours = row + site - 2;
    const uint16_t* const greens = row + site - 1;
    double* __restrict const c = to.colours.data();
    double* __restrict const g = to.greens.data();
    for (int k = 0; k < n + 2; ++k) c[k] = Wide(colours[2 * ptrdiff_t{k}]);
    for (int k = 0; k < n + 1; ++k) g[k] = Wide(greens[2 * ptrdiff_t{k}]);
}

// Walk 1's stores on m cells of one row from the cells' first samples: the measured greens
// of the source row s to all three planes, the row and column fits to R and B, as whole cells.
COLOUR_WIDE_VECTORS
void StoreFitChunk(const uint16_t* s, const double* __restrict rowFit,
                   const double* __restrict columnFit, uint16_t* o1, uint16_t* o2, uint16_t* o3,
                   int m, int site) {
    int32_t greens[rows::kChunk + 1];
    rows::ChunkLanes row, column;
    rows::Gather(s + site - 1, m + 1, greens);
    for (int j = 0; j < m; ++j) {
        row[j] = static_cast<int32_t>(rowFit[j]);
        column[j] = static_cast<int32_t>(columnFit[j]);
    }
    // The cell's green is the sample after the colour site in the first row, before it in
    // the second.
    const int32_t* const green = greens + 1 - site;
    rows::PutSites(row, green, site, m, o1);
    rows::PutSites(column, green, site, m, o3);
    // The green plane's colour sites wait for the blend.
    uint16_t* const greenSites = o2 + 1 - site;
    for (int j = 0; j < m; ++j) greenSites[2 * ptrdiff_t{j}] = static_cast<uint16_t>(green[j]);
}

// Walk 1 of 2032 at the colour sites of one row: both integer fits, each with the largest
// misfit of its three pairs as residual, weighted by each other's residual into g. An estimate
// stays below 2^19: D x greenSquares / greenColour is at most 5/2 (B + C), since greenColour
// is at least 2 (B + C) D; D x greenColour / colourSquares is at most twice the length of
// (C, B, B + C) by Cauchy-Schwarz. Residuals are held below 2^31, so each product of an
// estimate and a residual stays below 2^50 and their sum below 2^53, where DivTrunc is exact.
COLOUR_WIDE_VECTORS
void ResidualFitLanes(const FitSamples& at, double* __restrict estimate,
                      double* __restrict residual, int n) {
    for (int i = 0; i < n; ++i) {
        const double D = at.d[i], B = at.b[i], C = at.c[i], E = at.e[i], F = at.f[i];
        const double ratio = IntegerRatioLane(D, B, C, E, F);
        const double misfit = std::max(
            std::max(std::fabs(B + C - 2 * D * ratio), std::fabs(D * ratio + ratio * E - 2 * B)),
            std::fabs(D * ratio + ratio * F - 2 * C));
        residual[i] = std::trunc(std::min(misfit, 2147483647.0));
        estimate[i] = std::min(std::trunc(D * ratio), 2147483647.0);
    }
}

// The estimates weighted by each other's residual, clamped to the output range.
COLOUR_WIDE_VECTORS
void ResidualWeightLanes(const double* __restrict eh, const double* __restrict rh,
                         const double* __restrict ev, const double* __restrict rv,
                         double* __restrict green, int n, double low, double high) {
    for (int i = 0; i < n; ++i) {
        const double weighted =
            DivTrunc(rh[i] * ev[i] + eh[i] * rv[i], rh[i] != 0 ? rh[i] + rv[i] : 1.0);
        const double mean = std::trunc((eh[i] + ev[i]) * 0.5);
        const double v = rh[i] != 0 ? weighted : mean;
        green[i] = v < low ? low : (v > high ? high : v);
    }
}

void ResidualGreenRow(const uint16_t* s, uint16_t* g, ptrdiff_t sr, int n, int low, int high) {
    FitSamples at;
    double eh[kChunk], rh[kChunk], ev[kChunk], rv[kChunk], green[kChunk];
    for (int first = 0; first < n; first += kChunk) {
        const int count = std::min(kChunk, n - first);
        const ptrdiff_t x0 = 2 * ptrdiff_t{first};
        GatherFit(s + x0, 1, count, at);
        ResidualFitLanes(at, eh, rh, count);
        GatherFit(s + x0, sr, count, at);
        ResidualFitLanes(at, ev, rv, count);
        ResidualWeightLanes(eh, rh, ev, rv, green, count, low, high);
        for (int i = 0; i < count; ++i) g[x0 + 2 * ptrdiff_t{i}] = rows::ToSample(green[i]);
    }
}

// Walk 2 of 2032 at the colour sites of one row: the smaller second difference of the greens
// along the row and the column, below 2^18 in 32-bit lanes.
COLOUR_WIDE_VECTORS
void MinCurvatureRow(const uint16_t* __restrict g, uint16_t* __restrict to, ptrdiff_t d, int n) {
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        int h = g[x - 1] + g[x + 1] - 2 * g[x], v = g[x - d] + g[x + d] - 2 * g[x];
        h = h < 0 ? -h : h;
        v = v < 0 ? -v : v;
        to[x] = rows::Saturate(h < v ? h : v);
    }
}

// Walk 4's test at the colour sites of one row, from the greens g as they are: whether the
// colour difference at a site lies beyond the threshold the same way from all four neighbours'
// (differences of samples, within 2^17).
COLOUR_WIDE_VECTORS
void PeakTestRow(const uint16_t* __restrict s, const uint16_t* __restrict g,
                 uint8_t* __restrict fires, ptrdiff_t sr, ptrdiff_t d, int n, int threshold) {
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        const int delta = s[x] - g[x];
        const int left = delta - (s[x - 2] - g[x - 2]), right = delta - (s[x + 2] - g[x + 2]);
        const int up = delta - (s[x - 2 * sr] - g[x - 2 * d]);
        const int down = delta - (s[x + 2 * sr] - g[x + 2 * d]);
        const bool below =
            (left < -threshold) & (right < -threshold) & (up < -threshold) & (down < -threshold);
        const bool above =
            (left > threshold) & (right > threshold) & (up > threshold) & (down > threshold);
        fires[i] = static_cast<uint8_t>(below | above);
    }
}

// Demosaic2015::ColourByDifference on samples: integer differences of 16-bit samples.
[[gnu::always_inline]] inline int DifferenceLane(int g0, int gl, int gr, int cl, int cr, int full) {
    const int dl = cl - gl, dr = cr - gr, mean = (dl + dr) / 2;
    const bool leftSaturated = (gl >= full) | (cl >= full);
    const bool rightClear = (gr < full) & (cr < full);
    const int d = leftSaturated ? (rightClear ? dr : mean) : (rightClear ? mean : dl);
    const int v = g0 + d;
    return v < 0 ? 0 : (v > full ? full : v);
}

// Walk 5 at sites of one row: the colour from green g and the colour c one step kg (kc) to
// either side.
COLOUR_WIDE_VECTORS
void DifferenceRow(uint16_t* __restrict out, const uint16_t* __restrict g, ptrdiff_t kg,
                   const uint16_t* __restrict c, ptrdiff_t kc, int n, int full) {
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        out[x] = static_cast<uint16_t>(
            DifferenceLane(g[x], g[x - kg], g[x + kg], c[x - kc], c[x + kc], full));
    }
}

// The same at the sites opposite a colour: the mean over both diagonals.
COLOUR_WIDE_VECTORS
void DiagonalDifferenceRow(uint16_t* __restrict out, const uint16_t* __restrict g,
                           const uint16_t* __restrict c, ptrdiff_t d, ptrdiff_t sr, int n,
                           int full) {
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        const int falling =
            DifferenceLane(g[x], g[x - d - 1], g[x + d + 1], c[x - sr - 1], c[x + sr + 1], full);
        const int rising =
            DifferenceLane(g[x], g[x - d + 1], g[x + d - 1], c[x - sr + 1], c[x + sr - 1], full);
        out[x] = static_cast<uint16_t>((rising + falling) / 2);
    }
}

}  // namespace

int Demosaic2015::PassReach(int pass) const {
    if (pass < 0 || pass >= passCount) return -1;
    // The fits, activities, peak tests and colour differences read two samples to either side
    // (a cell either way); the blend, the third walk of 2015, 2027 and 2034 to 2036, reads
    // its own sites. The peak iterations and the colour walks after it read a cell either way.
    return pass == 2 ? 0 : 2;
}

int Demosaic2032::PassReach(int pass) const {
    // Its second walk reads the greens of the neighbouring cells.
    return pass >= 0 && pass < passCount ? 2 : -1;
}

void Demosaic2015::IntegerFitRows() {
    const ptrdiff_t sr = sourceRow, d = outRow;
    // A pair's fits read the source from two rows above it to two below: six rows, widened
    // when the first pair reads them and kept in a ring until the last pair has.
    constexpr int kRing = 6;
    WideRow ring[kRing];
    auto slot = [&ring](int r) -> WideRow& { return ring[(r + 2) % kRing]; };
    std::vector<double> rowFit, columnFit;
    int top = 0, next = -2;  // rows from the walk's first: the pair's, the next to widen
    WalkRowPairs([&](const RowPair& row) {
        const RowCursors p = CursorsOf(row);
        const int n = p.n;
        if (rowFit.empty()) {
            for (WideRow& w : ring) w.colours.resize(n + 2), w.greens.resize(n + 1);
            rowFit.resize(n), columnFit.resize(n);
        }
        // A row's colour is the first sample of its cells in a pair's first row, the second in
        // its second.
        for (; next <= top + 3; ++next)
            WidenFitRow(p.s + (next - top) * sr, next & 1, n, slot(next));
        for (int site = 0; site < 2; ++site) {
            const int r = top + site;
            const WideRow& own = slot(r);
            const double* const D = own.colours.data() + 1;
            IntegerFitLanes(D, own.greens.data() + 1, own.greens.data(), own.colours.data() + 2,
                            own.colours.data(), rowFit.data(), n);
            // The greens above and below a colour site are the other rows' greens from one
            // before its own colour site: the site's in the first row, the next in the second.
            IntegerFitLanes(D, slot(r + 1).greens.data() + site, slot(r - 1).greens.data() + site,
                            slot(r + 2).colours.data() + 1, slot(r - 2).colours.data() + 1,
                            columnFit.data(), n);
            for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
                const ptrdiff_t c0 = 2 * ptrdiff_t{i0};
                StoreFitChunk(p.s + site * sr + c0, rowFit.data() + i0, columnFit.data() + i0,
                              p.o1 + site * d + c0, p.o2 + site * d + c0, p.o3 + site * d + c0,
                              std::min(rows::kChunk, n - i0), site);
            }
        }
        top += 2;
    });
}

void Demosaic2015::PeakCorrectRows() {
    const ptrdiff_t sr = sourceRow, d = outRow;
    // A correction reads the greens to its left and above as corrected. The rows above are
    // done before a row is tested, and the sites of one kind (first or second colour) read
    // only their own kind; so a site tested in lanes gives what the walk gives unless the site
    // to its left was just changed. Only those and the sites that fire are corrected in order.
    auto correctRow = [&](const uint16_t* s, uint16_t* g, int n) {
        constexpr int kChunk = 256;
        uint8_t fires[kChunk];
        bool leftChanged = false;
        for (int first = 0; first < n; first += kChunk) {
            const int count = std::min(kChunk, n - first);
            const ptrdiff_t at = 2 * ptrdiff_t{first};
            PeakTestRow(s + at, g + at, fires, sr, d, count, peakThreshold2015);
            for (int i = 0; i < count; ++i) {
                if (!leftChanged) {
                    // Most sites keep their green: runs of them are passed eight at a time.
                    uint64_t eight = 0;
                    while (i + 8 <= count && (std::memcpy(&eight, fires + i, 8), eight == 0))
                        i += 8;
                    if (i == count) break;
                    if (!fires[i]) continue;
                }
                uint16_t* const site = g + at + 2 * ptrdiff_t{i};
                const uint16_t before = *site;
                PeakCorrect(s + at + 2 * ptrdiff_t{i}, site);
                leftChanged = *site != before;
            }
        }
    };
    WalkRowPairs([&](const RowPair& row) {
        const RowCursors p = CursorsOf(row);
        correctRow(p.s, p.o2, p.n);
        correctRow(p.s + sr + 1, p.o2 + d + 1, p.n);
    });
}

void Demosaic2015::ColourDifferenceRows() {
    const ptrdiff_t sr = sourceRow, d = outRow;
    WalkRowPairs([&](const RowPair& row) {
        const RowCursors p = CursorsOf(row);
        const int full = fullScale;
        for (int i = 0; i < p.n; ++i) {
            const ptrdiff_t x = 2 * ptrdiff_t{i};
            p.o1[x] = p.s[x];
            p.o3[x + d + 1] = p.s[x + sr + 1];
        }
        // Red is measured at the first colour's sites, blue at the second's.
        DifferenceRow(p.o1 + 1, p.o2 + 1, 1, p.s + 1, 1, p.n, full);
        DifferenceRow(p.o1 + d, p.o2 + d, d, p.s + sr, sr, p.n, full);
        DiagonalDifferenceRow(p.o1 + d + 1, p.o2 + d + 1, p.s + sr + 1, d, sr, p.n, full);
        DifferenceRow(p.o3 + 1, p.o2 + 1, d, p.s + 1, sr, p.n, full);
        DifferenceRow(p.o3 + d, p.o2 + d, 1, p.s + sr, 1, p.n, full);
        DiagonalDifferenceRow(p.o3, p.o2, p.s, d, sr, p.n, full);
    });
}

void Demosaic2032::ResidualGreenRows() {
    const ptrdiff_t sr = sourceRow, d = outRow;
    WalkRowPairs([&](const RowPair& row) {
        const RowCursors p = CursorsOf(row);
        // The measured greens go to the green plane only.
        for (int i = 0; i < p.n; ++i) {
            const ptrdiff_t x = 2 * ptrdiff_t{i};
            p.o2[x + 1] = p.s[x + 1];
            p.o2[x + d] = p.s[x + sr];
        }
        ResidualGreenRow(p.s + sr + 1, p.o2 + d + 1, sr, p.n, p.low, p.high);
        ResidualGreenRow(p.s, p.o2, sr, p.n, p.low, p.high);
    });
}

void Demosaic2032::MinCurvatureRows() {
    const ptrdiff_t d = outRow;
    WalkRowPairs([&](const RowPair& row) {
        const RowCursors p = CursorsOf(row);
        MinCurvatureRow(p.o2, p.av, d, p.n);
        MinCurvatureRow(p.o2 + d + 1, p.av + d + 1, d, p.n);
    });
}

}  // namespace colour
