// The base of the edge-statistics detectors: every sample of a raw mosaic plane is compared
// with the colour-difference estimate from its row and from its column, against thresholds the
// derived detector sets from the statistics of the same plane, and the strongest points,
// column runs and row runs within a budget go into the ListSet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour-pipeline/pipeline_stage.h"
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
    static Form Measure(const uint16_t* x, ptrdiff_t k);

  protected:
    // Sets the two thresholds from the statistics gathered.
    virtual void SetThresholds() = 0;

    // The scan area keeps clear of the plane edge by what a form reads.
    static constexpr int kInset = 3;

    // Calls visit(row, column, row form, column form) for every sample of the scan area, row
    // by row, left to right.
    template <class Visit>
    void Walk(Visit&& visit) const {
        const ptrdiff_t cols = plane->cols;
        for (int r = kInset; r < plane->rows - kInset; ++r)
            for (int c = kInset; c < plane->cols - kInset; ++c) {
                const uint16_t* x = &plane->At(r, c);
                visit(r, c, Measure(x, 1), Measure(x, cols));
            }
    }
    // The standard deviation over 4 of a measure with this sum and sum of squares.
    double QuarterSigma(double sum, double squares) const;

    int smoothnessLimit = kDefaultLimit;
    int defectThreshold = kDefaultLimit;
    // Statistics of both forms of every sample.
    double smoothSum = 0, smoothSquares = 0, deviationSum = 0, deviationSquares = 0;
    int64_t statCount = 0;
    double smoothQuarterSigma = 0, deviationQuarterSigma = 0;

    const ImagePlane* plane = nullptr;

  private:
    void Classify(int row, int col, const Form& h, const Form& v);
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
