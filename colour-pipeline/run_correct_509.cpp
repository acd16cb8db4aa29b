/*
 * Replaces the gain, estimate, activity and blend steps of RunCorrect, while the walk over runs
 * and lines stays the inherited one.
 */
#include "colour-pipeline/run_correct_509.h"

namespace colour {

// The same least-squares fit with three pairings instead of five, so it reads only two samples to
// each side.
double RunCorrect509::GainEven(const uint16_t* x, ptrdiff_t k) const {
    const double s = x[0], l1 = x[-k], r1 = x[k];
    const double c = s + x[-2 * k], d = s + x[2 * k];
    return Gain(2 * s * (l1 + r1) + 2 * l1 * c + 2 * r1 * d, c * c + 4 * s * s + d * d);
}

double RunCorrect509::GainOdd(const uint16_t* x, ptrdiff_t k) const {
    const double s = x[0], w = x[-k], z = x[k];
    return Gain(2 * w * (s + x[-2 * k]) + 2 * s * (w + z) + 2 * z * (s + x[2 * k]),
                4 * w * w + (w + z) * (w + z) + 4 * z * z);
}

RunCorrect::Pair RunCorrect509::GainPairEstimate(const uint16_t* x, ptrdiff_t k) const {
    Pair pair;
    // Centres -3 and 4 keep the fits on positions -5 to -1 and 2 to 6, outside the gap. GainEven
    // now serves the left side because its centre is an odd position, so both gains still lead to
    // the scale of position 0, as Scaled expects.
    pair.gL = GainEven(x - 3 * k, k);
    pair.gR = GainOdd(x + 4 * k, k);
    pair.e = BetaPairEstimate(x[-2 * k], x[-k], x[2 * k], x[3 * k], pair.gL, pair.gR, beta);
    return pair;
}

double RunCorrect509::PairActivity(const uint16_t* x, ptrdiff_t k, const Pair& pair) const {
    return SquaredPairActivity(Scaled(x, k, pair), beta);
}

double RunCorrect509::CombineDirections(const Three& e, const Three& a) const {
    // Entry 0 is the row; only the two diagonals have their activity reduced.
    return FlooredMean(e, {a[0], a[1] * diagonalFactor, a[2] * diagonalFactor}, weightFloor);
}

}  // namespace colour
