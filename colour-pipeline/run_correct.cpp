/*
 * Repairs both samples of every row of a listed double column. For each sample, three lines
 * through the gap give a gain-corrected pair estimate and an activity, and the three are blended
 * by activity into one value written straight to the plane. The gain, estimate, activity and blend
 * steps are virtual, so a derived stage can change them and keep this walk.
 */
#include "colour-pipeline/run_correct.h"

#include <cmath>

namespace colour {

double RunCorrect::Gain(double num, double den) {
    if (den == 0.0) return 1.0;
    const double g = num / den;
    // One colour reading 0 on a side while the other does not gives a gain of 0, which a pair
    // estimate would divide by.
    return g == 0.0 || !std::isfinite(g) ? 1.0 : g;
}

int RunCorrect::Execute(ImagePlane& target, ListSet& lists) {
    if (!PlaneHasSamples(&target)) return 1;
    plane = &target;
    TileRun run;
    // Runs are repaired in place, so a later run nearby reads the results of earlier ones. Lines
    // reach at most 8 samples from the run, within kMargin.
    for (const RunItem& item : Listed(lists.doubleColumnCount, lists.doubleColumnList))
        if (origin.ColumnRunInside(item, target.rows, target.cols, kMargin, &run))
            CorrectDoubleColumn(run);
    return 1;
}

// Least-squares gain that takes the colour at even offsets to the scale of the odd ones, from five
// pairings of doubled samples with neighbour sums. With 100 at even and 200 at odd offsets it is
// 400000 / 200000 = 2.
double RunCorrect::GainEven(const uint16_t* x, ptrdiff_t k) const {
    const double b = x[0], w = x[-2 * k], z = x[2 * k];
    const double l1 = x[-k], r1 = x[k], l3 = x[-3 * k], r3 = x[3 * k];
    const double num = 2 * b * (l1 + r1) + 2 * l1 * (w + b) + 2 * r1 * (b + z) + 2 * w * (l1 + l3) +
                       2 * z * (r1 + r3);
    const double den = (w + b) * (w + b) + 4 * b * b + (b + z) * (b + z) + 4 * w * w + 4 * z * z;
    return Gain(num, den);
}

// The opposite direction to GainEven: the colour at odd offsets is taken to the scale of the one
// at x.
double RunCorrect::GainOdd(const uint16_t* x, ptrdiff_t k) const {
    const double c = x[0], w = x[-k], z = x[k];
    const double l2 = x[-2 * k], r2 = x[2 * k], l3 = x[-3 * k], r3 = x[3 * k];
    const double num = 2 * w * (c + l2) + 2 * c * (w + z) + 2 * z * (c + r2) + 2 * l2 * (w + l3) +
                       2 * r2 * (z + r3);
    const double den =
        4 * w * w + (w + z) * (w + z) + 4 * z * z + (w + l3) * (w + l3) + (z + r3) * (z + r3);
    return Gain(num, den);
}

RunCorrect::Pair RunCorrect::GainPairEstimate(const uint16_t* x, ptrdiff_t k) const {
    Pair pair;
    // Centres -4 and 5 make the fits read positions -7 to -1 and 2 to 8, never the gap. Both gains
    // take odd positions to the scale of position 0.
    pair.gL = GainOdd(x - 4 * k, k);
    pair.gR = GainEven(x + 5 * k, k);
    const double xm2 = x[-2 * k], xm1 = x[-k], x2 = x[2 * k], x3 = x[3 * k];
    const double p = 4 * x2 - pair.gL * xm1 - pair.gR * x3;
    const double q = 4 * pair.gL * xm1 - xm2 - x2;
    // Minimises the squared second differences across the gap: 6 e0 - 4 e1 = q and 6 e1 - 4 e0 =
    // p, with determinant 20. For 10, 20, gap, 50, 60 and gains of 1, p = 120 and q = 20 give 30
    // and 40. Dividing by gR returns position 1 to its own colour's scale.
    pair.e = {(4 * p + 6 * q) / 20, (6 * p + 4 * q) / (20 * pair.gR)};
    return pair;
}

PairLine RunCorrect::Scaled(const uint16_t* x, ptrdiff_t k, const Pair& pair) {
    return {static_cast<double>(x[-2 * k]), pair.gL * x[-k],   pair.e[0], pair.gR * pair.e[1],
            static_cast<double>(x[2 * k]),  pair.gR * x[3 * k]};
}

double RunCorrect::PairActivity(const uint16_t* x, ptrdiff_t k, const Pair& pair) const {
    return MaxAbsPairActivity(Scaled(x, k, pair));
}

double RunCorrect::CombineDirections(const Three& e, const Three& a) const {
    return InverseActivityMean(e, a);
}

void RunCorrect::RepairSample(uint16_t* x, int pos, const std::array<ptrdiff_t, 3>& starts,
                              const std::array<ptrdiff_t, 3>& steps) const {
    Three e{}, a{};
    for (int i = 0; i < 3; ++i) {
        const uint16_t* line = x + starts[i];
        const Pair pair = GainPairEstimate(line, steps[i]);
        e[i] = pair.e[static_cast<size_t>(pos)];
        a[i] = PairActivity(line, steps[i], pair);
    }
    *x = ClampReal(CombineDirections(e, a));
}

void RunCorrect::CorrectDoubleColumn(const TileRun& run) {
    const ptrdiff_t row = plane->cols;
    const std::array<ptrdiff_t, 3> steps = {1, row + 1, 1 - row};
    // Every line moves one column per step and skips its positions 0 and 1, so no estimate reads a
    // sample of this run and the order of repairs does not matter.
    for (int r = run.first; r <= run.last; ++r) {
        uint16_t* x0 = &plane->At(r, run.line);
        RepairSample(x0, 0, {0, 0, 0}, steps);
        // The second sample is position 1 of the row through the first, of the diagonal from
        // the row above and of the anti-diagonal from the row below.
        RepairSample(x0 + 1, 1, {-1, -1 - row, -1 + row}, steps);
    }
}

}  // namespace colour
