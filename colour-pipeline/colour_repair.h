// The common ground of the stages that repair listed samples of three colour planes: the
// planes bound for a run, and the colour of a repaired sample as its new green scaled by the
// colour-to-green ratio of two neighbours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "colour-pipeline/correction_stage.h"

namespace colour {

class ColourRepairStage : public CorrectionStage<ColourListStage> {
  protected:
    // Binds the planes; false, leaving them alone, unless all three have samples and the size
    // of the first.
    bool Bind(ImagePlane& planeA, ImagePlane& green, ImagePlane& planeB) {
        if (!PlaneHasSamples(&planeA) || !PlaneHasSamples(&green) || !PlaneHasSamples(&planeB))
            return false;
        rows = planeA.rows;
        cols = planeA.cols;
        if (green.rows != rows || green.cols != cols || planeB.rows != rows || planeB.cols != cols)
            return false;
        a = planeA.pixels;
        g = green.pixels;
        b = planeB.pixels;
        return true;
    }

    // (C[p - u] + C[p + v]) / (G[p - u] + G[p + v]) x G[p], a green of 0 counting as 1.
    uint16_t RatioColour(const uint16_t* colourPlane, ptrdiff_t p, ptrdiff_t u, ptrdiff_t v) const {
        const double sum = colourPlane[p - u] + colourPlane[p + v];
        const double greens = std::max<int>(1, g[p - u]) + std::max<int>(1, g[p + v]);
        return ClampReal(sum / greens * g[p]);
    }
    // Both colour planes at p from the neighbours p - u and p + v.
    void SetColours(ptrdiff_t p, ptrdiff_t u, ptrdiff_t v) {
        a[p] = RatioColour(a, p, u, v);
        b[p] = RatioColour(b, p, u, v);
    }
    ptrdiff_t At(int row, int col) const { return static_cast<ptrdiff_t>(row) * cols + col; }

    int rows = 0;
    int cols = 0;
    uint16_t* a = nullptr;
    uint16_t* g = nullptr;
    uint16_t* b = nullptr;
};

}  // namespace colour
