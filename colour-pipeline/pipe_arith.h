// The integer rules every stage computes by: truncating halving and quartering, the shift
// halving some reductions use, clamping into [low, full scale], and 64-bit products.
#pragma once

#include <cstdint>

namespace colour {

// Halving a sum truncates toward zero (-3 halves to -1), like every other division of the
// stages. A stage that really wants the shift (-3 to -2) says so with HalfFloor.
constexpr int Half(int v) { return v / 2; }
constexpr int Quarter(int v) { return v / 4; }
constexpr int HalfFloor(int v) { return v >> 1; }
constexpr int QuarterFloor(int v) { return v >> 2; }

constexpr int Clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

// a * b / c with the product in 64 bits, truncated toward zero; c must not be 0.
constexpr int MulDiv(int64_t a, int64_t b, int64_t c) { return static_cast<int>(a * b / c); }
constexpr int64_t Mul64(int64_t a, int64_t b) { return a * b; }

}  // namespace colour
