// What the stages' row kernels share: a copy of each kernel for processors with wider vectors,
// and the exact forms of the integer divisions that let the kernels compute in vector lanes.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

// Where the processor has wider vectors, the kernels get a copy built for them; not in
// sanitizer builds. Under the thread sanitizer the loader runs the instrumented resolver that
// picks the copy before the sanitizer's runtime has started, and the program dies at load.
// Neither copy contracts a multiply and an add into one rounding (the kernel files build with
// -ffp-contract=off), so both give the reference walks' doubles bit for bit.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define COLOUR_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define COLOUR_WIDE_VECTORS
#endif

namespace colour::rows {

// a / b truncated toward zero, for integers a and b != 0 held in doubles. Exact while |a| is
// below 2^53: the quotient is correctly rounded, and a quotient that is no integer lies at
// least 1 / |b| from the next one, more than its rounding error q x 2^-53 can cover unless
// |a| = |q b| reaches 2^53. Every product the kernels divide stays below 2^48.
[[gnu::always_inline]] inline double DivTrunc(double a, double b) {
    return std::trunc(a / b);
}

// v clamped into [low, high] and converted; v is integral.
[[gnu::always_inline]] inline int ClampToInt(double v, double low, double high) {
    const double above = v < low ? low : v;
    return static_cast<int>(above > high ? high : above);
}

// x / 3 truncated, for 0 <= x < 2^18, by a single-precision product: float(x) is exact, and
// c = float(1/3) lies above 1/3 by less than 10^-8, so x c exceeds x / 3 by less than 0.002 and
// its rounding (half a unit below 2^17 is 2^-8) adds less than 0.004: at most 0.006 above
// x / 3, never below it where that is an integer (which is representable). The fraction of
// x / 3 is 0, 1/3 or 2/3, so the truncation is the quotient's.
[[gnu::always_inline]] inline int Third(int x) {
    return static_cast<int>(static_cast<float>(x) * (1.0f / 3.0f));
}

// A sample from an integral double in 0..65535, through the 32-bit conversion that vector
// lanes have.
[[gnu::always_inline]] inline uint16_t ToSample(double v) {
    return static_cast<uint16_t>(static_cast<int32_t>(v));
}

// A sample as a double, through the 32-bit conversion that vector lanes have.
[[gnu::always_inline]] inline double Wide(uint16_t v) {
    return static_cast<double>(static_cast<int32_t>(v));
}

[[gnu::always_inline]] inline uint16_t Saturate(int v) {
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 0xffff ? 0xffff : v));
}

// A kernel that reads and writes one site of each cell walks its row in chunks of this many
// cells: the sites are gathered into planar lanes, and the results go back together with what
// the cells' other sites hold, as whole vectors in place of stores to every other sample.
inline constexpr int kChunk = 128;
using ChunkLanes = int32_t[kChunk];

// p[0], p[2], ..., p[2 (m - 1)] into 32-bit lanes: each with the sample after it as one 32-bit
// word whose low half it is (the processors are little-endian), the last alone, so that no
// sample beyond p[2 (m - 1)] is read.
[[gnu::always_inline]] inline void Gather(const uint16_t* p, int m, int32_t* __restrict out) {
    static_assert(std::endian::native == std::endian::little);
    for (int j = 0; j + 1 < m; ++j) {
        uint32_t pair;
        __builtin_memcpy(&pair, p + 2 * ptrdiff_t{j}, sizeof pair);
        out[j] = static_cast<int32_t>(pair & 0xffff);
    }
    if (m > 0) out[m - 1] = p[2 * ptrdiff_t{m - 1}];
}

// Both samples of m cells, p[2 j] = first[j] and p[2 j + 1] = second[j], each in 0..65535.
[[gnu::always_inline]] inline void Interleave(const int32_t* __restrict first,
                                              const int32_t* __restrict second, int m,
                                              uint16_t* p) {
    for (int j = 0; j < m; ++j) {
        p[2 * ptrdiff_t{j}] = static_cast<uint16_t>(first[j]);
        p[2 * ptrdiff_t{j} + 1] = static_cast<uint16_t>(second[j]);
    }
}

// The cell's site of kind `site` (0 or 1) set to `put`, its other one to `keep`.
[[gnu::always_inline]] inline void PutSites(const int32_t* __restrict put,
                                            const int32_t* __restrict keep, int site, int m,
                                            uint16_t* p) {
    if (site == 0)
        Interleave(put, keep, m, p);
    else
        Interleave(keep, put, m, p);
}

// How smoothly the row estimates r continue along the row (h) and the column estimates b along
// the column (v) at a colour site x, d samples to a row: the mean absolute second difference at
// the site's four neighbours, not yet saturated. Second differences of 16-bit samples stay
// below 2^18 in 32-bit lanes.
struct SiteActivity {
    int h, v;
};
[[gnu::always_inline]] inline SiteActivity ActivityAt(const uint16_t* r, const uint16_t* b,
                                                      ptrdiff_t x, ptrdiff_t d) {
    auto second = [](const uint16_t* y, ptrdiff_t k) {
        const int v = y[-k] + y[k] - 2 * y[0];
        return v < 0 ? -v : v;
    };
    const int h = (second(r + x - 1, 1) + second(r + x + 1, 1) + second(r + x - d, 1) +
                   second(r + x + d, 1)) /
                  4;
    const int v = (second(b + x - 1, d) + second(b + x + 1, d) + second(b + x - d, d) +
                   second(b + x + d, d)) /
                  4;
    return {h, v};
}

}  // namespace colour::rows
