// Point and line correction 505 of a raw mosaic plane: each line through a defect gives an
// estimate from the colour differences on both sides, weighted by how evenly the other colour
// runs, and an activity; a point takes the calmer of its row and column, a run sample the
// inverse-activity blend of three lines across the run.
#pragma once

#include "colour-pipeline/point_correct_base.h"

namespace colour {

class PointCorrect505 : public PointCorrectBase {
  public:
    struct LineFit {
        double estimate = 0.0;
        double activity = 1.0;  // never below 1
    };
    // The estimate of x from its line of step k (k > 0). False, with no estimate, where the
    // line has three samples on neither side of x inside the plane.
    virtual bool LineEstimate(const uint16_t* x, ptrdiff_t k, LineFit* fit) const;

  protected:
    void CorrectPoint(int row, int col) override;
    void CorrectRowRun(const TileRun& run) override;
    void CorrectColumnRun(const TileRun& run) override;

    // Whether x + j k lies before the plane's first sample or at or past its end.
    bool BeforeStart(const uint16_t* x, ptrdiff_t jk) const { return (x - first) + jk < 0; }
    bool PastEnd(const uint16_t* x, ptrdiff_t jk) const { return (x - first) + jk >= count; }

  private:
    // x from the blend of the lines along `across` and the two diagonals.
    void CorrectRunSample(uint16_t* x, ptrdiff_t across);
};

}  // namespace colour
