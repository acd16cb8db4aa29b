#include "colour-pipeline/edge_stat_detector_3.h"

#include <cmath>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

constexpr double kShare = 0.995;
constexpr double kNoSigma = 1000.0;

}  // namespace

int EdgeStatDetector3::Bin(double v, double step) {
    return step > 0 ? ClampToInt(std::floor(v / step), 0, kBins) : 0;
}

int EdgeStatDetector3::Quantile(const std::array<int, kBins + 1>& histogram) const {
    const int64_t b = static_cast<int64_t>(std::floor(kShare * static_cast<double>(statCount)));
    int64_t cumulative = 0;
    for (int i = 0; i <= kBins; ++i) {
        cumulative += histogram[static_cast<size_t>(i)];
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
    Walk([&](int, int, const Form& h, const Form& v) {
        for (const Form* f : {&h, &v}) {
            ++smoothHistogram[static_cast<size_t>(
                Bin(Abs(f->left - f->right), smoothQuarterSigma))];
            ++deviationHistogram[static_cast<size_t>(Bin(f->deviation, deviationQuarterSigma))];
        }
    });
    if (!counted) {
        smoothnessLimit = defectThreshold = kDefaultLimit;
        return;
    }
    smoothnessLimit = FloorToInt(smoothQuarterSigma * Quantile(smoothHistogram));
    defectThreshold = FloorToInt(deviationQuarterSigma * Quantile(deviationHistogram));
}

}  // namespace colour
