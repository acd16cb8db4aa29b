// A continuous grab of a board adapter: the library's newest frame checked against the ring,
// copied into the caller's buffer, released and run through the pipeline, on the ITEX stand-in
// (which leaves its ring as it is, so only the adapter's work is measured). The reference is
// the one copy of the same grab frame a user would write instead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The ratio line as the other benchmarks print it.
#include "bench/colour-pipeline/ratio_reporter.h"
#include "grabber/devices/boards/board_loaders.h"
#include "grabber/devices/boards/itex/o_grabber_itex.h"
#include "tests/support/vendor_sim_control.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
// The ITEX kind counts four bytes a 16-bit pixel.
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

void BM_BoardRingGrab(benchmark::State& state) {
    ::setenv("ULX_LIBRARY_PATH", VENDOR_SIM_DIR, 1);
    testsupport::VendorSim sim(std::string(VENDOR_SIM_DIR) + "/libitxco10.so");
    sim.Reset();
    sim.Set("width", kWidth);
    sim.Set("height", kHeight);
    const auto dir = std::filesystem::temp_directory_path() / "ulxgrab-bench-board";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "grabber.ini") << "[Cam]\nGrabMode=1\nGrabBPP=16\n";
    {
        ulxgrab::TGrabberITEX grabber;
        grabber.IniPath = (dir / "grabber.ini").string();
        grabber.IniSection = "Cam";
        if (!grabber.DLLInit() || !grabber.InitGrabber(0) || !grabber.StartGrabber()) {
            state.SkipWithError("the stand-in did not start");
        } else {
            std::vector<uint8_t> buffer(grabber.Capacity());
            grabber.GrabPicture(buffer.data(), -3);  // the ring's first frame
            sim.Set("keep_frames", 1);
            for (auto _ : state) {
                if (!grabber.GrabPicture(buffer.data(), -3)) state.SkipWithError("no frame");
                benchmark::DoNotOptimize(buffer.data());
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
        }
    }
    ulxgrab::DetachBoardLoaders();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BoardRingGrab)->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<uint8_t> ring(kFrameBytes * 8, 1), buffer(kFrameBytes + 4096);
    for (auto _ : state) {
        std::memcpy(buffer.data(), ring.data() + kFrameBytes * 3, kFrameBytes);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return colour::bench::RunWithRatios(
        argc, argv, {{"board_ring_grab", "BM_BoardRingGrab", "memcpy", "BM_FrameMemcpy"}});
}
