// What every correction shares: the origin of the tile it runs on (list items are in image
// coordinates, the plane may be a cut-out of the image), and the range its results are clamped
// into, whose upper bound PIPE_FULL_SCALE replaces for the stages the table gives it to.
#pragma once

#include <algorithm>
#include <cstdint>

#include "colour-pipeline/pipe_arith.h"
#include "colour-pipeline/pipeline_stage.h"
#include "colour-pipeline/work_lists.h"

namespace colour {

// A run in tile coordinates: its line (column or row) and first and last position along it.
struct TileRun {
    int line = 0;
    int first = 0;
    int last = 0;
};

struct TileOrigin {
    int row = 0;
    int col = 0;

    // Block 1 ints 0 and 1 of PIPE_POINT_CORRECT_503.
    void Set(const int* block1) {
        if (block1) row = block1[0], col = block1[1];
    }
    void Get(int* block1) const {
        if (block1) block1[0] = row, block1[1] = col;
    }
    // A listed coordinate in the tile, in 64 bits so that no listed value overflows the shift.
    int64_t TileRow(int r) const { return int64_t{r} - row; }
    int64_t TileCol(int c) const { return int64_t{c} - col; }

    // A listed column run (column, first row, last row) in the tile, its rows clipped to the
    // plane; false when its column lies outside or none of its rows inside.
    bool ColumnRun(const RunItem& item, int rows, int cols, TileRun* run) const {
        return Clip(TileCol(item.line), TileRow(item.first), TileRow(item.last), cols, rows, run);
    }
    // A listed row run (row, first column, last column), likewise.
    bool RowRun(const RunItem& item, int rows, int cols, TileRun* run) const {
        return Clip(TileRow(item.line), TileCol(item.first), TileCol(item.last), rows, cols, run);
    }

    // A listed column run, or row run, of a stage that keeps `margin` samples clear of the
    // plane edge: skipped when its line lies within margin (margin + 1 at the far side) of the
    // edge, when it ends above the margin or starts at or below the far one; its positions
    // clipped to margin ... length - margin - 1.
    bool ColumnRunInside(const RunItem& item, int rows, int cols, int margin, TileRun* run) const {
        return ClipInside(TileCol(item.line), TileRow(item.first), TileRow(item.last), cols, rows,
                          margin, run);
    }
    bool RowRunInside(const RunItem& item, int rows, int cols, int margin, TileRun* run) const {
        return ClipInside(TileRow(item.line), TileCol(item.first), TileCol(item.last), rows, cols,
                          margin, run);
    }

  private:
    static bool ClipInside(int64_t line, int64_t first, int64_t last, int lines, int length,
                           int margin, TileRun* run) {
        const int64_t far = int64_t{length} - margin - 1;
        if (line < margin || line >= int64_t{lines} - margin - 1 || last < margin || first >= far)
            return false;
        run->line = static_cast<int>(line);
        run->first = static_cast<int>(std::max<int64_t>(first, margin));
        run->last = static_cast<int>(std::min<int64_t>(last, far));
        return run->first <= run->last;
    }
    static bool Clip(int64_t line, int64_t first, int64_t last, int lines, int length,
                     TileRun* run) {
        if (line < 0 || line >= lines || last < 0 || first >= length || first > last) return false;
        run->line = static_cast<int>(line);
        run->first = static_cast<int>(std::max<int64_t>(first, 0));
        run->last = static_cast<int>(std::min<int64_t>(last, length - 1));
        return true;
    }
};

template <class Kind>
class CorrectionStage : public Kind {
  public:
    static constexpr int kDefaultUpper = 0x3fff;

    void SetFullScale(int value) override { upper = value; }
    int FullScale() const override { return upper; }
    void SetParam(int code, const int* block1, const double* /*block2*/) override {
        if (code == PIPE_POINT_CORRECT_503) origin.Set(block1);
    }
    const TileOrigin& Origin() const { return origin; }

  protected:
    // Into [0, upper], and never past what a 16-bit sample holds.
    uint16_t Clamp(int64_t v) const {
        return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, std::clamp(upper, 0, 0xffff)));
    }
    uint16_t ClampReal(double v) const {
        return static_cast<uint16_t>(ClampToInt(v, 0, std::clamp(upper, 0, 0xffff)));
    }

    TileOrigin origin;
    int upper = kDefaultUpper;
};

}  // namespace colour
