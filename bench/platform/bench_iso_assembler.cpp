// The Linux backend's receive path for one thermal frame: 91 packets of 1688 bytes, their header
// quadlets checked, from the kernel's mapped packet slots into a frame of the ring, the frame
// completed. Against what no receiver can do without: one memcpy of the same frame.
// Prints a "ratio <figure>/<reference> <value>" line after the runs.
#include <benchmark/benchmark.h>
#include <linux/firewire-constants.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "colour-pipeline/ratio_reporter.h"
#include "platform/bus1394_linux.h"
#include "platform/bytes.h"

namespace {

namespace bus = platform::bus1394;

constexpr uint32_t kChannel = 3;
constexpr uint32_t kPacket = 1688;
constexpr uint32_t kPackets = 91;
constexpr uint32_t kFrame = kPacket * kPackets;

// The mapped slots and the stripped headers as an interrupt event hands them over.
struct Received {
    Received() : slots(kFrame), headers(kPackets) {
        for (uint32_t i = 0; i < kFrame; ++i) slots[i] = static_cast<uint8_t>(i * 7);
        for (uint32_t p = 0; p < kPackets; ++p) {
            headers[p] = (kPacket << 16) | (1u << 14) | (kChannel << 8) | (TCODE_STREAM_DATA << 4) |
                         (p == 0 ? 1u : 0u);
        }
    }
    std::vector<uint8_t> slots;
    std::vector<uint32_t> headers;
};

void BM_IsoFrameIntoRing(benchmark::State& state) {
    Received in;
    std::vector<uint8_t> ring(kFrame);
    bus::IsoCounters counters;
    bus::IsoAssembler assembler(counters);
    assembler.Configure(kChannel, kPacket, 0);
    bus::IoRequest frame;
    for (auto _ : state) {
        frame.Arm(ring.data(), kFrame);
        assembler.Attach(frame);
        for (uint32_t p = 0; p < kPackets; ++p)
            assembler.Packet(in.headers[p], in.slots.data() + static_cast<size_t>(p) * kPacket);
        if (!frame.Done()) state.SkipWithError("the frame did not complete");
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_IsoFrameIntoRing)->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpy(benchmark::State& state) {
    Received in;
    std::vector<uint8_t> ring(kFrame);
    for (auto _ : state) {
        std::memcpy(ring.data(), in.slots.data(), kFrame);
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return colour::bench::RunWithRatios(
        argc, argv, {{"IsoFrameIntoRing", "BM_IsoFrameIntoRing", "memcpy", "BM_FrameMemcpy"}});
}
