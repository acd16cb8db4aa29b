// The peak iterations and the colour initialisation of the 2027 family as row kernels: every
// sample by the same double operations in the same order as the cell walks of
// demosaic_2027.cpp, demosaic_2034.cpp and demosaic_2035.cpp, with both sides of each choice
// computed and the one that applies taken, so that vector lanes run them. Each stage's forms
// (Demosaic2027::Forms) are asked for once per walk; the kernels are instantiated per form.
// No lane divides by zero or converts a value out of range: every denominator that the cell
// walk does not divide by is replaced by 1 before the division, and only clamped values are
// converted.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "colour-pipeline/demosaic_2027.h"
#include "colour-pipeline/pipe_arith.h"
#include "colour-pipeline/row_kernels.h"

namespace colour {

namespace {

using rows::Wide;

// What the peak kernels read besides the samples.
struct PeakRules {
    double flat;    // the flat threshold
    double colour;  // the colour threshold
    double keep;    // 1 - the ratio weight
    double weight;  // the ratio weight
    double low, high;
};

PeakRules RulesOf(int flat, int colour, double ratioWeight, int low, int high) {
    return {static_cast<double>(flat), static_cast<double>(colour), 1 - ratioWeight, ratioWeight,
            static_cast<double>(low),  static_cast<double>(high)};
}

// a / b where the cell walk divides, and a / 1 where it takes another side.
[[gnu::always_inline]] inline double Divide(double a, double b) {
    return a / (b != 0 ? b : 1.0);
}

// Demosaic2027::RelativeRatio. Where e and f differ, (c - f) / f and (b - e) / e count for the
// sides above 0 and d / n is d or d / 2 = d x 0.5 exactly; where they are equal, one division
// by 2f. Both sides use the same two quotients, whose operands are picked first. The reference
// samples d, e and f are never below 0: where e and f differ one of them is above 0 (n is not
// 0), and f != 0 is f > 0.
[[gnu::always_inline]] inline double RelativeLane(double a, double b, double c, double d, double e,
                                                  double f) {
    const bool apart = e != f, fAbove = f > 0, eAbove = e > 0;
    const double first = Divide(apart ? c - f : b + c - 2 * f, apart ? f : 2 * f);
    const double second = Divide(b - e, e);
    const double dn = fAbove & eAbove ? d * 0.5 : d;
    const double unequal = d + dn * ((fAbove ? first : 0.0) + (eAbove ? second : 0.0));
    const double equal = first * d + f;
    return apart ? unequal : (fAbove ? equal : a);
}

// -RelativeRatio(-a, -b, -c, d, e, f) where `mirrored`, else RelativeRatio(a, ..., f): the
// negations are exact, so one relative ratio on the picked signs serves both.
[[gnu::always_inline]] inline double SignedRelativeLane(bool mirrored, double a, double b, double c,
                                                        double d, double e, double f) {
    const double r = RelativeLane(mirrored ? -a : a, mirrored ? -b : b, mirrored ? -c : c, d, e, f);
    return mirrored ? -r : r;
}

template <RatioForm R>
[[gnu::always_inline]] inline double RatioLane(double a, double b, double c, double d, double e,
                                               double f, double T) {
    if constexpr (R == RatioForm::Relative) {
        return RelativeLane(a, b, c, d, e, f);
    } else if constexpr (R == RatioForm::EitherWithin) {
        // Demosaic2034::EitherWithin.
        const double cb = b + c - 2 * a, cr = e + f - 2 * d;
        const bool within = (std::fabs(cb) <= T) | (std::fabs(cr) <= T);
        const double r = SignedRelativeLane((cb > 0) != (cr > 0), a, b, c, d, e, f);
        return within ? a : r;
    } else if constexpr (R == RatioForm::OneBends) {
        // Demosaic2035::DirectionalRatio.
        const double cb = b + c - 2 * a, cr = e + f - 2 * d;
        const bool colourWithin = std::fabs(cb) <= T, referenceWithin = std::fabs(cr) <= T;
        const bool mirrored = !(colourWithin | referenceWithin) & ((cb > 0) != (cr > 0));
        const double r = SignedRelativeLane(mirrored, a, b, c, d, e, f);
        return colourWithin & referenceWithin ? a : r;
    } else {
        // Demosaic2036::DirectionalRatio.
        const bool within = (std::fabs(b + c - 2 * a) <= T) & (std::fabs(e + f - 2 * d) <= T);
        const double s = e + f;
        const double r = d * (b + c) / (s == 0 ? 1 : s);
        return within ? a : r;
    }
}

// v truncated and clamped into [low, high] as the cell walks clamp it, where they saturate it
// at +-1e9 first or not. The kernels run only where -1e9 <= low <= high <= 1e9
// (Demosaic2027::RowKernels): truncating commutes with a saturation at integers, and clamps
// into nested intervals taken one after the other are the inner clamp, so one bound after the
// other gives the same, each by one operation.
[[gnu::always_inline]] inline double TruncInto(double v, double low, double high) {
    const double t = std::trunc(v);
    const double above = t < low ? low : t;
    return above > high ? high : above;
}

// Demosaic2027::PullTowards, as a double that is an integer in [low, high].
[[gnu::always_inline]] inline double PullLane(double v, double rowEstimate, double columnEstimate,
                                              const PeakRules& k) {
    const double pick =
        std::fabs(v - rowEstimate) > std::fabs(v - columnEstimate) ? columnEstimate : rowEstimate;
    return TruncInto(pick * k.keep + v * k.weight, k.low, k.high);
}

// A sample of a plane, or of a row already widened to doubles.
[[gnu::always_inline]] inline double Sample(uint16_t v) {
    return Wide(v);
}
[[gnu::always_inline]] inline double Sample(double v) {
    return v;
}

// DirectionalRatio of the estimated plane e from the reference plane r, one step ke and kr to
// either side.
template <RatioForm R, class T>
[[gnu::always_inline]] inline double AlongLane(const T* e, ptrdiff_t ke, const T* r, ptrdiff_t kr,
                                               double colourThreshold) {
    return RatioLane<R>(Sample(e[0]), Sample(e[ke]), Sample(e[-ke]), Sample(r[0]), Sample(r[kr]),
                        Sample(r[-kr]), colourThreshold);
}

// The peak estimate of sample e[0] of the estimated plane from the reference plane r at the
// same site, h apart along the row (the next sample of the same colour) and rows ev and rv
// apart: 2027's PeakCorrect and RedBluePeak (RowColumn), or DemosaicBase2::PeakAlong over
// `directions` of the row, column and both diagonals, which keeps the sample when one
// direction agrees with it. A sample or an integer in [low, high].
template <RatioForm R, PeakForm P, int directions, int h, class T>
[[gnu::always_inline]] inline double PeakLane(const T* e, ptrdiff_t ev, const T* r, ptrdiff_t rv,
                                              const PeakRules& k) {
    const double v = Sample(e[0]);
    if constexpr (P == PeakForm::RowColumn) {
        const double row = AlongLane<R>(e, h, r, h, k.colour);
        return PullLane(v, row, AlongLane<R>(e, ev, r, rv, k.colour), k);
    } else {
        double closest = AlongLane<R>(e, h, r, h, k.colour);
        bool agrees = std::fabs(closest - v) <= k.flat;
        // Written out rather than looped, so that the vectoriser sees one loop body.
        auto next = [&](double estimate) __attribute__((always_inline)) {
            agrees = agrees | (std::fabs(estimate - v) <= k.flat);
            closest = std::fabs(estimate - v) < std::fabs(closest - v) ? estimate : closest;
        };
        next(AlongLane<R>(e, ev, r, rv, k.colour));
        if constexpr (directions == 4) {
            next(AlongLane<R>(e, ev + h, r, rv + h, k.colour));
            next(AlongLane<R>(e, ev - h, r, rv - h, k.colour));
        }
        return agrees ? v : PullLane(v, closest, closest, k);
    }
}

// The peak estimates at sites step x j of e and r, for j < m (at: null) or j = at[0..m), into
// value[0..m).
template <RatioForm R, PeakForm P, int directions, int h, int step, class T>
[[gnu::always_inline]] inline void PeakLanesOf(const T* __restrict e, ptrdiff_t ev,
                                               const T* __restrict r, ptrdiff_t rv,
                                               const int32_t* __restrict at, int m,
                                               double* __restrict value, const PeakRules& k) {
    const PeakRules rules = k;
    if (!at) {
        for (int j = 0; j < m; ++j) {
            const ptrdiff_t x = step * ptrdiff_t{j};
            value[j] = PeakLane<R, P, directions, h>(e + x, ev, r + x, rv, rules);
        }
        return;
    }
    for (int j = 0; j < m; ++j) {
        const ptrdiff_t x = step * ptrdiff_t{at[j]};
        value[j] = PeakLane<R, P, directions, h>(e + x, ev, r + x, rv, rules);
    }
}

template <RatioForm R, int directions, int h, int step, class T>
[[gnu::always_inline]] inline void PeakLanesWith(PeakForm p, const T* e, ptrdiff_t ev, const T* r,
                                                 ptrdiff_t rv, const int32_t* at, int m,
                                                 double* value, const PeakRules& k) {
    if (p == PeakForm::RowColumn)
        PeakLanesOf<R, PeakForm::RowColumn, directions, h, step>(e, ev, r, rv, at, m, value, k);
    else
        PeakLanesOf<R, PeakForm::Along, directions, h, step>(e, ev, r, rv, at, m, value, k);
}

template <int directions, int h, int step, class T>
[[gnu::always_inline]] inline void PeakLanesFor(const PeakForms& f, const T* e, ptrdiff_t ev,
                                                const T* r, ptrdiff_t rv, const int32_t* at, int m,
                                                double* value, const PeakRules& k) {
    switch (f.ratio) {
        case RatioForm::Relative:
            return PeakLanesWith<RatioForm::Relative, directions, h, step>(f.peak, e, ev, r, rv, at,
                                                                           m, value, k);
        case RatioForm::EitherWithin:
            return PeakLanesWith<RatioForm::EitherWithin, directions, h, step>(f.peak, e, ev, r, rv,
                                                                               at, m, value, k);
        case RatioForm::OneBends:
            return PeakLanesWith<RatioForm::OneBends, directions, h, step>(f.peak, e, ev, r, rv, at,
                                                                           m, value, k);
        case RatioForm::SumRatio:
            return PeakLanesWith<RatioForm::SumRatio, directions, h, step>(f.peak, e, ev, r, rv, at,
                                                                           m, value, k);
    }
}

// `rows` rows `row` apart from p, `count` samples from each row's first every `stride`, as
// doubles into rows `width` apart from out: the lanes then read doubles only, so that they
// run as many samples at a time as a vector holds doubles, and the colour sites of a row side
// by side.
COLOUR_WIDE_VECTORS
void WidenRows(const uint16_t* __restrict p, ptrdiff_t row, int rows, int stride, int count,
               double* __restrict out, ptrdiff_t width) {
    for (int k = 0; k < rows; ++k) {
        const uint16_t* q = p + k * row;
        double* o = out + k * width;
        if (stride == 1)
            for (int j = 0; j < count; ++j) o[j] = Wide(q[j]);
        else
            for (int j = 0; j < count; ++j) o[j] = Wide(q[2 * ptrdiff_t{j}]);
    }
}

// The rows of one plane a walk reads, widened to doubles once each instead of once for every
// row pair that reads them. Rows base to base + held - 1 lie `width` apart from the buffer's
// start; a walk asks for rows further on, so when the next rows would pass the buffer's end,
// the held ones still asked for move to its start, a few rows every K instead of a copy of
// every row.
class WideRows {
  public:
    static constexpr int K = 24;
    void Reset(size_t width) {
        w = static_cast<ptrdiff_t>(width);
        // Left uninitialised: no row is read before it is widened.
        if (size < K * width) size = K * width, rows.reset(new double[size]);
        held = 0;
    }
    // Rows y0 to y0 + count - 1 (count <= K) of `count` samples each, `stride` apart, from
    // first, the start of row y0 in a plane of rows `row` apart; where row y0 starts in the
    // kept rows. Within a walk, y0 only grows.
    const double* From(const uint16_t* first, ptrdiff_t row, ptrdiff_t y0, int count, int n,
                       int stride = 1) {
        if (y0 < base || y0 >= base + held) base = y0, held = 0;
        if (y0 - base + count > K) {
            const ptrdiff_t keep = base + held - y0;
            std::memmove(rows.get(), rows.get() + (y0 - base) * w,
                         sizeof(double) * static_cast<size_t>(keep * w));
            base = y0, held = keep;
        }
        for (ptrdiff_t k = base + held - y0; k < count; ++k)
            WidenRows(first + k * row, row, 1, stride, n, rows.get() + (y0 + k - base) * w, w);
        held = std::max(held, y0 + count - base);
        return rows.get() + (y0 - base) * w;
    }
    ptrdiff_t Width() const { return w; }

  private:
    std::unique_ptr<double[]> rows;
    size_t size = 0;
    ptrdiff_t base = 0, held = 0;
    ptrdiff_t w = 0;
};

// Green at the colour sites of a row, from the green plane g and the source s: four
// directions along. Every site from rows widened side by side (width apart, the next site
// one on), or the sites at[0..m) two apart in the planes.
COLOUR_WIDE_VECTORS
void GreenPeakLanes(PeakForms f, const double* g, const double* s, ptrdiff_t width, int n,
                    double* value, const PeakRules& k) {
    PeakLanesFor<4, 1, 1>(f, g, width, s, width, nullptr, n, value, k);
}
COLOUR_WIDE_VECTORS
void GreenPeakLanes(PeakForms f, const uint16_t* g, ptrdiff_t gv, const uint16_t* s, ptrdiff_t sv,
                    const int32_t* at, int m, double* value, const PeakRules& k) {
    PeakLanesFor<4, 2, 2>(f, g, gv, s, sv, at, m, value, k);
}

// A colour at every sample of a row, from the colour plane c and the green plane g: row and
// column along. From widened rows, or at at[0..m) in the planes.
COLOUR_WIDE_VECTORS
void RedBluePeakLanes(PeakForms f, const double* c, const double* g, ptrdiff_t width, int n,
                      double* value, const PeakRules& k) {
    PeakLanesFor<2, 2, 1>(f, c, width, g, width, nullptr, n, value, k);
}
COLOUR_WIDE_VECTORS
void RedBluePeakLanes(PeakForms f, const uint16_t* c, const uint16_t* g, ptrdiff_t v,
                      const int32_t* at, int m, double* value, const PeakRules& k) {
    PeakLanesFor<2, 2, 1>(f, c, v, g, v, at, m, value, k);
}

// Whether DirectionalRatio along ke, kr is the sample itself: the stage's curvature test
// holds. The curvatures of 16-bit samples are exact in int as in double.
template <RatioForm R>
[[gnu::always_inline]] inline bool KeepsSample(const uint16_t* e, ptrdiff_t ke, const uint16_t* r,
                                               ptrdiff_t kr, int T) {
    const int cb = e[ke] + e[-ke] - 2 * e[0], cr = r[kr] + r[-kr] - 2 * r[0];
    const bool colourWithin = (cb < 0 ? -cb : cb) <= T, referenceWithin = (cr < 0 ? -cr : cr) <= T;
    if constexpr (R == RatioForm::EitherWithin)
        return colourWithin | referenceWithin;
    else
        return colourWithin & referenceWithin;
}

// Which of n sites step apart a peak iteration recomputes: those that moved (`activity` above
// its threshold, else more than the flat threshold between `written` and `read`), less those
// where PeakAlong keeps the sample anyway because one direction's estimate is the sample
// itself (0 from it is within a flat threshold of at least 0). Those the lanes need not run.
// Returns how many there are, counted in the same lanes.
template <bool byActivity, RatioForm R, PeakForm P, int directions, int h, int step>
[[gnu::always_inline]] inline int NeedsAt(const uint16_t* __restrict read,
                                          const uint16_t* __restrict written,
                                          const uint16_t* __restrict activity, int activityAbove,
                                          int flat, const uint16_t* __restrict reference,
                                          ptrdiff_t ev, ptrdiff_t rv, int T, int n,
                                          uint8_t* __restrict need) {
    constexpr bool mayKeep = P == PeakForm::Along && R != RatioForm::Relative;
    const bool keeps = flat >= 0;
    int m = 0;
    for (int j = 0; j < n; ++j) {
        const ptrdiff_t x = step * ptrdiff_t{j};
        bool moved;
        if constexpr (byActivity) {
            moved = activity[x] > activityAbove;
        } else {
            const int change = written[x] - read[x];
            moved = (change < 0 ? -change : change) > flat;
        }
        bool kept = false;
        if constexpr (mayKeep) {
            const uint16_t* e = read + x;
            const uint16_t* r = reference + x;
            kept = KeepsSample<R>(e, h, r, h, T) | KeepsSample<R>(e, ev, r, rv, T);
            if constexpr (directions == 4)
                kept = kept | KeepsSample<R>(e, ev + h, r, rv + h, T) |
                       KeepsSample<R>(e, ev - h, r, rv - h, T);
            kept = kept & keeps;
        }
        const bool needed = moved & !kept;
        need[j] = static_cast<uint8_t>(needed);
        m += needed;
    }
    return m;
}

template <RatioForm R, PeakForm P, int directions, int h, int step>
[[gnu::always_inline]] inline int NeedsOf(const uint16_t* read, const uint16_t* written,
                                          const uint16_t* activity, int activityAbove, int flat,
                                          const uint16_t* reference, ptrdiff_t ev, ptrdiff_t rv,
                                          int T, int n, uint8_t* need) {
    if (activity)
        return NeedsAt<true, R, P, directions, h, step>(read, written, activity, activityAbove,
                                                        flat, reference, ev, rv, T, n, need);
    else
        return NeedsAt<false, R, P, directions, h, step>(read, written, activity, activityAbove,
                                                         flat, reference, ev, rv, T, n, need);
}

template <int directions, int step>
[[gnu::always_inline]] inline int NeedsFor(const PeakForms& f, const uint16_t* read,
                                           const uint16_t* written, const uint16_t* activity,
                                           int activityAbove, int flat, const uint16_t* reference,
                                           ptrdiff_t ev, ptrdiff_t rv, int T, int n,
                                           uint8_t* need) {
    auto plain = [&]() __attribute__((always_inline)) {
        return NeedsOf<RatioForm::Relative, PeakForm::RowColumn, directions, 2, step>(
            read, written, activity, activityAbove, flat, reference, ev, rv, T, n, need);
    };
    if (f.peak != PeakForm::Along) return plain();
    switch (f.ratio) {
        case RatioForm::Relative:
            return plain();
        case RatioForm::EitherWithin:
            return NeedsOf<RatioForm::EitherWithin, PeakForm::Along, directions, 2, step>(
                read, written, activity, activityAbove, flat, reference, ev, rv, T, n, need);
        case RatioForm::OneBends:
            return NeedsOf<RatioForm::OneBends, PeakForm::Along, directions, 2, step>(
                read, written, activity, activityAbove, flat, reference, ev, rv, T, n, need);
        case RatioForm::SumRatio:
            return NeedsOf<RatioForm::SumRatio, PeakForm::Along, directions, 2, step>(
                read, written, activity, activityAbove, flat, reference, ev, rv, T, n, need);
    }
    return 0;
}

COLOUR_WIDE_VECTORS
int GreenNeeds(PeakForms f, const uint16_t* read, const uint16_t* written, const uint16_t* activity,
               int activityAbove, int flat, const uint16_t* s, ptrdiff_t gv, ptrdiff_t sv, int T,
               int n, uint8_t* need) {
    return NeedsFor<4, 2>(f, read, written, activity, activityAbove, flat, s, gv, sv, T, n, need);
}

COLOUR_WIDE_VECTORS
int RedBlueNeeds(PeakForms f, const uint16_t* read, const uint16_t* written, int flat,
                 const uint16_t* g, ptrdiff_t v, int T, int n, uint8_t* need) {
    return NeedsFor<2, 1>(f, read, written, nullptr, 0, flat, g, v, v, T, n, need);
}

// The sites that need their estimate, gathered; eight flags at a time pass where none is
// set, as most are where the sites are gathered instead of run in lanes.
void Gather(const uint8_t* need, int n, int32_t* at) {
    int m = 0, j = 0;
    for (; j + 8 <= n; j += 8) {
        uint64_t eight;
        std::memcpy(&eight, need + j, sizeof eight);
        if (eight == 0) continue;
        for (int k = j; k < j + 8; ++k) {
            at[m] = k;
            m += need[k];
        }
    }
    for (; j < n; ++j) {
        at[m] = j;
        m += need[j];
    }
}

// The sites of `written` (one or two apart) that need theirs take their estimates.
template <int step>
[[gnu::always_inline]] inline void TakeAt(uint16_t* __restrict written,
                                          const uint8_t* __restrict need,
                                          const double* __restrict value, int n) {
    for (int j = 0; j < n; ++j) {
        uint16_t& w = written[step * ptrdiff_t{j}];
        w = need[j] ? rows::ToSample(value[j]) : w;
    }
}

COLOUR_WIDE_VECTORS
void TakeWhereNeeded(uint16_t* written, int step, const uint8_t* need, const double* value, int n) {
    if (step == 1)
        TakeAt<1>(written, need, value, n);
    else
        TakeAt<2>(written, need, value, n);
}

// What a peak iteration's row needs besides the planes: where samples moved, their estimates
// and the widened rows of both planes.
struct MovedScratch {
    std::vector<int32_t> at;
    std::vector<uint8_t> need;
    std::vector<double> value, estimated, reference;
    void Fit(int n, size_t rows) {
        const size_t count = static_cast<size_t>(n);
        if (at.size() < count) at.resize(count), need.resize(count);
        if (value.size() < count) value.resize(count);
        if (estimated.size() < rows) estimated.resize(rows);
        if (reference.size() < rows) reference.resize(rows);
    }
};

// Lanes pay for the samples that did not move as well; below this share the moved ones are
// gathered instead.
bool Dense(int moved, int n) {
    return 4 * moved > n;
}

// The moved samples at sites step x at[j] of `written` take their estimates: from `every`,
// which gives them for every site, where many moved, else from `listed` for the moved ones.
template <int step, class Every, class Listed>
void TakeEstimates(uint16_t* written, int n, int m, MovedScratch& scratch, Every&& every,
                   Listed&& listed) {
    const uint8_t* need = scratch.need.data();
    if (m == 0) return;
    double* value = scratch.value.data();
    if (Dense(m, n)) {
        every(value);
        TakeWhereNeeded(written, step, need, value, n);
        return;
    }
    int32_t* at = scratch.at.data();
    Gather(need, n, at);
    listed(at, m, value);
    for (int j = 0; j < m; ++j) written[step * ptrdiff_t{at[j]}] = rows::ToSample(value[j]);
}

// ColourByDifference of the three forms on widened rows, as an integer in [low, high]. The
// samples are integers held exactly in doubles, so a difference of two is the integer
// difference, and it and any sample convert to single precision exactly (below 2^24).
template <DifferenceForm D>
[[gnu::always_inline]] inline double DifferenceLane(double g0, double gl, double gr, double cl,
                                                    double cr, double low, double high) {
    double v;
    if constexpr (D == DifferenceForm::Relative) {
        // Demosaic2027::ColourByDifference: the left quotient (cl - gl) / gl where the greens
        // differ, g0 ((cl + cr) - 2 gl) / 2gl where they do not, by one division.
        const double mean = (cl + cr) / 2;
        const bool apart = gl != gr, leftAbove = gl > 0, rightAbove = gr > 0;
        const double rr = rightAbove ? Divide(cr - gr, gr) : 0.0;
        const double left =
            Divide(apart ? cl - gl : g0 * ((cl + cr) - 2 * gl), apart ? gl : 2 * gl);
        const double both = g0 + g0 * (left + rr) / 2, leftOnly = g0 + left * g0,
                     rightOnly = g0 + rr * g0, equal = gl + left;
        // One two-way choice at a time, which the vectoriser takes as selects. Greens are
        // never below 0: where they differ and the left one is 0, the right one is above 0.
        const double withLeft = rightAbove ? both : leftOnly;
        const double leftSide = apart ? withLeft : equal, rightSide = apart ? rightOnly : mean;
        v = leftAbove ? leftSide : rightSide;
    } else {
        // Demosaic2035::ColourByDifference with the differences of 2035 (relative, in single
        // precision) or 2036 (absolute).
        float q1, q2;
        if constexpr (D == DifferenceForm::Relative2035) {
            q1 = static_cast<float>(cl - gl) / static_cast<float>(gl == 0 ? 1 : gl);
            q2 = static_cast<float>(cr - gr) / static_cast<float>(gr == 0 ? 1 : gr);
            v = g0 * (1 + (static_cast<double>(q1) + static_cast<double>(q2)) / 2);
        } else {
            q1 = static_cast<float>(cl - gl);
            q2 = static_cast<float>(cr - gr);
            const double greens = gl + gr;
            v = g0 *
                ((static_cast<double>(q1) + static_cast<double>(q2)) / (greens == 0 ? 1 : greens) +
                 1);
        }
    }
    return TruncInto(v, low, high);
}

// Where one row of sites reads the widened planes: green at the site (g), one step before it
// (gl) and after it (gr), and the source before and after (cl, cr); each in lanes, the next
// site one on. A diagonal site reads two such pairs (second: gl2, gr2, cl2, cr2).
struct DifferenceSites {
    const double *g, *gl, *gr, *cl, *cr;
    const double *gl2, *gr2, *cl2, *cr2;
};

// The colour at one row of sites; for a diagonal the mean of both, whose sum of two integers
// halves toward zero as the walk's int division does.
template <DifferenceForm D>
[[gnu::always_inline]] inline void DifferencesOf(const DifferenceSites& p, bool diagonal,
                                                 double* __restrict value, int n, double low,
                                                 double high) {
    const double* __restrict g = p.g;
    const double* __restrict gl = p.gl;
    const double* __restrict gr = p.gr;
    const double* __restrict cl = p.cl;
    const double* __restrict cr = p.cr;
    if (!diagonal) {
        for (int i = 0; i < n; ++i)
            value[i] = DifferenceLane<D>(g[i], gl[i], gr[i], cl[i], cr[i], low, high);
        return;
    }
    const double* __restrict gl2 = p.gl2;
    const double* __restrict gr2 = p.gr2;
    const double* __restrict cl2 = p.cl2;
    const double* __restrict cr2 = p.cr2;
    for (int i = 0; i < n; ++i) {
        const double up = DifferenceLane<D>(g[i], gl[i], gr[i], cl[i], cr[i], low, high);
        const double down = DifferenceLane<D>(g[i], gl2[i], gr2[i], cl2[i], cr2[i], low, high);
        value[i] = std::trunc((up + down) / 2);
    }
}

COLOUR_WIDE_VECTORS
void DifferenceRow(DifferenceForm f, const DifferenceSites& p, bool diagonal, int n, double low,
                   double high, double* __restrict value) {
    switch (f) {
        case DifferenceForm::Relative:
            DifferencesOf<DifferenceForm::Relative>(p, diagonal, value, n, low, high);
            break;
        case DifferenceForm::Relative2035:
            DifferencesOf<DifferenceForm::Relative2035>(p, diagonal, value, n, low, high);
            break;
        case DifferenceForm::Absolute2036:
            DifferencesOf<DifferenceForm::Absolute2036>(p, diagonal, value, n, low, high);
            break;
    }
}

// The samples of a cell's row as 32-bit words (the processors are little-endian): its first
// site's in the low half, its second's in the high one.
[[gnu::always_inline]] inline void PutWord(uint16_t* p, uint32_t word) {
    static_assert(std::endian::native == std::endian::little);
    __builtin_memcpy(p, &word, sizeof word);
}
[[gnu::always_inline]] inline uint32_t Word(const uint16_t* p) {
    uint32_t word;
    __builtin_memcpy(&word, p, sizeof word);
    return word;
}
[[gnu::always_inline]] inline uint32_t Bits(double sample) {
    return static_cast<uint32_t>(static_cast<int32_t>(sample));
}

// A row of n cells whose first sites take first[j] and second ones second[j], samples in
// 0..65535 held in doubles, as whole words instead of a store to every other sample.
COLOUR_WIDE_VECTORS
void PutCells(const double* __restrict first, const double* __restrict second, int n,
              uint16_t* __restrict out) {
    for (int j = 0; j < n; ++j)
        PutWord(out + 2 * ptrdiff_t{j}, Bits(first[j]) | Bits(second[j]) << 16);
}

// The same where the cells' measured site (first or second) keeps the source's sample from s,
// a row of the same cells, and the other site takes v[j].
COLOUR_WIDE_VECTORS
void PutCellsBeside(const uint16_t* __restrict s, bool measuredFirst, const double* __restrict v,
                    int n, uint16_t* __restrict out) {
    if (measuredFirst)
        for (int j = 0; j < n; ++j) {
            const ptrdiff_t x = 2 * ptrdiff_t{j};
            PutWord(out + x, (Word(s + x) & 0xffffu) | Bits(v[j]) << 16);
        }
    else
        for (int j = 0; j < n; ++j) {
            const ptrdiff_t x = 2 * ptrdiff_t{j};
            PutWord(out + x, (Word(s + x) & 0xffff0000u) | Bits(v[j]));
        }
}

}  // namespace

void Demosaic2027::GreenPeakRows(const uint16_t* readBase, uint16_t* writeBase, bool byActivity,
                                 int unwritten) {
    const PeakForms forms = Forms();
    const PeakRules rules =
        RulesOf(flatThreshold, colourThreshold, ratioWeight, lowClamp, fullScale);
    const ptrdiff_t sr = sourceRow, d = outRow;
    const int flat = flatThreshold, colour = colourThreshold;
    MovedScratch scratch;
    // Green and the source widened for each half, from two samples before the walk's first
    // site to two after its last; keyed by the row pair.
    WideRows wide[2][2];
    ptrdiff_t pair = -1;
    std::vector<uint16_t> before;
    WalkRowPairs([&](const RowPair& row) {
        const ptrdiff_t i = row.out2 - out2->pixels;
        const int n = row.cells;
        scratch.Fit(n, 0);
        if (pair < 0) {
            for (auto& half : wide)
                for (WideRows& w : half) w.Reset(static_cast<size_t>(n) + 2);
            if (unwritten >= 0)
                before.assign(2 * static_cast<size_t>(n), static_cast<uint16_t>(unwritten));
        }
        ++pair;
        // Row 0 of the pair computes at its even samples (TL), row 1 at its odd ones (BR);
        // the greens between are copied.
        for (int half = 0; half < 2; ++half) {
            const ptrdiff_t start = i + half * d, site = half;
            const uint16_t* rd = readBase + start + site;
            uint16_t* wr = writeBase + start + site;
            const uint16_t* activity =
                byActivity ? activityV.Plane().pixels + start + site : nullptr;
            const uint16_t* s = row.source + half * (sr + 1);
            const int m =
                GreenNeeds(forms, rd, unwritten >= 0 ? before.data() : wr, activity, colour, flat,
                           s, 2 * d, 2 * sr, colour, n, scratch.need.data());
            std::memcpy(writeBase + start, readBase + start, 2 * sizeof(uint16_t) * n);
            // Widened: the sites of this row and those two rows up and down, with one more
            // to either side.
            TakeEstimates<2>(
                wr, n, m, scratch,
                [&](double* v) {
                    WideRows& wg = wide[half][0];
                    const ptrdiff_t width = wg.Width();
                    const double* g = wg.From(rd - 2 - 2 * d, 2 * d, pair - 1, 3, n + 2, 2);
                    const double* c =
                        wide[half][1].From(s - 2 - 2 * sr, 2 * sr, pair - 1, 3, n + 2, 2);
                    GreenPeakLanes(forms, g + width + 1, c + width + 1, width, n, v, rules);
                },
                [&](const int32_t* sites, int count, double* v) {
                    GreenPeakLanes(forms, rd, 2 * d, s, 2 * sr, sites, count, v, rules);
                });
        }
    });
}

void Demosaic2027::RedBluePeakRows(const uint16_t* readRed, uint16_t* writeRed,
                                   const uint16_t* readBlue, uint16_t* writeBlue, int unwritten) {
    const PeakForms forms = Forms();
    const PeakRules rules =
        RulesOf(flatThreshold, colourThreshold, ratioWeight, lowClamp, fullScale);
    const ptrdiff_t d = outRow;
    const int flat = flatThreshold;
    MovedScratch scratch;
    // Red, blue and green widened, from two samples before the walk's first to two after its
    // last.
    WideRows wide[3];
    bool started = false;
    std::vector<uint16_t> before;
    WalkRowPairs([&](const RowPair& row) {
        const ptrdiff_t i = row.out1 - out1->pixels;
        // Every sample of both rows and both colours, by the same rule.
        const int n = 2 * row.cells;
        scratch.Fit(n, 0);
        if (!started) {
            for (WideRows& w : wide) w.Reset(static_cast<size_t>(n) + 4);
            if (unwritten >= 0)
                before.assign(static_cast<size_t>(n), static_cast<uint16_t>(unwritten));
        }
        started = true;
        for (int half = 0; half < 2; ++half)
            for (int colour = 0; colour < 2; ++colour) {
                const ptrdiff_t start = i + half * d, y = start / d;
                const uint16_t* rd = (colour == 0 ? readRed : readBlue) + start;
                uint16_t* wr = (colour == 0 ? writeRed : writeBlue) + start;
                const uint16_t* g = row.out2 + half * d;
                const int m = RedBlueNeeds(forms, rd, unwritten >= 0 ? before.data() : wr, flat, g,
                                           2 * d, colourThreshold, n, scratch.need.data());
                std::memcpy(wr, rd, sizeof(uint16_t) * n);
                // Widened: this row and those up to two up and down.
                TakeEstimates<1>(
                    wr, n, m, scratch,
                    [&](double* v) {
                        WideRows& wc = wide[colour];
                        const ptrdiff_t w = wc.Width();
                        const double* c = wc.From(rd - 2 - 2 * d, d, y - 2, 5, n + 4);
                        const double* gw = wide[2].From(g - 2 - 2 * d, d, y - 2, 5, n + 4);
                        RedBluePeakLanes(forms, c + 2 * w + 2, gw + 2 * w + 2, 2 * w, n, v, rules);
                    },
                    [&](const int32_t* sites, int count, double* v) {
                        RedBluePeakLanes(forms, rd, g, 2 * d, sites, count, v, rules);
                    });
            }
    });
}

void Demosaic2027::ColourDifferenceRows() {
    const DifferenceForm f = Forms().difference;
    const ptrdiff_t sr = sourceRow, d = outRow;
    const double low = lowClamp, high = fullScale;
    std::vector<double> value;
    // Green and the source, each split into its even and odd samples: a pair's lower two
    // rows are the next pair's upper two.
    WideRows wide[2][2];
    ptrdiff_t pair = -1;
    WalkRowPairs([&](const RowPair& row) {
        const uint16_t* s = row.source;
        uint16_t* const r = row.out1;
        uint16_t* const b = row.out3;
        const int n = row.cells;
        // Green and the source widened from the row above the pair (row 0) to the one below it
        // (row 3), from one sample before the pair's first, split into the even and the odd
        // samples: every site of a row and each of its neighbours then lie side by side.
        const ptrdiff_t half = ptrdiff_t{n} + 1;
        const size_t count = static_cast<size_t>(n);
        if (value.size() < 6 * count) value.resize(6 * count);
        if (pair < 0)
            for (auto& plane : wide)
                for (WideRows& w : plane) w.Reset(static_cast<size_t>(half));
        ++pair;
        const double* widened[2][2];
        for (int parity = 0; parity < 2; ++parity) {
            widened[0][parity] = wide[0][parity].From(row.out2 - d - 1 + parity, d, 2 * pair, 4,
                                                      static_cast<int>(half), 2);
            widened[1][parity] = wide[1][parity].From(s - sr - 1 + parity, sr, 2 * pair, 4,
                                                      static_cast<int>(half), 2);
        }
        const int greens = 0, samples = 1;
        // Widened row k at column y (the output column y - 1).
        auto at = [&](int plane, int k, int y) { return widened[plane][y % 2] + k * half + y / 2; };
        // The sites of row k from column y, with neighbours dk rows and dy columns to either
        // side (and, for a diagonal, dk2 and dy2 too).
        auto sites = [&](int k, int y, int dk, int dy, int dk2, int dy2) {
            return DifferenceSites{at(greens, k, y),
                                   at(greens, k - dk, y - dy),
                                   at(greens, k + dk, y + dy),
                                   at(samples, k - dk, y - dy),
                                   at(samples, k + dk, y + dy),
                                   at(greens, k - dk2, y - dy2),
                                   at(greens, k + dk2, y + dy2),
                                   at(samples, k - dk2, y - dy2),
                                   at(samples, k + dk2, y + dy2)};
        };
        double* const v = value.data();
        double *redTR = v, *redBL = v + count, *redBR = v + 2 * count, *blueTR = v + 3 * count,
               *blueBL = v + 4 * count, *blueTL = v + 5 * count;
        // Red: one step from TR along the row, from BL along the column, diagonally from BR;
        // blue the other way round, from TL diagonally. The diagonals are d - 1 (a row up, a
        // column on) and d + 1.
        DifferenceRow(f, sites(1, 2, 0, 1, 0, 1), false, n, low, high, redTR);
        DifferenceRow(f, sites(2, 1, 1, 0, 1, 0), false, n, low, high, redBL);
        DifferenceRow(f, sites(2, 2, 1, -1, 1, 1), true, n, low, high, redBR);
        DifferenceRow(f, sites(1, 2, 1, 0, 1, 0), false, n, low, high, blueTR);
        DifferenceRow(f, sites(2, 1, 0, 1, 0, 1), false, n, low, high, blueBL);
        DifferenceRow(f, sites(1, 1, 1, -1, 1, 1), true, n, low, high, blueTL);
        // Every sample of both rows of both colours, with the measured ones: red at TL, blue
        // at BR.
        PutCellsBeside(s, true, redTR, n, r);
        PutCells(redBL, redBR, n, r + d);
        PutCells(blueTL, blueTR, n, b);
        PutCellsBeside(s + sr, false, blueBL, n, b + d);
    });
}

}  // namespace colour
