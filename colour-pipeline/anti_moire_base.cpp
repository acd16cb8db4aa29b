/*
 * Checks that a region and its planes fit together, derives a shrinking window of 2 x 2 cells from
 * them, and grades the green pattern around the colour sites. Execute stores the plane pointers,
 * Prepare fills the geometry and ramp tables, and Walk calls NextPass before it visits the cells,
 * so Prepare must succeed and passIndex must be 0 before the first walk. In the classification,
 * deviations from opposite neighbours become ramp levels, levels become weighted classes, and the
 * kind table turns pairs of class combinations into two sums that are spread over the kind maps.
 */
#include "colour-pipeline/anti_moire_base.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace colour {

namespace {

// Region extents are computed in 64 bits, because bottom - top + 1 can leave the int range; this
// brings them back without wrapping.
int ClampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- RampTable ----

int RampTable::Level(int64_t d, int64_t lo, int64_t hi) {
    if (d < -hi) return 0;
    // With lo = 200 and hi = 400, d = -300 gives 128 * 100 / 200 = 64, and d = 300 gives 128 + 64
    // = 192 on the other ramp.
    if (d < -lo) return static_cast<int>(128 * (d + hi) / (hi - lo));
    if (d < lo) return 128;
    if (d < hi) return 128 + static_cast<int>(128 * (d - lo) / (hi - lo));
    return 256;
}

bool RampTable::Build(int lo, int hi) {
    // Built() has to be part of the test: a fresh table holds thresholds 0 and 0, and a first
    // request for just those would otherwise be taken as done.
    if (Built() && lo == lo_ && hi == hi_) return true;
    try {
        values_.resize(2 * static_cast<size_t>(kCount));
    } catch (const std::bad_alloc&) {
        // A failed resize keeps the old values, which belong to other thresholds; clearing them
        // makes Built() false.
        values_.clear();
        return false;
    }
    for (int d = -kCount; d < kCount; ++d)
        values_[static_cast<size_t>(d + kCount)] = Level(d, lo, hi);
    lo_ = lo, hi_ = hi;
    return true;
}

// ---- MembershipSplit ----

MembershipSplit::MembershipSplit() {
    constexpr int kMiddle = 128, kTop = 256;
    for (int level = 0; level <= kTop; ++level) {
        const size_t i = static_cast<size_t>(level);
        // Levels 0, 128 and 256 belong wholly to class 0, 1 or 2. Between them the weight shifts
        // linearly: level 64 is class 0 and class 1 at 64 each, level 192 class 1 and class 2 at
        // 64 each.
        if (level == 0 || level == kMiddle || level == kTop) {
            entries_[i] = 1;
            firstClass_[i] = level / kMiddle;
            firstWeight_[i] = kMiddle;
        } else if (level < kMiddle) {
            entries_[i] = 2;
            firstClass_[i] = 0, firstWeight_[i] = kMiddle - level;
            secondClass_[i] = 1, secondWeight_[i] = level;
        } else {
            entries_[i] = 2;
            firstClass_[i] = 1, firstWeight_[i] = kTop - level;
            secondClass_[i] = 2, secondWeight_[i] = level - kMiddle;
        }
    }
}

// Both slots are loaded even for a level with one class; count_ says how many of them are valid.
void MembershipSplit::Start(int level) {
    const size_t i = static_cast<size_t>(Clip(level));
    count_ = entries_[i];
    classes_[0] = firstClass_[i], weights_[0] = firstWeight_[i];
    classes_[1] = secondClass_[i], weights_[1] = secondWeight_[i];
}

// Multiplies the list by the split of one more direction. Class 2 at weight 128 combined with
// level 64 gives classes 8 and 9 at 64 each. A product beyond kMaxEntries leaves the list
// unchanged, and the integer division by 128 may lose a little weight.
void MembershipSplit::Combine(int level) {
    const size_t i = static_cast<size_t>(Clip(level));
    const int n = entries_[i];
    if (count_ * n > kMaxEntries) return;
    // Walk backwards so every entry is read before its place is taken.
    for (int e = count_ - 1; e >= 0; --e) {
        const int c = classes_[static_cast<size_t>(e)], w = weights_[static_cast<size_t>(e)];
        for (int k = n - 1; k >= 0; --k) {
            const size_t slot = static_cast<size_t>(e * n + k);
            const int c2 = k == 0 ? firstClass_[i] : secondClass_[i];
            const int w2 = k == 0 ? firstWeight_[i] : secondWeight_[i];
            classes_[slot] = 4 * c + c2;
            weights_[slot] = w * w2 / 128;
        }
    }
    count_ *= n;
}

// ---- AntiMoireBase ----

AntiMoireBase::AntiMoireBase(int fullScale) : ReportingStage(fullScale) {}

AntiMoireBase::~AntiMoireBase() = default;

void AntiMoireBase::Store(const ImageRegion& r, const ImagePlane& i1, const ImagePlane& i2,
                          const ImagePlane& i3, ImagePlane& o1, ImagePlane& o2, ImagePlane& o3) {
    // Keeps addresses and no copies, so the region and the planes must outlive the run that uses
    // them.
    region = &r;
    in[0] = &i1, in[1] = &i2, in[2] = &i3;
    out[0] = &o1, out[1] = &o2, out[2] = &o3;
}

// Prepare and CountWorkUnits share this, and both overwrite the walk window; counting between
// Prepare and a walk would undo the shrinking done so far.
void AntiMoireBase::Geometry(const ImageRegion& r, int rows, int cols) {
    sourceRows = rows;
    sourceCols = cols;
    regionTop = r.top, regionLeft = r.left;
    // Both bounds of a region are inclusive, hence the + 1.
    regionHeight = ClampToInt(int64_t{r.bottom} - r.top + 1);
    regionWidth = ClampToInt(int64_t{r.right} - r.left + 1);
    const CellWalk walk = RegionCells(r, rows, cols);
    walkTop = walk.top, walkLeft = walk.left, walkRows = walk.rows, walkCols = walk.cols;
}

// Returns before any geometry is set if a plane has no pixels, the sizes differ, or the region or
// its phase is out of range. Later steps index the planes without further checks.
int AntiMoireBase::Prepare() {
    const ImagePlane& s = *in[0];
    for (const ImagePlane* p : in)
        if (!p->pixels || p->rows != s.rows || p->cols != s.cols) return PIPE_ERR_INVALID;
    const ImagePlane& o = *out[0];
    for (const ImagePlane* p : out)
        if (!p->pixels || p->rows != o.rows || p->cols != o.cols) return PIPE_ERR_INVALID;
    const ImageRegion& r = *region;
    if (!r.LiesIn(s.rows, s.cols) || r.bayerPhase < 0 || r.bayerPhase > 3) return PIPE_ERR_INVALID;
    Geometry(r, s.rows, s.cols);
    // Relative output places the first cell at its offset inside the region: a region top of 10
    // with walkTop 11 gives outTop 1. Absolute output starts at the region's own corner.
    if (r.absoluteOutput)
        outTop = r.top, outLeft = r.left;
    else
        outTop = walkTop - r.top, outLeft = walkLeft - r.left;
    outRows = o.rows, outCols = o.cols, outStride = o.cols;
    // The copy reads the sources from the region's corner over the outputs' extent; the walk
    // writes from the origin over its rows and columns.
    if (o.rows <= 0 || o.cols <= 0 || int64_t{r.top} + o.rows > s.rows ||
        int64_t{r.left} + o.cols > s.cols)
        return PIPE_ERR_INVALID;
    // An empty walk writes nothing, so its origin need not fit the outputs. The sums are 64-bit so
    // that large origins cannot wrap past the test.
    if (walkRows > 0 && walkCols > 0 &&
        (int64_t{outTop} + walkRows > o.rows || int64_t{outLeft} + walkCols > o.cols))
        return PIPE_ERR_INVALID;
    progress.Begin();
    return PIPE_OK;
}

// Moves the origins in by the margin and takes it off both sides: 100 rows with margin 2 become
// 96, then 92. The even default margins keep the cells on the same colour phase. Sizes may turn
// negative, and then Walk's loops do not run. Passes beyond the last reuse its settings, and
// outStride stays, since the planes keep their row length.
void AntiMoireBase::NextPass() {
    const size_t i = static_cast<size_t>(std::clamp(passIndex, 0, kMaxPasses - 1));
    const int m = passMargin[i];
    walkTop += m, walkLeft += m, outTop += m, outLeft += m;
    walkRows -= 2 * m, walkCols -= 2 * m, outRows -= 2 * m, outCols -= 2 * m;
    progress.NextDivisor(passDivisor[i]);
    ++passIndex;
}

// Relies on Prepare having checked that the outputs' extent, set at the region's corner, lies in
// the sources. memmove allows a source row and its target to overlap.
void AntiMoireBase::CopyRegion(const ImagePlane& from, ImagePlane& to) const {
    const size_t rowBytes = static_cast<size_t>(to.cols) * sizeof(uint16_t);
    for (int r = 0; r < to.rows; ++r)
        std::memmove(to.Row(r), from.Row(regionTop + r) + regionLeft, rowBytes);
}

void AntiMoireBase::ReportProgress() {
    // A row of cells covers two sample rows, hence twice the walk's columns.
    if (progress.Advance(2 * int64_t{walkCols})) {
        Finish();
        throw static_cast<int>(PIPE_ERR_CANCELLED);
    }
}

// Repeats NextPass's shrinking without walking. A 100 x 100 window with one pass of margin 2 and
// divisor 2967 has 96 * 96 = 9216 samples, which gives 3 units plus the closing 1, so 4.
int AntiMoireBase::CountWorkUnits(const ImageRegion& r, const ImagePlane& plane) {
    Geometry(r, plane.rows, plane.cols);
    int64_t rows = std::max(walkRows, 0), cols = std::max(walkCols, 0), carry = 0, total = 0;
    const int64_t first = passDivisor[0];
    for (int i = 0; i < passCount && i < kMaxPasses; ++i) {
        const size_t k = static_cast<size_t>(i);
        rows = std::max<int64_t>(rows - 2 * passMargin[k], 0);
        cols = std::max<int64_t>(cols - 2 * passMargin[k], 0);
        if (passDivisor[k] <= 0 || first <= 0) continue;
        // The remainder of the previous pass is rescaled to this pass's divisor, so part units are
        // carried on instead of dropped.
        const int64_t e = carry * passDivisor[k] / first + rows * cols;
        total += e / passDivisor[k];
        carry = e % passDivisor[k];
    }
    return ClampToInt(total + 1);
}

int AntiMoireBase::Execute(const ImageRegion& r, const ImagePlane& i1, const ImagePlane& i2,
                           const ImagePlane& i3, ImagePlane& o1, ImagePlane& o2, ImagePlane& o3) {
    Store(r, i1, i2, i3, o1, o2, o3);
    log->Reset();
    const int result = Prepare();
    if (result != PIPE_OK) return result;
    // Without this a second run would start with the margin and divisor of a later pass.
    passIndex = 0;
    Walk(false, [](ptrdiff_t, ptrdiff_t) {});
    return PIPE_OK;
}

// ---- AntiMoireBase2 ----

namespace {

// Green deviation of the centre from its two neighbours `k` apart, one function per kind of
// stage; positive where the centre lies below them.
struct HalfSumKind {};
struct RangeKind {};
struct RelativeKind {};

// k is 1 for the row, the stride for the column and stride + 1 or stride - 1 for the diagonals.
// Neighbours 100 and 201 around 90 give 150 - 90 = 60.
inline int DeviationAt(const uint16_t* p, ptrdiff_t k, HalfSumKind) {
    return ((p[-k] + p[k]) >> 1) - p[0];
}

// Neighbours 100 and 140 give 10 for a centre of 90, -10 for 150 and 0 for 120.
inline int DeviationAt(const uint16_t* p, ptrdiff_t k, RangeKind) {
    const int a = p[-k], b = p[k], x = p[0];
    // lo - x below the range, hi - x above it, 0 inside: at most one term is not 0. Written
    // without branches, since noise makes them unpredictable.
    return std::max(std::min(a, b) - x, 0) + std::min(std::max(a, b) - x, 0);
}

// Works in thousandths of the centre: 80 below a lower neighbour of 100 gives 250, 200 above a
// higher one of 150 gives -250. A centre of 0 takes the cap instead of dividing; one above hi is
// at least 1.
inline int DeviationAt(const uint16_t* p, ptrdiff_t k, RelativeKind) {
    const int a = p[-k], b = p[k], x = p[0];
    const int lo = std::min(a, b), hi = std::max(a, b);
    if (x < lo) return x == 0 ? 1000 : std::min(1000, (lo - x) * 1000 / x);
    if (x > hi) return std::max(-1000, (hi - x) * 1000 / x);
    return 0;
}

}  // namespace

AntiMoireBase2::AntiMoireBase2(int fullScale) : AntiMoireBase(fullScale) {
    passCount = 1;
    // Combination classes 4 * first + second; 8 is (below, above), 2 (above, below), 5 flat.
    const int kind2[][2] = {{8, 5}, {2, 5}};
    // Here 0 is (above, above) and 10 (below, below). Kind 1 pairs such an agreeing combination
    // with an opposed one, in either order; kind 2 is opposed straight directions with flat
    // diagonals. KindSumsOf and ClassifyBy return early because no straight combination listed
    // contains class 1, so a new entry with one would need those exits changed.
    const int kind1[][2] = {{0, 8}, {0, 2}, {2, 0}, {8, 0}, {10, 2}, {10, 8}, {2, 10}, {8, 10}};
    for (const auto& k : kind2) kinds[static_cast<size_t>(k[0])][static_cast<size_t>(k[1])] = 2;
    for (const auto& k : kind1) kinds[static_cast<size_t>(k[0])][static_cast<size_t>(k[1])] = 1;
}

// The code is ignored and a null block changes nothing. New thresholds take effect at the next
// Prepare, which rebuilds the ramps.
void AntiMoireBase2::SetParam(int, const int* block1, const double*) {
    if (block1) std::copy(block1, block1 + 4, thresholds);
}

void AntiMoireBase2::GetParam(int, int* block1, double*) const {
    if (block1) std::copy(thresholds, thresholds + 4, block1);
}

int AntiMoireBase2::Prepare() {
    const int result = AntiMoireBase::Prepare();
    if (result != PIPE_OK) return result;
    if (!ramp1.Build(thresholds[0], thresholds[1]) || !ramp2.Build(thresholds[2], thresholds[3]))
        return PIPE_ERR_NO_MEMORY;
    return PIPE_OK;
}

template <class Kind>
std::array<int, 4> AntiMoireBase2::LevelsBy(const uint16_t* p, ptrdiff_t stride) const {
    return {ramp1[DeviationAt(p, 1, Kind{})], ramp1[DeviationAt(p, stride, Kind{})],
            ramp2[DeviationAt(p, stride + 1, Kind{})], ramp2[DeviationAt(p, stride - 1, Kind{})]};
}

std::array<int, 4> AntiMoireBase2::Levels(const uint16_t* green, ptrdiff_t stride) const {
    // Without tables all directions count as flat, which KindSumsOf turns into zero sums.
    if (!ramp1.Built() || !ramp2.Built()) return {128, 128, 128, 128};
    switch (deviation) {
        case Deviation::Range:
            return LevelsBy<RangeKind>(green, stride);
        case Deviation::Relative:
            return LevelsBy<RelativeKind>(green, stride);
        default:
            return LevelsBy<HalfSumKind>(green, stride);
    }
}

KindSums AntiMoireBase2::KindSumsOf(const std::array<int, 4>& levels) const {
    // Every kind needs both straight directions off the flat class, so a flat one (level 128,
    // class 1 alone) settles it: most samples of an image.
    if (levels[0] == 128 || levels[1] == 128) return {};
    // Levels at the ends of the ramps and in the middle are one class each, weighing 128: the
    // kind table alone answers (the body of a stripe pattern).
    if (std::all_of(levels.begin(), levels.end(), [](int l) { return l % 128 == 0; })) {
        // Dividing by 32 gives 4 * class and by 128 the class itself. Levels 256, 0, 128, 128 look
        // up row 8, column 5, which is kind 2, so s2 is 128.
        const int kind = kinds[static_cast<size_t>(levels[0] / 32 + levels[1] / 128)]
                              [static_cast<size_t>(levels[2] / 32 + levels[3] / 128)];
        return {kind == 1 ? 128 : 0, kind == 2 ? 128 : 0};
    }
    const MembershipSplit::Entries h = split.Of(levels[0]), v = split.Of(levels[1]);
    const MembershipSplit::Entries d = split.Of(levels[2]), a = split.Of(levels[3]);
    KindSums sums;
    for (int i = 0; i < h.count; ++i)
        for (int j = 0; j < v.count; ++j) {
            const auto& row = kinds[static_cast<size_t>(4 * h.classes[i] + v.classes[j])];
            const int w = h.weights[i] * v.weights[j] / 128;
            for (int k = 0; k < d.count; ++k)
                for (int l = 0; l < a.count; ++l) {
                    const int kind = row[static_cast<size_t>(4 * d.classes[k] + a.classes[l])];
                    if (kind == 0) continue;
                    // Levels 192, 0, 128, 128 split the first direction into classes 1 and 2 at 64
                    // each. Row 4 names no kind, while row 8 with column 5 adds 64 to s2.
                    const int share = w * (d.weights[k] * a.weights[l] / 128) / 128;
                    (kind == 1 ? sums.s1 : sums.s2) += share;
                }
        }
    return sums;
}

template <class Kind>
KindSums AntiMoireBase2::ClassifyBy(const uint16_t* p, ptrdiff_t stride) const {
    // A flat straight direction settles the kind (see KindSumsOf) before the others are read.
    const int h = ramp1[DeviationAt(p, 1, Kind{})];
    if (h == 128) return {};
    const int v = ramp1[DeviationAt(p, stride, Kind{})];
    if (v == 128) return {};
    return KindSumsOf({h, v, ramp2[DeviationAt(p, stride + 1, Kind{})],
                       ramp2[DeviationAt(p, stride - 1, Kind{})]});
}

// Reads the eight samples around the centre, so the caller must stay at least one sample inside
// the plane; the default walk margin of 2 ensures that for both sites of a cell.
KindSums AntiMoireBase2::Classify(const uint16_t* green, ptrdiff_t stride) const {
    if (!ramp1.Built() || !ramp2.Built()) return {};
    switch (deviation) {
        case Deviation::Range:
            return ClassifyBy<RangeKind>(green, stride);
        case Deviation::Relative:
            return ClassifyBy<RelativeKind>(green, stride);
        default:
            return ClassifyBy<HalfSumKind>(green, stride);
    }
}

// The four diagonal neighbours of a colour site are colour sites too. Where all of them and the
// site itself have s1 = 128, the site collects 512 + 4 * 128 = 1024.
void AntiMoireBase2::SpreadKindSums(const KindSums& sums, uint16_t* kind1, uint16_t* kind2) const {
    const ptrdiff_t d = outStride;
    for (ptrdiff_t n : {-d - 1, -d + 1, d - 1, d + 1}) {
        AddSaturated(kind1[n], sums.s1);
        AddSaturated(kind2[n], sums.s2);
    }
    AddSaturated(kind1[0], 4 * sums.s1);
    AddSaturated(kind2[0], 4 * sums.s2);
}

int AntiMoireBase2::Execute(const ImageRegion& r, const ImagePlane& i1, const ImagePlane& i2,
                            const ImagePlane& i3, ImagePlane& o1, ImagePlane& o2, ImagePlane& o3) {
    Store(r, i1, i2, i3, o1, o2, o3);
    log->Reset();
    const int result = Prepare();
    if (result != PIPE_OK) return result;
    CopyRegion(i2, o2);
    // The maps are built by adding, so they must start at 0; samples the walk does not reach stay
    // 0.
    for (ImagePlane* p : {&o1, &o3}) std::fill_n(p->pixels, p->SampleCount(), uint16_t{0});
    passIndex = 0;
    const ptrdiff_t S = sourceCols, D = outStride;
    const uint16_t* green = i2.pixels;
    // The cell's two colour sites: top left and bottom right.
    const ptrdiff_t sites[2][2] = {{0, 0}, {S + 1, D + 1}};
    // Source and output indices advance separately because the two plane sizes, and so their
    // strides, may differ.
    Walk(false, [&](ptrdiff_t s, ptrdiff_t o) {
        for (const auto& site : sites) {
            const KindSums sums = Classify(green + s + site[0], S);
            SpreadKindSums(sums, o3.pixels + o + site[1], o1.pixels + o + site[1]);
        }
    });
    return PIPE_OK;
}

}  // namespace colour
