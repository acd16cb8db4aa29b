// Whole-frame conversion through the crvn_tempalg exports, against a plain copy of the same
// 320 x 240 frame (the memory-bandwidth bound) and a lookup loop through a table of the
// application's own. The per-pixel export is called as an application calls it: through the
// symbol that libCorvane.so exports.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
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

// The conversion exports of the built libCorvane.so, loaded once. Its load hook may bind the
// process to one processor (ProgAffinity=1, the default); the benchmark keeps its own binding,
// so that every figure of the run is taken alike.
struct LibraryExports {
    decltype(&crvn_tempalg_init) init = nullptr;
    decltype(&crvn_tempalg_close_handle) close = nullptr;
    decltype(&crvn_tempalg_gettemp_frompixel) gettemp = nullptr;

    static const LibraryExports& Get() {
        static const LibraryExports exports = [] {
            cpu_set_t cpus;
            const bool kept = sched_getaffinity(0, sizeof cpus, &cpus) == 0;
            void* library = dlopen(CORVANE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
            if (kept) sched_setaffinity(0, sizeof cpus, &cpus);
            if (library == nullptr) {
                std::fprintf(stderr, "%s\n", dlerror());
                std::exit(1);
            }
            LibraryExports e;
            e.init = reinterpret_cast<decltype(e.init)>(dlsym(library, "crvn_tempalg_init"));
            e.close =
                reinterpret_cast<decltype(e.close)>(dlsym(library, "crvn_tempalg_close_handle"));
            e.gettemp = reinterpret_cast<decltype(e.gettemp)>(
                dlsym(library, "crvn_tempalg_gettemp_frompixel"));
            if (!e.init || !e.close || !e.gettemp) std::exit(1);
            return e;
        }();
        return exports;
    }
};

// The kelvin of every raw value, as an application would tabulate them for itself.
std::vector<double> ApplicationTable() {
    const UlxHeader h = Header();
    const corvane::CrvnTempAlg alg(h.data());
    std::vector<double> table(corvane::CrvnTempAlg::kRawValues);
    for (int raw = 0; raw < corvane::CrvnTempAlg::kRawValues; ++raw)
        table[static_cast<size_t>(raw)] = alg.Temperature(static_cast<uint16_t>(raw));
    return table;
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
    const LibraryExports& library = LibraryExports::Get();
    const std::vector<uint16_t> frame = Scene();
    std::vector<double> temps(kPixels);
    const UlxHeader h = Header();
    const int32_t handle = library.init(h.data());
    if (handle == 0) state.SkipWithError("crvn_tempalg_init failed");
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i) {
            int32_t flag;
            library.gettemp(handle, frame[i], &flag, &temps[i]);
        }
        benchmark::ClobberMemory();
    }
    library.close(handle);
    Count(state, sizeof(uint16_t));
}
BENCHMARK(BM_GetTempFromPixelFrame);

// The same calls into a library whose export only reads a table: what any per-pixel export
// costs at the least, with nothing of the handle's protection.
void BM_CallFloorFrame(benchmark::State& state) {
    using SetTable = void (*)(const double*);
    using GetTemp = int32_t (*)(int32_t, int32_t, int32_t*, double*);
    static void* const library = dlopen(CALL_FLOOR_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    const auto setTable = reinterpret_cast<SetTable>(dlsym(library, "call_floor_set_table"));
    const auto gettemp = reinterpret_cast<GetTemp>(dlsym(library, "call_floor_gettemp"));
    if (setTable == nullptr || gettemp == nullptr) {
        state.SkipWithError("call-floor exports missing");
        return;
    }
    const std::vector<uint16_t> frame = Scene();
    std::vector<double> temps(kPixels);
    const std::vector<double> table = ApplicationTable();
    setTable(table.data());
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i) {
            int32_t flag;
            gettemp(1, frame[i], &flag, &temps[i]);
        }
        benchmark::ClobberMemory();
    }
    Count(state, sizeof(uint16_t));
}
BENCHMARK(BM_CallFloorFrame);

// What an application would write with a table of its own: one lookup per pixel.
void BM_TableLookupFrame(benchmark::State& state) {
    const std::vector<uint16_t> frame = Scene();
    std::vector<double> temps(kPixels);
    const std::vector<double> table = ApplicationTable();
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
