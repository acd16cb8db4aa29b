// Common walk of the 1015 and quad-gradient demosaicing stages: a cell walk fitted between
// margins of source and outputs, the walk geometry handed out to callers, and the closing
// shrink-and-mirror of the written rectangle.
#pragma once

#include <cstdint>

#include "colour-pipeline/demosaic_base.h"

namespace colour {

// One side of the walk: plane rows and columns, first row and column, rows and columns walked,
// and a reserved 0.
struct WalkGeometry {
    int32_t planeRows, planeCols, firstRow, firstCol, rows, cols, reserved;
};

class GradientBase : public DemosaicBase {
  public:
    static constexpr int kGeometryInts = 14;  // source record, then output record

  protected:
    // The walk fitted between margins of 2 on every side.
    int Prepare() override { return PrepareMargins(2, 2, 2, 2); }
    // Fits the walk of the bound region between the margins (source rows, source columns,
    // output rows, output columns). PIPE_ERR_INVALID for planes that do not fit together.
    int PrepareMargins(int m1, int m2, int m3, int m4);
    // A run's result as the entry points that hand out the geometry answer it: 1 after the
    // walks, with the walk records copied to `geometry` (when not null); else the error.
    int WithGeometry(int result, int32_t* geometry) const;
    // Source and output walk records into a caller's buffer of kGeometryInts ints (if any).
    void CopyGeometry(int32_t* geometry) const;
    // Every cell of the rectangle shrunk by `inset` on every side: step(source cursor, output
    // index) at the cell's first-colour sample.
    template <class Step>
    void ForEachCell(int inset, Step&& step) const;
    // The same walk a row pair at a time: step(source cursor, output index, cells) at the first
    // cell's first-colour sample, for the row kernels.
    template <class Step>
    void ForEachRowPair(int inset, Step&& step) const;
    // The outermost written ring took values from outside the walk; mirror it from inside.
    void CloseEdges();

    colour::WalkGeometry sourceWalk{}, outputWalk{};
    int margins[4] = {};
};

template <class Step>
void GradientBase::ForEachRowPair(int inset, Step&& step) const {
    const int cells = (validCols - 2 * inset + 1) / 2;
    if (cells <= 0) return;
    for (int r = inset; r < validRows - inset; r += 2) {
        const uint16_t* s = source->pixels + static_cast<ptrdiff_t>(walkTop + r) * sourceCols;
        const ptrdiff_t q = static_cast<ptrdiff_t>(outTop + r) * outCols + outLeft;
        step(s + walkLeft + inset, q + inset, cells);
    }
}

template <class Step>
void GradientBase::ForEachCell(int inset, Step&& step) const {
    ForEachRowPair(inset, [&step](const uint16_t* s, ptrdiff_t q, int cells) {
        for (int i = 0; i < cells; ++i) step(s + 2 * ptrdiff_t{i}, q + 2 * ptrdiff_t{i});
    });
}

}  // namespace colour
