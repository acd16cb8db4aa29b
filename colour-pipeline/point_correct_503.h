// Point and line correction 503 of a raw mosaic plane: a listed point from its row or its
// column, whichever bends less there; a run sample from the line across the run. Near the
// plane edge the estimates look to the inner side only. Results are clamped to [0, 0x3fff]
// whatever the full scale.
#pragma once

#include "colour-pipeline/correction_stage.h"

namespace colour {

class PointCorrect503 final : public CorrectionStage<ListStage> {
  public:
    // Every listed point, column run and row run, in that order; 1.
    int Execute(ImagePlane& plane, ListSet& lists) override;
    // 503: the tile origin.
    void GetParam(int code, int* block1, double* block2) const override;
};

}  // namespace colour
