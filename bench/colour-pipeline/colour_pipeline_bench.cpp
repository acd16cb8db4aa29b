// Every selectable demosaicing code over the camera link's 640 x 480 image, border bands
// included, against OpenCV's VNG of the same 8-bit mosaic on one thread, 2037 and 2038 also on
// every processor; 2018 against OpenCV's bilinear and edge-aware Bayer demosaicing of the same
// 16-bit image. Defect detection by edge statistics with the repair of what it lists, against
// demosaicing 2018 of the same plane, and with ten times the defects against the plain count:
// the candidates grow through a per-line index, so the cost grows with the defects, not with
// their square.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/work_lists.h"
#include "ratio_reporter.h"

#ifdef COLOUR_BENCH_OPENCV
#include "opencv_bayer.h"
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

// One run of `code` over the whole mosaic on at most `workers` threads (0: one per processor the
// process may run on). 1015 has no border bands and runs through Demosaic.
void ProcessMosaic(benchmark::State& state, int code, std::vector<uint16_t> mosaic, int fullScale,
                   int workers = 1) {
    std::vector<uint16_t> red(mosaic.size()), green(mosaic.size()), blue(mosaic.size());
    const colour::ImagePlane source(kRows, kCols, mosaic.data());
    colour::ImagePlane out1(kRows, kCols, red.data()), out2(kRows, kCols, green.data()),
        out3(kRows, kCols, blue.data());
    colour::ImageRegion region;
    region.bottom = kRows - 1;
    region.right = kCols - 1;
    region.bayerPhase = 1;
    auto engine = colour::CreateColorPipeline(fullScale);
    engine->LimitWorkers(workers);
    const int off[10] = {};
    engine->SetParam(colour::PIPE_ANTIMOIRE_SWITCH, off, nullptr);
    for (auto _ : state) {
        const int result = code == colour::PIPE_DEMOSAIC_1015
                               ? engine->Demosaic(code, &region, &source, &out1, &out2, &out3,
                                                  nullptr, nullptr, nullptr)
                               : engine->Process(code, &region, &source, &out1, &out2, &out3);
        // 1015 answers 1 after its walks.
        if (result != (code == colour::PIPE_DEMOSAIC_1015 ? 1 : colour::PIPE_OK))
            state.SkipWithError("Process failed");
        benchmark::DoNotOptimize(red.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = engine->Workers();
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
void BM_Process2018(benchmark::State& state) {
    ProcessMosaic(state, colour::PIPE_DEMOSAIC_2018, CameraMosaic(), 255);
}
void BM_Process2018FullRange(benchmark::State& state) {
    ProcessMosaic(state, colour::PIPE_DEMOSAIC_2018, WideMosaic(), 0x3fff);
}
BENCHMARK(BM_Process2018)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Process2018FullRange)->Unit(benchmark::kMicrosecond);

// Every selectable demosaicing code on the 8-bit camera mosaic, one thread (BM_Demosaic/<code>)
// and one per processor (BM_DemosaicAllCores/<code>), against OpenCV's VNG of the same mosaic.
constexpr int kDemosaicCodes[] = {1015, 2015, 2018, 2027, 2032, 2034, 2035, 2036, 2037, 2038};
void BM_Demosaic(benchmark::State& state) {
    ProcessMosaic(state, static_cast<int>(state.range(0)), CameraMosaic(), 255, 1);
}
void BM_DemosaicAllCores(benchmark::State& state) {
    ProcessMosaic(state, static_cast<int>(state.range(0)), CameraMosaic(), 255, 0);
}
void DemosaicCodes(benchmark::internal::Benchmark* b) {
    for (int code : kDemosaicCodes) b->Arg(code);
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Demosaic)->Apply(DemosaicCodes);
BENCHMARK(BM_DemosaicAllCores)->Arg(2037)->Arg(2038)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef COLOUR_BENCH_OPENCV
void OpenCvBayer(benchmark::State& state, int conversion) {
    std::vector<uint16_t> mosaic = CameraMosaic();
    colour::bench::RunOpenCvBayer(state, mosaic.data(), kRows, kCols, CV_16UC1, conversion);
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

// VNG takes 8-bit mosaics only: the same samples as bytes.
void BM_OpenCvVng(benchmark::State& state) {
    const std::vector<uint16_t> wide = CameraMosaic();
    std::vector<uint8_t> mosaic(wide.begin(), wide.end());
    colour::bench::RunOpenCvBayer(state, mosaic.data(), kRows, kCols, CV_8UC1,
                                  cv::COLOR_BayerGR2BGR_VNG);
}
BENCHMARK(BM_OpenCvVng)->Unit(benchmark::kMicrosecond);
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
    colour::bench::RatioReporter reporter;
    if (!colour::bench::RunWithRepetitions(argc, argv, reporter)) return 1;
    for (int code : kDemosaicCodes) {
        const std::string figure = std::to_string(code), run = "BM_Demosaic/" + figure;
        reporter.PrintRatio(figure.c_str(), run.c_str(), "VNG", "BM_OpenCvVng");
    }
    for (int code : {2037, 2038}) {
        const std::string figure = std::to_string(code) + "-all-cores";
        const std::string run = "BM_DemosaicAllCores/" + std::to_string(code) + "/real_time";
        reporter.PrintRatio(figure.c_str(), run.c_str(), "VNG", "BM_OpenCvVng");
    }
    reporter.PrintRatio("2018", "BM_Process2018", "EA", "BM_OpenCvBayerEdgeAware");
    reporter.PrintRatio("2018", "BM_Process2018", "bilinear", "BM_OpenCvBayerBilinear");
    reporter.PrintRatio("EdgeDetectCorrect505", "BM_EdgeDetectCorrect505", "Process2018",
                        "BM_Process2018");
    reporter.PrintRatio("TenfoldDefects", "BM_EdgeDetectCorrect505TenfoldDefects", "PlainDefects",
                        "BM_EdgeDetectCorrect505");
    benchmark::Shutdown();
    return 0;
}
