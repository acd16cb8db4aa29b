// Directional re-interpolation of listed two-sample-wide vertical runs in three colour planes:
// each green of the pair from pair estimates along the row, the diagonal and the anti-diagonal,
// blended by their activities; the two colours from the new green and the colour-to-green
// ratio along the line the blend favours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour-pipeline/colour_repair.h"
#include "colour-pipeline/direction_blend.h"

namespace colour {

class DirInterp802 : public ColourRepairStage {
  public:
    // Every listed double-column run; 1. Planes of different sizes are left alone.
    int Execute(ImagePlane& planeA, ImagePlane& green, ImagePlane& planeB, ListSet& lists) override;

    // Estimates of the gap samples at positions 0 and 1 of the line x[j s].
    virtual std::array<double, 2> PairEstimate(const uint16_t* x, ptrdiff_t s) const;
    // How much the line bends with the estimates in the gap (at least 1).
    virtual double PairActivity(const uint16_t* x, ptrdiff_t s,
                                const std::array<double, 2>& e) const;
    // The blend of the row, diagonal and anti-diagonal estimates e by their activities a.
    virtual double CombineDirections(const Three& e, const Three& a) const;

  protected:
    void CorrectDoubleColumn(const TileRun& run);
    // The green at p, position `pos` (0 or 1) of the three lines starting at p + starts[i]
    // with steps steps[i]; returns the step the colours follow.
    ptrdiff_t RepairGreen(ptrdiff_t p, int pos, const std::array<ptrdiff_t, 3>& starts,
                          const std::array<ptrdiff_t, 3>& steps);

    static constexpr int kMargin = 9;
};

}  // namespace colour
