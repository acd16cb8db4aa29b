#include "colour-pipeline/dir_interp_803.h"

namespace colour {

std::array<double, 2> DirInterp803::PairEstimate(const uint16_t* x, ptrdiff_t s) const {
    // The gain-free form: both sides of the gap on its own colour plane.
    return BetaPairEstimate(x[-2 * s], x[-s], x[2 * s], x[3 * s], 1.0, 1.0, beta);
}

double DirInterp803::PairActivity(const uint16_t* x, ptrdiff_t s,
                                  const std::array<double, 2>& e) const {
    return SquaredPairActivity({static_cast<double>(x[-2 * s]), static_cast<double>(x[-s]), e[0],
                                e[1], static_cast<double>(x[2 * s]), static_cast<double>(x[3 * s])},
                               beta);
}

double DirInterp803::CombineDirections(const Three& e, const Three& a) const {
    return FlooredMean(e, a, weightFloor);
}

}  // namespace colour
