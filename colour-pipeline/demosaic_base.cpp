/*
 * Drives a demosaicing run over one image region: the planes are bound, their geometry is checked
 * and turned into a walk rectangle, the passes run, and the run is closed. Two rectangles are kept
 * in step throughout, the walk in source coordinates and the valid output in output coordinates,
 * and each pass trims both by the same margin. Once the passes are done, the untouched output
 * border is filled by mirroring. The same path can also run on planes without pixels, which counts
 * progress without touching any samples.
 */
#include "colour-pipeline/demosaic_base.h"

#include <algorithm>
#include <cstring>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

// Position k steps beyond an edge of an n-sample run, mirrored with the edge sample repeated;
// far beyond a short run it keeps reflecting instead of leaving the run.
inline int Reflect(int k, int n) {
    // For n = 3, k = 0..6 gives 0, 1, 2, 2, 1, 0, 0. n must be positive, as the modulo below would
    // otherwise divide by zero.
    if (k < n) return k;
    const int period = 2 * n;
    const int m = k % period;
    return m < n ? m : period - 1 - m;
}

}  // namespace

DemosaicBase::DemosaicBase() : ReportingStage(0x3fff) {}
DemosaicBase::~DemosaicBase() = default;

// Finish also closes a run that Prepare rejected. A cancelled run leaves by an int exception from
// ReportProgress, which has already called Finish, so the call after Run is not reached.
int DemosaicBase::Execute(const ImageRegion& r, const ImagePlane& s, ImagePlane& o1, ImagePlane& o2,
                          ImagePlane& o3) {
    Bind(r, s, o1, o2, o3);
    const int result = Prepare();
    if (result != PIPE_OK) {
        Finish();
        return result;
    }
    passIndex = 0;
    Run();
    Finish();
    return PIPE_OK;
}

// Only addresses are kept, so the region and planes must outlive the run.
void DemosaicBase::Bind(const ImageRegion& r, const ImagePlane& s, ImagePlane& o1, ImagePlane& o2,
                        ImagePlane& o3) {
    region = &r;
    source = &s;
    out1 = &o1;
    out2 = &o2;
    out3 = &o3;
}

void DemosaicBase::WalkGeometry(const ImageRegion& r, int rows, int cols) {
    sourceRows = rows;
    sourceCols = cols;
    regionTop = r.top;
    regionLeft = r.left;
    regionHeight = r.Height();
    regionWidth = r.Width();
    const CellWalk walk = RegionCells(r, rows, cols);
    walkTop = walk.top, walkLeft = walk.left, walkRows = walk.rows, walkCols = walk.cols;
}

// Sends planes with null pixels through Execute, so the geometry and progress steps are those of a
// real run. Anything thrown on the way comes back as PIPE_ERR_INVALID, and the flag and trace are
// reset on either outcome.
int DemosaicBase::Rehearse(const ImageRegion& r, int sourceRows, int sourceCols, int outRows,
                           int outCols, RunTrace* runTrace) {
    const ImagePlane s(sourceRows, sourceCols, nullptr);
    ImagePlane o1(outRows, outCols, nullptr), o2 = o1, o3 = o1;
    rehearsal = true;
    trace = runTrace;
    int result = PIPE_OK;
    try {
        result = Execute(r, s, o1, o2, o3);
    } catch (...) {
        result = PIPE_ERR_INVALID;
    }
    rehearsal = false;
    trace = nullptr;
    // Nothing of the size-only planes outlives the rehearsal.
    region = nullptr;
    source = out1 = out2 = out3 = nullptr;
    return result;
}

int DemosaicBase::Prepare() {
    const bool valid =
        rehearsal ? ValidGeometry(region, source, out1, out2, out3) && CoversRegion(region, out1)
                  : ValidMosaicRun(region, source, out1, out2, out3);
    if (!valid) return PIPE_ERR_INVALID;
    outRows = out1->rows;
    outCols = out1->cols;
    WalkGeometry(*region, source->rows, source->cols);
    int shrink = 0;
    // Each pass trims both sides, hence the factor 2: margins of 2 and 1 add up to 6, so the walk
    // needs at least 8 rows and 8 columns to leave a 2x2 cell.
    for (int i = 0; i < passCount && i < kMaxPasses; ++i) shrink += 2 * PassShrink(i);
    if (walkRows - shrink < 2 || walkCols - shrink < 2) return PIPE_ERR_INVALID;
    // The output's origin is the region's corner, so a walk that starts one row further in begins
    // at output row 1.
    outTop = walkTop - regionTop;
    outLeft = walkLeft - regionLeft;
    validRows = walkRows;
    validCols = walkCols;
    progress.Begin();
    return PIPE_OK;
}

void DemosaicBase::NextPass() {
    // The clamp keeps the table lookups in bounds; calls beyond the last slot reuse its margin and
    // weight.
    const int i = std::clamp(passIndex, 0, kMaxPasses - 1);
    const int m = PassShrink(i);
    walkTop += m, walkLeft += m, outTop += m, outLeft += m;
    walkRows -= 2 * m, walkCols -= 2 * m, validRows -= 2 * m, validCols -= 2 * m;
    const int w = passWeight[i];
    progress.NextDivisor(w);
    ++passIndex;
}

// Accounts for two rows of the current valid width. A rehearsal returns before the cancellation
// test, so neither the sink nor a cancel request can stop it.
int DemosaicBase::ReportProgress() {
    const int64_t samples = 2 * int64_t{validCols};
    if (rehearsal) {
        const int units = progress.Count(samples);
        if (trace) {
            trace->samples += samples;
            if (progress.Due(units))
                trace->events.push_back({trace->samples, progress.done, progress.total,
                                         progress.remainder, progress.startRemainder,
                                         log->Count()});
        }
        return 1;
    }
    if (progress.Advance(samples) || (sink && sink->Advanced(samples))) {
        Finish();
        throw static_cast<int>(PIPE_ERR_CANCELLED);
    }
    return 1;
}

void DemosaicBase::CarryRemainder() {
    progress.Carry();
}

// With a 10x10 walk, margins 1 and 1 and weights 10 and 20, the first pass has 64 samples, giving
// 6 units and carry 4. The second has 36 plus the rescaled carry 20 * 4 / 10 = 8, giving 2 units.
// The result is 8 + 1 = 9. This overwrites the walk fields.
int DemosaicBase::CountWorkUnits(const ImageRegion& r, const ImagePlane& plane) {
    WalkGeometry(r, plane.rows, plane.cols);
    int64_t rows = walkRows, cols = walkCols, carry = 0, total = 0;
    for (int i = 0; i < passCount && i < kMaxPasses; ++i) {
        rows = std::max<int64_t>(rows - 2 * passMargin[i], 0);
        cols = std::max<int64_t>(cols - 2 * passMargin[i], 0);
        // A pass without a positive weight adds no units, but its margin has already narrowed the
        // later passes.
        if (passWeight[i] <= 0 || passWeight[0] <= 0) continue;
        const int64_t t = passWeight[i] * carry / passWeight[0] + rows * cols;
        total += t / passWeight[i];
        carry = t % passWeight[i];
    }
    return static_cast<int>(std::min<int64_t>(total + 1, INT32_MAX));
}

// A negative reach means the pass has none to offer, and the full margin applies.
int DemosaicBase::PassShrink(int pass) const {
    const int reach = stripWalks ? PassReach(pass) : -1;
    return reach >= 0 ? reach : passMargin[static_cast<size_t>(pass)];
}

int DemosaicBase::StripHalo() const {
    if (passCount <= 0) return 0;
    int reach = 0;
    for (int i = 0; i < passCount && i < kMaxPasses; ++i) {
        // One pass without a known reach makes the whole halo 0.
        if (PassReach(i) < 0) return 0;
        reach += PassReach(i);
    }
    // The walk starts one row or column in where the strip's corner holds the cell's second
    // colour, and may end two short of an odd strip's far edge.
    return reach + 2;
}

int DemosaicBase::BorderWidth() const {
    // The first margin counts twice: margins 2 and 1 give 5.
    int width = passMargin[0];
    for (int i = 0; i < passCount && i < kMaxPasses; ++i) width += passMargin[i];
    return width;
}

void DemosaicBase::MirrorEdges(ImagePlane& plane) const {
    // Null pixels occur in a rehearsal; an empty valid area has nothing to mirror and would give
    // Reflect a zero length.
    if (validRows <= 0 || validCols <= 0 || !plane.pixels) return;
    const size_t rowBytes = static_cast<size_t>(validCols) * sizeof(uint16_t);
    for (int k = 0; outTop - 1 - k >= 0; ++k)
        std::memcpy(plane.Row(outTop - 1 - k) + outLeft,
                    plane.Row(outTop + Reflect(k, validRows)) + outLeft, rowBytes);
    const int bottom = outTop + validRows;
    for (int k = 0; bottom + k < plane.rows; ++k)
        std::memcpy(plane.Row(bottom + k) + outLeft,
                    plane.Row(bottom - 1 - Reflect(k, validRows)) + outLeft, rowBytes);
    const int right = outLeft + validCols;
    // Columns come after rows and cover the full plane height, so the corners are filled from the
    // rows mirrored above.
    for (int r = 0; r < plane.rows; ++r) {
        uint16_t* row = plane.Row(r);
        for (int k = 0; outLeft - 1 - k >= 0; ++k)
            row[outLeft - 1 - k] = row[outLeft + Reflect(k, validCols)];
        for (int k = 0; right + k < plane.cols; ++k)
            row[right + k] = row[right - 1 - Reflect(k, validCols)];
    }
}

void DemosaicBase::ShrinkAndMirror(int top, int left, int bottom, int right) {
    outTop += top;
    outLeft += left;
    validRows -= top + bottom;
    validCols -= left + right;
    // Mirroring writes only outside this rectangle and is the run's last step: a caller that
    // keeps only samples inside it (a strip of the padded pass) never sees the mirrored edge.
    const bool keptInside = kept.rows > 0 && kept.cols > 0 && kept.top >= outTop &&
                            kept.left >= outLeft && kept.top + kept.rows <= outTop + validRows &&
                            kept.left + kept.cols <= outLeft + validCols;
    if (keptInside) return;
    MirrorEdges(*out1);
    MirrorEdges(*out2);
    MirrorEdges(*out3);
}

}  // namespace colour
