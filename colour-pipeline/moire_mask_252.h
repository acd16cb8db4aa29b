// Moire mask 252: lists the isolated outliers of a raw mosaic plane as points. Each sample is
// compared with a binomial smoothing of its own colour; a sample that leaves it beyond a
// threshold while its same-colour neighbours stay near it is marked, and a marked sample with
// no marked direct neighbour becomes a point. This stage measures the deviation as a
// difference around half the full scale.
#pragma once

#include <cstdint>
#include <vector>

#include "colour-pipeline/pipeline_stage.h"

namespace colour {

// Smooths each Bayer colour of `source` into `target` (of the same size) with the binomial
// window of 2n + 1 same-colour samples, along the rows and then the columns. 1; -1 when the
// planes differ in size or lack samples; -2, writing nothing, when n lies outside 1..20 or a
// row or column holds fewer than 2n + 1 samples of a colour.
int BinomialFilter(int n, const ImagePlane& source, ImagePlane& target);

class MoireMask252 : public ListStage {
  public:
    explicit MoireMask252(int fullScale = 0x3fff) : fullScale(fullScale) {}

    // Empties the point list and lists the isolated outliers; none when the filter or the
    // deviation map refuses. 0.
    int Execute(ImagePlane& plane, ListSet& lists) override;

    void SetFullScale(int value) override { fullScale = value; }
    int FullScale() const override { return fullScale; }
    // 252 (253 for the derived stage): block 1 ints 0 to 2, the radius and the upper and lower
    // thresholds.
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;

    int Radius() const { return radius; }

  protected:
    MoireMask252(int fullScale, int ownCode, int upper)
        : fullScale(fullScale), ownCode(ownCode), upper(upper) {}

    // The deviation of each sample from its smoothing into `deviation`; -1 when it cannot be
    // had (a full scale below 2).
    virtual int DeviationMap();
    // 2 in the mask where a sample is an outlier and its same-colour neighbours are not, 1
    // where they are too.
    virtual void MarkOutliers();
    void ListIsolated(ListSet& lists) const;

    // Whether any of the eight same-colour neighbours (two samples away) of sample i lies above
    // `bound` (with `high`) or below it.
    bool NeighbourBeyond(size_t i, int bound, bool high) const;
    // Middle of the deviation map of 252.
    int Half() const { return fullScale / 2; }

    int fullScale;
    int ownCode = PIPE_MOIRE_MASK_252;
    int radius = 1;
    int upper = 300;
    int lower = -300;

    int rows = 0;
    int cols = 0;
    const uint16_t* samples = nullptr;  // the plane's, while a run lasts
    std::vector<uint16_t> filtered;     // their smoothing
    std::vector<int> deviation;
    std::vector<uint8_t> mask;
};

}  // namespace colour
