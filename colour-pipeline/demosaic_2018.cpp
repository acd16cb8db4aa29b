#include "colour-pipeline/demosaic_2018.h"

#include "colour-pipeline/pipe_arith.h"
#include "colour-pipeline/row_kernels.h"

namespace colour {

namespace {
// Samples and full scale up to this bound keep every sum of the kernel (four colour
// differences at most) inside 16 bits, so the kernel may compute in int16_t lanes.
constexpr int kNarrowBound = 8191;
int LargestSample(const uint16_t* first, ptrdiff_t stride, int rows, int cols);
}  // namespace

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
    outRow = outCols;
    // The kernel reads the source only inside the first walk.
    narrowLanes = !rehearsal && lowClamp == 0 && fullScale >= 0 && fullScale <= kNarrowBound &&
                  LargestSample(source->pixels + walkTop * sourceRow + walkLeft, sourceRow,
                                walkRows, walkCols) <= kNarrowBound;
    return PIPE_OK;
}

void Demosaic2018::Run() {
    WalkRowPairs([this](const RowPair& pair) { QuadKernel(pair); });
    // The outermost written ring took greens from outside the walk: replace it by mirroring.
    ShrinkAndMirror(1, 1, 1, 1);
}

namespace {

// Greens of one mosaic row: at the colour sites (offsets of the given parity) along the
// smoother direction with the second-difference correction, ties vertical; elsewhere the
// measured green. L is the type the arithmetic runs in.
template <class L>
[[gnu::always_inline]] inline void GreenRow(const uint16_t* __restrict s, ptrdiff_t row,
                                            uint16_t* __restrict o2, int count, int parity, L lo,
                                            L hi) {
    for (int j = 0; j < count; ++j) {
        const L v = static_cast<L>(s[j]);
        const L dh = static_cast<L>(2 * v - s[j - 2] - s[j + 2]);
        const L dv = static_cast<L>(2 * v - s[j - 2 * row] - s[j + 2 * row]);
        const L gh = static_cast<L>(Half(static_cast<L>(s[j - 1] + s[j + 1])) + Quarter(dh));
        const L gv = static_cast<L>(Half(static_cast<L>(s[j - row] + s[j + row])) + Quarter(dv));
        const L g = Clamp(Abs(dh) < Abs(dv) ? gh : gv, lo, hi);
        o2[j] = static_cast<uint16_t>((j & 1) == parity ? g : v);
    }
}

// The cell kernel over a whole row pair of n samples. Greens go first for the entire pair: the
// colour step of a cell reads only greens of its own cell, of the cell to its left and of the
// row pair above, so this order writes exactly what the cell-by-cell order writes.
template <class L>
[[gnu::always_inline]] inline void RowPairKernel(const uint16_t* __restrict S,
                                                 uint16_t* __restrict O1, uint16_t* __restrict O2,
                                                 uint16_t* __restrict O3, ptrdiff_t s1,
                                                 ptrdiff_t o1, int n, L lo, L hi) {
    // Row r holds the first colour at even offsets, row r + 1 the third colour at odd ones.
    GreenRow<L>(S, s1, O2, n, 0, lo, hi);
    GreenRow<L>(S + s1, s1, O2 + o1, n, 1, lo, hi);

    // Colour minus green at a first- or third-colour site.
    auto diff = [&](ptrdiff_t sourceAt, ptrdiff_t outAt) {
        return static_cast<L>(S[sourceAt] - O2[outAt]);
    };
    auto sum2 = [](L a, L b) { return static_cast<L>(a + b); };
    auto sum4 = [](L a, L b, L c, L d) { return static_cast<L>(a + b + c + d); };
    auto plus = [lo, hi](int base, L step) { return Clamp(static_cast<L>(base + step), lo, hi); };

    // First colour of row r: measured at its sites, between them the mean colour difference.
    for (int j = -1; j < n - 1; ++j) {
        const L measured = static_cast<L>(S[j]);
        const L between = plus(O2[j], Half(sum2(diff(j - 1, j - 1), diff(j + 1, j + 1))));
        O1[j] = static_cast<uint16_t>((j & 1) ? between : measured);
    }
    // First colour of row r - 1, from the first-colour rows above and below.
    uint16_t* __restrict U1 = O1 - o1;
    const uint16_t* U2 = O2 - o1;
    for (int j = -1; j < n - 1; ++j) {
        const L vertical = Half(sum2(diff(j - 2 * s1, j - 2 * o1), diff(j, j)));
        const L diagonal =
            Quarter(sum4(diff(j - 1 - 2 * s1, j - 1 - 2 * o1), diff(j + 1 - 2 * s1, j + 1 - 2 * o1),
                         diff(j - 1, j - 1), diff(j + 1, j + 1)));
        U1[j] = static_cast<uint16_t>(plus(U2[j], (j & 1) ? diagonal : vertical));
    }
    // Third colour of row r, from the third-colour rows above and below.
    for (int j = 0; j < n; ++j) {
        const L vertical = Half(sum2(diff(j - s1, j - o1), diff(j + s1, j + o1)));
        const L diagonal =
            Quarter(sum4(diff(j - 1 - s1, j - 1 - o1), diff(j - 1 + s1, j - 1 + o1),
                         diff(j + 1 - s1, j + 1 - o1), diff(j + 1 + s1, j + 1 + o1)));
        const L atGreen = plus(S[j], vertical);
        const L atFirst = plus(O2[j], diagonal);
        O3[j] = static_cast<uint16_t>((j & 1) ? atGreen : atFirst);
    }
    // Third colour of row r + 1: measured at its sites, between them the mean difference.
    uint16_t* __restrict D3 = O3 + o1;
    for (int j = 0; j < n; ++j) {
        const L measured = static_cast<L>(S[s1 + j]);
        const L between =
            plus(measured, Half(sum2(diff(s1 + j - 1, o1 + j - 1), diff(s1 + j + 1, o1 + j + 1))));
        D3[j] = static_cast<uint16_t>((j & 1) ? measured : between);
    }
}

COLOUR_WIDE_VECTORS
void RowPairKernelWide(const uint16_t* S, uint16_t* O1, uint16_t* O2, uint16_t* O3, ptrdiff_t s1,
                       ptrdiff_t o1, int n, int lo, int hi) {
    RowPairKernel<int>(S, O1, O2, O3, s1, o1, n, lo, hi);
}

COLOUR_WIDE_VECTORS
void RowPairKernelNarrow(const uint16_t* S, uint16_t* O1, uint16_t* O2, uint16_t* O3, ptrdiff_t s1,
                         ptrdiff_t o1, int n, int lo, int hi) {
    RowPairKernel<int16_t>(S, O1, O2, O3, s1, o1, n, static_cast<int16_t>(lo),
                           static_cast<int16_t>(hi));
}

COLOUR_WIDE_VECTORS
int LargestSample(const uint16_t* first, ptrdiff_t stride, int rows, int cols) {
    int largest = 0;
    for (int r = 0; r < rows; ++r) {
        const uint16_t* row = first + r * stride;
        uint16_t rowMax = 0;
        for (int c = 0; c < cols; ++c) rowMax = row[c] > rowMax ? row[c] : rowMax;
        largest = rowMax > largest ? rowMax : largest;
    }
    return largest;
}

}  // namespace

void Demosaic2018::QuadKernel(const RowPair& pair) const {
    const auto kernel = narrowLanes ? RowPairKernelNarrow : RowPairKernelWide;
    kernel(pair.source, pair.out1, pair.out2, pair.out3, sourceRow, outRow, 2 * pair.cells,
           lowClamp, fullScale);
}

}  // namespace colour
