#include "camera-link/library.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "camera-link/acquisition.h"
#include "camera-link/cam_slots.h"
#include "camera-link/config.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/crvn_temp_alg.h"
#include "camera-link/hdz_temp_alg.h"
#include "camera-link/header_puffer.h"
#include "camera-link/host_addr_allocator.h"
#include "camera-link/hotplug.h"
#include "camera-link/link_ops.h"
#include "camera-link/premium.h"
#include "camera-link/receive_picture.h"
#include "camera-link/visible_image.h"
#include "platform/bus1394.h"
#include "platform/bus_backends.h"
#include "platform/clock.h"
#include "platform/immortal.h"
#include "platform/process.h"
#include "platform/sim_setting.h"
#include "platform/trace.h"

namespace corvane {

namespace {

struct LoadState {
    std::string logPath;
    int32_t powerKept = -1;
    bool busInstalled = false;
    // Devices whose threads did not end at the last unload: never freed.
    std::vector<std::unique_ptr<CrvnDev>> abandoned;
};

LoadState& Load() {
    return platform::Immortal<LoadState>();
}

void ResetSharedTables() {
    LinkState& link = Link();
    link.OpenCount = 0;
    link.AutoReconnect = 0;
    for (CameraSlot& slot : link.Slots) slot.Reset();
    link.SetFoundCams(FoundCamList{});
    TheHostAddrAllocator().Reset();
    HotplugState& hp = Hotplug();
    hp.NotifyRegistered = 0;
    hp.PlugWindow = 0;
    hp.PlugArrivalMsg = 0;
    hp.PlugRemovalMsg = 0;
    hp.EditorMode = 0;
    ResetVisibleImageState();
    ResetPremiumStates();
}

// One line of the log: the 24-character local time, " - ", the text. The original's text-mode
// stream turned the line end into CR CR LF; the file keeps those bytes.
void WriteLog(const char* text) {
    if (Load().logPath.empty()) return;
    FILE* file = std::fopen(Load().logPath.c_str(), "ab");
    if (file == nullptr) return;
    const std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::snprintf(stamp, sizeof stamp, "%.24s", std::ctime(&now));
    std::fprintf(file, "%s - %s\r\r\n", stamp, text);
    std::fclose(file);
}

// A mistake in CORVANE_SIM would otherwise only show as "no camera": said on stderr whatever the
// trace setting, since the user asked for simulated cameras and gets fewer.
void ReportSimSetting() {
    const char* sim = std::getenv("CORVANE_SIM");
    if (sim == nullptr) return;
    for (const std::string& line : platform::SimSettingProblems(sim, Config().Lumetra.load() == 1))
        std::fputs(line.c_str(), stderr);
}

}  // namespace

void LibraryAttach() {
    char cwd[251] = {};
    IniPath() =
        getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/Corvane.ini" : std::string();

    ReadLoadSettings();
    platform::DebugOut(Config().Lumetra.load() == 1 ? "Corvane.Dll für Lumetra!!!\n"
                                                    : "Corvane.Dll für Corvane!!!\n");
    Load().logPath.clear();
    if (Config().LogEnabled.load() == 1 && getcwd(cwd, sizeof cwd) != nullptr) {
        Load().logPath = std::string(cwd) + "/CorvaneDll.Log";
        WriteLog("DLL_PROCESS_ATTACH");
    }
    ReportSimSetting();
    if (Config().ProgAffinity.load() == 1) {
        platform::process::SetAffinityMask(1);
        platform::DebugOut("ProgAffinity=1\n");
    }
    Load().powerKept = platform::process::PowerState(0);

    ResetSharedTables();
    CrvnTempAlgTable().Clear();
    HdzTempAlgTable().Clear();

    // The bus of the first backend that has one (the simulated cameras of CORVANE_SIM are on
    // it from the load on); without one, the bus installed before stays.
    if (auto bus = platform::bus1394::OpenRegisteredBus()) {
        platform::bus1394::InstallBus(bus);
        Load().busInstalled = true;
    }

    SlotAt(0).EnsureDev();
    FindCamerasInto(0, 0, nullptr, nullptr);
    StartServiceThreads();
}

void LibraryDetach() {
    LinkState& link = Link();
    const bool threadsEnded = StopServiceThreads();
    for (CameraSlot& slot : link.Slots) {
        auto guard = slot.Locked();
        CrvnDev* dev = slot.Dev.get();
        if (slot.Connected.load() == 0 || dev == nullptr) continue;
        if (slot.Grab.load() != 0) dev->StopGrab(slot.GuidHi.load(), slot.GuidLo.load());
        dev->Disconnect(slot.GuidHi.load(), slot.GuidLo.load());
    }
    if (!threadsEnded) {
        // A service thread may still use the camera objects: they stay.
        for (CameraSlot& slot : link.Slots) {
            if (slot.Dev) Load().abandoned.push_back(std::move(slot.Dev));
        }
    }
    // Devices go before the header buffers their message threads write into.
    for (CameraSlot& slot : link.Slots) slot.Dev.reset();
    ResetSharedTables();

    const int32_t kept = Load().powerKept;
    if (kept == 0 || kept == 1) platform::process::PowerState(kept == 1 ? 1 : 0);
    WriteBackColourSettings();
    WriteLog("DLL_PROCESS_DETACH");
    if (Load().busInstalled) {
        platform::bus1394::InstallBus(nullptr);
        Load().busInstalled = false;
    }
}

}  // namespace corvane
