#include "colour-pipeline/region_fill_iterative.h"

#include <array>
#include <cmath>
#include <cstring>

namespace colour {

namespace {

// Samples the padded mask keeps around a region: every ray reads four.
constexpr int kPad = 4;

}  // namespace

bool TileRegion::Take(const RegionItem& item, const TileOrigin& origin, int rows, int cols,
                      int margin) {
    if (item.height <= 0 || item.width <= 0) return false;
    const int64_t size = int64_t{item.height} * item.width;
    if (static_cast<int64_t>(item.mask.size()) < size) return false;
    const int64_t t = origin.TileRow(item.top), l = origin.TileCol(item.left);
    if (t < margin || l < margin || t + item.height - 1 > int64_t{rows} - margin - 1 ||
        l + item.width - 1 > int64_t{cols} - margin - 1)
        return false;
    top = static_cast<int>(t);
    left = static_cast<int>(l);
    height = item.height;
    width = item.width;
    mask = item.mask.data();
    return true;
}

void RegionFillIterative::SetParam(int code, const int* block1, const double* block2) {
    CorrectionStage::SetParam(code, block1, block2);
    if (code != PIPE_POINT_CORRECT_504) return;
    if (block1) threshold = block1[0];
    if (block2) {
        int words[2];
        std::memcpy(words, block2, sizeof words);
        // Zeroed words keep the defaults: a threshold that never grew would leave a region
        // that cannot be filled for ever, a damping of 0 would drop every slope.
        thresholdStep = words[0] > 0 ? words[0] : kThresholdStep;
        passFactorPercent = words[1] > 0 ? words[1] : kPassFactorPercent;
    }
}

void RegionFillIterative::GetParam(int code, int* block1, double* block2) const {
    if (code != PIPE_POINT_CORRECT_504) return;
    if (block1) block1[0] = threshold;
    if (block2) {
        const int words[2] = {thresholdStep, passFactorPercent};
        std::memcpy(block2, words, sizeof words);
    }
}

int RegionFillIterative::Execute(ImagePlane& plane, ListSet& lists) {
    if (!PlaneHasSamples(&plane)) return 1;
    TileRegion region;
    for (const RegionItem& item : Listed(lists.regionCount, lists.regionList))
        if (region.Take(item, origin, plane.rows, plane.cols, kPad)) Fill(plane, region);
    return 1;
}

void RegionFillIterative::Fill(ImagePlane& plane, const TileRegion& region) {
    paddedCols = region.width + 2 * kPad;
    planeCols = plane.cols;
    const int paddedRows = region.height + 2 * kPad;
    padded.assign(static_cast<size_t>(paddedRows) * paddedCols, 0);
    pending.assign(static_cast<size_t>(paddedRows), 0);
    int total = 0;
    for (int r = 0; r < region.height; ++r)
        for (int c = 0; c < region.width; ++c)
            // Any non-zero byte asks for a fill: detectors leave other bits in their masks.
            if (region.mask[static_cast<size_t>(r) * region.width + c] != 0) {
                padded[static_cast<size_t>(r + kPad) * paddedCols + c + kPad] = 1;
                ++pending[static_cast<size_t>(r + kPad)];
                ++total;
            }
    limit = threshold;
    factor = 1.0;
    const double damping = passFactorPercent / 100.0;
    while (total > 0) {
        int filled = 0;
        for (int r = kPad; r < kPad + region.height; ++r) {
            if (pending[static_cast<size_t>(r)] == 0) continue;
            uint8_t* m = &padded[static_cast<size_t>(r) * paddedCols];
            uint16_t* x = &plane.At(region.top + r - kPad, region.left - kPad);
            for (int c = kPad; c < kPad + region.width; ++c)
                if (m[c] == 1 && FillSample(x + c, m + c)) {
                    m[c] = 2;
                    --pending[static_cast<size_t>(r)];
                    --total, ++filled;
                }
        }
        factor *= damping;
        for (uint8_t& v : padded)
            if (v == 2) v = 0;
        if (filled == 0 && !SkipEmptyPasses(plane, region, damping)) break;
    }
    std::vector<uint8_t>().swap(padded);
    std::vector<int>().swap(pending);
}

bool RegionFillIterative::SkipEmptyPasses(ImagePlane& plane, const TileRegion& region,
                                          double damping) {
    // A pass that fills nothing changes no mask, so every later pass sees the same rays until
    // the threshold has grown to what the most agreeable of them needs.
    int64_t needs = -1;
    for (int r = kPad; r < kPad + region.height; ++r) {
        if (pending[static_cast<size_t>(r)] == 0) continue;
        const uint8_t* m = &padded[static_cast<size_t>(r) * paddedCols];
        const uint16_t* x = &plane.At(region.top + r - kPad, region.left - kPad);
        for (int c = kPad; c < kPad + region.width; ++c)
            if (m[c] == 1)
                if (const Rays rays = MergeRays(x + c, m + c); rays.any)
                    needs = needs < 0 ? rays.Needs() : std::min(needs, rays.Needs());
    }
    if (needs < 0) return false;  // no sample has a ray of known samples left
    const int64_t steps = (needs - limit + thresholdStep - 1) / thresholdStep;
    limit += steps * thresholdStep;
    factor *= std::pow(damping, static_cast<double>(steps - 1));
    return true;
}

RegionFillIterative::Rays RegionFillIterative::MergeRays(const uint16_t* x,
                                                         const uint8_t* m) const {
    const ptrdiff_t C = planeCols, P = paddedCols;
    // left, right, up, down, up-right, down-right, down-left, up-left: a ray of step k reads
    // x[-k] ... x[-4k].
    const std::array<ptrdiff_t, 8> steps = {1, -1, C, -C, C - 1, -(C + 1), 1 - C, C + 1};
    const std::array<ptrdiff_t, 8> maskSteps = {1, -1, P, -P, P - 1, -(P + 1), 1 - P, P + 1};
    Rays rays;
    for (size_t i = 0; i < steps.size(); ++i) {
        const ptrdiff_t k = steps[i], km = maskSteps[i];
        if (m[-km] | m[-2 * km] | m[-3 * km] | m[-4 * km]) continue;
        const int64_t v = x[-2 * k], d1 = v - x[-4 * k];
        const int64_t d2 = v + x[-3 * k] - x[-4 * k] - x[-k];
        if (!rays.any) {
            rays = {true, v, d1, d2};
            continue;
        }
        // Each ray weighs by how little the other bends.
        const int64_t a = Abs(rays.d2), b = Abs(d2);
        if (a + b == 0) continue;
        rays.v = (v * a + rays.v * b) / (a + b);
        rays.d1 = (d1 * a + rays.d1 * b) / (a + b);
        rays.d2 = (d2 * a + rays.d2 * b) / (a + b);
    }
    return rays;
}

bool RegionFillIterative::FillSample(uint16_t* x, const uint8_t* m) const {
    const Rays rays = MergeRays(x, m);
    if (!rays.any || Abs(rays.d1) >= limit || Abs(rays.d2) >= limit / 2) return false;
    *x = ClampReal(static_cast<double>(rays.v) + factor * static_cast<double>(rays.d1));
    return true;
}

}  // namespace colour
