// Demosaicing 2018, and 2038 of the camera link's visible mode, over the camera link's 640 x 480
// image, border bands included, against OpenCV's bilinear and edge-aware Bayer demosaicing of
// the same 16-bit image on one thread. Defect detection by edge statistics with the repair of
// what it lists, against demosaicing 2018 of the same plane, and with ten times the defects
// against the plain count: the candidates grow through a per-line index, so the cost grows with
// the defects, not with their square.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/work_lists.h"
#include "ratio_reporter.h"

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

// The camera mosaic with `count` defects of each kind on a grid: hot points, dead column runs
// of 12 rows and hot row runs of 12 columns.
std::vector<uint16_t> DefectMosaic(int count) {
    std::vector<uint16_t> samples = CameraMosaic();
    auto at = [&](int r, int c) -> uint16_t& {
        return samples[static_cast<size_t>(r) * kCols + c];
    };
    for (int i = 0; i < count; ++i) {
        const int r = 20 + (i * 37) % (kRows - 60), c = 20 + (i * 53) % (kCols - 60);
        at(r, c) = 255;
        for (int k = 0; k < 12; ++k) at(r + 5 + k, c + 9) = 0;
        for (int k = 0; k < 12; ++k) at(r + 20, c + k) = 250;
    }
    return samples;
}

// RunEdgeDetect (3) and Correct (505) of a fresh copy of the plane per run.
void DetectAndRepair(benchmark::State& state, int defects) {
    const std::vector<uint16_t> mosaic = DefectMosaic(defects);
    std::vector<uint16_t> work(mosaic.size());
    colour::ImagePlane plane(kRows, kCols, work.data());
    auto engine = colour::CreateColorPipeline(255);
    colour::ListSet lists;
    for (auto _ : state) {
        std::copy(mosaic.begin(), mosaic.end(), work.begin());
        if (engine->RunEdgeDetect(colour::PIPE_EDGE_DETECT_3, &plane, &lists) != 1 ||
            engine->Correct(colour::PIPE_POINT_CORRECT_505, &plane, &lists) != colour::PIPE_OK)
            state.SkipWithError("detection or repair failed");
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.counters["listed"] = lists.pointCount + lists.columnRunCount + lists.rowRunCount;
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
void BM_EdgeDetectCorrect505(benchmark::State& state) {
    DetectAndRepair(state, 40);
}
void BM_EdgeDetectCorrect505TenfoldDefects(benchmark::State& state) {
    DetectAndRepair(state, 400);
}
BENCHMARK(BM_EdgeDetectCorrect505)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EdgeDetectCorrect505TenfoldDefects)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return colour::bench::RunWithRatios(
        argc, argv,
        {{"EdgeDetectCorrect505", "BM_EdgeDetectCorrect505", "Process2018", "BM_Process2018"},
         {"TenfoldDefects", "BM_EdgeDetectCorrect505TenfoldDefects", "PlainDefects",
          "BM_EdgeDetectCorrect505"}});
}
