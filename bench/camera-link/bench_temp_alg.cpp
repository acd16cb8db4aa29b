// Whole-frame conversion through the crvn_tempalg exports, against a plain copy of the same
// 320 x 240 frame (the memory-bandwidth bound) and a lookup loop through a table of the
// application's own. The program's main (here) prints the ratio lines of every camera-link
// benchmark of corvane_bench.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "camera-link/crvn_temp_alg.h"
#include "corvane.h"
#include "protocol/ulx_header.h"

namespace {

using corvane::UlxHeader;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPixels = kWidth * kHeight;

// A gradient across the frame with a hot spot: raw values spread over many table intervals.
std::vector<uint16_t> Scene() {
    std::vector<uint16_t> frame(kPixels);
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            const int dx = c - 200, dy = r - 80;
            const int hot = dx * dx + dy * dy < 400 ? 12000 : 0;
            frame[r * kWidth + c] = static_cast<uint16_t>(18000 + 40 * c + 10 * r + hot);
        }
    }
    return frame;
}

// A camera-like model: emissivity and atmosphere below 1, so every conversion runs the full
// correction.
UlxHeader Header() {
    UlxHeader h;
    corvane::SyntheticHeader(h.data(), nullptr);
    corvane::ulx::Emissivity.Set(h.data(), 0.95f);
    corvane::ulx::Absorption.Set(h.data(), 20.0f);
    corvane::ulx::EnvTemp.Set(h.data(), 295.0f);
    corvane::ulx::PathTemp.Set(h.data(), 290.0f);
    return h;
}

void Count(benchmark::State& state, size_t bytesPerPixel) {
    state.SetItemsProcessed(state.iterations() * kPixels);
    state.SetBytesProcessed(state.iterations() * kPixels * bytesPerPixel);
    state.counters["pixels/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
}

void BM_FrameMemcpy(benchmark::State& state) {
    const std::vector<uint16_t> frame = Scene();
    std::vector<uint16_t> copy(kPixels);
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), kPixels * sizeof(uint16_t));
        benchmark::ClobberMemory();
    }
    Count(state, sizeof(uint16_t));
}
BENCHMARK(BM_FrameMemcpy);

// One export call per pixel, as an application converting a frame to kelvin does.
void BM_GetTempFromPixelFrame(benchmark::State& state) {
    const std::vector<uint16_t> frame = Scene();
    std::vector<double> temps(kPixels);
    const UlxHeader h = Header();
    const int32_t handle = crvn_tempalg_init(h.data());
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i) {
            int32_t flag;
            crvn_tempalg_gettemp_frompixel(handle, frame[i], &flag, &temps[i]);
        }
        benchmark::ClobberMemory();
    }
    crvn_tempalg_close_handle(handle);
    Count(state, sizeof(uint16_t));
}
BENCHMARK(BM_GetTempFromPixelFrame);

// What an application would write with a table of its own: one lookup per pixel.
void BM_TableLookupFrame(benchmark::State& state) {
    const std::vector<uint16_t> frame = Scene();
    std::vector<double> temps(kPixels);
    const UlxHeader h = Header();
    const corvane::CrvnTempAlg alg(h.data());
    std::vector<double> table(corvane::CrvnTempAlg::kRawValues);
    for (int raw = 0; raw < corvane::CrvnTempAlg::kRawValues; ++raw)
        table[static_cast<size_t>(raw)] = alg.Temperature(static_cast<uint16_t>(raw));
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i) temps[i] = table[frame[i]];
        benchmark::ClobberMemory();
    }
    Count(state, sizeof(uint16_t));
}
BENCHMARK(BM_TableLookupFrame);

// The per-pixel formula without the whole-range table, for comparison.
void BM_ValueToTempFormulaFrame(benchmark::State& state) {
    const std::vector<uint16_t> frame = Scene();
    std::vector<double> temps(kPixels);
    const UlxHeader h = Header();
    const corvane::CrvnTempAlg alg(h.data());
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i) temps[i] = alg.ValueToTemp(frame[i]);
        benchmark::ClobberMemory();
    }
    Count(state, sizeof(uint16_t));
}
BENCHMARK(BM_ValueToTempFormulaFrame);

void BM_Img16BitToVideoImage(benchmark::State& state) {
    const std::vector<uint16_t> frame = Scene();
    std::vector<uint8_t> video(kPixels);
    const UlxHeader h = Header();
    const int32_t handle = crvn_tempalg_init(h.data());
    crvn_tempalg_compute_lut(handle, 300.0, 40.0, nullptr);
    for (auto _ : state) {
        crvn_tempalg_img16bit_tovideoimage(handle, frame.data(), video.data());
        benchmark::ClobberMemory();
    }
    crvn_tempalg_close_handle(handle);
    Count(state, sizeof(uint16_t));
}
BENCHMARK(BM_Img16BitToVideoImage);

// A new display range on a known header: the temperatures are made already.
void BM_ComputeLutRebuild(benchmark::State& state) {
    const UlxHeader h = Header();
    const int32_t handle = crvn_tempalg_init(h.data());
    crvn_tempalg_compute_lut(handle, 300.0, 40.0, nullptr);
    double level = 300.0;
    for (auto _ : state) {
        level = level == 300.0 ? 301.0 : 300.0;
        crvn_tempalg_compute_lut(handle, level, 40.0, nullptr);
    }
    crvn_tempalg_close_handle(handle);
}
BENCHMARK(BM_ComputeLutRebuild)->Unit(benchmark::kMicrosecond);

// A new header: handle, 65,536 conversions and the first table, as the 8-bit frame export does.
void BM_NewHeaderToFirstLut(benchmark::State& state) {
    const UlxHeader h = Header();
    for (auto _ : state) {
        const int32_t handle = crvn_tempalg_init(h.data());
        crvn_tempalg_compute_lut(handle, 300.0, 40.0, nullptr);
        crvn_tempalg_close_handle(handle);
    }
}
BENCHMARK(BM_NewHeaderToFirstLut)->Unit(benchmark::kMicrosecond);

}  // namespace
