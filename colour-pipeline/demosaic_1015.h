// Demosaicing 1015: green at the colour sites from row and column colour-ratio fits weighted
// by how smoothly each continues, green outliers repaired by colour-difference consistency,
// red and blue by colour-difference interpolation; five walks over one rectangle.
#pragma once

#include "colour-pipeline/gradient_base.h"

namespace colour {

class Demosaic1015 : public GradientBase {
  public:
    // 1 after the walks, PIPE_ERR_INVALID for planes that do not fit together. Outputs 1 and 3
    // serve as estimate planes first; the work planes have the outputs' size. `geometry`, when
    // not null, receives kGeometryInts ints.
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3, ImagePlane& workX, ImagePlane& workY,
                int32_t* geometry);
    // The same with work planes of its own.
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3) override;

  protected:
    // Green at colour site x from the samples k and 2k to either side, by a least-squares fit
    // of the green-to-colour ratio; saturates at the 16-bit range.
    int RatioEstimate(const uint16_t* x, ptrdiff_t k);
    // Green g at x plus the colour difference of the neighbours before and after (steps u in
    // the green plane, v in the source), leaving out a saturated one.
    int ColourByDifference(const uint16_t* g, const uint16_t* s, ptrdiff_t u, ptrdiff_t v) const;
    // Replaces green at colour site x where its colour difference stands out from all four
    // same-colour neighbours' in the same direction.
    void GreenOutlierFix(const uint16_t* s, uint16_t* g) const;

    int outlierThreshold = 0;
    int lastRatio[2] = {};
};

}  // namespace colour
