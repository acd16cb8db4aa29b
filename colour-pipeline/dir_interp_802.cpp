/*
 * Repairs listed pairs of adjacent columns in place, row by row. Each run that fits the margin
 * goes to CorrectDoubleColumn, where RepairGreen fits and blends the greens along three lines and
 * hands back the step that SetColours then gets. The three virtual methods hold the numerical
 * choices, so a derived stage can change them and keep this walk.
 */
#include "colour-pipeline/dir_interp_802.h"

namespace colour {

int DirInterp802::Execute(ImagePlane& planeA, ImagePlane& green, ImagePlane& planeB,
                          ListSet& lists) {
    if (!Bind(planeA, green, planeB)) return 1;
    TileRun run;
    for (const RunItem& item : Listed(lists.doubleColumnCount, lists.doubleColumnList))
        if (origin.ColumnRunInside(item, rows, cols, kMargin, &run)) CorrectDoubleColumn(run);
    return 1;
}

std::array<double, 2> DirInterp802::PairEstimate(const uint16_t* x, ptrdiff_t s) const {
    // The first-difference weight is 0 here, which turns the divisor into 20.
    const double p = 4.0 * x[-s] - (x[2 * s] + x[-2 * s]);
    // With p these solve the least-squares fit that makes the squared second differences along the
    // line smallest: 10, 20, gap, 50, 60 gives p = 20 and q = 120, hence 30 and 40.
    const double q = 4.0 * x[2 * s] - (x[-s] + x[3 * s]);
    return {(4 * q + 6 * p) * 0.05, (6 * q + 4 * p) * 0.05};
}

double DirInterp802::PairActivity(const uint16_t* x, ptrdiff_t s,
                                  const std::array<double, 2>& e) const {
    return MaxAbsPairActivity({static_cast<double>(x[-2 * s]), static_cast<double>(x[-s]), e[0],
                               e[1], static_cast<double>(x[2 * s]), static_cast<double>(x[3 * s])});
}

double DirInterp802::CombineDirections(const Three& e, const Three& a) const {
    return InverseActivityMean(e, a);
}

ptrdiff_t DirInterp802::RepairGreen(ptrdiff_t p, int pos, const std::array<ptrdiff_t, 3>& starts,
                                    const std::array<ptrdiff_t, 3>& steps) {
    Three e{}, a{};
    for (int i = 0; i < 3; ++i) {
        const uint16_t* line = g + p + starts[i];
        const std::array<double, 2> pair = PairEstimate(line, steps[i]);
        e[i] = pair[pos];
        a[i] = PairActivity(line, steps[i], pair);
    }
    g[p] = ClampReal(CombineDirections(e, a));
    // Activities 4, 2, 8 give weights 16, 32, 8, so the colours follow the diagonal; a tie goes to
    // the earlier line.
    const Three w = InverseActivityWeights(a);
    if (w[2] > std::max(w[0], w[1])) return steps[2];
    return w[0] < w[1] ? steps[1] : steps[0];
}

void DirInterp802::CorrectDoubleColumn(const TileRun& run) {
    const ptrdiff_t row = cols;
    // Each step moves one column to the right, so position 0 is the left sample of the pair on all
    // three lines, and the samples read lie outside the run's two columns.
    const std::array<ptrdiff_t, 3> steps = {1, row + 1, 1 - row};
    for (int r = run.first; r <= run.last; ++r) {
        const ptrdiff_t p0 = At(r, run.line), p1 = p0 + 1;
        ptrdiff_t d = RepairGreen(p0, 0, {0, 0, 0}, steps);
        SetColours(p0, d, 2 * d);
        // The second sample is position 1 of the row through the first, of the diagonal from
        // the row above and of the anti-diagonal from the row below.
        d = RepairGreen(p1, 1, {-1, -1 - row, -1 + row}, steps);
        SetColours(p1, 2 * d, d);
    }
}

}  // namespace colour
