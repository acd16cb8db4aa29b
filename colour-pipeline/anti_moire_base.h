// Common machinery of the anti-moire stages: the walk over 2 x 2 cells of three colour planes in
// a window that shrinks before each walk, the copy of the planes, progress in work units, and the
// classification of the green plane's local pattern through ramp tables, membership splits and
// the kind table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour-pipeline/stage_progress.h"

namespace colour {

// Level 0..256 of a deviation: 0 far below -hi, 128 within +-lo, 256 at or beyond hi, linear
// ramps between. Deviations beyond the table's reach take the level of its end.
class RampTable {
  public:
    static constexpr int kCount = 16384;  // the table covers -kCount .. kCount - 1

    // The level of deviation d for the thresholds, as the table holds it. Only a ramp of
    // positive width divides, so hi <= lo gives steps and never a division by zero.
    static int Level(int64_t d, int64_t lo, int64_t hi);
    // False when the array cannot be had; the table then stays unbuilt. A table built for the
    // same thresholds is kept.
    bool Build(int lo, int hi);
    bool Built() const { return !values_.empty(); }
    int operator[](int d) const {
        const int i = d < -kCount ? -kCount : (d > kCount - 1 ? kCount - 1 : d);
        return values_[static_cast<size_t>(i + kCount)];
    }

  private:
    std::vector<int32_t> values_;
    int lo_ = 0, hi_ = 0;
};

// Splits a level 0..256 into at most two of the classes 0 (centre above its neighbours), 1
// (between) and 2 (below) with weights summing to 128, and combines the splits of two
// directions into one list of combination classes 4 * first + second.
class MembershipSplit {
  public:
    static constexpr int kMaxEntries = 20;

    // The entries of one level: count 1 or 2, classes and weights.
    struct Entries {
        int count;
        int classes[2];
        int weights[2];
    };

    MembershipSplit();
    Entries Of(int level) const {
        const size_t i = static_cast<size_t>(Clip(level));
        return {
            entries_[i], {firstClass_[i], secondClass_[i]}, {firstWeight_[i], secondWeight_[i]}};
    }
    void Reset() { count_ = 0; }
    void Start(int level);
    void Combine(int level);
    int Count() const { return count_; }
    int Class(int i) const { return classes_[static_cast<size_t>(i)]; }
    int Weight(int i) const { return weights_[static_cast<size_t>(i)]; }

  private:
    static int Clip(int level) { return level < 0 ? 0 : (level > 256 ? 256 : level); }

    std::array<int32_t, 257> entries_{}, firstClass_{}, secondClass_{}, firstWeight_{},
        secondWeight_{};
    int count_ = 0;
    std::array<int32_t, kMaxEntries> classes_{}, weights_{};
};

// The two pattern kinds of a sample: s1 weighs the patterns of kind 1, s2 those of kind 2;
// each lies in 0..128.
struct KindSums {
    int s1 = 0;
    int s2 = 0;
};

class AntiMoireBase : public ReportingStage<ColourStage> {
  public:
    static constexpr int kMaxPasses = 3;

    explicit AntiMoireBase(int fullScale = 0x3fff);
    ~AntiMoireBase() override;

    // Sets up the walk and walks every cell without touching a sample. 0 or Prepare's error.
    int Execute(const ImageRegion& region, const ImagePlane& in1, const ImagePlane& in2,
                const ImagePlane& in3, ImagePlane& out1, ImagePlane& out2,
                ImagePlane& out3) override;

    // The units one Execute over this region of a plane of this size reports.
    int CountWorkUnits(const ImageRegion& region, const ImagePlane& plane) override;

    // The walk of the last Prepare, as its later walks shrank it.
    int WalkTop() const { return walkTop; }
    int WalkLeft() const { return walkLeft; }
    int WalkRows() const { return walkRows; }
    int WalkCols() const { return walkCols; }
    int OutTop() const { return outTop; }
    int OutLeft() const { return outLeft; }

  protected:
    void Store(const ImageRegion& region, const ImagePlane& in1, const ImagePlane& in2,
               const ImagePlane& in3, ImagePlane& out1, ImagePlane& out2, ImagePlane& out3);
    // Walk geometry of the stored region and planes; PIPE_ERR_INVALID for planes that do not
    // fit together (sources of one size holding the region, outputs of one size holding the walk
    // and the copy).
    virtual int Prepare();
    virtual int Finish() { return 1; }
    // The window of the next walk: margin in, progress rescaled to the pass's divisor.
    void NextPass();
    // Output plane := the source plane from the region's corner, over the output's extent.
    void CopyRegion(const ImagePlane& from, ImagePlane& to) const;
    // Progress after a row pair; runs Finish and throws PIPE_ERR_CANCELLED when the callback
    // says stop.
    void ReportProgress();
    // One walk of the next pass: step(source index, output index) at every cell's top-left
    // sample, with progress after each row pair when `report` is set.
    template <class Step>
    void Walk(bool report, Step&& step);

    const ImageRegion* region = nullptr;
    const ImagePlane* in[3] = {};
    ImagePlane* out[3] = {};
    int regionTop = 0, regionLeft = 0, regionHeight = 0, regionWidth = 0;
    int passCount = 1;
    int passIndex = 0;
    std::array<int, kMaxPasses> passMargin{2, 2, 2};
    std::array<int, kMaxPasses> passDivisor{2967, 20410, 19230};
    int sourceRows = 0, sourceCols = 0;
    int walkTop = 0, walkLeft = 0, walkRows = 0, walkCols = 0;
    int outTop = 0, outLeft = 0, outRows = 0, outCols = 0, outStride = 0;
    int lowClamp = 0;

  private:
    // Steps 1 to 5 of the geometry: the cell walk of a region over a rows x cols plane.
    void Geometry(const ImageRegion& region, int rows, int cols);
};

template <class Step>
void AntiMoireBase::Walk(bool report, Step&& step) {
    NextPass();
    const ptrdiff_t sourceStride = sourceCols, stride = outStride;
    for (int r = 0; r < walkRows; r += 2) {
        const ptrdiff_t s = (walkTop + r) * sourceStride + walkLeft;
        const ptrdiff_t o = (outTop + r) * stride + outLeft;
        for (int c = 0; c < walkCols; c += 2) step(s + c, o + c);
        if (report) ReportProgress();
    }
}

// Adds the classification of the green pattern: thresholds, ramp tables, splits, kinds.
class AntiMoireBase2 : public AntiMoireBase {
  public:
    explicit AntiMoireBase2(int fullScale = 0x3fff);

    // Green copied, red and blue planes replaced by maps of the two kinds (output 3 kind 1,
    // output 1 kind 2). 0 or Prepare's error.
    int Execute(const ImageRegion& region, const ImagePlane& in1, const ImagePlane& in2,
                const ImagePlane& in3, ImagePlane& out1, ImagePlane& out2,
                ImagePlane& out3) override;

    // Block 1 ints 0 to 3: lo1, hi1 (horizontal and vertical), lo2, hi2 (diagonals).
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;

    // Kind of the pattern around a green sample with row stride `stride`; the tables are
    // those of the last Prepare.
    KindSums Classify(const uint16_t* green, ptrdiff_t stride) const;
    // The ramp levels of the horizontal, vertical, diagonal and anti-diagonal deviations there.
    std::array<int, 4> Levels(const uint16_t* green, ptrdiff_t stride) const;
    // The kind sums of the four levels: every pairing of a horizontal/vertical combination with
    // a diagonal one that the kind table names.
    KindSums KindSumsOf(const std::array<int, 4>& levels) const;

  protected:
    enum class Deviation { HalfSum, Range, Relative };

    // Tables from the thresholds; PIPE_ERR_NO_MEMORY when a ramp cannot be had.
    int Prepare() override;
    // Adds 4 s1 to `kind1` at the sample and s1 at its four diagonal neighbours, and s2 to
    // `kind2` likewise.
    void SpreadKindSums(const KindSums& sums, uint16_t* kind1, uint16_t* kind2) const;
    template <class Kind>
    std::array<int, 4> LevelsBy(const uint16_t* green, ptrdiff_t stride) const;
    template <class Kind>
    KindSums ClassifyBy(const uint16_t* green, ptrdiff_t stride) const;

    Deviation deviation = Deviation::HalfSum;
    int thresholds[4] = {200, 400, 4000, 5000};
    RampTable ramp1, ramp2;
    MembershipSplit split;  // its tables; classification keeps no list
    std::array<std::array<int32_t, 16>, 16> kinds{};
};

// Adds a sample to a mark or kind plane without wrapping.
inline void AddSaturated(uint16_t& sample, int value) {
    const int sum = sample + value;
    sample = static_cast<uint16_t>(sum > 0xffff ? 0xffff : sum);
}

}  // namespace colour
