/*
 * Works out which source rectangle to cut for one side of a region and which part of the output it
 * replaces, and copies samples into and out of the temporary image. The band width has to be set
 * before a band is asked for, since the margins and rectangles follow from it; CopyIn, the stage's
 * own run and CopyBack then come in that order. The reducing tilers keep this sequence but count
 * columns in whole periods and bands in output samples, and they settle their region in the
 * constructor.
 */
#include "colour-pipeline/border_tiler.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace colour {

namespace {

// Mirror about the edge sample, the edge itself not repeated.
inline int MirrorInto(int i, int n) {
    // One reflection only: with n = 100, -2 becomes 2 and 100 becomes 98. An index below -(n - 1)
    // or above 2 * (n - 1) would still land outside, which CopyIn rules out beforehand.
    return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i);
}

ImageRegion Rect(int top, int left, int bottom, int right) {
    ImageRegion r;
    r.top = top;
    r.left = left;
    r.bottom = bottom;
    r.right = right;
    return r;
}

// a moved by whole steps into [low, high] where it fits; steps never overshoot below low.
int MoveBySteps(int a, int step, int low, int high) {
    // The division rounds up to the fewest steps that reach the range. With step 6 and the range 0
    // to 99, -4 becomes 2 and 105 becomes 99.
    if (a < low) a += step * ((low - a + step - 1) / step);
    if (a > high && high - low + 1 >= step) a -= step * ((a - high + step - 1) / step);
    return a;
}

}  // namespace

BorderTiler::BorderTiler(const ImagePlane& source, const ImageRegion& region)
    : planeRows(source.rows),
      planeCols(source.cols),
      region(region),
      regionHeight(region.Height()),
      regionWidth(region.Width()) {}

int BorderTiler::SetBandWidth(int width) {
    bandWidth = width < 2 ? 2 : width;
    return 1;
}

int BorderTiler::LeftBand(ImageRegion* src, ImageRegion* band) const {
    // A band width of 3 gives a margin of 8, so a region starting at column 0 needs source columns
    // -8 to 10. The band, output columns 0 to 2, then lies at columns 8 to 10 of the temporary
    // image.
    const int m = Margin(), w = bandWidth;
    *src = Rect(region.top - m, region.left - m, region.bottom + m, region.left + w - 1 + m);
    *band = Rect(0, 0, regionHeight - 1, w - 1);
    SetPhase(src);
    return 1;
}

int BorderTiler::RightBand(ImageRegion* src, ImageRegion* band) const {
    const int m = Margin(), w = bandWidth;
    *src = Rect(region.top - m, region.right - w + 1 - m, region.bottom + m, region.right + m);
    *band = Rect(0, regionWidth - w, regionHeight - 1, regionWidth - 1);
    SetPhase(src);
    return 1;
}

int BorderTiler::TopBand(ImageRegion* src, ImageRegion* band) const {
    // Top and bottom bands span the full width and left and right bands the full height, so they
    // overlap in the corners, where the band copied last stands.
    const int m = Margin(), w = bandWidth;
    *src = Rect(region.top - m, region.left - m, region.top + w - 1 + m, region.right + m);
    *band = Rect(0, 0, w - 1, regionWidth - 1);
    SetPhase(src);
    return 1;
}

int BorderTiler::BottomBand(ImageRegion* src, ImageRegion* band) const {
    const int m = Margin(), w = bandWidth;
    *src = Rect(region.bottom - w + 1 - m, region.left - m, region.bottom + m, region.right + m);
    *band = Rect(regionHeight - w, 0, regionHeight - 1, regionWidth - 1);
    SetPhase(src);
    return 1;
}

int BorderTiler::Band(int side, ImageRegion* src, ImageRegion* band) const {
    switch (side) {
        case SIDE_RIGHT:
            return RightBand(src, band);
        case SIDE_BOTTOM:
            return BottomBand(src, band);
        case SIDE_TOP:
            return TopBand(src, band);
        default:
            return LeftBand(src, band);
    }
}

void BorderTiler::SetPhase(ImageRegion* rect) const {
    // The temporary image is handled as a plane of its own, so its phase has to belong to the
    // rectangle's corner rather than the region's.
    rect->bayerPhase = CutOutPhase(region.bayerPhase, rect->top, rect->left);
}

int BorderTiler::ClampRegion() {
    // Left and top come first because right and bottom are clamped against them. The std::max
    // calls keep the bounds in order for an empty plane, as std::clamp is undefined when the upper
    // bound is below the lower.
    region.left = std::clamp(region.left, 0, std::max(planeCols - 1, 0));
    region.right = std::clamp(region.right, region.left, std::max(planeCols - 1, region.left));
    region.top = std::clamp(region.top, 0, std::max(planeRows - 1, 0));
    region.bottom = std::clamp(region.bottom, region.top, std::max(planeRows - 1, region.top));
    return 1;
}

int BorderTiler::CopyIn(const ImageRegion& rect, const ImagePlane& source, ImagePlane& temp) const {
    const int rows = rect.Height(), cols = rect.Width();
    if (rows <= 0 || cols <= 0 || temp.rows < rows || temp.cols < cols || !temp.pixels ||
        !source.pixels)
        return -1;
    const int n = source.rows, k = source.cols;
    // Every mirrored position must land inside the image.
    if (n <= 0 || k <= 0 || rect.top < -(n - 1) || rect.bottom > 2 * (n - 1) ||
        rect.left < -(k - 1) || rect.right > 2 * (k - 1))
        return -1;

    // Valid columns of the rectangle, copied as one block per row; the pads mirror.
    const int firstCol = std::max(rect.left, 0), lastCol = std::min(rect.right, k - 1);
    // The pad columns are the same for each row, so they are worked out once. A rectangle from
    // column -8 fills temporary columns 0 to 7 from source columns 8 down to 1.
    std::vector<int> padCols;  // temporary column, source column
    for (int j = 0; j < cols; ++j) {
        const int c = rect.left + j;
        if (c < firstCol || c > lastCol) {
            padCols.push_back(j);
            padCols.push_back(MirrorInto(c, k));
        }
    }
    for (int i = 0; i < rows; ++i) {
        const uint16_t* srcRow = source.Row(MirrorInto(rect.top + i, n));
        uint16_t* dstRow = temp.Row(i);
        // Fails when the rectangle lies wholly beside the image; the row then consists of mirrored
        // columns alone.
        if (firstCol <= lastCol)
            std::memcpy(dstRow + (firstCol - rect.left), srcRow + firstCol,
                        static_cast<size_t>(lastCol - firstCol + 1) * sizeof(uint16_t));
        for (size_t p = 0; p < padCols.size(); p += 2) dstRow[padCols[p]] = srcRow[padCols[p + 1]];
    }
    return 1;
}

int BorderTiler::CopyBack(const ImageRegion& band, const ImagePlane& temp, ImagePlane& out) const {
    if (!temp.pixels || !out.pixels) return 2;
    int result = 1;
    int top = band.top, left = band.left, bottom = band.bottom, right = band.right;
    if (top < 0) top = 0, result = 2;
    if (left < 0) left = 0, result = 2;
    if (bottom > out.rows - 1) bottom = out.rows - 1, result = 2;
    if (right > out.cols - 1) right = out.cols - 1, result = 2;
    // Clipping at the top or left moves the source start by the same amount: a band from row -2 is
    // read two rows further down.
    int srcTop = BandOriginRow() + (top - band.top);
    int srcLeft = BandOriginCol() + (left - band.left);
    // Never read past the temporary image either.
    if (srcTop < 0 || srcLeft < 0) return 2;
    // Where the temporary image ends before srcTop, bottom falls below top and the test further
    // down returns 2 without copying.
    if (bottom - top > temp.rows - 1 - srcTop) bottom = top + temp.rows - 1 - srcTop, result = 2;
    if (right - left > temp.cols - 1 - srcLeft) right = left + temp.cols - 1 - srcLeft, result = 2;
    if (bottom < top || right < left) return 2;
    const size_t bytes = static_cast<size_t>(right - left + 1) * sizeof(uint16_t);
    for (int r = top; r <= bottom; ++r)
        std::memcpy(out.Row(r) + left, temp.Row(srcTop + (r - top)) + srcLeft, bytes);
    return result;
}

BorderTiler3002::BorderTiler3002(const ImagePlane& source, const ImageRegion& r, int period)
    : BorderTiler(source, r), colPeriod(period) {
    // Start on a first-colour column and cover the region with whole column periods.
    region.left = r.left + (((r.left & 1) != (r.bayerPhase & 1)) ? 1 : 0);
    // Rounds the width up to whole periods: 100 columns with a period of 6 become 102. ClampRegion
    // may then take periods off again.
    region.right = region.left + colPeriod * ((regionWidth + colPeriod - 1) / colPeriod) - 1;
    BorderTiler3002::ClampRegion();
}

int BorderTiler3002::ClampRegion() {
    // Columns move by whole periods, where clamping to the edge could cut a period apart. In a
    // plane of 100 columns a region from 0 to 101 ends at 95, which makes 16 output columns of
    // six.
    region.left = MoveBySteps(region.left, colPeriod, 0, planeCols - 1);
    region.right = MoveBySteps(region.right, colPeriod, region.left, planeCols - 1);
    region.top = std::clamp(region.top, 0, std::max(planeRows - 1, 0));
    region.bottom = std::clamp(region.bottom, region.top, std::max(planeRows - 1, region.top));
    regionHeight = region.bottom - region.top + 1;
    regionWidth = region.right - region.left + 1;
    return 1;
}

int BorderTiler3002::LeftBand(ImageRegion* src, ImageRegion* band) const {
    // The margin counts output columns, so it costs p times as many source columns. With period 6,
    // band width 3 and margin 8, a region from column 0 needs columns -48 to 65; these 114 columns
    // reduce to 19, and the band is columns 8 to 10 of them.
    const int m = Margin(), w = bandWidth, p = colPeriod;
    *src = Rect(region.top - m, region.left - p * m, region.bottom + m,
                region.left + p * w + p * m - 1);
    *band = Rect(0, 0, regionHeight - 1, w - 1);
    SetPhase(src);
    return 1;
}

int BorderTiler3002::RightBand(ImageRegion* src, ImageRegion* band) const {
    const int m = Margin(), w = bandWidth, p = colPeriod, cols = OutputCols();
    *src = Rect(region.top - m, region.right - p * w - p * m + 1, region.bottom + m,
                region.right + p * m);
    *band = Rect(0, cols - w, regionHeight - 1, cols - 1);
    SetPhase(src);
    return 1;
}

int BorderTiler3002::TopBand(ImageRegion* src, ImageRegion* band) const {
    // Source rows count once but output rows rowScale times: with a scale of 2, three source rows
    // make a band of six rows.
    const int m = Margin(), w = bandWidth, p = colPeriod;
    *src = Rect(region.top - m, region.left - p * m, region.top + w + m - 1, region.right + p * m);
    *band = Rect(0, 0, rowScale * w - 1, OutputCols() - 1);
    SetPhase(src);
    return 1;
}

int BorderTiler3002::BottomBand(ImageRegion* src, ImageRegion* band) const {
    const int m = Margin(), w = bandWidth, p = colPeriod;
    *src = Rect(region.bottom - w - m + 1, region.left - p * m, region.bottom + m,
                region.right + p * m);
    *band = Rect(regionHeight - rowScale * w, 0, regionHeight - 1, OutputCols() - 1);
    SetPhase(src);
    return 1;
}

BorderTiler3008::BorderTiler3008(const ImagePlane& source, const ImageRegion& r)
    : BorderTiler3002(source, r, 3) {
    // The base constructor has clamped with its own ClampRegion and a scale of 1, so the sizes are
    // worked out again once the scale is set.
    rowScale = 2;
    BorderTiler3008::ClampRegion();
}

int BorderTiler3008::ClampRegion() {
    BorderTiler3002::ClampRegion();
    // From here on height and width count output samples: 100 rows by 96 columns become 200 by 32.
    // This is why OutputCols returns the width undivided in this class.
    regionHeight = rowScale * (region.bottom - region.top + 1);
    regionWidth = (region.right - region.left + 1) / colPeriod;
    return 1;
}

void BorderTiler3008::FitBand(int side, ImageRegion* band, const ImagePlane& out) const {
    // Moves just the far edges, so the band's origin in the temporary image still holds; CopyBack
    // cuts off what the temporary image cannot supply.
    if (side != SIDE_TOP) band->bottom = out.rows - 1;
    if (side != SIDE_LEFT) band->right = out.cols - 1;
}

}  // namespace colour
