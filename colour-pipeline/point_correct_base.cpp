/*
 * Walks the lists and hands each item that falls on the plane to a virtual correction, with plain
 * versions supplied here. Execute first stores the plane and its bounds in members that the
 * corrections depend on, so they must not be called before it. Results are written in place, so
 * later items can see earlier repairs.
 */
#include "colour-pipeline/point_correct_base.h"

#include <algorithm>

#include "colour-pipeline/side_estimates.h"

namespace colour {

namespace {

uint16_t OwnClamp(int64_t v) {
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, PointCorrectBase::kOwnUpper));
}

}  // namespace

int PointCorrectBase::Execute(ImagePlane& target, ListSet& lists) {
    if (!PlaneHasSamples(&target)) return 1;
    plane = &target;
    rows = target.rows;
    cols = target.cols;
    first = target.pixels;
    // This is the total number of samples, the first included, so offsets from first are valid
    // from 0 to count - 1.
    count = static_cast<ptrdiff_t>(target.SampleCount());
    for (const PointItem& item : Listed(lists.pointCount, lists.pointList)) {
        const int64_t r = origin.TileRow(item.row), c = origin.TileCol(item.column);
        if (r >= 0 && r < rows && c >= 0 && c < cols)
            CorrectPoint(static_cast<int>(r), static_cast<int>(c));
    }
    TileRun run;
    for (const RunItem& item : Listed(lists.columnRunCount, lists.columnRunList))
        if (origin.ColumnRun(item, rows, cols, &run)) CorrectColumnRun(run);
    for (const RunItem& item : Listed(lists.rowRunCount, lists.rowRunList))
        if (origin.RowRun(item, rows, cols, &run)) CorrectRowRun(run);
    return 1;
}

void PointCorrectBase::CorrectPoint(int row, int col) {
    // The one-sided estimates reach three samples inwards: shorter lines are left alone.
    if (rows < kShortestLine || cols < kShortestLine) return;
    uint16_t* x = Sample(row, col);
    *x = OwnClamp(PointEstimate(x, cols, row, col, rows, cols));
}

int PointCorrectBase::RunEstimate(const uint16_t* x, ptrdiff_t k, int pos, int length) {
    const LineSide side = SideAt(pos, length);
    if (side != LineSide::Both) return SideEstimate(x, k, side);
    // These reads go three steps out on both sides, which is why a line near an edge returns
    // first.
    const int64_t o = Abs(x[-k] - x[-3 * k]), t = Abs(x[k] - x[3 * k]);
    if (o + t == 0) return BothSidesEstimate(x, k);
    // A rougher left side favours the right estimate: o = 30, t = 10, right 400 and left 440 give
    // 410.
    return static_cast<int>((o * RightEstimate(x, k) + t * LeftEstimate(x, k)) / (o + t));
}

void PointCorrectBase::CorrectColumnRun(const TileRun& run) {
    // A column run is estimated along the rows it crosses, so the width decides.
    if (cols < kShortestLine) return;
    for (int r = run.first; r <= run.last; ++r) {
        uint16_t* x = Sample(r, run.line);
        *x = OwnClamp(RunEstimate(x, 1, run.line, cols));
    }
}

void PointCorrectBase::CorrectRowRun(const TileRun& run) {
    if (rows < kShortestLine) return;
    for (int c = run.first; c <= run.last; ++c) {
        uint16_t* x = Sample(run.line, c);
        *x = OwnClamp(RunEstimate(x, cols, run.line, rows));
    }
}

}  // namespace colour
