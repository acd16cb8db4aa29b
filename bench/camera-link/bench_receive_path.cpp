// The frame receive path on the simulated bus: the camera's packets into the ring buffers, the
// completion, the pairing of the frame with its slot and the published latest index, as fast as
// the simulated camera sends. Compare with BM_FrameMemcpy (one copy of the same frame).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/library.h"
#include "corvane.h"
#include "platform/bus1394.h"
#include "sim/corvane_camera.h"
#include "sim/sim_bus.h"

namespace {

void BM_ReceivePathFrameToPublished(benchmark::State& state) {
    const auto previous = std::filesystem::current_path();
    const auto dir =
        std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream(dir / "Corvane.ini") << "[Version]\nProgAffinity=0\n";

    auto bus = std::make_shared<sim::SimBus>();
    platform::bus1394::InstallBus(bus);
    auto camera = std::make_shared<sim::CorvaneCamera>(4711);
    camera->SetGreeting("");
    camera->SetFrameRate(100'000.0);  // unpaced: as fast as the camera thread can packetise
    bus->Attach(camera);
    corvane::LibraryAttach();
    if (crvn_open_connect(4711) != 0 || crvn_image_grab(0, 32) != LINK_OK) {
        state.SkipWithError("the simulated camera did not stream");
    } else {
        corvane::CrvnDev& dev = *corvane::SlotAt(0).Dev;
        for (auto _ : state) {
            uint8_t* frame = nullptr;
            uint16_t position = 0;
            while (dev.GetLatestFrame(&frame, &position, 2) != corvane::CamStatus::Ok)
                std::this_thread::yield();
            benchmark::DoNotOptimize(frame);
        }
        state.SetItemsProcessed(state.iterations() * 320 * 240);
        state.SetBytesProcessed(state.iterations() * 153'608);
        crvn_image_grab_stop(0);
    }
    corvane::LibraryDetach();
    platform::bus1394::InstallBus(nullptr);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReceivePathFrameToPublished)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
