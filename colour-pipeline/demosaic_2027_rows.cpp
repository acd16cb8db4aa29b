// The peak iterations and the colour initialisation of the 2027 family as row kernels: every
// sample by the same double operations in the same order as the cell walks of
// demosaic_2027.cpp, demosaic_2034.cpp and demosaic_2035.cpp, with both sides of each choice
// computed and the one that applies taken, so that vector lanes run them. Each stage's forms
// (Demosaic2027::Forms) are chosen once per row; the kernels are instantiated per form.
// No lane divides by zero or converts a value out of range: every denominator that the cell
// walk does not divide by is replaced by 1 before the division, and only clamped values are
// converted.
#include <cmath>
#include <cstring>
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

// a / b where the cell walk divides, and a / 1 where it takes another side.
[[gnu::always_inline]] inline double Divide(double a, double b) {
    return a / (b != 0 ? b : 1.0);
}

// Demosaic2027::RelativeRatio. Where e and f differ, (c - f) / f and (b - e) / e count for the
// sides above 0 and d / n is d or d / 2 = d x 0.5 exactly; where they are equal, one division
// by 2f. Both sides use the same two quotients, whose operands are picked first.
[[gnu::always_inline]] inline double RelativeLane(double a, double b, double c, double d, double e,
                                                  double f) {
    const bool apart = e != f, fAbove = f > 0, eAbove = e > 0;
    const double first = Divide(apart ? c - f : b + c - 2 * f, apart ? f : 2 * f);
    const double second = Divide(b - e, e);
    const double dn = fAbove & eAbove ? d * 0.5 : d;
    const double unequal = d + dn * ((fAbove ? first : 0.0) + (eAbove ? second : 0.0));
    const double equal = first * d + f;
    return apart ? (fAbove | eAbove ? unequal : a) : (f != 0 ? equal : a);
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

// Demosaic2027::PullTowards, as a double that is an integer in [low, high].
[[gnu::always_inline]] inline double PullLane(double v, double rowEstimate, double columnEstimate,
                                              const PeakRules& k) {
    const double pick =
        std::fabs(v - rowEstimate) > std::fabs(v - columnEstimate) ? columnEstimate : rowEstimate;
    const double blended = pick * k.keep + v * k.weight;
    const double bounded = blended < -1e9 ? -1e9 : (1e9 < blended ? 1e9 : blended);
    const double t = std::trunc(bounded);
    return t < k.low ? k.low : (t > k.high ? k.high : t);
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

// Three rows `row` apart around p, `count` samples from p[0] every `stride`, as doubles into
// rows `width` apart from out: the lanes then read doubles only, so that they run as many
// samples at a time as a vector holds doubles, and the colour sites of a row side by side.
COLOUR_WIDE_VECTORS
void WidenRows(const uint16_t* __restrict p, ptrdiff_t row, int stride, int count,
               double* __restrict out, ptrdiff_t width) {
    for (int k = 0; k < 3; ++k) {
        const uint16_t* q = p + (k - 1) * row;
        double* o = out + k * width;
        if (stride == 1)
            for (int j = 0; j < count; ++j) o[j] = Wide(q[j]);
        else
            for (int j = 0; j < count; ++j) o[j] = Wide(q[2 * ptrdiff_t{j}]);
    }
}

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

// What a peak iteration's row needs besides the planes: where samples moved, their estimates
// and the widened rows of both planes.
struct MovedScratch {
    std::vector<int32_t> at;
    std::vector<double> value, estimated, reference;
    void Fit(int n, size_t rows) {
        const size_t count = static_cast<size_t>(n);
        if (at.size() < count) at.resize(count);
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
    if (m == 0) return;
    const int32_t* at = scratch.at.data();
    double* value = scratch.value.data();
    if (Dense(m, n)) {
        every(value);
        for (int j = 0; j < m; ++j) written[step * ptrdiff_t{at[j]}] = rows::ToSample(value[at[j]]);
    } else {
        listed(at, m, value);
        for (int j = 0; j < m; ++j) written[step * ptrdiff_t{at[j]}] = rows::ToSample(value[j]);
    }
}

// ColourByDifference of the three forms, as an int in [low, high].
template <DifferenceForm D>
[[gnu::always_inline]] inline int DifferenceLane(const uint16_t* g, ptrdiff_t kg, const uint16_t* c,
                                                 ptrdiff_t kc, double low, double high) {
    double v;
    if constexpr (D == DifferenceForm::Relative) {
        // Demosaic2027::ColourByDifference: the left quotient (cl - gl) / gl where the greens
        // differ, g0 ((cl + cr) - 2 gl) / 2gl where they do not, by one division.
        const double gl = Wide(g[-kg]), gr = Wide(g[kg]), cl = Wide(c[-kc]), cr = Wide(c[kc]),
                     g0 = Wide(g[0]);
        const double mean = (cl + cr) / 2;
        const bool apart = gl != gr, leftAbove = gl > 0, rightAbove = gr > 0;
        const double rr = rightAbove ? Divide(cr - gr, gr) : 0.0;
        const double left =
            Divide(apart ? cl - gl : g0 * ((cl + cr) - 2 * gl), apart ? gl : 2 * gl);
        const double both = g0 + g0 * (left + rr) / 2, leftOnly = g0 + left * g0,
                     rightOnly = g0 + rr * g0, equal = gl + left;
        // One two-way choice at a time, which the vectoriser takes as selects.
        const double withLeft = rightAbove ? both : leftOnly;
        v = apart & !leftAbove & rightAbove ? rightOnly : mean;
        v = apart & leftAbove ? withLeft : v;
        v = !apart & leftAbove ? equal : v;
    } else {
        // Demosaic2035::ColourByDifference with the differences of 2035 (relative, in single
        // precision) or 2036 (absolute, exact in single precision for 16-bit samples).
        const int gl = g[-kg], gr = g[kg], cl = c[-kc], cr = c[kc];
        const double g0 = Wide(g[0]);
        float q1, q2;
        if constexpr (D == DifferenceForm::Relative2035) {
            q1 = static_cast<float>(cl - gl) / static_cast<float>(gl == 0 ? 1 : gl);
            q2 = static_cast<float>(cr - gr) / static_cast<float>(gr == 0 ? 1 : gr);
            v = g0 * (1 + (static_cast<double>(q1) + static_cast<double>(q2)) / 2);
        } else {
            q1 = static_cast<float>(cl - gl);
            q2 = static_cast<float>(cr - gr);
            const double greens = static_cast<double>(gl) + static_cast<double>(gr);
            v = g0 *
                ((static_cast<double>(q1) + static_cast<double>(q2)) / (greens == 0 ? 1 : greens) +
                 1);
        }
        v = v < -1e9 ? -1e9 : (1e9 < v ? 1e9 : v);
    }
    const double t = std::trunc(v);
    return static_cast<int>(t < low ? low : (t > high ? high : t));
}

// The colour at the sites two apart of one row by the differences k to either side (kg in the
// green plane g, kc in the source s); where `diagonal`, the mean of both diagonals.
template <DifferenceForm D>
[[gnu::always_inline]] inline void DifferencesOf(const uint16_t* __restrict g, ptrdiff_t kg,
                                                 const uint16_t* __restrict s, ptrdiff_t kc,
                                                 bool diagonal, uint16_t* __restrict out, int n,
                                                 double low, double high) {
    if (!diagonal) {
        for (int i = 0; i < n; ++i) {
            const ptrdiff_t x = 2 * ptrdiff_t{i};
            out[x] = static_cast<uint16_t>(DifferenceLane<D>(g + x, kg, s + x, kc, low, high));
        }
        return;
    }
    // kg = d and kc = sr: the diagonals d - 1, d + 1 and sr - 1, sr + 1.
    for (int i = 0; i < n; ++i) {
        const ptrdiff_t x = 2 * ptrdiff_t{i};
        const int up = DifferenceLane<D>(g + x, kg - 1, s + x, kc - 1, low, high);
        const int down = DifferenceLane<D>(g + x, kg + 1, s + x, kc + 1, low, high);
        out[x] = static_cast<uint16_t>((up + down) / 2);
    }
}

COLOUR_WIDE_VECTORS
void DifferenceRow(DifferenceForm f, const uint16_t* g, ptrdiff_t kg, const uint16_t* s,
                   ptrdiff_t kc, bool diagonal, uint16_t* out, int n, double low, double high) {
    switch (f) {
        case DifferenceForm::Relative:
            return DifferencesOf<DifferenceForm::Relative>(g, kg, s, kc, diagonal, out, n, low,
                                                           high);
        case DifferenceForm::Relative2035:
            return DifferencesOf<DifferenceForm::Relative2035>(g, kg, s, kc, diagonal, out, n, low,
                                                               high);
        case DifferenceForm::Absolute2036:
            return DifferencesOf<DifferenceForm::Absolute2036>(g, kg, s, kc, diagonal, out, n, low,
                                                               high);
    }
}

}  // namespace

void Demosaic2027::GreenPeakRows(const uint16_t* readBase, uint16_t* writeBase, bool byActivity) {
    const PeakForms forms = Forms();
    const PeakRules rules{static_cast<double>(flatThreshold),
                          static_cast<double>(colourThreshold),
                          1 - ratioWeight,
                          ratioWeight,
                          static_cast<double>(lowClamp),
                          static_cast<double>(fullScale)};
    const ptrdiff_t sr = sourceRow, d = outRow;
    const int flat = flatThreshold, colour = colourThreshold;
    MovedScratch scratch;
    WalkRowPairs([&](const RowPair& row) {
        const ptrdiff_t i = row.out2 - out2->pixels;
        const int n = row.cells;
        scratch.Fit(n, 3 * static_cast<size_t>(n + 2));
        // Row 0 of the pair computes at its even samples (TL), row 1 at its odd ones (BR);
        // the greens between are copied.
        for (int half = 0; half < 2; ++half) {
            const ptrdiff_t start = i + half * d, site = half;
            const uint16_t* rd = readBase + start + site;
            uint16_t* wr = writeBase + start + site;
            const uint16_t* moved = byActivity ? activityV.Plane().pixels + start + site : wr;
            int m = 0;
            int32_t* at = scratch.at.data();
            for (int j = 0; j < n; ++j) {
                const ptrdiff_t x = 2 * ptrdiff_t{j};
                at[m] = j;
                m += byActivity ? moved[x] > colour : Abs(wr[x] - rd[x]) > flat;
            }
            std::memcpy(writeBase + start, readBase + start, 2 * sizeof(uint16_t) * n);
            const uint16_t* s = row.source + half * (sr + 1);
            // Widened: the sites of this row and those two rows up and down, with one more
            // to either side.
            const ptrdiff_t width = n + 2;
            TakeEstimates<2>(
                wr, n, m, scratch,
                [&](double* v) {
                    double* g = scratch.estimated.data();
                    double* c = scratch.reference.data();
                    WidenRows(rd - 2, 2 * d, 2, n + 2, g, width);
                    WidenRows(s - 2, 2 * sr, 2, n + 2, c, width);
                    GreenPeakLanes(forms, g + width + 1, c + width + 1, width, n, v, rules);
                },
                [&](const int32_t* sites, int count, double* v) {
                    GreenPeakLanes(forms, rd, 2 * d, s, 2 * sr, sites, count, v, rules);
                });
        }
    });
}

void Demosaic2027::RedBluePeakRows(const uint16_t* readRed, uint16_t* writeRed,
                                   const uint16_t* readBlue, uint16_t* writeBlue) {
    const PeakForms forms = Forms();
    const PeakRules rules{static_cast<double>(flatThreshold),
                          static_cast<double>(colourThreshold),
                          1 - ratioWeight,
                          ratioWeight,
                          static_cast<double>(lowClamp),
                          static_cast<double>(fullScale)};
    const ptrdiff_t d = outRow;
    const int flat = flatThreshold;
    MovedScratch scratch;
    WalkRowPairs([&](const RowPair& row) {
        const ptrdiff_t i = row.out1 - out1->pixels;
        // Every sample of both rows and both colours, by the same rule.
        const int n = 2 * row.cells;
        scratch.Fit(n, 3 * static_cast<size_t>(n + 4));
        for (int half = 0; half < 2; ++half)
            for (int colour = 0; colour < 2; ++colour) {
                const ptrdiff_t start = i + half * d;
                const uint16_t* rd = (colour == 0 ? readRed : readBlue) + start;
                uint16_t* wr = (colour == 0 ? writeRed : writeBlue) + start;
                const uint16_t* g = row.out2 + half * d;
                int m = 0;
                int32_t* at = scratch.at.data();
                for (int x = 0; x < n; ++x) {
                    at[m] = x;
                    m += Abs(wr[x] - rd[x]) > flat;
                }
                std::memcpy(wr, rd, sizeof(uint16_t) * n);
                // Widened: this row and those two up and down, with two more to either side.
                const ptrdiff_t width = n + 4;
                TakeEstimates<1>(
                    wr, n, m, scratch,
                    [&](double* v) {
                        double* c = scratch.estimated.data();
                        double* gw = scratch.reference.data();
                        WidenRows(rd - 2, 2 * d, 1, n + 4, c, width);
                        WidenRows(g - 2, 2 * d, 1, n + 4, gw, width);
                        RedBluePeakLanes(forms, c + width + 2, gw + width + 2, width, n, v, rules);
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
    WalkRowPairs([&](const RowPair& row) {
        const uint16_t* s = row.source;
        uint16_t* const r = row.out1;
        uint16_t* const b = row.out3;
        const uint16_t* g = row.out2;
        const int n = row.cells;
        // The measured colours: red at TL, blue at BR.
        for (int i = 0; i < n; ++i) {
            const ptrdiff_t x = 2 * ptrdiff_t{i};
            r[x] = s[x];
            b[x + d + 1] = s[x + sr + 1];
        }
        // Red: one step from TR along the row, from BL along the column, diagonally from BR;
        // blue the other way round, from TL diagonally.
        DifferenceRow(f, g + 1, 1, s + 1, 1, false, r + 1, n, low, high);
        DifferenceRow(f, g + d, d, s + sr, sr, false, r + d, n, low, high);
        DifferenceRow(f, g + d + 1, d, s + sr + 1, sr, true, r + d + 1, n, low, high);
        DifferenceRow(f, g + 1, d, s + 1, sr, false, b + 1, n, low, high);
        DifferenceRow(f, g + d, 1, s + sr, 1, false, b + d, n, low, high);
        DifferenceRow(f, g, d, s, sr, true, b, n, low, high);
    });
}

}  // namespace colour
