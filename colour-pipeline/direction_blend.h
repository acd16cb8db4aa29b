// How the corrections blend the estimates of three lines through a defect (the row or column,
// the diagonal and the anti-diagonal): each line weighs by the product of the other two lines'
// activities, so the smoothest line counts most; and the activity measures of a line with a
// two-sample gap that such a blend weighs.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace colour {

using Three = std::array<double, 3>;

// Weights of lines with activities a: each the product of the other two.
inline Three InverseActivityWeights(const Three& a) {
    return {a[1] * a[2], a[2] * a[0], a[1] * a[0]};
}

// The weighted mean of the three estimates.
inline double InverseActivityMean(const Three& e, const Three& a) {
    const Three w = InverseActivityWeights(a);
    return (w[0] * e[0] + w[1] * e[1] + w[2] * e[2]) / (w[0] + w[1] + w[2]);
}

// The weights divided by their sum, and the mean over the lines whose share exceeds `floor`
// alone (at least one always does for a floor below a third).
inline double FlooredMean(const Three& e, const Three& a, double floor) {
    const Three w = InverseActivityWeights(a);
    const double sum = w[0] + w[1] + w[2];
    double weighted = 0.0, total = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double share = w[i] / sum;
        if (share > floor) weighted += share * e[i], total += share;
    }
    return weighted / total;
}

// A line with a two-sample gap at positions 0 and 1: a = x[-2], m = x[-1], b = x[2], t = x[3],
// the other colour's samples (m, t) brought to the gap's scale, with the gap's estimates e0 and
// h (e1 on the gap's scale).
struct PairLine {
    double a, m, e0, h, b, t;
};

// The largest first- plus second-difference along the line, raised to 1.
inline double MaxAbsPairActivity(const PairLine& l) {
    const double v = std::max({std::fabs(l.a + l.e0 - 2 * l.m) + std::fabs(l.a - l.e0),
                               std::fabs(l.m + l.h - 2 * l.e0) + std::fabs(l.m - l.h),
                               std::fabs(l.e0 + l.b - 2 * l.h) + std::fabs(l.e0 - l.b),
                               std::fabs(l.h + l.t - 2 * l.b) + std::fabs(l.h - l.t)});
    return std::max(v, 1.0);
}

// Squared second differences plus beta times squared first differences, raised to 1.
inline double SquaredPairActivity(const PairLine& l, double beta) {
    auto sq = [](double v) { return v * v; };
    const double v = beta * (sq(l.h - l.t) + sq(l.e0 - l.b) + sq(l.m - l.h) + sq(l.a - l.e0)) +
                     (sq(l.h + l.t - 2 * l.b) + sq(l.e0 + l.b - 2 * l.h) +
                      sq(l.h + l.m - 2 * l.e0) + sq(l.e0 + l.a - 2 * l.m));
    return std::max(v, 1.0);
}

// The two gap estimates from x[-2], x[-1] (times gain gL), x[2] and x[3] (times gain gR), with
// first-difference weight beta; with both gains 1 the plain colour-plane form.
inline std::array<double, 2> BetaPairEstimate(double xm2, double xm1, double x2, double x3,
                                              double gL, double gR, double beta) {
    const double c = 2 * beta + 6;
    const double e = xm1 * gL;
    const double p = 4 * e - (1 - beta) * (x2 + xm2);
    const double q = 4 * x2 - (1 - beta) * (e + gR * x3);
    const double n = c * c * gR - 16 * gR;
    return {(c * gR * p + 4 * gR * q) / n, (c * q + 4 * p) / n};
}

}  // namespace colour
