// The quad-gradient stage: each 2 x 2 Bayer cell demosaiced in one pass with the 2018 cell
// kernel, over a walk fitted between fixed margins, with the walk geometry handed out.
#pragma once

#include "colour-pipeline/demosaic_2018.h"
#include "colour-pipeline/gradient_base.h"

namespace colour {

class QuadGradientStage : public GradientBase {
  public:
    using DemosaicBase::Execute;
    // 1 after the walk, PIPE_ERR_INVALID for planes that do not fit together. `geometry`,
    // when not null, receives kGeometryInts ints.
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3, int32_t* geometry);

  protected:
    void Run() override;

  private:
    // The 2018 stage lends its row-pair kernel.
    class Kernel : public Demosaic2018 {
      public:
        void RunRowPair(const RowPair& pair, ptrdiff_t sourceStride, ptrdiff_t outStride, int low,
                        int high);
    };
    Kernel kernel;
};

}  // namespace colour
