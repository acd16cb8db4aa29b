#include "colour-pipeline/moire_mask_252.h"

#include <algorithm>
#include <array>

#include "colour-pipeline/work_lists.h"

namespace colour {

namespace {

constexpr int kMaxRadius = 20;

// The sequence s_t = src[t srcStep], t < len, smoothed into dst[t dstStep]; dst may be src, as
// every output position lies at or before the sample just read.
void FilterSequence(const uint16_t* src, ptrdiff_t srcStep, uint16_t* dst, ptrdiff_t dstStep,
                    int len, int n) {
    const int depth = 2 * n;
    // Level j + 1 of sample t is the mean of level j of samples t and t - 1: level 2n is the
    // binomial mean of s_(t-2n) ... s_t, centred on t - n.
    std::array<uint32_t, 2 * kMaxRadius + 1> previous{}, current{};
    int next = 0;
    for (int t = 0; t < len; ++t) {
        current[0] = src[t * srcStep];
        for (int j = 0; j < std::min(t, depth); ++j)
            current[static_cast<size_t>(j + 1)] =
                (current[static_cast<size_t>(j)] + previous[static_cast<size_t>(j)]) >> 1;
        if (t >= depth)
            dst[(t - n) * dstStep] = static_cast<uint16_t>(current[static_cast<size_t>(depth)]);
        else if (t % 2 == 0)  // near the start the window narrows: level t centres on t / 2
            dst[next++ * dstStep] = static_cast<uint16_t>(current[static_cast<size_t>(t)]);
        previous = current;
    }
    for (int i = 0; i < n; ++i)
        dst[(len - n + i) * dstStep] =
            static_cast<uint16_t>(previous[static_cast<size_t>(depth - 2 - 2 * i)]);
}

}  // namespace

int BinomialFilter(int n, const ImagePlane& source, ImagePlane& target) {
    if (!PlaneHasSamples(&source) || !PlaneHasSamples(&target) || source.rows != target.rows ||
        source.cols != target.cols)
        return -1;
    const int rows = source.rows, cols = source.cols;
    // The end of a sequence writes its last n places: a shorter one would write before it.
    if (n < 1 || n > kMaxRadius || cols / 2 < 2 * n + 1 || rows / 2 < 2 * n + 1) return -2;
    for (int r = 0; r < rows; ++r)
        for (int odd = 0; odd < 2; ++odd)
            FilterSequence(source.Row(r) + odd, 2, target.Row(r) + odd, 2, (cols - odd + 1) / 2, n);
    for (int c = 0; c < cols; ++c)
        for (int odd = 0; odd < 2; ++odd) {
            uint16_t* column = target.Row(odd) + c;
            FilterSequence(column, 2 * ptrdiff_t{cols}, column, 2 * ptrdiff_t{cols},
                           (rows - odd + 1) / 2, n);
        }
    return 1;
}

void MoireMask252::SetParam(int code, const int* block1, const double* /*block2*/) {
    if (code == ownCode && block1) radius = block1[0], upper = block1[1], lower = block1[2];
}

void MoireMask252::GetParam(int code, int* block1, double* /*block2*/) const {
    if (code == ownCode && block1) block1[0] = radius, block1[1] = upper, block1[2] = lower;
}

int MoireMask252::Execute(ImagePlane& plane, ListSet& lists) {
    lists.pointList.Truncate(0);
    lists.pointCount = 0;
    lists.rows = plane.rows;
    lists.columns = plane.cols;
    if (!PlaneHasSamples(&plane)) return 0;
    rows = plane.rows;
    cols = plane.cols;
    samples = plane.pixels;
    const size_t size = plane.SampleCount();
    filtered.assign(size, 0);
    mask.assign(size, 0);
    ImagePlane smoothed(rows, cols, filtered.data());
    // Outliers of a map that was never made would be noise: a refusal lists nothing.
    if (BinomialFilter(radius, plane, smoothed) == 1 && DeviationMap() == 1) {
        MarkOutliers();
        ListIsolated(lists);
    }
    std::vector<uint16_t>().swap(filtered);
    std::vector<int>().swap(deviation);
    std::vector<uint8_t>().swap(mask);
    samples = nullptr;
    return 0;
}

int MoireMask252::DeviationMap() {
    const int h = Half();
    if (h <= 0) return -1;
    deviation.resize(filtered.size());
    for (size_t i = 0; i < filtered.size(); ++i)
        deviation[i] = std::clamp(h + (samples[i] - filtered[i]) / 2, 0, fullScale);
    return 1;
}

bool MoireMask252::NeighbourBeyond(size_t i, int bound, bool high) const {
    const ptrdiff_t c = cols;
    const std::array<ptrdiff_t, 8> offsets = {-2 * c - 2, -2 * c,    -2 * c + 2, -2,
                                              2,          2 * c - 2, 2 * c,      2 * c + 2};
    for (ptrdiff_t o : offsets) {
        const int d = deviation[static_cast<size_t>(static_cast<ptrdiff_t>(i) + o)];
        if (high ? d > bound : d < bound) return true;
    }
    return false;
}

void MoireMask252::MarkOutliers() {
    const int h = Half();
    for (int r = 2; r < rows - 2; ++r)
        for (int c = 2; c < cols - 2; ++c) {
            const size_t i = static_cast<size_t>(r) * cols + c;
            const int e = deviation[i] - h;
            if (e > upper)
                mask[i] = NeighbourBeyond(i, h + upper / 10, true) ? 1 : 2;
            else if (e < lower)
                mask[i] = NeighbourBeyond(i, h + lower / 10, false) ? 1 : 2;
        }
}

void MoireMask252::ListIsolated(ListSet& lists) const {
    const ptrdiff_t c = cols;
    const std::array<ptrdiff_t, 8> around = {-c - 1, -c, -c + 1, -1, 1, c - 1, c, c + 1};
    for (int r = 2; r < rows - 2; ++r)
        for (int col = 2; col < cols - 2; ++col) {
            const ptrdiff_t i = r * c + col;
            if (mask[static_cast<size_t>(i)] != 2) continue;
            bool alone = true;
            for (ptrdiff_t o : around) alone = alone && mask[static_cast<size_t>(i + o)] == 0;
            if (alone) lists.pointList.Add({r, col});
        }
    lists.pointCount = lists.pointList.Count();
}

}  // namespace colour
