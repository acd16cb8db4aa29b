// Sample measures the demosaicing stages share: second differences along a step, plain and
// biased into the unsigned range, the spread of a run of samples, and the blend of a row and a
// column estimate by their activities.
#pragma once

#include <cstddef>
#include <cstdint>

namespace colour {

// Estimates and activities can leave the sample range on steep edges; they saturate there
// rather than wrap into a plane.
inline uint16_t Saturate16(int64_t v) {
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 0xffff ? 0xffff : v));
}

// x[-k] + x[k] - 2 x[0], lifted by 16384 so that 14-bit samples stay non-negative.
inline int SecondDifferenceBiased(const uint16_t* x, ptrdiff_t k) {
    return x[-k] + x[k] - 2 * x[0] + 16384;
}

inline int AbsSecondDifference(const uint16_t* x, ptrdiff_t k) {
    const int v = x[-k] + x[k] - 2 * x[0];
    return v < 0 ? -v : v;
}

// Largest minus smallest of the 2n + 1 samples x[-n k] ... x[n k].
inline int LocalRange(const uint16_t* x, ptrdiff_t k, int n) {
    int low = x[0], high = x[0];
    for (ptrdiff_t i = -n; i <= n; ++i) {
        const int v = x[i * k];
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    return high - low;
}

// Mean second difference along step k at the four direct neighbours of x (one sample and one
// row away): how smoothly an estimate plane continues through x.
inline int NeighbourActivity(const uint16_t* x, ptrdiff_t k, ptrdiff_t row) {
    return (AbsSecondDifference(x - 1, k) + AbsSecondDifference(x + 1, k) +
            AbsSecondDifference(x - row, k) + AbsSecondDifference(x + row, k)) /
           4;
}

// Row estimate eh and column estimate ev weighted by the other direction's activity, so the
// smoother direction counts more; their mean where neither direction shows any.
inline int64_t BlendByActivity(int64_t eh, int64_t ev, int64_t ah, int64_t av) {
    return ah + av == 0 ? (eh + ev) / 2 : (eh * av + ev * ah) / (ah + av);
}

}  // namespace colour
