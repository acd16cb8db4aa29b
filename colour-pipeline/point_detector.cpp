/*
 * Fits a straight line of value against abscissa at each pixel position across a series of images,
 * and takes the largest distance from it relative to the sample. Walk does the fitting and passes
 * each result to a sink: one Execute lists positions above the threshold, the other stores the
 * residual as a percentage image. Both call Sound first, because Walk indexes the planes as equal
 * in size without checking.
 */
#include "colour-pipeline/point_detector.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "colour-pipeline/pipe_arith.h"
#include "colour-pipeline/work_lists.h"

namespace colour {

namespace {

bool IsThresholdCode(int code) {
    return code == PIPE_BLOB_DETECT_7 || code == PIPE_BLOB_DETECT_9 || code == PIPE_BLOB_DETECT_10;
}

}  // namespace

void PointDetector::SetParam(int code, const int* /*block1*/, const double* block2) {
    // The block holds a percentage and the member a fraction: 5 becomes 0.05.
    if (IsThresholdCode(code) && block2) threshold = block2[6] * 0.01;
}

void PointDetector::GetParam(int code, int* /*block1*/, double* block2) const {
    if (IsThresholdCode(code) && block2) block2[6] = threshold * 100;
}

bool PointDetector::Sound(int count, const ImagePlane* const* planes, const int* abscissae) {
    // Without images nothing is read, so null arrays are accepted here.
    if (count < 1) return true;
    if (!planes || !abscissae) return false;
    for (int i = 0; i < count; ++i)
        if (!PlaneHasSamples(planes[i]) || planes[i]->rows != planes[0]->rows ||
            planes[i]->cols != planes[0]->cols)
            return false;
    return true;
}

template <class Sink>
bool PointDetector::Walk(int count, const ImagePlane* const* planes, const int* abscissae,
                         Sink&& sink) {
    if (count < 2) return false;
    double sx = 0, sxx = 0;
    for (int i = 0; i < count; ++i) {
        const double x = abscissae[i];
        sx += x, sxx += x * x;
    }
    const double n = count, D = n * sxx - sx * sx;
    // One abscissa for all images leaves the line undetermined.
    if (D == 0.0) return false;
    // These factors depend on the abscissae alone and serve the whole image. Abscissae 1, 2, 3
    // with values 100, 200, 330 give D = 6, slope 115 and intercept -20; the residuals 5, -10, 5
    // make the largest ratio 0.05.
    const double slopeXY = n / D, slopeY = -sx / D, interceptXY = -sx / D, interceptY = sxx / D;
    const size_t pixels = planes[0]->SampleCount();
    for (size_t p = 0; p < pixels; ++p) {
        double sxy = 0, sy = 0;
        for (int i = 0; i < count; ++i) {
            const double y = planes[i]->pixels[p];
            sxy += abscissae[i] * y, sy += y;
        }
        const double a = sxy * slopeXY + sy * slopeY, b = sxy * interceptXY + sy * interceptY;
        double largest = 0;
        for (int i = 0; i < count; ++i) {
            const double y = planes[i]->pixels[p];
            // A zero sample is divided by 1, so its residual counts in sample units.
            largest = std::max(largest, std::fabs(y - a * abscissae[i] - b) / (y == 0 ? 1 : y));
        }
        sink(p, largest);
    }
    return true;
}

int PointDetector::Execute(int count, const ImagePlane* const* planes, const int* abscissae,
                           ListSet& lists) {
    if (!Sound(count, planes, abscissae)) return 1;
    // Emptied before the fit, so a refused fit leaves no old points; unsound input returns earlier
    // and keeps them.
    lists.pointList.Truncate(0);
    if (count >= 1) lists.rows = planes[0]->rows, lists.columns = planes[0]->cols;
    Walk(count, planes, abscissae, [&](size_t p, double residual) {
        if (residual > threshold) {
            const size_t cols = static_cast<size_t>(planes[0]->cols);
            lists.pointList.Add({static_cast<int>(p / cols), static_cast<int>(p % cols)});
        }
    });
    lists.pointCount = lists.pointList.Count();
    return 1;
}

int PointDetector::Execute(int count, const ImagePlane* const* planes, const int* abscissae,
                           ImagePlane& output) {
    if (!Sound(count, planes, abscissae) || !PlaneHasSamples(&output)) return 1;
    if (count >= 1 && (output.rows != planes[0]->rows || output.cols != planes[0]->cols)) return 1;
    // The output stays zero if Walk refuses. It must not be one of the input planes, whose samples
    // this would erase before the fit.
    std::fill_n(output.pixels, output.SampleCount(), uint16_t{0});
    Walk(count, planes, abscissae, [&](size_t p, double residual) {
        output.pixels[p] = static_cast<uint16_t>(ClampToInt(residual * 100, 0, 0xffff));
    });
    return 1;
}

}  // namespace colour
