// The anti-moire pass 4007 over three 640 x 480 colour planes, against what a caller pays anyway
// to get three new planes: copying them (memcpy), and, where OpenCV is there, demosaicing the
// same size of mosaic with OpenCV's edge-aware Bayer conversion, the step the pass follows.
// Prints one "ratio <figure>/<reference> <value>" line per reference after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "ratio_reporter.h"

#ifdef COLOUR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kRows = 480;
constexpr int kCols = 640;
constexpr size_t kSamples = static_cast<size_t>(kRows) * kCols;

// Demosaiced planes of a 14-bit scene: a smooth gradient with noise, and in its upper half the
// crossed one-sample stripes that the pass is there for.
struct Planes {
    Planes() : red(kSamples), green(kSamples), blue(kSamples) {
        std::mt19937 generator(4007);
        std::uniform_int_distribution<int> noise(-40, 40);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                int g = 3000 + 8 * r + 4 * c + noise(generator);
                if (r < kRows / 2) g += 600 * ((r % 2 ? -1 : 1) - (c % 2 ? -1 : 1));
                const size_t i = static_cast<size_t>(r) * kCols + c;
                green[i] = static_cast<uint16_t>(g);
                red[i] = static_cast<uint16_t>(g + 500);
                blue[i] = static_cast<uint16_t>(g - 700);
            }
    }
    std::vector<uint16_t> red, green, blue;
};

void BM_AntiMoire4007(benchmark::State& state) {
    Planes in;
    std::vector<uint16_t> r(kSamples), g(kSamples), b(kSamples);
    const colour::ImagePlane in1(kRows, kCols, in.red.data()), in2(kRows, kCols, in.green.data()),
        in3(kRows, kCols, in.blue.data());
    colour::ImagePlane out1(kRows, kCols, r.data()), out2(kRows, kCols, g.data()),
        out3(kRows, kCols, b.data());
    colour::ImageRegion region;
    region.bottom = kRows - 1;
    region.right = kCols - 1;
    region.bayerPhase = 1;
    auto engine = colour::CreateColorPipeline(0x3fff);
    for (auto _ : state) {
        const int result = engine->AntiMoire(colour::PIPE_ANTIMOIRE_4007, &region, &in1, &in2, &in3,
                                             &out1, &out2, &out3);
        if (result != colour::PIPE_OK) state.SkipWithError("AntiMoire failed");
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples));
}
BENCHMARK(BM_AntiMoire4007)->Unit(benchmark::kMicrosecond);

void BM_MemcpyThreePlanes(benchmark::State& state) {
    Planes in;
    std::vector<uint16_t> r(kSamples), g(kSamples), b(kSamples);
    for (auto _ : state) {
        std::memcpy(r.data(), in.red.data(), kSamples * sizeof(uint16_t));
        std::memcpy(g.data(), in.green.data(), kSamples * sizeof(uint16_t));
        std::memcpy(b.data(), in.blue.data(), kSamples * sizeof(uint16_t));
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples));
}
BENCHMARK(BM_MemcpyThreePlanes)->Unit(benchmark::kMicrosecond);

#ifdef COLOUR_BENCH_OPENCV
void BM_OpenCvBayerEdgeAware(benchmark::State& state) {
    cv::setNumThreads(1);
    Planes in;
    const cv::Mat mosaic(kRows, kCols, CV_16UC1, in.green.data());
    cv::Mat colour;
    for (auto _ : state) {
        cv::cvtColor(mosaic, colour, cv::COLOR_BayerGR2BGR_EA);
        benchmark::DoNotOptimize(colour.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples));
}
BENCHMARK(BM_OpenCvBayerEdgeAware)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    return colour::bench::RunWithRatios(
        argc, argv,
        {{"AntiMoire4007", "BM_AntiMoire4007", "memcpy", "BM_MemcpyThreePlanes"},
         {"AntiMoire4007", "BM_AntiMoire4007", "OpenCvBayerEdgeAware", "BM_OpenCvBayerEdgeAware"}});
}
