/*
 * Estimates a defect from lines of step k through it, then picks or blends the results by
 * activity, where lower means smoother. CorrectPoint compares the row with the column, while
 * CorrectRunSample combines the line across the run with both diagonals. Both go through the
 * virtual LineEstimate, so a derived class can change the fit and keep this selection. If one of
 * the needed lines has no estimate, the sample keeps its value.
 */
#include "colour-pipeline/point_correct_505.h"

#include <algorithm>

#include "colour-pipeline/direction_blend.h"
#include "colour-pipeline/side_estimates.h"

namespace colour {

bool PointCorrect505::LineEstimate(const uint16_t* x, ptrdiff_t k, LineFit* fit) const {
    const bool low = BeforeStart(x, -3 * k), high = PastEnd(x, 3 * k);
    if (low && high) return false;
    double activity = 0.0;
    if (low) {
        fit->estimate = RightEstimate(x, k);
        activity = Abs(RightDifference(x, k));
    } else if (high) {
        fit->estimate = LeftEstimate(x, k);
        activity = Abs(LeftDifference(x, k));
    } else {
        const int64_t d = Abs(x[k] - Half(x[-k] + x[3 * k]));
        const int64_t e = Abs(x[-k] - Half(x[-3 * k] + x[k]));
        const int64_t f = RightDifference(x, k), g = LeftDifference(x, k);
        // Each side's difference is weighted by the unevenness of the other side: d = 30, e = 10,
        // f = 8, g = 4 give 200 / 40 = 5, nearer the calmer left. When both are even, the plain
        // mean avoids a division by zero.
        const int64_t r = d + e <= 0 ? Half(f + g) : (g * d + f * e) / (d + e);
        const int64_t estimate = r + Half(x[-k] + x[k]);
        const int64_t h = estimate - Half(x[-2 * k] + x[2 * k]);
        fit->estimate = static_cast<double>(estimate);
        activity = static_cast<double>(Abs(h) + Abs(g - f) + Abs(x[-k] - x[k]) +
                                       Abs(estimate - x[2 * k]) + Abs(estimate - x[-2 * k]));
    }
    // A perfectly even line can reach 0, which has no finite inverse weight.
    fit->activity = std::max(activity, 1.0);
    return true;
}

void PointCorrect505::CorrectPoint(int row, int col) {
    uint16_t* x = Sample(row, col);
    LineFit h, v;
    if (!LineEstimate(x, 1, &h) || !LineEstimate(x, cols, &v)) return;
    *x = ClampReal(v.activity < h.activity ? v.estimate : h.estimate);
}

void PointCorrect505::CorrectRunSample(uint16_t* x, ptrdiff_t across) {
    LineFit f, d, a;
    if (!LineEstimate(x, across, &f) || !LineEstimate(x, cols + 1, &d) ||
        !LineEstimate(x, cols - 1, &a))
        return;
    *x = ClampReal(InverseActivityMean({f.estimate, d.estimate, a.estimate},
                                       {f.activity, d.activity, a.activity}));
}

void PointCorrect505::CorrectColumnRun(const TileRun& run) {
    for (int r = run.first; r <= run.last; ++r) CorrectRunSample(Sample(r, run.line), 1);
}

void PointCorrect505::CorrectRowRun(const TileRun& run) {
    for (int c = run.first; c <= run.last; ++c) CorrectRunSample(Sample(run.line, c), cols);
}

}  // namespace colour
