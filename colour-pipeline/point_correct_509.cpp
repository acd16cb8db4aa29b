/*
 * Solves for the sample e and the gain q together, by least squares over four samples on each
 * side. The inherited point and run corrections reach it through the virtual LineEstimate and
 * choose by its activity. Near the plane's ends, or when the equations have no solution, the line
 * goes to the 505 estimate.
 */
#include "colour-pipeline/point_correct_509.h"

#include <algorithm>
#include <cmath>

namespace colour {

bool PointCorrect509::LineEstimate(const uint16_t* x, ptrdiff_t k, LineFit* fit) const {
    if (BeforeStart(x, -4 * k) || PastEnd(x, 4 * k))
        return PointCorrect505::LineEstimate(x, k, fit);
    // Squares of 16-bit samples and their sums pass 32 bits: the fit works in 64 bits.
    auto at = [&](int j) { return static_cast<int64_t>(x[j * k]); };
    const int64_t xm4 = at(-4), xm3 = at(-3), xm2 = at(-2), xm1 = at(-1);
    const int64_t x1 = at(1), x2 = at(2), x3 = at(3), x4 = at(4);
    const int64_t a = xm1 + x1, b = xm3 + xm1, c = x1 + x3, l = xm4 + xm2;
    const int64_t F = 2 * xm1 * xm1 + 2 * x1 * x1 + a * a / 2 + b * b / 2 + c * c / 2 +
                      2 * xm3 * xm3 + 2 * x3 * x3;
    const double G = static_cast<double>(3 * x2 + 3 * xm2) * 0.5;
    const int64_t H = 2 * a;
    const int64_t M = xm2 * xm1 + x1 * x2 + xm2 * b + x2 * c + xm3 * l + x3 * (x2 + x4);
    // The normal equations are 7e - Hq = G and Fq - He = M, with O as their determinant; it is 0
    // just when the four odd-step samples are 0.
    const int64_t O = 7 * F - H * H;
    // A black neighbourhood leaves the fit without a solution.
    if (O == 0) return PointCorrect505::LineEstimate(x, k, fit);
    const double o = static_cast<double>(O);
    // With 100 at the odd steps and 200 at the even ones, F = 140000, G = 600, H = 400, M = 200000
    // and O = 820000, so e = 200 and q = 2.
    const double e = (static_cast<double>(F) * G + static_cast<double>(H * M)) / o;
    const double q = (G * static_cast<double>(H) + 7.0 * static_cast<double>(M)) / o;
    auto sq = [](double v) { return v * v; };
    const double ad = static_cast<double>(a), bd = static_cast<double>(b);
    const double cd = static_cast<double>(c);
    const double activity = sq(q * x1 - (e + x2) * 0.5) + sq(e - q * ad * 0.5) +
                            sq(q * xm1 - (e + xm2) * 0.5) + sq(x2 - q * cd * 0.5) +
                            sq(xm2 - q * bd * 0.5) + sq(q * x3 - (c >> 1)) +
                            sq(q * xm3 - (l >> 1)) + sq(e - x2) + sq(e - xm2);
    fit->estimate = std::trunc(e);
    fit->activity = std::max(activity, 1.0);
    return true;
}

}  // namespace colour
