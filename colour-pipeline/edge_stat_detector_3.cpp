/*
 * Derives both limits from how the plane's measures are distributed. SetThresholds turns the
 * running sums into quarter-sigma steps, sorts row and column measures together into one histogram
 * per measure, and multiplies each step by the bin count from Quantile. The steps must be known
 * before the histograms are filled, since the bins depend on them.
 */
#include "colour-pipeline/edge_stat_detector_3.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

constexpr double kShare = 0.995;
constexpr double kNoSigma = 1000.0;

// The bins of the small values every plane is mostly made of, worked out once per step.
class Binning {
  public:
    explicit Binning(double step) : step(step) {
        for (int v = 0; v < kTabled; ++v)
            table[static_cast<size_t>(v)] = static_cast<uint8_t>(EdgeStatDetector3::Bin(v, step));
    }
    // v must be at least 0, as it indexes the table directly; bins end at 150 and so fit its
    // bytes.
    int operator()(int v) const {
        return v < kTabled ? table[static_cast<size_t>(v)] : EdgeStatDetector3::Bin(v, step);
    }

  private:
    static constexpr int kTabled = 4096;
    double step;
    std::array<uint8_t, kTabled> table;
};

}  // namespace

int EdgeStatDetector3::Bin(double v, double step) {
    return step > 0 ? ClampToInt(std::floor(v / step), 0, kBins) : 0;
}

int EdgeStatDetector3::Quantile(const std::array<int, kBins + 1>& histogram) const {
    const int64_t b = static_cast<int64_t>(std::floor(kShare * static_cast<double>(statCount)));
    int64_t cumulative = 0;
    for (int i = 0; i <= kBins; ++i) {
        cumulative += histogram[static_cast<size_t>(i)];
        // Counting bins puts the limit on the upper edge of bin i: for statCount 401 the target is
        // floor(398.995) = 398, and reaching it in bin 11 gives 12 steps, or three sigma.
        if (cumulative >= b) return i + 1;
    }
    return kBins + 1;
}

void EdgeStatDetector3::SetThresholds() {
    const bool counted = statCount > 1;
    smoothQuarterSigma = counted ? QuarterSigma(smoothSum, smoothSquares) : kNoSigma;
    deviationQuarterSigma = counted ? QuarterSigma(deviationSum, deviationSquares) : kNoSigma;
    smoothHistogram.fill(0);
    deviationHistogram.fill(0);
    const Binning smoothBin(smoothQuarterSigma), deviationBin(deviationQuarterSigma);
    for (const Measures& m : AllMeasures()) {
        ++smoothHistogram[static_cast<size_t>(smoothBin(m.rowBend))];
        ++smoothHistogram[static_cast<size_t>(smoothBin(m.columnBend))];
        ++deviationHistogram[static_cast<size_t>(deviationBin(m.rowDeviation))];
        ++deviationHistogram[static_cast<size_t>(deviationBin(m.columnDeviation))];
    }
    // Fewer than two samples give no spread, so the histograms just filled do not decide the
    // limits.
    if (!counted) {
        smoothnessLimit = defectThreshold = kDefaultLimit;
        return;
    }
    smoothnessLimit = FloorToInt(smoothQuarterSigma * Quantile(smoothHistogram));
    defectThreshold = FloorToInt(deviationQuarterSigma * Quantile(deviationHistogram));
}

}  // namespace colour
