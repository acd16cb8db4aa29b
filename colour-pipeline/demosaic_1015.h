// Demosaicing 1015: green at the colour sites from row and column colour-ratio fits weighted
// by how smoothly each continues, green outliers repaired by colour-difference consistency,
// red and blue by colour-difference interpolation; five walks over one rectangle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour-pipeline/gradient_base.h"
#include "colour-pipeline/image_plane.h"

namespace colour {

class Demosaic1015 : public GradientBase {
  public:
    // With work planes of its own.
    using DemosaicBase::Execute;
    // 1 after the walks, PIPE_ERR_INVALID for planes that do not fit together. Outputs 1 and 3
    // serve as estimate planes first; the work planes have the outputs' size, and a null one is
    // replaced by one of the stage's own. `geometry`, when not null, receives kGeometryInts ints.
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3, ImagePlane* workX, ImagePlane* workY,
                int32_t* geometry);
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3, ImagePlane& workX, ImagePlane& workY,
                int32_t* geometry) {
        return Execute(region, source, out1, out2, out3, &workX, &workY, geometry);
    }

  protected:
    // Work planes of its own unless the caller lent some (PIPE_ERR_NO_MEMORY when they cannot
    // be had), then the walk between margins of 2 and work planes of the outputs' size.
    int Prepare() override;
    void Run() override;
    int Finish() override;
    // The walks cell by cell, as the rules state them, and as row kernels that give the same
    // samples (demosaic_1015_rows.cpp).
    void RunCells();
    void RunRows();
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

  private:
    // The planes the walks run over: the row and column estimates (the colours at the end) in
    // outputs 1 and 3, green in output 2, the vertical and horizontal activities in the work
    // planes.
    struct WalkPlanes {
        uint16_t *eh, *g, *ev, *av, *ah;
    };
    WalkPlanes Planes() const {
        return {out1->pixels, out2->pixels, out3->pixels, workX->pixels, workY->pixels};
    }
    // The work planes of one run: the caller's, or ownX and ownY.
    ImagePlane* workX = nullptr;
    ImagePlane* workY = nullptr;
    ImagePlane ownX, ownY;
    // Under ownX and ownY, kept from run to run and never filled: every walk reads activities
    // only where the walk before wrote them, so what an earlier run left is never read.
    std::unique_ptr<uint16_t[]> ownStorage;
    size_t ownCapacity = 0;
    // Eight source rows as the row kernels' fits read them, each split by column parity into
    // two runs of SplitWidth() (demosaic_1015_rows.cpp); kept from run to run.
    int SplitWidth() const { return (validCols + 1) / 2 + 2; }
    std::vector<double> splitRows;
};

}  // namespace colour
