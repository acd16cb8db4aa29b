// The replay grabber's grabpicture of a 640 x 480 thermogram against a raw read of the same file
// (open, read, close), which an application could do instead; packed pixels are decoded on the
// way. Prints "ratio replay/read <value>" and, for packed files, "ratio replay-packed/read".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/colour-pipeline/ratio_reporter.h"
#include "tests/support/thermogram_writer.h"
#include "ulxgrab.h"

namespace {

namespace fs = std::filesystem;
constexpr uint16_t kWidth = 640, kHeight = 480;

// A folder with one thermogram, its sequence list and the grabber's ini file.
class Replay {
  public:
    // The folder name carries the process id and a p or r, so parallel runs and the two pixel
    // kinds do not share files. The picture, the list and the ini file must all be on disk before
    // initgrabber reads them. A failed initgrabber leaves handle_ at 0, which users of Handle()
    // have to check.
    explicit Replay(bool packed) {
        folder_ = fs::temp_directory_path() /
                  ("ulxgrab-replay-bench-" + std::to_string(::getpid()) + (packed ? "p" : "r"));
        fs::create_directories(folder_);
        ulxgrab::test::ThermogramImage image;
        image.ident = 1;
        image.entryVersion = 101;
        image.header = ulxgrab::test::MakeHeader1728(kWidth, kHeight);
        image.packed = packed;
        image.pixels.resize(size_t{kWidth} * kHeight);
        // Each pixel step adds 8 and each fourth row adds 1: column 1 of row 4 is 18000 + 8 + 1 =
        // 18009. The largest value, 18000 + 639 * 8 + 479 / 4 = 23231, fits 16 bits.
        for (size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<uint16_t>(18000 + (i % kWidth) * 8 + (i / kWidth) / 4);
        ulxgrab::test::ThermogramWriter writer;
        writer.Add(std::move(image));
        file_ = (folder_ / "frame.ulx").string();
        writer.Build().Write(file_);
        // The unnamed stream closes at the end of its statement, so the text is flushed before the
        // grabber opens the file.
        std::ofstream(folder_ / "grabseq.ini")
            << "[Sequence]\nFolder=" << folder_.string()
            << "/\nDelay=0\nSeqCount=1\n[Files]\nS0=frame.ulx\nS1=frame.ulx\n";
        std::ofstream(folder_ / "grab.ini")
            << "[Demo]\nGrabber=Replay\n[Replay]\nDevice=Simulation file replay (simul)\n"
               "SimulList="
            << (folder_ / "grabseq.ini").string() << "\nGrabBPP=16\nImgWidth=640\nImgHeight=480\n";
        handle_ = initgrabber(0, (folder_ / "grab.ini").c_str(), "Demo");
    }
    ~Replay() {
        // The grabber goes before the folder it reads from. The error_code overload keeps
        // remove_all from throwing out of the destructor.
        if (handle_ != 0) releasegrabber(handle_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    int32_t Handle() const { return handle_; }
    const std::string& File() const { return file_; }

  private:
    fs::path folder_;
    std::string file_;
    int32_t handle_ = 0;
};

void Grab(benchmark::State& state, bool packed) {
    Replay replay(packed);
    std::vector<uint8_t> image(size_t{kWidth} * kHeight * 2);
    // An error set before the loop leaves it without iterations, so handle 0 never reaches
    // grabpicture.
    if (replay.Handle() == 0) state.SkipWithError("initgrabber failed");
    for (auto _ : state) {
        if (grabpicture(replay.Handle(), image.data(), -2) != 1)
            state.SkipWithError("grabpicture failed");
        benchmark::ClobberMemory();
    }
    // Counts the 614,400 bytes delivered, for packed files too, so the packed rate is one of
    // decoded pixels and not of file bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
void BM_ReplayGrabPicture(benchmark::State& state) {
    Grab(state, false);
}
void BM_ReplayGrabPicturePacked(benchmark::State& state) {
    Grab(state, true);
}
BENCHMARK(BM_ReplayGrabPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayGrabPicturePacked)->Unit(benchmark::kMicrosecond);

// The whole file of raw pixels, opened, read and closed per frame.
void BM_RawRead(benchmark::State& state) {
    Replay replay(false);
    const auto size = static_cast<size_t>(fs::file_size(replay.File()));
    std::vector<uint8_t> bytes(size);
    for (auto _ : state) {
        const int fd = ::open(replay.File().c_str(), O_RDONLY | O_CLOEXEC);
        size_t done = 0;
        // A read may return fewer bytes than asked for, so it repeats from where the last one
        // ended. An early end or an error leaves done short of size, as does a failed open, and
        // the check after the close reports it.
        while (fd >= 0 && done < size) {
            const ssize_t n = ::read(fd, bytes.data() + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0) ::close(fd);
        if (done != size) state.SkipWithError("read failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Both ratios divide by the read of the unpacked file. The names must match the registered
    // functions exactly.
    return colour::bench::RunWithRatios(
        argc, argv,
        {{"replay", "BM_ReplayGrabPicture", "read", "BM_RawRead"},
         {"replay-packed", "BM_ReplayGrabPicturePacked", "read", "BM_RawRead"}});
}
