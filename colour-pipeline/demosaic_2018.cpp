#include "colour-pipeline/demosaic_2018.h"

#include <cstdlib>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

Demosaic2018::Demosaic2018() {
    passCount = 1;
    passMargin[0] = 2;
    passWeight[0] = 10000;
    passWeight[1] = 10000;
}

int Demosaic2018::Prepare() {
    const int result = DemosaicBase::Prepare();
    if (result != PIPE_OK) return result;
    // The closing shrink by one sample on every side must leave something to mirror from.
    if (walkRows - 2 * passMargin[0] - 2 < 2 || walkCols - 2 * passMargin[0] - 2 < 2)
        return PIPE_ERR_INVALID;
    sourceRow = sourceCols;
    sourceRow2 = 2 * static_cast<ptrdiff_t>(sourceCols);
    outRow = outCols;
    outRow2 = 2 * static_cast<ptrdiff_t>(outCols);
    return PIPE_OK;
}

int Demosaic2018::Execute(const ImageRegion& r, const ImagePlane& s, ImagePlane& o1,
                          ImagePlane& o2, ImagePlane& o3) {
    Bind(r, s, o1, o2, o3);
    const int result = Prepare();
    if (result != PIPE_OK) {
        Finish();
        return result;
    }
    passIndex = 0;
    WalkCells([this](const Cell& cell) { QuadKernel(cell); });
    // The outermost written ring took greens from outside the walk: replace it by mirroring.
    ShrinkAndMirror(1, 1, 1, 1);
    Finish();
    return PIPE_OK;
}

void Demosaic2018::QuadKernel(const Cell& cell) const {
    const uint16_t* S = cell.source;
    uint16_t* O1 = cell.out1;
    uint16_t* O2 = cell.out2;
    uint16_t* O3 = cell.out3;
    const ptrdiff_t s1 = sourceRow, s2 = sourceRow2, o1 = outRow, o2 = outRow2;
    const int lo = lowClamp, hi = fullScale;

    // Measured samples.
    const int d = S[0], g1 = S[1], g2 = S[s1], e = S[s1 + 1];
    O1[0] = static_cast<uint16_t>(d);
    O2[1] = static_cast<uint16_t>(g1);
    O2[o1] = static_cast<uint16_t>(g2);
    O3[o1 + 1] = static_cast<uint16_t>(e);

    // Green at the first-colour site: along the smoother direction, ties vertical.
    int dh = 2 * d - S[2] - S[-2];
    int dv = 2 * d - S[-s2] - S[s2];
    int G = std::abs(dh) < std::abs(dv) ? Half(S[-1] + g1) + Quarter(dh)
                                        : Half(S[-s1] + g2) + Quarter(dv);
    G = Clamp(G, lo, hi);
    O2[0] = static_cast<uint16_t>(G);

    // Green at the third-colour site.
    dh = 2 * e - S[s1 + 3] - S[s1 - 1];
    dv = 2 * e - S[-s1 + 1] - S[3 * s1 + 1];
    int G3 = std::abs(dh) < std::abs(dv) ? Half(g2 + S[s1 + 2]) + Quarter(dh)
                                         : Half(g1 + S[s2 + 1]) + Quarter(dv);
    G3 = Clamp(G3, lo, hi);
    O2[o1 + 1] = static_cast<uint16_t>(G3);

    const int D1 = d - G;
    const int D3 = e - G3;

    // First colour up and left of the cell, where the greens are known by now.
    const int left = S[-2] - O2[-2];
    const int up = S[-s2] - O2[-o2];
    O1[-1] = static_cast<uint16_t>(Clamp(O2[-1] + Half(left + D1), lo, hi));
    O1[-o1] = static_cast<uint16_t>(Clamp(O2[-o1] + Half(up + D1), lo, hi));
    O1[-o1 - 1] = static_cast<uint16_t>(
        Clamp(O2[-o1 - 1] + Quarter((S[-s2 - 2] - O2[-o2 - 2]) + up + left + D1), lo, hi));

    // Third colour at the cell's other three samples.
    const int A = S[-s1 + 1] - O2[-o1 + 1];
    const int Bv = S[s1 - 1] - O2[o1 - 1];
    O3[1] = static_cast<uint16_t>(Clamp(g1 + Half(A + D3), lo, hi));
    O3[o1] = static_cast<uint16_t>(Clamp(g2 + Half(Bv + D3), lo, hi));
    O3[0] = static_cast<uint16_t>(
        Clamp(G + Quarter((S[-s1 - 1] - O2[-o1 - 1]) + Bv + A + D3), lo, hi));
}

}  // namespace colour
