// The frame receive path on the simulated bus: the camera's packets into the ring buffers, the
// completion, the pairing of the frame with its slot and the published latest index, as fast as
// the simulated camera sends. Compare with BM_FrameMemcpy (one copy of the same frame). And the
// hand-out of one ring frame as an image record, against one copy of a record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/library.h"
#include "camera-link/receive_picture.h"
#include "corvane.h"
#include "platform/bus1394.h"
#include "protocol/camera_wire.h"
#include "sim/corvane_camera.h"
#include "sim/sim_bus.h"

namespace {

// One camera on a simulated bus, opened and streaming at `hz`, in a scratch folder.
class StreamingCamera {
  public:
    explicit StreamingCamera(double hz)
        : previous_(std::filesystem::current_path()),
          dir_(std::filesystem::temp_directory_path() /
               ("corvane-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        std::ofstream(dir_ / "Corvane.ini") << "[Version]\nProgAffinity=0\n";
        bus_ = std::make_shared<sim::SimBus>();
        platform::bus1394::InstallBus(bus_);
        camera_ = std::make_shared<sim::CorvaneCamera>(4711);
        camera_->SetGreeting("");
        camera_->SetFrameRate(hz);
        bus_->Attach(camera_);
        corvane::LibraryAttach();
        streaming_ = crvn_open_connect(4711) == 0 && crvn_image_grab(0, 32) == LINK_OK;
    }
    ~StreamingCamera() {
        crvn_image_grab_stop(0);
        corvane::LibraryDetach();
        platform::bus1394::InstallBus(nullptr);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    bool Streaming() const { return streaming_; }
    sim::CorvaneCamera& Camera() { return *camera_; }

  private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
    std::shared_ptr<sim::SimBus> bus_;
    std::shared_ptr<sim::CorvaneCamera> camera_;
    bool streaming_ = false;
};

void BM_ReceivePathFrameToPublished(benchmark::State& state) {
    StreamingCamera link(100'000.0);  // unpaced: as fast as the camera thread can packetise
    if (!link.Streaming()) {
        state.SkipWithError("the simulated camera did not stream");
        return;
    }
    corvane::CrvnDev& dev = *corvane::SlotAt(0).Dev;
    for (auto _ : state) {
        corvane::FrameLease lease;
        while (dev.GetLatestFrame(&lease, 2) != corvane::CamStatus::Ok) std::this_thread::yield();
        benchmark::DoNotOptimize(lease.Frame());
    }
    state.SetItemsProcessed(state.iterations() * 320 * 240);
    state.SetBytesProcessed(state.iterations() * corvane::kThermalFrameBytes);
}
BENCHMARK(BM_ReceivePathFrameToPublished)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The first frame of the ring, whole and at rest: the camera sent a few frames and stopped.
void BM_RingFrameRecord(benchmark::State& state) {
    StreamingCamera link(50.0);
    if (!link.Streaming() || !link.Camera().WaitFrames(3, 5000)) {
        state.SkipWithError("the simulated camera did not stream");
        return;
    }
    link.Camera().SetFrameRate(0.01);
    std::vector<uint8_t> record(corvane::kImageRecordBytes);
    for (auto _ : state) {
        if (crvn_get_imglooppos(0, record.data(), 0) != LINK_OK) {
            state.SkipWithError("the ring frame was not handed out");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * corvane::kImageRecordBytes);
}
BENCHMARK(BM_RingFrameRecord)->UseRealTime();

void BM_RecordMemcpy(benchmark::State& state) {
    const std::vector<uint8_t> frame(corvane::kImageRecordBytes, 0x5A);
    std::vector<uint8_t> copy(corvane::kImageRecordBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * corvane::kImageRecordBytes);
}
BENCHMARK(BM_RecordMemcpy)->UseRealTime();

}  // namespace
