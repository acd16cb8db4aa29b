/*
 * Repairs listed defects in place: points first, then column runs, then row runs. Results go
 * straight into the plane, so a later estimate can read samples that earlier steps have replaced,
 * and the order affects the outcome. Points off the plane and lines too short to estimate from are
 * passed over.
 */
#include "colour-pipeline/point_correct_503.h"

#include "colour-pipeline/side_estimates.h"

namespace colour {

void PointCorrect503::GetParam(int code, int* block1, double* /*block2*/) const {
    if (code == PIPE_POINT_CORRECT_503) origin.Get(block1);
}

int PointCorrect503::Execute(ImagePlane& plane, ListSet& lists) {
    if (!PlaneHasSamples(&plane)) return 1;
    const int rows = plane.rows, cols = plane.cols;
    // The one-sided estimates reach three samples inwards: shorter lines are left alone.
    const bool rowsLong = cols >= kShortestLine, columnsLong = rows >= kShortestLine;
    // A point may take its estimate from either direction, so both must be long enough; the runs
    // below need just the direction that crosses them.
    if (rowsLong && columnsLong)
        for (const PointItem& item : Listed(lists.pointCount, lists.pointList)) {
            const int64_t r = origin.TileRow(item.row), c = origin.TileCol(item.column);
            if (r < 0 || r >= rows || c < 0 || c >= cols) continue;
            uint16_t* x = &plane.At(static_cast<int>(r), static_cast<int>(c));
            *x =
                Clamp(PointEstimate(x, cols, static_cast<int>(r), static_cast<int>(c), rows, cols));
        }
    TileRun run;
    if (rowsLong)
        for (const RunItem& item : Listed(lists.columnRunCount, lists.columnRunList)) {
            if (!origin.ColumnRun(item, rows, cols, &run)) continue;
            // One side serves the whole run, since its distance from the edge does not change
            // along it.
            const LineSide side = SideAt(run.line, cols);
            for (int r = run.first; r <= run.last; ++r) {
                uint16_t* x = &plane.At(r, run.line);
                *x = Clamp(SideEstimate(x, 1, side));
            }
        }
    if (columnsLong)
        for (const RunItem& item : Listed(lists.rowRunCount, lists.rowRunList)) {
            if (!origin.RowRun(item, rows, cols, &run)) continue;
            const LineSide side = SideAt(run.line, rows);
            for (int c = run.first; c <= run.last; ++c) {
                uint16_t* x = &plane.At(run.line, c);
                *x = Clamp(SideEstimate(x, cols, side));
            }
        }
    return 1;
}

}  // namespace colour
