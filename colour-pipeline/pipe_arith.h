// The integer rules every stage computes by: truncating halving and quartering, the shift
// halving some reductions use, clamping into [low, full scale], and 64-bit products.
#pragma once

#include <cmath>
#include <cstdint>

namespace colour {

// Halving a sum truncates toward zero (-3 halves to -1), like every other division of the
// stages. A stage that really wants the shift (-3 to -2) says so with HalfFloor.
// Each works in the integer type it is given (int, or int16_t in the narrow kernels).
template <class T>
constexpr T Half(T v) {
    return static_cast<T>(v / 2);
}
template <class T>
constexpr T Quarter(T v) {
    return static_cast<T>(v / 4);
}
template <class T>
constexpr T HalfFloor(T v) {
    return static_cast<T>(v >> 1);
}
template <class T>
constexpr T QuarterFloor(T v) {
    return static_cast<T>(v >> 2);
}

template <class T>
constexpr T Abs(T v) {
    return v < 0 ? static_cast<T>(-v) : v;
}
template <class T>
constexpr T Clamp(T v, T low, T high) {
    return v < low ? low : (v > high ? high : v);
}

// a * b / c with the product in 64 bits, truncated toward zero; c must not be 0.
constexpr int MulDiv(int64_t a, int64_t b, int64_t c) {
    return static_cast<int>(a * b / c);
}
constexpr int64_t Mul64(int64_t a, int64_t b) {
    return a * b;
}

// A floating-point result as an int in [low, high], truncated toward zero. The clamp comes
// first, so no value (NaN included, which gives low) reaches a conversion it does not fit.
constexpr int ClampToInt(double v, int low, int high) {
    if (!(v > low)) return low;
    if (v >= high) return high;
    return static_cast<int>(v);
}

// floor(v) as an int, saturating at the int range; NaN gives the lowest int.
inline int FloorToInt(double v) {
    return ClampToInt(std::floor(v), INT32_MIN, INT32_MAX);
}

}  // namespace colour
