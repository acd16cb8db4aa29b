// The camera link's visible-image road (crvn_visibleimage_bhkvminterpolation: the colour
// pipeline's 2018 demosaicing with the colour correction, and the same with 2038) against
// OpenCV's VNG demosaicing of the same 8-bit mosaic on one thread, which a user would otherwise
// pick (VNG takes only 8-bit images). Prints a ratio line per road.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/colour-pipeline/ratio_reporter.h"
#include "camera-link/vis_colour.h"
#include "camera-link/visible_image.h"
#include "corvane.h"

#ifdef VISIBLE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kRows = 480;
constexpr int kCols = 640;
constexpr size_t kPixels = static_cast<size_t>(kRows) * kCols;

// A camera-like 8-bit mosaic: gradients with sensor noise.
std::vector<uint8_t> Mosaic() {
    std::vector<uint8_t> m(kPixels);
    std::mt19937 generator(1126);
    std::uniform_int_distribution<int> noise(-10, 10);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            const int v = 90 + (r * 100) / kRows + (c * 60) / kCols + noise(generator);
            m[static_cast<size_t>(r) * kCols + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    return m;
}

void Count(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

void BM_VisibleRoad2018(benchmark::State& state) {
    const std::vector<uint8_t> mosaic = Mosaic();
    std::vector<uint8_t> r(kPixels), g(kPixels), b(kPixels);
    for (auto _ : state) {
        if (crvn_visibleimage_bhkvminterpolation(mosaic.data(), r.data(), g.data(), b.data()) !=
            LINK_OK) {
            state.SkipWithError("interpolation failed");
        }
        benchmark::ClobberMemory();
    }
    Count(state);
}
BENCHMARK(BM_VisibleRoad2018)->Unit(benchmark::kMillisecond);

void BM_VisibleRoad2038(benchmark::State& state) {
    const std::vector<uint8_t> mosaic = Mosaic();
    std::vector<uint8_t> r(kPixels), g(kPixels), b(kPixels);
    const corvane::ColourSnapshot colour = corvane::TakeColourSnapshot();
    for (auto _ : state) {
        if (corvane::InterpolateBayer(mosaic.data(), r.data(), g.data(), b.data(),
                                      corvane::DemosaicMode::Visible, colour) != LINK_OK) {
            state.SkipWithError("interpolation failed");
        }
        benchmark::ClobberMemory();
    }
    Count(state);
}
BENCHMARK(BM_VisibleRoad2038)->Unit(benchmark::kMillisecond);

#ifdef VISIBLE_BENCH_OPENCV
// Phase 1 puts the first colour on even rows and odd columns.
void BM_OpenCvVng(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<uint8_t> mosaic = Mosaic();
    const cv::Mat source(kRows, kCols, CV_8UC1, mosaic.data());
    cv::Mat colour;
    for (auto _ : state) {
        cv::cvtColor(source, colour, cv::COLOR_BayerGR2BGR_VNG);
        benchmark::DoNotOptimize(colour.data);
        benchmark::ClobberMemory();
    }
    Count(state);
}
BENCHMARK(BM_OpenCvVng)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    return colour::bench::RunWithRatios(
        argc, argv,
        {{"VisibleRoad2018", "BM_VisibleRoad2018", "OpenCvVng", "BM_OpenCvVng"},
         {"VisibleRoad2038", "BM_VisibleRoad2038", "OpenCvVng", "BM_OpenCvVng"}});
}
