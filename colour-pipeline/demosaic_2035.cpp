/*
 * Derives a missing colour from the green at its site and the colour differences of the two
 * measured neighbours. ColourByDifference fixes the path, and its two virtual steps must be
 * overridden as a pair, since the second undoes the scaling of the first. The DirectionalRatio
 * overrides serve the peak estimates instead.
 */
#include "colour-pipeline/demosaic_2035.h"

#include <algorithm>
#include <cmath>

namespace colour {

namespace {

bool Within(double v, double t) {
    return std::fabs(v) <= t;
}

}  // namespace

float Demosaic2035::ColourDifference(int s, int g) const {
    return static_cast<float>(s - g) / static_cast<float>(g == 0 ? 1 : g);
}

double Demosaic2035::ColourFromDifferences(double g, double q1, double q2, double, double) const {
    // Differences 0.5 and 0.1 at green 200 give 200 x 1.3 = 260.
    return g * (1 + (q1 + q2) / 2);
}

int Demosaic2035::ColourByDifference(const uint16_t* g, ptrdiff_t kg, const uint16_t* c,
                                     ptrdiff_t kc) const {
    const float q1 = ColourDifference(c[-kc], g[-kg]), q2 = ColourDifference(c[kc], g[kg]);
    const double v = ColourFromDifferences(g[0], q1, q2, g[-kg], g[kg]);
    // Bounded before the cast, because converting a double beyond the integer's range is
    // undefined.
    return ClampOut(static_cast<int64_t>(std::trunc(std::clamp(v, -1e9, 1e9))));
}

double Demosaic2035::DirectionalRatio(double a, double b, double c, double d, double e,
                                      double f) const {
    const double T = colourThreshold;
    const double cb = b + c - 2 * a, cr = e + f - 2 * d;
    if (Within(cb, T) && Within(cr, T)) return a;
    if (!Within(cb, T) && !Within(cr, T) && (cb > 0) != (cr > 0))
        return -RelativeRatio(-a, -b, -c, d, e, f);
    // Also reached when just one plane bends, where EitherWithin would keep a.
    return RelativeRatio(a, b, c, d, e, f);
}

float Demosaic2036::ColourDifference(int s, int g) const {
    return static_cast<float>(s - g);
}

double Demosaic2036::ColourFromDifferences(double g, double q1, double q2, double gBefore,
                                           double gAfter) const {
    const double greens = gBefore + gAfter;
    // Absolute differences 50 and 10 over greens 100 and 100 give 0.3, so green 200 becomes 260.
    return g * ((q1 + q2) / (greens == 0 ? 1 : greens) + 1);
}

double Demosaic2036::DirectionalRatio(double a, double b, double c, double d, double e,
                                      double f) const {
    const double T = colourThreshold;
    if (Within(b + c - 2 * a, T) && Within(e + f - 2 * d, T)) return a;
    const double s = e + f;
    return d * (b + c) / (s == 0 ? 1 : s);
}

}  // namespace colour
