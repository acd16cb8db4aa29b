/*
 * Turns a Bayer mosaic directly into three colour planes of reduced width, using source columns
 * three apart, which alternate between the colours of a row. A run stores its arguments, then fits
 * a window of whole cells to both the source and the output, and only then walks it. The walks
 * share that window and its output origin as member state, so the order is fixed and one object
 * serves one run at a time. One variant fills its cells in a single walk; the other builds green
 * first, then red and blue from it, then the rows between.
 */
#include "colour-pipeline/color_reduce.h"

#include <algorithm>
#include <array>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

// ---- shared geometry ----

void ColorReduceBase::Begin(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                            ImagePlane& out2, ImagePlane& out3) {
    // The output planes are kept by address, so they must outlive the walks. The offsets return to
    // zero because NextPass only adds to them.
    regionArg = region;
    sourcePlane = source;
    outs[0] = &out1;
    outs[1] = &out2;
    outs[2] = &out3;
    pass = 0;
    walkRow = walkCol = 0;
}

void ColorReduceBase::CoverSource() {
    const ImageRegion& g = regionArg;
    const int rowBit = (g.bayerPhase >> 1) & 1, colBit = g.bayerPhase & 1;
    // Finds the first row from top onwards whose parity is rowBit: top 5 with bit 0 gives 4, which
    // lies above the region, so 6; top 4 with bit 1 gives 5 at once. Columns go the same way.
    r0 = g.top - g.top % 2 + rowBit;
    if (r0 < g.top) r0 += 2;
    c0 = g.left - g.left % 2 + colBit;
    if (c0 < g.left) c0 += 2;
    // The kernels read one row above and three columns left of the first cell.
    while (r0 < 2) r0 += 2;
    while (c0 < 3) c0 += 12;
    const int height = g.Height(), width = g.Width();
    nr = height - height % 2;
    nc = width - width % 12;
    // ... and two rows below and up to six columns right of the last.
    while (nr > 0 && r0 + nr > sourcePlane.rows - 2) nr -= 2;
    while (nc > 0 && c0 + nc >= sourcePlane.cols) nc -= 12;
    nr = std::max(nr, 0);
    nc = std::max(nc, 0);
}

void ColorReduceBase::Prepare() {
    CoverSource();
    FitOutput(6, 1);
}

void ColorReduceBase::FitOutput(int horizontal, int vertical) {
    const ImagePlane& out = *outs[0];
    oRows = vertical * nr;
    oCols = nc / horizontal;
    // A start pushed inwards moves the output window too, leaving an edge outside it: left 0 with
    // column bit 1 makes c0 13, and at 6 source columns per output column the window starts at
    // column 2.
    originRow = vertical * (r0 - regionArg.top);
    originCol = (c0 - regionArg.left) / horizontal;
    // Whole row pairs and column pairs of the output only.
    while (oRows > 0 && originRow + oRows > out.rows) oRows -= 2 * vertical;
    while (oCols > 0 && originCol + oCols > out.cols) oCols -= 2;
    oRows = std::max(oRows, 0);
    oCols = std::max(oCols, 0);
    // The trimmed output sets the walks' extent, so they stay inside it: 16 columns in an output
    // of 15 drop to 14, and at 6 to 1 nc goes from 96 to 84.
    nr = oRows / vertical;
    nc = horizontal * oCols;
}

void ColorReduceBase::NextPass() {
    walkRow += PassMargin();
    walkCol += PassMargin();
    ++pass;
}

void ColorReduceBase::MirrorFill(ImagePlane& plane) const {
    if (!plane.pixels || oRows <= 0 || oCols <= 0) return;
    const int top = originRow, bottom = originRow + oRows - 1;
    const int left = originCol, right = originCol + oCols - 1;
    auto copyRow = [&](int to, int from) {
        if (to < 0 || to >= plane.rows || from < 0 || from >= plane.rows) return;
        std::copy_n(plane.Row(from), plane.cols, plane.Row(to));
    };
    // The mirror repeats the edge sample: with the window starting at row 2, row 1 takes row 2 and
    // row 0 takes row 3. Stopping at oRows allows one reflection at most; rows further out keep
    // their content.
    for (int d = 1; d <= top && d <= oRows; ++d) copyRow(top - d, top + d - 1);
    for (int d = 1; bottom + d < plane.rows && d <= oRows; ++d) copyRow(bottom + d, bottom - d + 1);
    // Columns come after the rows and run over the whole height, so the corners are mirrored from
    // rows just filled.
    for (int r = 0; r < plane.rows; ++r) {
        uint16_t* row = plane.Row(r);
        for (int d = 1; d <= left && d <= oCols && right - d + 1 < plane.cols; ++d)
            row[left - d] = row[left + d - 1];
        for (int d = 1; right + d < plane.cols && d <= oCols && right - d + 1 >= 0; ++d)
            row[right + d] = row[right - d + 1];
    }
}

void ColorReduceBase::ShrinkAndFill(int top, int left, int bottom, int right) {
    originRow += top;
    originCol += left;
    oRows = std::max(oRows - top - bottom, 0);
    oCols = std::max(oCols - left - right, 0);
    for (ImagePlane* plane : outs)
        if (plane) MirrorFill(*plane);
}

int ColorReduceBase::GradientChoice(int a, int b, int c, int d) {
    // The pair that differs less is averaged, so that an edge is not blended across: 100, 104
    // against 90, 130 gives 102. Equal differences take all four: 100, 110 and 50, 60 give 80.
    const int first = Abs(a - b), second = Abs(c - d);
    if (first < second) return HalfFloor(a + b);
    if (second < first) return HalfFloor(c + d);
    return QuarterFloor(a + b + c + d);
}

// ---- 3002 ----

int ColorReduce3002::Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                             ImagePlane& out2, ImagePlane& out3) {
    if (!ValidPlanes(&region, &source, &out1, &out2, &out3)) return PIPE_ERR_INVALID;
    Begin(region, source, out1, out2, out3);
    Prepare();
    NextPass();
    const ptrdiff_t stride = source.cols;
    // Rows -1, 0, 1, 2 of one source column.
    using Column = std::array<int, 4>;
    auto load = [&](ptrdiff_t at) {
        return Column{Src(at - stride), Src(at), Src(at + stride), Src(at + 2 * stride)};
    };
    for (int i = 0; i < nr; i += 2) {
        const ptrdiff_t rowStart = At(source, r0 + walkRow + i, c0 + walkCol);
        const int outRow = originRow + i;
        Column cur3 = load(rowStart - 3), cur6 = load(rowStart);
        for (int cell = 0, oc = 0; cell < nc; cell += 12, oc += 2) {
            const Column p3 = cur3, p6 = cur6;
            const Column n3 = load(rowStart + cell + 3), n6 = load(rowStart + cell + 6);
            cur3 = n3;
            cur6 = n6;
            // S(r, column) for r = -1 .. 2.
            auto s = [](const Column& c, int r) { return c[static_cast<size_t>(r + 1)]; };
            const int col = originCol + oc;
            auto out = [&](ImagePlane* plane, int r, int c, int v) {
                Put(*plane, At(*plane, outRow + r, col + c), v);
            };
            out(outs[0], 0, 0, s(p6, 0));
            out(outs[1], 0, 1, s(n3, 0));
            out(outs[1], 1, 0, s(p6, 1));
            out(outs[2], 1, 1, s(n3, 1));
            out(outs[1], 1, 1, GradientChoice(s(p6, 1), s(n6, 1), s(n3, 0), s(n3, 2)));
            out(outs[1], 0, 0, GradientChoice(s(p6, -1), s(p6, 1), s(p3, 0), s(n3, 0)));
            out(outs[0], 0, 1, HalfFloor(s(n6, 0) + s(p6, 0)));
            out(outs[0], 1, 0, HalfFloor(s(p6, 2) + s(p6, 0)));
            out(outs[2], 0, 1, HalfFloor(s(n3, 1) + s(n3, -1)));
            out(outs[2], 1, 0, HalfFloor(s(p3, 1) + s(n3, 1)));
            out(outs[0], 1, 1, GradientChoice(s(p6, 0), s(n6, 2), s(p6, 2), s(n6, 0)));
            out(outs[2], 0, 0, GradientChoice(s(p3, -1), s(n3, 1), s(n3, -1), s(p3, 1)));
        }
    }
    return 1;
}

// ---- 3008 ----

void ColorReduce3008::Prepare() {
    CoverSource();
    // Each cell of six columns and two rows becomes two columns and four rows; its source rows
    // land on output rows 0 and 2, and the odd rows wait for RowWalk.
    FitOutput(3, 2);
}

int ColorReduce3008::Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                             ImagePlane& out2, ImagePlane& out3) {
    if (!ValidPlanes(&region, &source, &out1, &out2, &out3)) return PIPE_ERR_INVALID;
    Begin(region, source, out1, out2, out3);
    Prepare();
    // The order matters: ColourWalk subtracts and adds back the green that GreenWalk wrote, and
    // RowWalk averages the even rows that both have left.
    GreenWalk();
    ColourWalk();
    RowWalk();
    return 1;
}

void ColorReduce3008::GreenWalk() {
    NextPass();
    const ptrdiff_t stride = sourcePlane.cols;
    ImagePlane& green = *outs[1];
    for (int i = 0; i < nr; i += 2)
        for (int cell = 0; cell < nc; cell += 6) {
            const ptrdiff_t at = At(sourcePlane, r0 + walkRow + i, c0 + walkCol + cell);
            auto s = [&](int r, int c) { return Src(at + r * stride + c); };
            const ptrdiff_t o = At(green, originRow + 2 * i, originCol + cell / 3);
            Put(green, o + 1, s(0, 3));
            Put(green, o + 2 * green.cols, s(1, 0));
            Put(green, o + 2 * green.cols + 1, GradientChoice(s(0, 3), s(2, 3), s(1, 2), s(1, 4)));
            Put(green, o, GradientChoice(s(-1, 0), s(1, 0), s(0, -1), s(0, 1)));
        }
}

void ColorReduce3008::ColourWalk() {
    NextPass();
    const ptrdiff_t stride = sourcePlane.cols;
    ImagePlane& red = *outs[0];
    const ImagePlane& green = *outs[1];
    ImagePlane& blue = *outs[2];
    // The last row pair is skipped because the differences below read green at output rows 4 and
    // 6, which belong to the next pair.
    for (int i = 0; i < nr - 2; i += 2)
        // The last cell would blend in green of the cell after it, which the green walk did
        // not write; it is left like the last row pair.
        for (int cell = 0; cell + 6 < nc; cell += 6) {
            const ptrdiff_t at = At(sourcePlane, r0 + walkRow + i, c0 + walkCol + cell);
            auto s = [&](int r, int c) { return Src(at + r * stride + c); };
            const int outRow = originRow + 2 * i, outCol = originCol + cell / 3;
            auto g = [&](int r, int c) { return Get(green, At(green, outRow + r, outCol + c)); };
            auto d = [&](int x) {
                // The mean of colour minus green at two source rows, to be added to the green
                // between them: samples 120 and 130 over greens 100 and 106 give 22, so a green of
                // 103 yields 125. The result can leave the sample range, hence the clamping.
                return HalfFloor(s(0, x) + s(2, x) - g(0, x / 3) - g(4, x / 3));
            };
            auto dp = [&](int x) {
                return HalfFloor(s(1, x) + s(3, x) - g(2, x / 3) - g(6, x / 3));
            };
            auto put = [&](ImagePlane& plane, int r, int c, int v) {
                Put(plane, At(plane, outRow + r, outCol + c), v);
            };
            const int d0 = d(0), d6 = d(6), d3 = dp(3), d9 = dp(9);
            put(red, 0, 0, s(0, 0));
            put(red, 0, 1, Clamped(HalfFloor(s(0, 2) + s(0, 4))));
            put(red, 2, 0, Clamped(d0 + g(2, 0)));
            put(red, 2, 1, Clamped(HalfFloor(d0 + d6) + g(2, 1)));
            // The blue block sits two rows down and one column right of the red one, as its first
            // sample is at row 1, column 3; its second column falls in the next cell.
            put(blue, 2, 1, s(1, 3));
            put(blue, 2, 2, Clamped(HalfFloor(s(1, 5) + s(1, 7))));
            put(blue, 4, 1, Clamped(d3 + g(4, 1)));
            put(blue, 4, 2, Clamped(HalfFloor(d3 + d9) + g(4, 2)));
        }
}

void ColorReduce3008::RowWalk() {
    NextPass();
    for (ImagePlane* plane : outs)
        for (int r = 1; r <= 2 * nr - 1; r += 2) {
            const int row = originRow + r;
            // The last odd row has no written row below it, and may have no row at all there:
            // it then repeats the row above.
            const int below = row + 1 < plane->rows ? row + 1 : row - 1;
            // Only the window's columns are blended; samples to either side stay as they were.
            for (int c = originCol; c < originCol + oCols; ++c) {
                const int v = HalfFloor(Get(*plane, At(*plane, row - 1, c)) +
                                        Get(*plane, At(*plane, below, c)));
                Put(*plane, At(*plane, row, c), v);
            }
        }
}

}  // namespace colour
