#include "colour-pipeline/half_res_color.h"

#include <cstdint>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

// Offsets (row, column) of the R, G1, G2 and B samples inside a quad of this Bayer phase: bit 0
// mirrors the quad left-right, bit 1 top-bottom.
struct QuadRoles {
    explicit QuadRoles(int phase) {
        const int c = phase & 1, r = (phase >> 1) & 1;
        rows = {r, r, 1 - r, 1 - r};
        cols = {c, 1 - c, c, 1 - c};
    }
    std::array<int, 4> rows;  // R, G1, G2, B
    std::array<int, 4> cols;
};

bool HasSamples(const ImagePlane& plane) {
    return plane.pixels && plane.rows > 0 && plane.cols > 0;
}

}  // namespace

namespace {

// The separation of each listed size: G = (m·g − (m − 1)·h) / 2k with m = (k + 1) / 2, and for
// B and R a weight on the own and the other colour and one on each green, over one divisor.
struct Separation {
    int k;
    int own, other;  // B: own·B + other·R; R: own·R + other·B
    int bG2, bG1;    // greens taken off B
    int rG2, rG1;    // greens taken off R
    int divisor;
};
constexpr Separation kSeparations[] = {
    {3, 8, 2, 4, 1, 1, 4, 15},
    {5, 27, 12, 18, 8, 8, 18, 65},
    {7, 64, 36, 48, 27, 27, 48, 175},
    {9, 1125, 720, 900, 576, 576, 900, 3321},
    {11, 216, 150, 180, 125, 125, 180, 671},
    {15, 512, 392, 448, 343, 343, 448, 1695},
};

}  // namespace

std::array<int, 3> QuadToColour(int r, int g1, int g2, int b, int k, int fullScale) {
    const int g = g1 + g2, h = r + b;
    int gv = g1, bv = g1, rv = g1;
    for (const Separation& s : kSeparations)
        if (s.k == k) {
            const int m = (k + 1) / 2;
            gv = (m * g - (m - 1) * h) / (2 * k);
            bv = (s.own * b + s.other * r - s.bG2 * g2 - s.bG1 * g1) / s.divisor;
            rv = (s.own * r + s.other * b - s.rG2 * g2 - s.rG1 * g1) / s.divisor;
        }
    // 64-bit products: an unlisted k may be any int a caller set.
    auto scaled = [&](int v) {
        const int64_t p = Mul64(v, k);
        return p < 0 ? 0 : (p > fullScale ? fullScale : static_cast<int>(p));
    };
    return {scaled(gv), scaled(bv), scaled(rv)};
}

std::array<int, 4> QuadPairs(int r, int g1, int g2, int b, int k, int fullScale) {
    const int e = k / 2, f = e + 1;
    auto pair = [&](int own, int partner) {
        const int64_t v = Mul64(own, f) - Mul64(partner, e);
        return v < 0 ? 0 : (v > fullScale ? fullScale : static_cast<int>(v));
    };
    return {pair(r, g2), pair(g1, b), pair(g2, r), pair(b, g1)};
}

void HalfResColor::SetParam(int code, const int* block1, const double* /*block2*/) {
    if (code == PIPE_HALFRES_KERNEL && block1) k = block1[0];
}

void HalfResColor::GetParam(int code, int* block1, double* /*block2*/) const {
    if (code == PIPE_HALFRES_KERNEL && block1) block1[0] = k;
}

int HalfResColor::Decimate(const ImagePlane& source, ImagePlane& output, int sc, int sr) {
    if (sc <= 1 && sr <= 1) return 1;
    // A step below 1 is a step of 1 (no division by zero, no walk backwards).
    sc = sc < 1 ? 1 : sc;
    sr = sr < 1 ? 1 : sr;
    if (!HasSamples(source) || !output.pixels) return 1;
    const int rows = source.rows / sr, cols = source.cols / sc;
    if (static_cast<size_t>(rows) * static_cast<size_t>(cols) > output.SampleCount()) return 1;
    uint16_t* out = output.pixels;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) *out++ = source.At(i * sr, j * sc);
    return 0;
}

int HalfResColor::AverageRows(const ImagePlane& source, ImagePlane& output, int n) {
    if (n < 2 || n % 2 == 0) return 1;
    if (!HasSamples(source) || !HasSamples(output)) return 1;
    if (output.cols > source.cols || static_cast<int64_t>(output.rows) * n > source.rows) return 1;
    uint16_t* out = output.pixels;
    for (int i = 0; i < output.rows; ++i)
        for (int j = 0; j < output.cols; ++j) {
            int64_t sum = 0;
            for (int r = i * n; r < i * n + n; ++r) sum += source.At(r, j);
            *out++ = static_cast<uint16_t>(sum / n);
        }
    return 0;
}

bool HalfResColor::SourceCovers(const ImagePlane& source, const ImagePlane& output,
                                int secondColumn) const {
    if (!HasSamples(source) || !HasSamples(output) || k < 1) return false;
    const int pairs = output.rows / 2, blocks = output.cols / 2;
    if (pairs == 0 || blocks == 0) return true;
    const int64_t lastColumn = Mul64(2 * static_cast<int64_t>(k), blocks - 1) + secondColumn;
    return lastColumn < source.cols && 2 * pairs <= source.rows;
}

int HalfResColor::Run(const ImagePlane& source, ImagePlane& output, int phase) {
    if (mode < 1 || mode > 3) return output.rows / 2;
    const int second = mode == 1 ? k : 1;
    if (!SourceCovers(source, output, second)) return 0;
    const QuadRoles roles(phase);
    // The quad's sample columns by role: the second column lies `second` columns right.
    std::array<int, 4> srcCols;
    for (size_t i = 0; i < 4; ++i) srcCols[i] = roles.cols[i] == 0 ? 0 : second;
    for (int p = 0; p < output.rows / 2; ++p)
        for (int b = 0; b < output.cols / 2; ++b) {
            const int row = 2 * p, col = 2 * k * b;
            std::array<int, 4> s;
            for (size_t i = 0; i < 4; ++i) s[i] = source.At(row + roles.rows[i], col + srcCols[i]);
            std::array<int, 4> v;
            if (mode == 3) {
                const auto gbr = QuadToColour(s[0], s[1], s[2], s[3], k, fullScale);
                v = {gbr[2], gbr[0], gbr[0], gbr[1]};
            } else {
                v = QuadPairs(s[0], s[1], s[2], s[3], k, fullScale);
                if (mode == 2) v[1] = v[2] = Half(v[1]) + Half(v[2]);
            }
            for (size_t i = 0; i < 4; ++i)
                output.At(row + roles.rows[i], 2 * b + roles.cols[i]) = static_cast<uint16_t>(v[i]);
        }
    return 0;
}

void HalfResColor::Expand(const ImagePlane& source, ImagePlane& bPlane, ImagePlane& gPlane,
                          ImagePlane& rPlane, int phase) {
    if (!SourceCovers(source, gPlane, 1) || !bPlane.pixels || !rPlane.pixels ||
        bPlane.rows != gPlane.rows || bPlane.cols != gPlane.cols || rPlane.rows != gPlane.rows ||
        rPlane.cols != gPlane.cols)
        return;
    const QuadRoles roles(phase);
    for (int p = 0; p < gPlane.rows / 2; ++p)
        for (int b = 0; b < gPlane.cols / 2; ++b) {
            const int row = 2 * p, col = 2 * k * b;
            std::array<int, 4> s;
            for (size_t i = 0; i < 4; ++i)
                s[i] = source.At(row + roles.rows[i], col + roles.cols[i]);
            const auto gbr = QuadToColour(s[0], s[1], s[2], s[3], k, fullScale);
            for (int dr = 0; dr < 2; ++dr)
                for (int dc = 0; dc < 2; ++dc) {
                    gPlane.At(row + dr, 2 * b + dc) = static_cast<uint16_t>(gbr[0]);
                    bPlane.At(row + dr, 2 * b + dc) = static_cast<uint16_t>(gbr[1]);
                    rPlane.At(row + dr, 2 * b + dc) = static_cast<uint16_t>(gbr[2]);
                }
        }
}

}  // namespace colour
