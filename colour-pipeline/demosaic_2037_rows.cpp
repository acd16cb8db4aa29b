// The walks of Demosaic2037 and 2038 as row kernels: each walk runs over a whole row pair at a
// time, every sample by the same integer and double operations as the cell-by-cell walks of
// demosaic_2037.cpp, or by exact forms of them, without branches where the lanes can take both
// sides. The integer divisions run as double divisions, exact for their ranges (rows::DivTrunc);
// each kernel says how large its products get, and where a sum of products is taken in 32-bit
// parts, why they cannot overflow. Kernels that read or write one site of each cell gather the
// sites into planar lanes a chunk of the row at a time and store whole cells (rows::Gather,
// rows::PutSites); walk 9 runs along whole rows.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "colour-pipeline/demosaic_2037.h"
#include "colour-pipeline/row_kernels.h"

namespace colour {

namespace {

using rows::ClampToInt;
using rows::DivTrunc;
using rows::Saturate;

constexpr double kTone = Demosaic2037::kToneScale;

using Pair = RowCursors;

// The ratio fit of Demosaic2037::FitRatio on one site, saturated at the 16-bit range, which
// the walk stores (every term is at least 0, so is the estimate).
[[gnu::always_inline]] inline double FitLane(double D, double B, double C, double E, double F,
                                             double w) {
    return std::min(RatioFitEstimate(D, B, C, E, F, w), 65535.0);
}

}  // namespace

// The sites of a row whose greens differ too much for the plain mean, gathered so that their
// fits run in lanes.
struct RatioFitList {
    int count = 0;
    ptrdiff_t at[1024];
    double d[1024], bh[1024], ch[1024], eh[1024], fh[1024], bv[1024], cv[1024], ev[1024], fv[1024],
        row[1024], column[1024];
};

namespace {

using FitList = RatioFitList;

COLOUR_WIDE_VECTORS
void FitSites(FitList& list, double w) {
    for (int j = 0; j < list.count; ++j) {
        list.row[j] = FitLane(list.d[j], list.bh[j], list.ch[j], list.eh[j], list.fh[j], w);
        list.column[j] = FitLane(list.d[j], list.bv[j], list.cv[j], list.ev[j], list.fv[j], w);
    }
}

// Walk 1 along one row of a pair, from the cells' first samples: the measured greens go to
// all three planes, and at the colour sites (`site`: which sample of the cell) the plain mean
// goes to the row and column estimates where the row and column green sums differ by less
// than the threshold, else both fits. The sums and means of every site are taken in planar
// lanes and stored with the greens as whole cells; the fits, where they are due, follow.
// This part takes the sums of m cells and stores them, and tells which sites need the fits and
// whether any does.
COLOUR_WIDE_VECTORS
int GreenSumsChunk(const uint16_t* s, uint16_t* o1, uint16_t* o2, uint16_t* o3, ptrdiff_t sr, int m,
                   int site, int flatThreshold, int32_t* __restrict steep) {
    const uint16_t* const sites = s + site;
    int32_t greens[rows::kChunk + 1];
    rows::ChunkLanes up, down, mean, keep;
    rows::Gather(sites - 1, m + 1, greens);
    rows::Gather(sites - sr, m, up);
    rows::Gather(sites + sr, m, down);
    rows::Gather(o2 + site, m, keep);
    int anySteep = 0;
    for (int j = 0; j < m; ++j) {
        const int h = greens[j] + greens[j + 1], v = up[j] + down[j];
        const int diff = h - v;
        steep[j] = (diff < 0 ? -diff : diff) >= flatThreshold;
        anySteep |= steep[j];
        mean[j] = (h + v) / 4;
    }
    // The cell's green is the sample after the colour site in the first row, before it in
    // the second.
    const int32_t* const green = greens + 1 - site;
    rows::PutSites(mean, green, site, m, o1);
    rows::PutSites(mean, green, site, m, o3);
    rows::PutSites(keep, green, site, m, o2);
    return anySteep;
}

// The whole row.
void GreenEstimatesRow(const uint16_t* s, uint16_t* o1, uint16_t* o2, uint16_t* o3, ptrdiff_t sr,
                       int n, int site, int flatThreshold, double w, FitList& list) {
    list.count = 0;
    auto fit = [&] {
        FitSites(list, w);
        for (int j = 0; j < list.count; ++j) {
            o1[list.at[j]] = static_cast<uint16_t>(list.row[j]);
            o3[list.at[j]] = static_cast<uint16_t>(list.column[j]);
        }
        list.count = 0;
    };
    for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
        const int m = std::min(rows::kChunk, n - i0);
        const ptrdiff_t c0 = 2 * ptrdiff_t{i0};
        int32_t steep[rows::kChunk];
        if (!GreenSumsChunk(s + c0, o1 + c0, o2 + c0, o3 + c0, sr, m, site, flatThreshold, steep))
            continue;
        if (list.count + m > 1024) fit();
        for (int j = 0; j < m; ++j) {
            if (!steep[j]) continue;
            const ptrdiff_t x = c0 + 2 * ptrdiff_t{j} + site;
            const int k = list.count++;
            list.at[k] = x;
            list.d[k] = s[x];
            list.bh[k] = s[x + 1], list.ch[k] = s[x - 1], list.eh[k] = s[x + 2];
            list.fh[k] = s[x - 2];
            list.bv[k] = s[x + sr], list.cv[k] = s[x - sr], list.ev[k] = s[x + 2 * sr];
            list.fv[k] = s[x - 2 * sr];
        }
    }
    fit();
}

// Walk 2's second differences at `count` green sites of one row, from the first at r and b
// (every other sample): the row estimates r along the row (h) and the column estimates b
// along the column (v), |y[-k] + y[k] - 2 y[0]| below 2^18 in 32-bit lanes. Each serves the
// four colour sites around its green, whose activities sum them (rows::ActivityAt).
struct GreenBends {
    std::vector<int32_t> h, v;
};

COLOUR_WIDE_VECTORS
void GreenBendsRow(const uint16_t* r, const uint16_t* b, ptrdiff_t d, int count, GreenBends& to,
                   int32_t* __restrict scratch) {
    int32_t* const colours = scratch;
    int32_t* const greens = colours + count + 1;
    int32_t* const above = greens + count;
    int32_t* const centre = above + count;
    int32_t* const below = centre + count;
    rows::Gather(r - 1, count + 1, colours);
    rows::Gather(r, count, greens);
    rows::Gather(b - d, count, above);
    rows::Gather(b, count, centre);
    rows::Gather(b + d, count, below);
    int32_t* __restrict const h = to.h.data();
    int32_t* __restrict const v = to.v.data();
    for (int j = 0; j < count; ++j) {
        const int along = colours[j] + colours[j + 1] - 2 * greens[j];
        const int across = above[j] + below[j] - 2 * centre[j];
        h[j] = along < 0 ? -along : along;
        v[j] = across < 0 ? -across : across;
    }
}

// Walk 2 at the n colour sites of one row: the mean of the second differences at the four
// greens around each (sums below 2^20), saturated. The greens to either side are the row's
// own (`along`, one more than the sites), those above and below the rows' next to it, each
// indexed from the site's own cell with the row's first green `shift` cells before it.
COLOUR_WIDE_VECTORS
void ActivityRow(const GreenBends& along, int alongShift, const GreenBends& above, int aboveShift,
                 const GreenBends& below, int belowShift, uint16_t* __restrict ah,
                 uint16_t* __restrict av, int n) {
    const int32_t* const rowH = along.h.data() + alongShift;
    const int32_t* const rowV = along.v.data() + alongShift;
    const int32_t* const upH = above.h.data() + aboveShift;
    const int32_t* const upV = above.v.data() + aboveShift;
    const int32_t* const downH = below.h.data() + belowShift;
    const int32_t* const downV = below.v.data() + belowShift;
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        ah[x] = Saturate((rowH[i - 1] + rowH[i] + upH[i] + downH[i]) / 4);
        av[x] = Saturate((rowV[i - 1] + rowV[i] + upV[i] + downV[i]) / 4);
    }
}

// Walk 3 at the colour sites of one row (`site`: which sample of its cell r is): the
// estimates weighted by the other direction's activity. The sum of the two products of 16-bit
// values (below 2^33) is taken in two 32-bit parts, the estimates' high and low bytes times
// the activities (each below 2^25), joined exactly in doubles; the quotient, a mean of the
// two estimates, and the plain mean stay in 0..65535 and are clamped in 32-bit lanes.
[[gnu::always_inline]] inline void BlendLanes(const int32_t* __restrict eh,
                                              const int32_t* __restrict ev,
                                              const int32_t* __restrict h,
                                              const int32_t* __restrict v, int m, int low, int high,
                                              int32_t* __restrict blended) {
    for (int j = 0; j < m; ++j) {
        const int sum = h[j] + v[j];
        const int upper = (eh[j] >> 8) * v[j] + (ev[j] >> 8) * h[j];
        const int lower = (eh[j] & 0xff) * v[j] + (ev[j] & 0xff) * h[j];
        // Both sides are computed; lanes cannot branch.
        const int weighted = static_cast<int>(DivTrunc(
            static_cast<double>(upper) * 256 + static_cast<double>(lower), sum == 0 ? 1 : sum));
        const int mean = (eh[j] + ev[j]) / 2;
        const int pick = sum == 0 ? mean : weighted;
        const int above = pick < low ? low : pick;
        blended[j] = above > high ? high : above;
    }
}

COLOUR_WIDE_VECTORS
void BlendRow(const uint16_t* __restrict r, const uint16_t* __restrict b,
              const uint16_t* __restrict ah, const uint16_t* __restrict av, uint16_t* __restrict g,
              int n, int site, int low, int high) {
    for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
        const int m = std::min(rows::kChunk, n - i0);
        const ptrdiff_t x0 = 2 * ptrdiff_t{i0};
        uint16_t* const cells = g + x0 - site;
        rows::ChunkLanes eh, ev, h, v, keep, blended;
        rows::Gather(r + x0, m, eh);
        rows::Gather(b + x0, m, ev);
        rows::Gather(ah + x0, m, h);
        rows::Gather(av + x0, m, v);
        rows::Gather(cells + 1 - site, m, keep);
        BlendLanes(eh, ev, h, v, m, low, high, blended);
        rows::PutSites(blended, keep, site, m, cells);
    }
}

// Walks 2 and 3 at once on the n colour sites of one row, where the blend walks the window of
// the activities: the activities as ActivityRow gives them (to ah and av unless those are
// null), and from them in their lanes the blend of the estimates r and b (at the sites;
// `site`: which sample of its cell r is) into g.
COLOUR_WIDE_VECTORS
void ActivityBlendRow(const GreenBends& along, int alongShift, const GreenBends& above,
                      int aboveShift, const GreenBends& below, int belowShift,
                      const uint16_t* __restrict r, const uint16_t* __restrict b,
                      uint16_t* __restrict ah, uint16_t* __restrict av, uint16_t* __restrict g,
                      int n, int site, int low, int high) {
    for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
        const int m = std::min(rows::kChunk, n - i0);
        const ptrdiff_t x0 = 2 * ptrdiff_t{i0};
        const int32_t* const rowH = along.h.data() + alongShift + i0;
        const int32_t* const rowV = along.v.data() + alongShift + i0;
        const int32_t* const upH = above.h.data() + aboveShift + i0;
        const int32_t* const upV = above.v.data() + aboveShift + i0;
        const int32_t* const downH = below.h.data() + belowShift + i0;
        const int32_t* const downV = below.v.data() + belowShift + i0;
        rows::ChunkLanes eh, ev, h, v, keep, blended;
        for (int j = 0; j < m; ++j) {
            const int hj = (rowH[j - 1] + rowH[j] + upH[j] + downH[j]) / 4;
            const int vj = (rowV[j - 1] + rowV[j] + upV[j] + downV[j]) / 4;
            h[j] = hj > 0xffff ? 0xffff : hj;
            v[j] = vj > 0xffff ? 0xffff : vj;
        }
        if (ah)
            for (int j = 0; j < m; ++j) {
                ah[x0 + 2 * ptrdiff_t{j}] = static_cast<uint16_t>(h[j]);
                av[x0 + 2 * ptrdiff_t{j}] = static_cast<uint16_t>(v[j]);
            }
        uint16_t* const cells = g + x0 - site;
        rows::Gather(r + x0, m, eh);
        rows::Gather(b + x0, m, ev);
        rows::Gather(cells + 1 - site, m, keep);
        BlendLanes(eh, ev, h, v, m, low, high, blended);
        rows::PutSites(blended, keep, site, m, cells);
    }
}

// Walk 4 at the colour sites of one row (`site`: which sample of its cell s is): K x colour /
// (colour + green), below 2^30 over 2^17, a quotient in 0..K.
COLOUR_WIDE_VECTORS
void ReducedToneRow(const uint16_t* __restrict s, const uint16_t* __restrict g,
                    uint16_t* __restrict tone, int n, int site) {
    for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
        const int m = std::min(rows::kChunk, n - i0);
        const ptrdiff_t x0 = 2 * ptrdiff_t{i0};
        uint16_t* const cells = tone + x0 - site;
        rows::ChunkLanes colour, green, keep, reduced;
        rows::Gather(s + x0, m, colour);
        rows::Gather(g + x0, m, green);
        rows::Gather(cells + 1 - site, m, keep);
        for (int j = 0; j < m; ++j) {
            const int sum = colour[j] + green[j];
            reduced[j] = static_cast<int32_t>(DivTrunc(
                static_cast<double>(Demosaic2037::kToneScale * colour[j]), sum > 1 ? sum : 1));
        }
        rows::PutSites(reduced, keep, site, m, cells);
    }
}

// Walk 5 on one row pair, from the cells' first samples: the tones of the colour sites halved
// onto the green sites between them, red along the first row and down the column, blue up the
// column and along the second row.
COLOUR_WIDE_VECTORS
void HalfBetweenPair(uint16_t* __restrict o1, uint16_t* __restrict o3, ptrdiff_t d, int n) {
    for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
        const int m = std::min(rows::kChunk, n - i0);
        const ptrdiff_t x0 = 2 * ptrdiff_t{i0};
        uint16_t* const red = o1 + x0;
        uint16_t* const blue = o3 + x0;
        int32_t reds[rows::kChunk + 1], blues[rows::kChunk + 1];
        rows::ChunkLanes redsBelow, redsKeep, bluesAbove, bluesKeep, along, across;
        // The red sites of the first row and the next cell's, the blue sites of the second row
        // and the cell's before.
        rows::Gather(red, m + 1, reds);
        rows::Gather(red + 2 * d, m, redsBelow);
        rows::Gather(red + d + 1, m, redsKeep);
        rows::Gather(blue + d - 1, m + 1, blues);
        rows::Gather(blue + 1 - d, m, bluesAbove);
        rows::Gather(blue, m, bluesKeep);
        for (int j = 0; j < m; ++j) {
            along[j] = (reds[j] + reds[j + 1]) / 2;
            across[j] = (reds[j] + redsBelow[j]) / 2;
        }
        rows::Interleave(reds, along, m, red);
        rows::Interleave(across, redsKeep, m, red + d);
        for (int j = 0; j < m; ++j) {
            along[j] = (blues[j + 1] + blues[j]) / 2;
            across[j] = (blues[j + 1] + bluesAbove[j]) / 2;
        }
        rows::Interleave(bluesKeep, across, m, blue);
        rows::Interleave(along, blues + 1, m, blue + d);
    }
}

// Combine4 at the green sites y of one row (every other sample), written to the colour sites
// at `to`: the weighted mean of the row, column and both diagonal means of three samples,
// each weighted by the sum of spreads less its own. The samples come from five planar rows:
// the sites' own row with one site more at either end, the rows two above and below, and the
// other sites of the rows next to it, one more at the end. The means divide sums below 2^18
// by 3 (rows::Third). Spreads stay below 2^17, their sum
// S below 2^19; the sum of mean x spread (below 2^35) is taken in two 32-bit parts, the
// spreads times the means' high and low bytes (each below 2^8 x 2^17 x 4 = 2^27), and joined
// in doubles with S x (sum of means), below 2^37: the quotient is the cell walk's.
COLOUR_WIDE_VECTORS
void Combine4Row(const uint16_t* y, uint16_t* to, ptrdiff_t d, int n) {
    // Which site of its cell `to` is; the cells start at the first of the two.
    const int site = to < y ? 0 : 1;
    uint16_t* const cells = to - site;
    for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
        const int m = std::min(rows::kChunk, n - i0);
        const uint16_t* const p = y + 2 * ptrdiff_t{i0};
        int32_t row[rows::kChunk + 2], above[rows::kChunk + 1], below[rows::kChunk + 1];
        rows::ChunkLanes up, down, result;
        rows::Gather(p - 2, m + 2, row);
        rows::Gather(p - d - 1, m + 1, above);
        rows::Gather(p + d - 1, m + 1, below);
        rows::Gather(p - 2 * d, m, up);
        rows::Gather(p + 2 * d, m, down);
        for (int j = 0; j < m; ++j) {
            const int c = row[j + 1];
            const int before[4] = {row[j], up[j], above[j], above[j + 1]};
            const int after[4] = {row[j + 2], down[j], below[j + 1], below[j]};
            int spreads = 0, means = 0, high = 0, low = 0;
            for (int k = 0; k < 4; ++k) {
                const int mean = rows::Third(before[k] + c + after[k]);
                const int rise = after[k] - c, fall = c - before[k];
                int spread = (rise < 0 ? -rise : rise) + (fall < 0 ? -fall : fall);
                spread = spread > 1 ? spread : 1;
                spreads += spread;
                means += mean;
                high += spread * (mean >> 8);
                low += spread * (mean & 0xff);
            }
            const double weighted = static_cast<double>(high) * 256 + static_cast<double>(low);
            const double total = static_cast<double>(spreads) * means - weighted;
            result[j] = static_cast<int32_t>(DivTrunc(total, 3.0 * spreads));
        }
        rows::PutSites(result, row + 1, site, m, cells + 2 * ptrdiff_t{i0});
    }
}

// Walk 7 at the green sites of one row: the colour tones from the tones rho and beta at the
// cell's colour site `from`. g x rho stays below 2^32, K x green below 2^46. Red and blue are
// at least 1 and the sum t of the three at least green, red or blue alone, so each share
// K x v / t lies in 0..K: the cell walk's saturation never takes.
COLOUR_WIDE_VECTORS
void ToneAtGreenRow(uint16_t* __restrict r, uint16_t* __restrict g, uint16_t* __restrict b, int n,
                    int colourSite) {
    const int greenSite = 1 - colourSite;
    for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
        const int m = std::min(rows::kChunk, n - i0);
        const ptrdiff_t x0 = 2 * ptrdiff_t{i0};
        rows::ChunkLanes rhoAt, betaAt, measuredAt, blendedAt, redOut, greenOut, blueOut;
        rows::Gather(r + x0 + colourSite, m, rhoAt);
        rows::Gather(b + x0 + colourSite, m, betaAt);
        rows::Gather(g + x0 + greenSite, m, measuredAt);
        rows::Gather(g + x0 + colourSite, m, blendedAt);
        for (int j = 0; j < m; ++j) {
            const double rho = rhoAt[j], beta = betaAt[j], measured = measuredAt[j];
            const double green = measured > 1 ? measured : 1;
            const double redDen = kTone - rho == 0 ? 1 : kTone - rho;
            const double blueDen = kTone - beta == 0 ? 1 : kTone - beta;
            double red = DivTrunc(measured * rho, redDen);
            double blue = DivTrunc(measured * beta, blueDen);
            red = red > 1 ? red : 1;
            blue = blue > 1 ? blue : 1;
            const double t = red + blue + green;
            greenOut[j] = static_cast<int32_t>(DivTrunc(kTone * green, t));
            redOut[j] = static_cast<int32_t>(DivTrunc(kTone * red, t));
            blueOut[j] = static_cast<int32_t>(DivTrunc(kTone * blue, t));
        }
        rows::PutSites(redOut, rhoAt, greenSite, m, r + x0);
        rows::PutSites(greenOut, blendedAt, greenSite, m, g + x0);
        rows::PutSites(blueOut, betaAt, greenSite, m, b + x0);
    }
}

// Combine2 at samples y of one row (every other one), in place: row and column means weighted
// by each other's spread. The sum of the two products (below 2^33) is taken in two 32-bit
// parts, the means' high and low bytes times the spreads (each sum below 2^25), joined exactly
// in doubles. `site`: which sample of its cell y is. The
// samples to either side come as one planar row with a sample more at the end, which holds
// the cells' other sites too.
COLOUR_WIDE_VECTORS
void Combine2Row(uint16_t* y, ptrdiff_t d, int n, int site) {
    for (int i0 = 0; i0 < n; i0 += rows::kChunk) {
        const int m = std::min(rows::kChunk, n - i0);
        uint16_t* const p = y + 2 * ptrdiff_t{i0};
        int32_t side[rows::kChunk + 1];
        rows::ChunkLanes above, below, result;
        rows::Gather(p - 1, m + 1, side);
        rows::Gather(p - d, m, above);
        rows::Gather(p + d, m, below);
        for (int j = 0; j < m; ++j) {
            const int left = side[j], right = side[j + 1], up = above[j], down = below[j];
            const int rowMean = (left + right) / 2, colMean = (up + down) / 2;
            int rowSpread = right - left, colSpread = down - up;
            rowSpread = rowSpread < 0 ? -rowSpread : rowSpread;
            colSpread = colSpread < 0 ? -colSpread : colSpread;
            rowSpread = rowSpread > 1 ? rowSpread : 1;
            colSpread = colSpread > 1 ? colSpread : 1;
            // The means' high and low bytes times the spreads, each sum below 2^25.
            const int high = (rowMean >> 8) * colSpread + (colMean >> 8) * rowSpread;
            const int low = (rowMean & 0xff) * colSpread + (colMean & 0xff) * rowSpread;
            result[j] = static_cast<int32_t>(DivTrunc(
                static_cast<double>(high) * 256 + static_cast<double>(low), rowSpread + colSpread));
        }
        rows::PutSites(result, side + 1 - site, site, m, p - site);
    }
}

// Walk 9 along one row of a pair, both sites of each cell in turn, so that every load and
// store is contiguous: green g with its tone t gives the scale s = K g / t (below 2^30), and a
// tone v becomes v s / K (products below 2^48); green takes the tone's place. At a green site
// g is the source's sample and both colour planes p and q hold tones; at a colour site the
// blended green is held in p, whose value becomes the rest K - t - q of the tones, scaled the
// same way. `restFirst`: the colour site is the first of each cell. Both kinds are computed
// and the lane's kind is taken.
COLOUR_WIDE_VECTORS
void ScaleRow(const uint16_t* __restrict s, uint16_t* __restrict p, uint16_t* __restrict tone,
              uint16_t* __restrict q, int count, bool restFirst, int low, int high) {
    const int restParity = restFirst ? 0 : 1;
    for (int x = 0; x < count; ++x) {
        const bool rest = (x & 1) == restParity;
        // The choices are made on the 32-bit samples, the products and quotients in doubles.
        const int first = p[x], t = tone[x], second = q[x], measured = s[x];
        const int green = rest ? first : measured;
        const int scaled = rest ? Demosaic2037::kToneScale - t - second : first;
        const double scale = DivTrunc(kTone * green, t > 1 ? t : 1);
        p[x] = rows::ToSample(ClampToInt(DivTrunc(scaled * scale, kTone), low, high));
        q[x] = rows::ToSample(ClampToInt(DivTrunc(second * scale, kTone), low, high));
        tone[x] = static_cast<uint16_t>(green);
    }
}

}  // namespace

namespace {

constexpr int kPasses = 9;
constexpr int kMargin = 4;
constexpr int32_t kWeights[kPasses + 1] = {2800, 2833,  17540, 18870, 18520,
                                           1872, 10990, 4184,  3861,  1000};
// How far each walk reads beyond its cells, into the source or what the walks before it wrote:
// the fits and activities two samples to either side; the blend and the reduced tones at their
// own sites; the halved tones and the four- and two-way means at the neighbouring cells (one
// or two samples, a cell either way); the tones at green and the scaling within the cell.
constexpr int kReach[kPasses] = {2, 2, 0, 0, 2, 2, 0, 2, 0};

}  // namespace

// Here, where the row kernels' scratch is a complete type.
Demosaic2037::Demosaic2037() {
    passCount = kPasses;
    for (int i = 0; i < kPasses; ++i) passMargin[i] = kMargin;
    for (int i = 0; i <= kPasses; ++i) passWeight[i] = kWeights[i];
}

Demosaic2037::~Demosaic2037() = default;

int Demosaic2037::PassReach(int pass) const {
    return pass >= 0 && pass < kPasses ? kReach[pass] : -1;
}

RowCursors Demosaic2037::CursorsOf(const RowPair& row) const {
    // The activity planes share the output planes' offsets.
    const ptrdiff_t at = row.out1 - out1->pixels;
    uint16_t* const ah = activityH.Plane().pixels;
    uint16_t* const av = activityV.Plane().pixels;
    return RowCursors{row.source,
                      row.out1,
                      row.out2,
                      row.out3,
                      ah ? ah + at : nullptr,
                      av ? av + at : nullptr,
                      sourceRow,
                      outRow,
                      row.cells,
                      lowClamp,
                      fullScale};
}

void Demosaic2037::GreenFitRows() {
    const ptrdiff_t sr = sourceRow, d = outRow;
    const double w = FitCentreWeight();
    if (!fitList) fitList = std::make_unique<RatioFitList>();
    FitList& list = *fitList;
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = CursorsOf(row);
        // The measured greens come with the colour sites' estimates.
        GreenEstimatesRow(p.s + sr, p.o1 + d, p.o2 + d, p.o3 + d, sr, p.n, 1, flatThreshold, w,
                          list);
        GreenEstimatesRow(p.s, p.o1, p.o2, p.o3, sr, p.n, 0, flatThreshold, w, list);
    });
}

void Demosaic2037::ActivityRows(bool withBlend, bool keepActivities) {
    const ptrdiff_t d = outRow;
    // The greens of a pair's first row lie between its colour sites from one before the first
    // cell to the last, those of its second row from the first cell to one after the last: n + 1
    // each. A pair's colour sites read the greens of its own rows and of the rows next to them,
    // so each green row's differences are taken once and serve both pairs that read them.
    GreenBends bends[4];
    std::vector<int32_t> scratch;
    int previousSecond = 0, first = 1, second = 2, nextFirst = 3;
    bool started = false;
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = CursorsOf(row);
        const int count = p.n + 1;
        if (!started) {
            for (GreenBends& b : bends) b.h.resize(count), b.v.resize(count);
            scratch.resize(5 * static_cast<size_t>(count) + 1);
            GreenBendsRow(p.o1 - d, p.o3 - d, d, count, bends[previousSecond], scratch.data());
            GreenBendsRow(p.o1 - 1, p.o3 - 1, d, count, bends[first], scratch.data());
            started = true;
        }
        GreenBendsRow(p.o1 + d, p.o3 + d, d, count, bends[second], scratch.data());
        GreenBendsRow(p.o1 + 2 * d - 1, p.o3 + 2 * d - 1, d, count, bends[nextFirst],
                      scratch.data());
        // First row: greens before and after each site in its own row (the first one cell
        // before the site's), below it in the second, above it in the last pair's second.
        // Second row: before and after in its own row, above in the first, below in the next
        // pair's first (whose greens start a cell before the site's).
        if (withBlend) {
            // Null where the activities are not kept.
            auto kept = [&](uint16_t* plane, ptrdiff_t at) {
                return keepActivities ? plane + at : nullptr;
            };
            ActivityBlendRow(bends[first], 1, bends[previousSecond], 0, bends[second], 0, p.o1,
                             p.o3, kept(p.ah, 0), kept(p.av, 0), p.o2, p.n, 0, p.low, p.high);
            ActivityBlendRow(bends[second], 1, bends[first], 1, bends[nextFirst], 1, p.o1 + d + 1,
                             p.o3 + d + 1, kept(p.ah, d + 1), kept(p.av, d + 1), p.o2 + d + 1, p.n,
                             1, p.low, p.high);
        } else {
            ActivityRow(bends[first], 1, bends[previousSecond], 0, bends[second], 0, p.ah, p.av,
                        p.n);
            ActivityRow(bends[second], 1, bends[first], 1, bends[nextFirst], 1, p.ah + d + 1,
                        p.av + d + 1, p.n);
        }
        std::swap(previousSecond, second);
        std::swap(first, nextFirst);
    });
}

bool Demosaic2037::BlendWalksActivityWindow() const {
    return PassShrink(passIndex + 1) == 0;
}

void Demosaic2037::BlendCounted() {
    WalkRowPairs([](const RowPair&) {});
}

void Demosaic2037::BlendRows() {
    const ptrdiff_t d = outRow;
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = CursorsOf(row);
        BlendRow(p.o1, p.o3, p.ah, p.av, p.o2, p.n, 0, p.low, p.high);
        BlendRow(p.o1 + d + 1, p.o3 + d + 1, p.ah + d + 1, p.av + d + 1, p.o2 + d + 1, p.n, 1,
                 p.low, p.high);
    });
}

void Demosaic2037::RunRows() {
    LogStep(0, "Start BMI");
    const ptrdiff_t sr = sourceRow, d = outRow;
    auto pair = [&](const RowPair& row) { return CursorsOf(row); };

    GreenFitRows();
    LogStep(1, "Gruen Kruemmungs-IP");
    const bool fused = BlendWalksActivityWindow();
    ActivityRows(fused);
    LogStep(2, "Gruen Richtungswichtung");
    fused ? BlendCounted() : BlendRows();
    LogStep(3, "Gruen Richtungsmittelung");
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = pair(row);
        ReducedToneRow(p.s, p.o2, p.o1, p.n, 0);
        ReducedToneRow(p.s + sr + 1, p.o2 + d + 1, p.o3 + d + 1, p.n, 1);
    });
    LogStep(4, "reduzierte Rot- und Blautoene auf Rot und Blau");
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = pair(row);
        HalfBetweenPair(p.o1, p.o3, d, p.n);
    });
    LogStep(5, "reduzierte Rot- und Blautoene auf HG und DG");
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = pair(row);
        // Each reads green sites only and writes a colour site, so the four run apart.
        Combine4Row(p.o1 + 1, p.o1, d, p.n);
        Combine4Row(p.o1 + d, p.o1 + d + 1, d, p.n);
        Combine4Row(p.o3 + 1, p.o3, d, p.n);
        Combine4Row(p.o3 + d, p.o3 + d + 1, d, p.n);
    });
    LogStep(6, "Richtungsmittelung red. R und B Toene auf HG und DG");
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = pair(row);
        ToneAtGreenRow(p.o1, p.o2, p.o3, p.n, 0);
        ToneAtGreenRow(p.o1 + d, p.o2 + d, p.o3 + d, p.n, 1);
    });
    LogStep(7, "Farbtoene auf Hell- und Dunkelgruen");
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = pair(row);
        // The blended greens move to the colour planes, which are free at these samples.
        for (int i = 0; i < p.n; ++i) {
            const ptrdiff_t x = 2 * ptrdiff_t{i};
            p.o1[x] = p.o2[x];
            p.o3[x + d + 1] = p.o2[x + d + 1];
        }
        Combine2Row(p.o2, d, p.n, 0);
        Combine2Row(p.o2 + d + 1, d, p.n, 1);
        Combine2Row(p.o1 + d + 1, d, p.n, 1);
        Combine2Row(p.o3, d, p.n, 0);
    });
    LogStep(8, "Farbtoene auf Rot und Blau");
    WalkRowPairs([&](const RowPair& row) {
        const Pair p = pair(row);
        // TL: the blended green in R, red is the rest of the tones; TR and BL: the measured
        // green; BR: the blended green in B, blue is the rest.
        // Blue takes the place of red in the second row: at its green sites both are scaled
        // alike.
        ScaleRow(p.s, p.o1, p.o2, p.o3, 2 * p.n, true, p.low, p.high);
        ScaleRow(p.s + sr, p.o3 + d, p.o2 + d, p.o1 + d, 2 * p.n, false, p.low, p.high);
    });
    LogStep(9, "Farbberechnung aller Pixel");
    LogStep(10, "Bildcopy oder Randspiegelung");
    CarryRemainder();
}

}  // namespace colour
