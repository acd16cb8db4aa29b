// Demosaicing 2018: one pass in which each Bayer cell gets green at its two colour sites by
// edge-directed interpolation with a second-difference correction, and the other two colours
// everywhere by colour-difference interpolation.
#pragma once

#include "colour-pipeline/demosaic_base.h"

namespace colour {

class Demosaic2018 : public DemosaicBase {
  public:
    Demosaic2018();

    int BorderWidth() const override { return 6; }

  protected:
    int Prepare() override;
    void Run() override;
    // The cell step, run over every cell of one row pair.
    void QuadKernel(const RowPair& pair) const;

    // Neighbour offsets of the kernel: one row of the source and of the output planes.
    ptrdiff_t sourceRow = 0, outRow = 0;
    // Samples and full scale small enough for the kernel's 16-bit arithmetic.
    bool narrowLanes = false;
};

}  // namespace colour
