// Demosaicing 2018, and 2038 of the camera link's visible mode, over the camera link's 640 x 480
// image, border bands included, against OpenCV's bilinear and edge-aware Bayer demosaicing of
// the same 16-bit image on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "colour-pipeline/color_pipeline.h"

#ifdef COLOUR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kRows = 480;
constexpr int kCols = 640;

// A widened 8-bit mosaic, as the camera link hands it over.
std::vector<uint16_t> CameraMosaic() {
    std::vector<uint16_t> samples(static_cast<size_t>(kRows) * kCols);
    std::mt19937 generator(2018);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const int v = 128 + (r * 96) / kRows - (c * 64) / kCols + noise(generator);
            samples[static_cast<size_t>(r) * kCols + c] =
                static_cast<uint16_t>(std::clamp(v, 0, 255));
        }
    return samples;
}

void BM_CreateColorPipeline(benchmark::State& state) {
    for (auto _ : state) {
        auto engine = colour::CreateColorPipeline(255);
        benchmark::DoNotOptimize(engine.get());
    }
}
BENCHMARK(BM_CreateColorPipeline);

// Samples spread over 14 bits, beyond the range the kernel computes in 16-bit lanes.
std::vector<uint16_t> WideMosaic() {
    std::vector<uint16_t> samples = CameraMosaic();
    for (uint16_t& v : samples) v = static_cast<uint16_t>(v * 64 + 17);
    return samples;
}

void ProcessMosaic(benchmark::State& state, int code, std::vector<uint16_t> mosaic, int fullScale) {
    std::vector<uint16_t> red(mosaic.size()), green(mosaic.size()), blue(mosaic.size());
    const colour::ImagePlane source(kRows, kCols, mosaic.data());
    colour::ImagePlane out1(kRows, kCols, red.data()), out2(kRows, kCols, green.data()),
        out3(kRows, kCols, blue.data());
    colour::ImageRegion region;
    region.bottom = kRows - 1;
    region.right = kCols - 1;
    region.bayerPhase = 1;
    auto engine = colour::CreateColorPipeline(fullScale);
    const int off[10] = {};
    engine->SetParam(colour::PIPE_ANTIMOIRE_SWITCH, off, nullptr);
    for (auto _ : state) {
        const int result = engine->Process(code, &region, &source, &out1, &out2, &out3);
        if (result != colour::PIPE_OK) state.SkipWithError("Process failed");
        benchmark::DoNotOptimize(red.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
void BM_Process2018(benchmark::State& state) {
    ProcessMosaic(state, colour::PIPE_DEMOSAIC_2018, CameraMosaic(), 255);
}
void BM_Process2018FullRange(benchmark::State& state) {
    ProcessMosaic(state, colour::PIPE_DEMOSAIC_2018, WideMosaic(), 0x3fff);
}
void BM_Process2038(benchmark::State& state) {
    ProcessMosaic(state, colour::PIPE_DEMOSAIC_2038, CameraMosaic(), 255);
}
BENCHMARK(BM_Process2018)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Process2018FullRange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Process2038)->Unit(benchmark::kMicrosecond);

#ifdef COLOUR_BENCH_OPENCV
void OpenCvBayer(benchmark::State& state, int conversion) {
    cv::setNumThreads(1);
    std::vector<uint16_t> mosaic = CameraMosaic();
    const cv::Mat source(kRows, kCols, CV_16UC1, mosaic.data());
    cv::Mat colour;
    for (auto _ : state) {
        cv::cvtColor(source, colour, conversion);
        benchmark::DoNotOptimize(colour.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
// Phase 1 puts the first colour on even rows and odd columns.
void BM_OpenCvBayerBilinear(benchmark::State& state) {
    OpenCvBayer(state, cv::COLOR_BayerGR2BGR);
}
void BM_OpenCvBayerEdgeAware(benchmark::State& state) {
    OpenCvBayer(state, cv::COLOR_BayerGR2BGR_EA);
}
BENCHMARK(BM_OpenCvBayerBilinear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvBayerEdgeAware)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
