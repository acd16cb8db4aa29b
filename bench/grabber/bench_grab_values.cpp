// The Corvane grabber's grabvalues and grabframe on a streaming simulated camera (the camera link
// loaded by name, as an application's grabber loads it), against a memcpy of what each delivers:
// the temperatures of a frame (its 4-byte floats), and the frame as grabframe's size query
// answers it (header and twice the pixels' bytes). The reference is that copy made once per
// frame after the frame's wait, as the grab is timed; "memcpy-hot" lines give the copy back to
// back, from caches it has just filled. Prints "ratio grabvalues/memcpy <value>",
// "ratio grabframe/memcpy <value>" and the two memcpy-hot lines.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/colour-pipeline/ratio_reporter.h"
#include "ulxgrab.h"

namespace {

namespace fs = std::filesystem;

// One streaming grabber for the program: the camera link attaches its cameras when it loads.
class Stream {
  public:
    static Stream& Get() {
        static Stream stream;
        return stream;
    }
    int32_t Handle() const { return handle_; }
    ~Stream() {
        if (handle_ != 0) {
            stopgrabber(handle_);
            closegrabber(handle_);
            releasegrabber(handle_);
        }
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(folder_, ignored);
    }

  private:
    Stream() {
        folder_ =
            fs::temp_directory_path() / ("ulxgrab-values-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        // Without ProgAffinity=0 the camera link pins the whole process to one processor.
        std::ofstream(folder_ / "Corvane.ini") << "[Version]\nProgAffinity=0\n";
        std::ofstream(folder_ / "grab.ini")
            << "[App]\nGrabber=Cam\n[Cam]\nDevice=corvane\nGrabBPP=16\nGrabWidth=320\n"
               "GrabHeight=240\nGrabMode=1\nGUID=0\n";
        ::setenv("CORVANE_SIM", "0x1234", 1);
        ::setenv("ULX_LIBRARY_PATH", CORVANE_LIB_DIR, 1);
        previous_ = fs::current_path();
        fs::current_path(folder_);
        // -1: connected at once, to the first camera.
        handle_ = initgrabber(-1, (folder_ / "grab.ini").c_str(), "App");
        if (handle_ == 0) return;
        if (startgrabber(handle_) != -1) {
            Fail();
            return;
        }
        // The first frame, within 10 s.
        std::vector<uint8_t> frame(static_cast<size_t>(grabframe(handle_, nullptr, -2, nullptr)));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (grabframe(handle_, frame.data(), -2, nullptr) == 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Fail();
    }
    void Fail() {
        releasegrabber(handle_);
        handle_ = 0;
    }

    fs::path folder_, previous_;
    int32_t handle_ = 0;
};

// The bytes grabvalues and grabframe deliver, as their size queries answer.
size_t ValuesBytes() {
    return static_cast<size_t>(grabvalues(Stream::Get().Handle(), nullptr, -2));
}
size_t FrameBytes() {
    return static_cast<size_t>(grabframe(Stream::Get().Handle(), nullptr, -2, nullptr));
}

// Each call that delivers a new frame, timed alone: the camera sends 50 frames a second, and a
// call between two frames delivers nothing.
template <class Grab>
void TimeDeliveries(benchmark::State& state, Grab&& grab) {
    if (Stream::Get().Handle() == 0)
        return state.SkipWithError("the simulated camera did not stream");
    for (auto _ : state) {
        for (int attempt = 0;; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            const bool delivered = grab();
            const auto end = std::chrono::steady_clock::now();
            if (delivered) {
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
                break;
            }
            if (attempt > 5000) return state.SkipWithError("no frame for 5 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        benchmark::ClobberMemory();
    }
}

void BM_GrabValues(benchmark::State& state) {
    const int32_t h = Stream::Get().Handle();
    std::vector<float> values(ValuesBytes() / sizeof(float));
    TimeDeliveries(state, [&] { return grabvalues(h, values.data(), -2) == 1; });
    state.counters["bytes"] = static_cast<double>(ValuesBytes());
}
BENCHMARK(BM_GrabValues)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);

void BM_GrabFrame(benchmark::State& state) {
    const int32_t h = Stream::Get().Handle();
    std::vector<uint8_t> frame(FrameBytes());
    TimeDeliveries(state, [&] { return grabframe(h, frame.data(), -2, nullptr) == 1; });
    state.counters["bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_GrabFrame)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);

// Source and destination apart by more than a page and not by a multiple of one, as two
// buffers of an application mostly are: equal page offsets slow the copy down several times.
// Back to back, the copy runs from and into caches it has just filled.
void Memcpy(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> pool(2 * bytes + 8192, 0x5A);
    const uint8_t* from = pool.data();
    uint8_t* to = pool.data() + bytes + 4096 + 64;
    for (auto _ : state) {
        std::memcpy(to, from, bytes);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_MemcpyValues(benchmark::State& state) {
    Memcpy(state, ValuesBytes());
}
void BM_MemcpyFrame(benchmark::State& state) {
    Memcpy(state, FrameBytes());
}
BENCHMARK(BM_MemcpyValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

// The reference of the ratios: the copy an application would make of each frame as it comes,
// timed alone after the frame interval of idle, as each timed grab comes after the wait for
// its frame (its buffers as cold as the grab's), with as many bytes as the grab delivers.
void MemcpyPerFrame(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> pool(2 * bytes + 8192, 0x5A);
    const uint8_t* from = pool.data();
    uint8_t* to = pool.data() + bytes + 4096 + 64;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to, from, bytes);
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_MemcpyValuesPerFrame(benchmark::State& state) {
    MemcpyPerFrame(state, ValuesBytes());
}
void BM_MemcpyFramePerFrame(benchmark::State& state) {
    MemcpyPerFrame(state, FrameBytes());
}
BENCHMARK(BM_MemcpyValuesPerFrame)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFramePerFrame)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return colour::bench::RunWithRatios(
        argc, argv,
        {{"grabvalues", "BM_GrabValues/iterations:60/manual_time", "memcpy",
          "BM_MemcpyValuesPerFrame/iterations:60/manual_time"},
         {"grabframe", "BM_GrabFrame/iterations:60/manual_time", "memcpy",
          "BM_MemcpyFramePerFrame/iterations:60/manual_time"},
         {"grabvalues", "BM_GrabValues/iterations:60/manual_time", "memcpy-hot", "BM_MemcpyValues"},
         {"grabframe", "BM_GrabFrame/iterations:60/manual_time", "memcpy-hot", "BM_MemcpyFrame"}});
}
