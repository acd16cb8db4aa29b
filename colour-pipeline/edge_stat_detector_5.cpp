/*
 * Sets each limit to a measure's quarter sigma times its own adjustable factor, without a
 * histogram. SetParam and GetParam exchange the factors through block 2 once the base class has
 * handled the code, and SetThresholds applies the values set last.
 */
#include "colour-pipeline/edge_stat_detector_5.h"

#include <cmath>
#include <cstring>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

bool IsFactorCode(int code) {
    return code == PIPE_EDGE_DETECT_5 || code == PIPE_BLOB_DETECT_7 || code == PIPE_BLOB_DETECT_9 ||
           code == PIPE_BLOB_DETECT_10;
}

}  // namespace

void EdgeStatDetector5::SetParam(int code, const int* block1, const double* block2) {
    EdgeStatDetectorBase::SetParam(code, block1, block2);
    if (!IsFactorCode(code) || !block2) return;
    std::memcpy(&k1, &block2[0], sizeof k1);
    std::memcpy(&k2, &block2[1], sizeof k2);
}

void EdgeStatDetector5::GetParam(int code, int* block1, double* block2) const {
    EdgeStatDetectorBase::GetParam(code, block1, block2);
    if (!IsFactorCode(code) || !block2) return;
    std::memcpy(&block2[0], &k1, sizeof k1);
    std::memcpy(&block2[1], &k2, sizeof k2);
}

void EdgeStatDetector5::SetThresholds() {
    // The quarter sigmas keep their former values on this path.
    if (statCount <= 1) {
        smoothnessLimit = defectThreshold = kDefaultLimit;
        return;
    }
    smoothQuarterSigma = QuarterSigma(smoothSum, smoothSquares);
    deviationQuarterSigma = QuarterSigma(deviationSum, deviationSquares);
    // Factors count quarter sigmas: the default 20 means five sigma, and a quarter sigma of 2.53
    // gives floor(50.6) = 50.
    smoothnessLimit = FloorToInt(smoothQuarterSigma * k1);
    defectThreshold = FloorToInt(deviationQuarterSigma * k2);
}

}  // namespace colour
