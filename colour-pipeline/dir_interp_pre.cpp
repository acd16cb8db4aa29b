/*
 * Repairs listed greens in place from the lines that cross them, then the two colours from the
 * result. A point blends its row and its column; a run blends both diagonals with the line across
 * it, because the line along it consists of listed samples. Points go first, so a run beside one
 * reads its repaired green.
 */
#include "colour-pipeline/dir_interp_pre.h"

#include <algorithm>

namespace colour {

DirInterpPre::Directional DirInterpPre::DirectionalEstimate(const uint16_t* x, ptrdiff_t s) {
    // The value that makes the squared second differences along the line smallest, cut to an
    // integer: 10, 20, gap, 40, 50 gives (240 - 60) / 6 = 30. It can leave the sample range, even
    // below 0, so callers clamp after blending.
    const int64_t e = (4 * (x[-s] + x[s]) - x[-2 * s] - x[2 * s]) / 6;
    const int64_t a = std::max(
        {Abs(x[-2 * s] + e - 2 * x[-s]), Abs(x[-s] + x[s] - 2 * e), Abs(e + x[2 * s] - 2 * x[s])});
    return {e, a == 0 ? 1 : a};
}

int DirInterpPre::Execute(ImagePlane& planeA, ImagePlane& green, ImagePlane& planeB,
                          ListSet& lists) {
    if (!Bind(planeA, green, planeB)) return 1;
    // A point reads two samples on each side, so it needs two all round.
    for (const PointItem& item : Listed(lists.pointCount, lists.pointList)) {
        const int64_t r = origin.TileRow(item.row), c = origin.TileCol(item.column);
        // The cast to int comes after this check, so it loses nothing; a plane under five rows or
        // columns passes no point.
        if (r >= 2 && r < rows - 2 && c >= 2 && c < cols - 2)
            CorrectPoint(static_cast<int>(r), static_cast<int>(c));
    }
    TileRun run;
    for (const RunItem& item : Listed(lists.columnRunCount, lists.columnRunList))
        if (origin.ColumnRunInside(item, rows, cols, kMargin, &run)) CorrectColumnRun(run);
    for (const RunItem& item : Listed(lists.rowRunCount, lists.rowRunList))
        if (origin.RowRunInside(item, rows, cols, kMargin, &run)) CorrectRowRun(run);
    return 1;
}

void DirInterpPre::CorrectPoint(int row, int col) {
    const ptrdiff_t p = At(row, col);
    const Directional h = DirectionalEstimate(g + p, 1);
    const Directional v = DirectionalEstimate(g + p, cols);
    // Each estimate weighs by the other line's activity: 100 with activity 1 and 200 with activity
    // 3 give (300 + 200) / 4 = 125.
    g[p] = Clamp((v.a * h.e + h.a * v.e) / (h.a + v.a));
    const ptrdiff_t d = v.a < h.a ? cols : 1;
    SetColours(p, d, d);
}

ptrdiff_t DirInterpPre::RunSample(ptrdiff_t p, ptrdiff_t first) {
    const Directional f = DirectionalEstimate(g + p, first);
    const Directional d1 = DirectionalEstimate(g + p, cols - 1);
    const Directional d2 = DirectionalEstimate(g + p, cols + 1);
    // Activities of 70000 already multiply past 32 bits, hence int64_t. With f, d1 and d2 at 2, 4
    // and 8 the weights wf, w1 and w2 are 32, 16 and 8.
    const int64_t w2 = d1.a * f.a, w1 = f.a * d2.a, wf = d1.a * d2.a;
    const double mean = (static_cast<double>(d2.e) * static_cast<double>(w2) +
                         static_cast<double>(d1.e) * static_cast<double>(w1) +
                         static_cast<double>(f.e) * static_cast<double>(wf)) /
                        static_cast<double>(w2 + w1 + wf);
    g[p] = ClampReal(mean);
    // The down-right diagonal must be strictly smoothest to win, and the down-left one strictly
    // smoother than `first`.
    if (d2.a < std::min(d1.a, f.a)) return cols + 1;
    return d1.a < f.a ? cols - 1 : first;
}

void DirInterpPre::CorrectColumnRun(const TileRun& run) {
    for (int r = run.first; r <= run.last; ++r) {
        const ptrdiff_t p = At(r, run.line);
        const ptrdiff_t d = RunSample(p, 1);
        SetColours(p, d, d);
    }
}

void DirInterpPre::CorrectRowRun(const TileRun& run) {
    for (int c = run.first; c <= run.last; ++c) {
        const ptrdiff_t p = At(run.line, c);
        const ptrdiff_t d = RunSample(p, cols);
        SetColours(p, d, d);
    }
}

}  // namespace colour
