// The base of the point and line corrections 505 and 509 of a raw mosaic plane: the walk over
// the listed points, column runs and row runs, and plain estimates that the derived stages
// replace. Its own estimates clamp to [0, 16383].
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour-pipeline/correction_stage.h"

namespace colour {

class PointCorrectBase : public CorrectionStage<ListStage> {
  public:
    static constexpr int kOwnUpper = 16383;

    // Every listed point, column run and row run, in that order; 1.
    int Execute(ImagePlane& plane, ListSet& lists) override;

  protected:
    // One point (in the plane), one run (clipped to it).
    virtual void CorrectPoint(int row, int col);
    virtual void CorrectRowRun(const TileRun& run);
    virtual void CorrectColumnRun(const TileRun& run);

    uint16_t* Sample(int row, int col) const { return &plane->At(row, col); }

    ImagePlane* plane = nullptr;
    int rows = 0;
    int cols = 0;
    const uint16_t* first = nullptr;  // the plane's first sample
    ptrdiff_t count = 0;              // and how many follow it

  private:
    // A run sample from the line across the run, weighting each side by how evenly the other
    // colour runs on the opposite side.
    static int RunEstimate(const uint16_t* x, ptrdiff_t k, int pos, int length);
};

}  // namespace colour
