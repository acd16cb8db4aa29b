// Sample measures the demosaicing stages share: second differences along a step, plain and
// biased into the unsigned range, and the spread of a run of samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace colour {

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

}  // namespace colour
