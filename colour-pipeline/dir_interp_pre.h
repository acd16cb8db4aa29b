// Directional re-interpolation of listed points and one-sample-wide runs in three colour planes:
// green from the inverse-activity mean of line estimates through the sample, the two colours
// from the new green and the colour-to-green ratio along the smoothest line.
#pragma once

#include <cstdint>

#include "colour-pipeline/colour_repair.h"

namespace colour {

class DirInterpPre : public ColourRepairStage {
  public:
    // Every listed point, column run and row run, in that order; 1. Planes of different sizes
    // are left alone.
    int Execute(ImagePlane& planeA, ImagePlane& green, ImagePlane& planeB, ListSet& lists) override;

    // A line estimate e through x along step s and how much the line bends there (at least 1).
    struct Directional {
        int64_t e;
        int64_t a;
    };
    static Directional DirectionalEstimate(const uint16_t* x, ptrdiff_t s);

  protected:
    virtual void CorrectPoint(int row, int col);
    virtual void CorrectColumnRun(const TileRun& run);
    virtual void CorrectRowRun(const TileRun& run);
    // Green at p from the estimates of the line `first` and of the two diagonals, weighted by
    // the pairwise products of the other lines' activities; returns the step of the line the
    // colours follow.
    ptrdiff_t RunSample(ptrdiff_t p, ptrdiff_t first);

    // A run keeps 3 samples clear of the plane edge.
    static constexpr int kMargin = 3;
};

}  // namespace colour
