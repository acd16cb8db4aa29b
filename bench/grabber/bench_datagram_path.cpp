// The network grabber's datagram path over loopback: the simulated camera sends a 320 x 240 frame
// as 56 datagrams, and the grabber takes them through its socket events, places them and hands
// the frame out (BM_DatagramPath). The reference is what a user would write instead: a plain
// receive loop on a UDP socket taking the same datagrams from the same camera (BM_RawRecv).
// Sending is not timed. Prints "ratio datagram_path/raw_recv <value>" (time per frame).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/colour-pipeline/ratio_reporter.h"
#include "grabber/devices/ethernet/o_grabber_ethernet.h"
#include "platform/clock.h"
#include "sim/net_camera.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kFrame = 320 * 240;

void BM_DatagramPath(benchmark::State& state) {
    platform::ScopedTimeScale fast(100);  // the opening's pauses between commands
    sim::NetCamera camera;
    camera.SetDatagramGap(0us);
    camera.SetGrabInterval(std::chrono::hours(1));  // one frame at ":grab on", then the bench's
    const auto dir =
        std::filesystem::temp_directory_path() / ("ulxgrab-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "grabber.ini")
        << "[Net]\nDevice=ethernet\nGrabMode=1\nConfSection=Net\nTCPClientHost=127.0.0.1\n"
        << "TCPClientPort=" << camera.CommandPort()
        << "\nUDPServerPort=" << sim::NetCamera::FreeUdpPort() << "\nUDPMaxSize=1400\n";
    ulxgrab::TGrabberEthernet grabber;
    grabber.IniPath = (dir / "grabber.ini").string();
    grabber.IniSection = "Net";
    std::vector<uint8_t> image(static_cast<size_t>(grabber.DeliveredBytes()));
    if (!grabber.DLLInit() || !grabber.InitGrabber(0) || !grabber.StartGrabber()) {
        state.SkipWithError("the grabber did not open");
    } else {
        while (!grabber.GrabPicture(image.data(), -2)) {
        }
        int buffer = 1;
        for (auto _ : state) {
            state.PauseTiming();
            camera.SendFrame(buffer);
            buffer ^= 1;
            state.ResumeTiming();
            while (!grabber.GrabPicture(image.data(), -2)) {
            }
        }
        const auto last = sim::NetCamera::Pattern(camera.FramesSent() - 1, kFrame);
        if (!std::equal(last.begin(), last.end(), image.begin()))
            state.SkipWithError("the last frame is not the camera's");
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
        grabber.CloseGrabber();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DatagramPath)->Unit(benchmark::kMicrosecond);

void BM_RawRecv(benchmark::State& state) {
    sim::NetCamera camera;
    camera.SetDatagramGap(0us);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int queue = 4 << 20;
    ::setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&at), &length);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = at;
    to.sin_port = htons(camera.CommandPort());
    const std::string commands =
        ":udp 127.0.0.1," + std::to_string(ntohs(at.sin_port)) + "\r:bsize 1400\r";
    if (::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::send(tcp, commands.data(), commands.size(), 0) < 0 || !camera.WaitForCommands(2, 10s)) {
        state.SkipWithError("the camera did not listen");
    } else {
        std::vector<uint8_t> datagram(ulxgrab::kEthernetRecvBufSize);
        int buffer = 0;
        for (auto _ : state) {
            state.PauseTiming();
            camera.SendFrame(buffer);
            buffer ^= 1;
            state.ResumeTiming();
            size_t payload = 0;
            while (payload < kFrame) {
                const ssize_t n = ::recv(udp, datagram.data(), datagram.size(), 0);
                if (n > 28) payload += static_cast<size_t>(n) - 28;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
    }
    ::close(tcp);
    ::close(udp);
}
BENCHMARK(BM_RawRecv)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return colour::bench::RunWithRatios(
        argc, argv, {{"datagram_path", "BM_DatagramPath", "raw_recv", "BM_RawRecv"}});
}
