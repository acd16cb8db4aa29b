// Estimates of a raw mosaic sample from its line through the mosaic (step k: 1 along a row, the
// column count along a column). The samples one and three steps away have the other colour; the
// same-colour sample two steps away less their mean is the colour difference on that side, and
// the other colour plus that difference estimates the sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

// x[2k] - (x[k] + x[3k]) / 2 and its mirror x[-2k] - (x[-k] + x[-3k]) / 2.
inline int RightDifference(const uint16_t* x, ptrdiff_t k) {
    return x[2 * k] - Half(x[k] + x[3 * k]);
}
inline int LeftDifference(const uint16_t* x, ptrdiff_t k) {
    return x[-2 * k] - Half(x[-k] + x[-3 * k]);
}

// R(k): from the right-hand samples alone; L(k) from the left-hand ones; B(k) from both sides.
inline int RightEstimate(const uint16_t* x, ptrdiff_t k) {
    return x[k] + RightDifference(x, k);
}
inline int LeftEstimate(const uint16_t* x, ptrdiff_t k) {
    return x[-k] + LeftDifference(x, k);
}
inline int BothSidesEstimate(const uint16_t* x, ptrdiff_t k) {
    return Half(RightDifference(x, k) + LeftDifference(x, k)) + Half(x[-k] + x[k]);
}

// A line of the mosaic needs 3 samples on each side of a both-sided estimate and 3 on one
// side near its ends, so lines shorter than this give no estimate.
inline constexpr int kShortestLine = 7;

enum class LineSide { Right, Left, Both };

// Which estimate a sample at `pos` of a line of `length` samples takes: the one-sided forms
// within 3 of either end.
constexpr LineSide SideAt(int pos, int length) {
    return pos < 3 ? LineSide::Right : (pos >= length - 3 ? LineSide::Left : LineSide::Both);
}

inline int SideEstimate(const uint16_t* x, ptrdiff_t k, LineSide side) {
    switch (side) {
        case LineSide::Right:
            return RightEstimate(x, k);
        case LineSide::Left:
            return LeftEstimate(x, k);
        default:
            return BothSidesEstimate(x, k);
    }
}

// How far the line bends at x: the colour difference of the side an estimate uses, or for a
// both-sided one how much the two sides disagree.
inline int SideCurvature(const uint16_t* x, ptrdiff_t k, LineSide side) {
    switch (side) {
        case LineSide::Right:
            return Abs(RightDifference(x, k));
        case LineSide::Left:
            return Abs(LeftDifference(x, k));
        default:
            return Abs(LeftDifference(x, k) - RightDifference(x, k));
    }
}

// The point estimate of the plain corrections: along the row or the column, whichever bends
// less; the column on a tie. Unclamped. The point must lie in a plane of at least
// kShortestLine rows and columns.
inline int PointEstimate(const uint16_t* x, ptrdiff_t cols, int row, int col, int rows,
                         int planeCols) {
    const LineSide h = SideAt(col, planeCols), v = SideAt(row, rows);
    return SideCurvature(x, 1, h) < SideCurvature(x, cols, v) ? SideEstimate(x, 1, h)
                                                              : SideEstimate(x, cols, v);
}

}  // namespace colour
