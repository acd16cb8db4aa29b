// OpenCV's Bayer demosaicing of one mosaic as the reference of a benchmark, on one thread; for
// the benchmark programs built with OpenCV.
#pragma once

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace colour::bench {

// Runs the conversion (a cv::COLOR_Bayer... code) of `mosaic`, `rows` x `cols` samples of the
// Mat type `type`, once per iteration.
inline void RunOpenCvBayer(benchmark::State& state, void* mosaic, int rows, int cols, int type,
                           int conversion) {
    cv::setNumThreads(1);
    const cv::Mat source(rows, cols, type, mosaic);
    cv::Mat colour;
    for (auto _ : state) {
        cv::cvtColor(source, colour, conversion);
        benchmark::DoNotOptimize(colour.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rows * cols);
}

}  // namespace colour::bench
