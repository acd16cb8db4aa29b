/*
 * Stores each sample's deviation as a ratio to its smoothing, so the thresholds that MarkOutliers
 * applies act as proportions.
 */
#include "colour-pipeline/moire_mask_253.h"

namespace colour {

namespace {

constexpr int kUnit = 1000;
constexpr int kCeiling = 10000;

}  // namespace

int MoireMask253::DeviationMap() {
    if (Half() <= 0) return -1;
    deviation.resize(filtered.size());
    for (size_t i = 0; i < filtered.size(); ++i) {
        const int f = filtered[i] == 0 ? 1 : filtered[i];
        const int d = (samples[i] - f) * kUnit / f;
        // A sample of 150 over a smoothing of 100 gives d = 500, stored as 1500.
        deviation[i] = d < kCeiling - kUnit + 1 ? d + kUnit : kCeiling;
    }
    return 1;
}

void MoireMask253::MarkOutliers() {
    for (int r = 2; r < rows - 2; ++r)
        for (int c = 2; c < cols - 2; ++c) {
            const size_t i = static_cast<size_t>(r) * cols + c;
            const int e = deviation[i] - kUnit;
            // Neighbours face a tenth of the threshold: with upper 500, one above 1050 turns the
            // mark from 2 into 1.
            if (e > upper)
                mask[i] = NeighbourBeyond(i, kUnit + upper / 10, true) ? 1 : 2;
            else if (e < lower)
                mask[i] =
                    deviation[i] == 0 || !NeighbourBeyond(i, kUnit + lower / 10, false) ? 2 : 1;
        }
}

}  // namespace colour
