/*
 * Fits a walk of whole 2 x 2 cells between the margins of source and output, then reports and
 * closes it. PrepareMargins must succeed first: it sets the origins and sizes that the cell loops
 * read and the two records that CopyGeometry hands out. CloseEdges belongs after the samples are
 * written.
 */
#include "colour-pipeline/gradient_base.h"

#include <algorithm>

namespace colour {

namespace {

// v raised by whole cells (steps of 2) until it is at least floorValue.
int64_t RaiseByCells(int64_t v, int64_t floorValue) {
    // Steps of 2 keep the parity, and so the Bayer phase: v = 2 with floorValue 5 gives 6.
    return v < floorValue ? v + 2 * ((floorValue - v + 1) / 2) : v;
}

// n lowered by whole cells until first + n is at most limit; never below 0.
int64_t FitByCells(int64_t first, int64_t n, int64_t limit) {
    // limit is exclusive: first 3, n 10 and limit 12 overshoot by 1, so n drops to 8.
    if (first + n > limit) n -= 2 * ((first + n - limit + 1) / 2);
    return std::max<int64_t>(n, 0);
}

}  // namespace

int GradientBase::PrepareMargins(int m1, int m2, int m3, int m4) {
    if (!ValidPlanes(region, source, out1, out2, out3)) return PIPE_ERR_INVALID;
    margins[0] = m1, margins[1] = m2, margins[2] = m3, margins[3] = m4;
    const ImageRegion& r = *region;
    sourceRows = source->rows, sourceCols = source->cols;
    outRows = out1->rows, outCols = out1->cols;
    const int b0 = r.bayerPhase & 1, b1 = (r.bayerPhase >> 1) & 1;
    // The start takes the row parity of the phase bit before the margin applies: top 0 with b1 = 1
    // gives 1, which a margin of 2 raises to 3.
    const int64_t r0 = RaiseByCells(int64_t{r.top} + b1 - r.top % 2, m1);
    const int64_t c0 = RaiseByCells(int64_t{r.left} + b0 - r.left % 2, m2);
    int64_t nr = std::max<int64_t>(r.bottom - r0 + 1, 0),
            nc = std::max<int64_t>(r.right - c0 + 1, 0);
    nr = FitByCells(r0, nr & ~int64_t{1}, int64_t{sourceRows} - m1);
    nc = FitByCells(c0, nc & ~int64_t{1}, int64_t{sourceCols} - m2);
    // Absolute output keeps the source coordinates, raised by whole cells if the margin demands
    // it; otherwise writing starts right at the margin.
    const int64_t originRow = r.absoluteOutput ? RaiseByCells(r0, m3) : m3;
    const int64_t originCol = r.absoluteOutput ? RaiseByCells(c0, m4) : m4;
    // Both operands are even, so the smaller one still covers whole cells and fits source and
    // output alike.
    nr = std::min(nr, FitByCells(originRow, nr, int64_t{outRows} - m3));
    nc = std::min(nc, FitByCells(originCol, nc, int64_t{outCols} - m4));
    walkTop = static_cast<int>(r0), walkLeft = static_cast<int>(c0);
    outTop = static_cast<int>(originRow), outLeft = static_cast<int>(originCol);
    walkRows = validRows = static_cast<int>(nr);
    walkCols = validCols = static_cast<int>(nc);
    sourceWalk = {sourceRows, sourceCols, walkTop, walkLeft, walkRows, walkCols, 0};
    outputWalk = {outRows, outCols, outTop, outLeft, validRows, validCols, 0};
    return PIPE_OK;
}

void GradientBase::CopyGeometry(int32_t* geometry) const {
    if (!geometry) return;
    for (const colour::WalkGeometry* w : {&sourceWalk, &outputWalk}) {
        const int32_t values[7] = {w->planeRows, w->planeCols, w->firstRow, w->firstCol,
                                   w->rows,      w->cols,      w->reserved};
        geometry = std::copy(values, values + 7, geometry);
    }
}

int GradientBase::WithGeometry(int result, int32_t* geometry) const {
    // An error passes through unchanged and leaves the caller's buffer untouched.
    if (result != PIPE_OK) return result;
    CopyGeometry(geometry);
    return 1;
}

void GradientBase::CloseEdges() {
    if (region->absoluteOutput) return;
    ShrinkAndMirror(1, 1, 1, 1);
}

}  // namespace colour
