/*
 * Walks the region two rows at a time and hands each pair to the kernel borrowed from the 2018
 * stage, then closes the edges after the last pair.
 */
#include "colour-pipeline/quad_gradient_stage.h"

namespace colour {

void QuadGradientStage::Kernel::RunRowPair(const RowPair& pair, ptrdiff_t sourceStride,
                                           ptrdiff_t outStride, int low, int high) {
    // The kernel is a stage object of its own, so this stage's strides and clamps are copied into
    // it before QuadKernel runs.
    sourceRow = sourceStride;
    outRow = outStride;
    narrowLanes = false;
    lowClamp = low;
    fullScale = high;
    QuadKernel(pair);
}

int QuadGradientStage::Execute(const ImageRegion& r, const ImagePlane& s, ImagePlane& o1,
                               ImagePlane& o2, ImagePlane& o3, int32_t* geometry) {
    return WithGeometry(Execute(r, s, o1, o2, o3), geometry);
}

void QuadGradientStage::Run() {
    for (int row = 0; row < validRows; row += 2) {
        // One offset serves all three outputs, which therefore share the row length outCols.
        const ptrdiff_t q = static_cast<ptrdiff_t>(outTop + row) * outCols + outLeft;
        const RowPair pair{
            source->pixels + static_cast<ptrdiff_t>(walkTop + row) * sourceCols + walkLeft,
            out1->pixels + q, out2->pixels + q, out3->pixels + q, validCols / 2};
        kernel.RunRowPair(pair, sourceCols, outCols, lowClamp, fullScale);
    }
    CloseEdges();
}

}  // namespace colour
