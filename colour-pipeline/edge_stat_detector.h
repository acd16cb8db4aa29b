// The base of the edge-statistics detectors: every sample of a raw mosaic plane is compared
// with the colour-difference estimate from its row and from its column, against thresholds the
// derived detector sets from the statistics of the same plane, and the strongest points,
// column runs and row runs within a budget go into the ListSet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "colour-pipeline/pipeline_stage.h"
#include "colour-pipeline/side_estimates.h"
#include "colour-pipeline/work_lists.h"

namespace colour {

class EdgeStatDetectorBase : public ListStage {
  public:
    static constexpr int kBudget = 10000;
    static constexpr int kDefaultLimit = 200;

    explicit EdgeStatDetectorBase(int budget = kBudget) : budget(budget) {}

    // Replaces the ListSet's points, column runs and row runs with what it finds; 1.
    int Execute(ImagePlane& plane, ListSet& lists) override;

    // 2: block 1 int 0, the budget.
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;

    int SmoothnessLimit() const { return smoothnessLimit; }
    int DefectThreshold() const { return defectThreshold; }
    int UndecidedCount() const { return undecided; }

    // One form (row or column) of a sample: the colour differences on each side, how smooth
    // the line runs (s) and how far the sample leaves its estimate (e).
    struct Form {
        int left, right, smoothness, deviation;
    };
    [[gnu::always_inline]] static Form Measure(const uint16_t* x, ptrdiff_t k) {
        const int dl = LeftDifference(x, k), dr = RightDifference(x, k);
        return {dl, dr, Abs(dl - dr) + Abs(x[-k] - x[k]), Abs(BothSidesEstimate(x, k) - x[0])};
    }

    // What the walks after the first need of a sample's two forms: smoothness, deviation and
    // the colour differences' disagreement |left - right|, of the row and of the column form.
    struct Measures {
        int32_t rowSmoothness, rowDeviation, rowBend;
        int32_t columnSmoothness, columnDeviation, columnBend;
    };

  protected:
    // Sets the two thresholds from the statistics gathered.
    virtual void SetThresholds() = 0;

    // The scan area keeps clear of the plane edge by what a form reads.
    static constexpr int kInset = 3;

    // The standard deviation over 4 of a measure with this sum and sum of squares.
    double QuarterSigma(int64_t sum, int64_t squares) const;

    int smoothnessLimit = kDefaultLimit;
    int defectThreshold = kDefaultLimit;
    // Statistics of both forms of every sample; the sums of integers stay exact in 64 bits.
    int64_t smoothSum = 0, smoothSquares = 0, deviationSum = 0, deviationSquares = 0;
    int64_t statCount = 0;
    double smoothQuarterSigma = 0, deviationQuarterSigma = 0;

    // The measures of the scan area's samples, row by row, gathered by the first walk.
    std::unique_ptr<Measures[]> measures;
    size_t measureCount = 0;
    std::span<const Measures> AllMeasures() const { return {measures.get(), measureCount}; }

  private:
    void Gather(const ImagePlane& plane);
    void Classify(int row, int col, const Measures& m);
    void SelectAndTransfer(ListSet& lists);

    int budget;
    RunList points;                 // row, column, larger deviation
    CandidateList columnRuns;       // column, first row, last row, summed deviation
    CandidateList rowRuns;          // row, first column, last column, summed deviation
    std::vector<int> lastInColumn;  // per column, the candidate that may grow downwards
    std::vector<int> lastInRow;     // per row, the candidate that may grow to the right
    int undecided = 0;
};

}  // namespace colour
