// Second region fill of a raw mosaic plane: every masked sample that continues none of the
// row, the column and the two diagonals well is replaced by the mean of its same-colour
// neighbours along the one it continues best.
#pragma once

#include <cstdint>
#include <vector>

#include "colour-pipeline/correction_stage.h"

namespace colour {

class RegionFillDirectional : public CorrectionStage<ListStage> {
  public:
    static constexpr int kFitLimit = 400;

    // Every listed region in order; 1.
    int Execute(ImagePlane& plane, ListSet& lists) override;
    // 503: the tile origin. 504: block 1 int 1 the fit limit.
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;

  private:
    int fitLimit = kFitLimit;
    std::vector<uint16_t> copy;  // the region's samples while it is processed
};

}  // namespace colour
