/*
 * Tests every masked sample of a listed region along four lines and replaces it only when even the
 * best-fitting line misses by more than the limit. Each region is worked out in a copy and written
 * back before the next is taken, so overlapping regions build on each other in list order.
 */
#include "colour-pipeline/region_fill_directional.h"

#include <array>

#include "colour-pipeline/region_fill_iterative.h"

namespace colour {

namespace {

// The fit reads two steps out along each line, at most two rows and two columns away, which this
// margin keeps inside the plane.
constexpr int kMargin = 4;

}  // namespace

void RegionFillDirectional::SetParam(int code, const int* block1, const double* block2) {
    CorrectionStage::SetParam(code, block1, block2);
    if (code == PIPE_POINT_CORRECT_504 && block1) fitLimit = block1[1];
}

void RegionFillDirectional::GetParam(int code, int* block1, double* /*block2*/) const {
    if (code == PIPE_POINT_CORRECT_504 && block1) block1[1] = fitLimit;
}

int RegionFillDirectional::Execute(ImagePlane& plane, ListSet& lists) {
    if (!PlaneHasSamples(&plane)) return 1;
    const ptrdiff_t C = plane.cols;
    const std::array<ptrdiff_t, 4> steps = {1, C, C - 1, C + 1};
    TileRegion region;
    for (const RegionItem& item : Listed(lists.regionCount, lists.regionList)) {
        if (!region.Take(item, origin, plane.rows, plane.cols, kMargin)) continue;
        // Fits read the plane while results go to the copy, so a replaced sample never influences
        // its neighbours in the same region.
        copy.resize(static_cast<size_t>(region.height) * region.width);
        for (int r = 0; r < region.height; ++r)
            for (int c = 0; c < region.width; ++c)
                copy[static_cast<size_t>(r) * region.width + c] =
                    plane.At(region.top + r, region.left + c);
        for (int r = 0; r < region.height; ++r)
            for (int c = 0; c < region.width; ++c) {
                const size_t i = static_cast<size_t>(r) * region.width + c;
                // Any non-zero byte marks a sample: detectors leave other bits in their masks.
                if (region.mask[i] == 0) continue;
                const uint16_t* x = &plane.At(region.top + r, region.left + c);
                int bestFit = 0, bestEstimate = 0;
                for (size_t s = 0; s < steps.size(); ++s) {
                    const ptrdiff_t k = steps[s];
                    // Along 1000, 500, 3000, 500, 1000 the fit is 2500 + 1500 = 4000; if no line
                    // does better, that exceeds the default 400 and the centre becomes 1000.
                    const int fit = Abs(x[-k] - x[0]) + Abs(x[0] + x[-k] - x[2 * k] - x[-2 * k]);
                    // On a tie the earlier step wins, so the row goes before the column and the
                    // diagonals.
                    if (s == 0 || fit < bestFit)
                        bestFit = fit, bestEstimate = Half(x[-2 * k] + x[2 * k]);
                }
                if (bestFit > fitLimit) copy[i] = static_cast<uint16_t>(bestEstimate);
            }
        for (int r = 0; r < region.height; ++r)
            for (int c = 0; c < region.width; ++c)
                plane.At(region.top + r, region.left + c) =
                    copy[static_cast<size_t>(r) * region.width + c];
    }
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint16_t>().swap(copy);
    return 1;
}

}  // namespace colour
