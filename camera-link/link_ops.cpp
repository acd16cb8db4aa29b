/*
 * Carries a camera from search to close and exchanges text commands with it. FindCamerasInto
 * enumerates and gives the cameras to slots by position; OpenConnect then picks a slot by serial,
 * connects, checks versions and probes for header support, and CloseConnect ends the connection.
 * Opening therefore needs an earlier search. Open and close hold the slot's lock, while
 * OperateCommand holds the device's exchange lock, so commands to one camera run one after
 * another.
 */
#include "camera-link/link_ops.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "camera-link/acquisition.h"
#include "camera-link/cam_receiver.h"
#include "camera-link/config.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/header_puffer.h"
#include "camera-link/hotplug.h"
#include "corvane.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/ui.h"

namespace corvane {

// The serial is the low half of the GUID's high word: 0x0457 there gives 1111. The array must have
// room for n entries.
void CopySerials(const FoundCamList& found, int n, int32_t* serials) {
    if (serials == nullptr) return;
    for (int i = 0; i < n; ++i) {
        serials[i] = static_cast<int32_t>(found.guids[static_cast<size_t>(i)].hi & 0xFFFF);
    }
}

void AssignFoundCamsToSlots(const FoundCamList& found) {
    if (found.count == 0) return;
    CameraSlot& first = SlotAt(0);
    // A connected slot keeps the camera it is connected to.
    if (first.Connected.load() == 0 &&
        (first.GuidHi.load() != found.guids[0].hi || first.GuidLo.load() != found.guids[0].lo)) {
        first.GuidHi = found.guids[0].hi;
        first.GuidLo = found.guids[0].lo;
        first.DevIndex = 0;
    }
    first.EnsureDev();
    // Slot 0 takes a new first camera while unconnected, but a later slot is filled only while it
    // has no device. After that it keeps its GUID even when the enumeration order has changed.
    for (int i = 1; i < found.count; ++i) {
        CameraSlot& slot = SlotAt(i);
        if (slot.Dev) continue;
        slot.EnsureDev();
        slot.GuidHi = found.guids[static_cast<size_t>(i)].hi;
        slot.GuidLo = found.guids[static_cast<size_t>(i)].lo;
        slot.DevIndex = i;
    }
}

void FindCamerasInto(uint32_t limitMs, uint32_t stepMs, int32_t* count, int32_t* serials) {
    FoundCamList found;
    FindStatus status;
    const uint32_t start = platform::TickCount();
    // Only IndexMissing is tried again, and a limit of 0 makes a single pass.
    for (;;) {
        status = FindCameraDevices(CameraProductBits(), kCameraGuidLo, found);
        if (status != FindStatus::IndexMissing || platform::TickCount() - start >= limitMs) break;
        platform::SleepMs(stepMs);
    }
    Link().SetFoundCams(found);
    if (status == FindStatus::Found) AssignFoundCamsToSlots(found);
    const int n = status == FindStatus::Found ? found.count : 0;
    if (count != nullptr) *count = n;
    CopySerials(found, n, serials);
}

CamStatus ConnectWithRetries(CrvnDev& dev, uint32_t guidHi, uint32_t guidLo) {
    CamStatus result = dev.Connect(guidHi, guidLo);
    // Only Failed is asked again; other codes return at once. The worst case is 16 calls with 15
    // pauses, 4.5 s of sleep.
    for (int retry = 0; result == CamStatus::Failed && retry < 15; ++retry) {
        platform::SleepMs(300);
        platform::DebugOut("Whlg. kxx_open_connect!\n");
        result = dev.Connect(guidHi, guidLo);
    }
    return result;
}

int32_t OperateCommand(CrvnDev& dev, const char* command, char* answer, int32_t timeoutMs) {
    if (std::strlen(command) > kCommandBlockBytes) return LINK_ERR_SEND;
    // A 'u' as second character, as in "?ulx", keeps the command out of the trace and skips the
    // message pump.
    const bool quiet = command[0] != '\0' && command[1] == 'u';
    // The window messages are dispatched before the exchange begins: a handler may open, close
    // or restart a camera, which waits for its slot's lock, and a thread holding that lock may
    // be waiting for this exchange to end.
    if (!quiet) PumpMessages(5);
    auto exchange = dev.LockExchange();
    char stale[CamReceiver::kBlockBytes];
    // Up to 11 answers left by earlier commands are thrown away, or one could be taken for the
    // answer to this command.
    for (int i = 0; i < 11 && dev.RecvAnswer(stale) == CamStatus::Ok; ++i) {
    }
    platform::SleepMs(0);
    answer[0] = '\0';
    if (dev.SendCommand(command) != CamStatus::Ok) return LINK_ERR_SEND;
    if (!quiet) platform::DebugOutF("Cmd: %s -", command);
    const uint32_t start = platform::TickCount();
    CamStatus status;
    for (;;) {
        const uint32_t now = platform::TickCount();
        status = dev.RecvAnswer(answer);
        // Time is judged after the receive and wins over it: with a limit of 2000 ms, an answer
        // seen at 2001 still returns a timeout. The unsigned difference holds across a tick wrap:
        // start 0xFFFFFF00 and now 0x100 give 512 ms.
        if (static_cast<int64_t>(now - start) > static_cast<int64_t>(timeoutMs)) {
            status = CamStatus::Timeout;
            break;
        }
        if (status == CamStatus::Ok) break;
        // A camera closed meanwhile answers no more: its answer receiver has stopped.
        if (!dev.HasFlag(CrvnDev::kFlagConnected)) {
            status = CamStatus::Timeout;
            break;
        }
        platform::SleepMs(1);
    }
    if (!quiet) platform::DebugOutF(" %s\n", answer);
    return MapStatus(status);
}

void CheckCameraVersion(CrvnDev& dev) {
    char answer[CamReceiver::kBlockBytes];
    if (OperateCommand(dev, "?ver", answer, 2000) != LINK_OK) return;
    if (Config().Warnung.load() <= 0 || std::strncmp(answer, "!ver", 4) != 0) return;
    float c = 0;
    unsigned f[4] = {};
    float i1 = 0, i2 = 0, k1 = 0, k2 = 0, o1 = 0, o2 = 0;
    const int fields = std::sscanf(answer, "!ver C:%f,F:%x.%x(%x.%x),I:%f(%f),K:%f(%f),O:%f(%f)",
                                   &c, &f[0], &f[1], &f[2], &f[3], &i1, &i2, &k1, &k2, &o1, &o2);
    // The O pair may be missing: nine fields reach through K, eleven include O.
    if (fields < 9) return;
    std::string text = "Warnung! Versionsinkonsistenz ";
    const bool firmwareKnown = !((f[0] & 0xFF) == 0xFF && (f[1] & 0xFF) == 0xFF);
    if (firmwareKnown && ((f[0] & 0xFF) != (f[2] & 0xFF) || (f[1] & 0xFF) != (f[3] & 0xFF))) {
        text += platform::Format("F:%x.%x(%x.%x) ", f[0], f[1], f[2], f[3]);
    }
    if (i1 < 2.545f && i1 != i2) text += platform::Format("I:%.2f(%.2f) ", i1, i2);
    if (k1 < 2.545f && k1 != k2) text += platform::Format("K:%.2f(%.2f) ", k1, k2);
    if (fields == 11 && o1 < 2.545f && o1 != o2) text += platform::Format("O:%.2f(%.2f) ", o1, o2);
    // The opening text has 30 characters, so the box appears only when a mismatch was added.
    if (text.size() > 33) {
        platform::ui::MessageBoxRequest box;
        box.text = text;
        box.caption = "Corvane-Versionsabfrage";
        box.systemModal = true;
        platform::ui::MessageBox(box);
    }
}

int32_t OpenConnect(int32_t serial) {
    LinkState& link = Link();
    if (link.OpenCount.load() >= kSlotCount) return LINK_ERR_FAILED;
    const uint32_t guidHi = static_cast<uint32_t>(serial) | CameraProductBits();
    const uint32_t guidLo = serial < 0 ? 0xFFFFFFFFu : kCameraGuidLo;
    const FoundCamList found = link.FoundCams();
    int index = -1;
    // Compares with the slots rather than the found list, because a slot may hold another camera
    // than the one at its position in the enumeration.
    for (int i = 0; i < found.count; ++i) {
        const CameraSlot& s = SlotAt(i);
        if (s.GuidHi.load() == guidHi && s.GuidLo.load() == guidLo) index = i;
    }
    if (index < 0) return LINK_ERR_UNKNOWN;
    CameraSlot& slot = SlotAt(index);
    auto guard = slot.Locked();
    // Tested under the lock, so of two opens at once the second sees the first one's result.
    if (slot.Connected.load() != 0) return LINK_ERR_ALREADY_OPEN;
    CrvnDev& dev = slot.EnsureDev();

    if (ConnectWithRetries(dev, guidHi, guidLo) != CamStatus::Ok) return LINK_ERR_FAILED;

    HeaderPuffer& puffer = slot.EnsurePuffer();
    // Whatever the slot's last connection left, this one starts with no stream.
    ClearStreamState(slot, dev);
    slot.Lost = 0;
    slot.Connected = 1;
    slot.Handle = index;
    link.OpenCount.fetch_add(1);
    HotplugState& hp = Hotplug();
    if (hp.NotifyRegistered.load() == 0) {
        RegisterOnHiddenWindow(dev);
        hp.NotifyRegistered = 1;
    }

    ReadOpenSettings();
    CheckCameraVersion(dev);
    char answer[CamReceiver::kBlockBytes];
    // A header already stored at position 0 shows support without a command; otherwise the camera
    // must answer "?ulx".
    const bool headers = puffer.IndexAt(0) != HeaderPuffer::kEmpty ||
                         OperateCommand(dev, "?ulx", answer, 2000) == LINK_OK;
    slot.HeaderSupport = headers ? 1 : 0;
    return index;
}

int32_t CloseConnect(CameraSlot& slot, CrvnDev& dev) {
    LinkState& link = Link();
    auto guard = slot.Locked();
    if (slot.Connected.load() == 0) return LINK_ERR_NOT_CONNECTED;
    dev.Disconnect(slot.GuidHi.load(), slot.GuidLo.load());
    // The streams ended with the connection (Disconnect stopped whichever ran).
    ClearStreamState(slot, dev);
    slot.Connected = 0;
    slot.Handle = -1;
    int32_t open = link.OpenCount.load();
    // Counts down but not below zero. A failed exchange reloads the count, and the loop tests it
    // again.
    while (open > 0 && !link.OpenCount.compare_exchange_weak(open, open - 1)) {
    }
    return LINK_OK;
}

}  // namespace corvane
