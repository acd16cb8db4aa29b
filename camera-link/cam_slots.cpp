/*
 * Keeps the process-wide table of camera slots and leads the exports from a handle to a slot and
 * from a status to a result code. A slot gets its device and header buffer only when EnsureDev or
 * EnsurePuffer is called, and Reset frees both. Record fields are atomics, while the list of found
 * cameras is copied in and out under its own mutex. SlotAt does not check its index, so callers
 * must keep it within the table.
 */
#include "camera-link/cam_slots.h"

#include <cstdio>
#include <cstring>

#include "camera-link/config.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/header_puffer.h"
#include "platform/clock.h"
#include "platform/immortal.h"
#include "platform/ui.h"

namespace corvane {

// Each store is atomic by itself but the group is not, so a reader that does not hold the slot's
// lock can see some fields reset and others still old.
void CamSlot::ResetRecord() {
    GuidHi = 0;
    GuidLo = 0;
    Handle = -1;
    DevIndex = 0;
    Connected = 0;
    DcamGrab = 0;
    Grab = 0;
    Lost = 0;
}

CameraSlot::CameraSlot(int index) : Index(index) {}

CameraSlot::~CameraSlot() = default;

CrvnDev& CameraSlot::EnsureDev() {
    if (!Dev) Dev = std::make_unique<CrvnDev>(*this);
    return *Dev;
}

HeaderPuffer& CameraSlot::EnsurePuffer() {
    if (!PufferOwner) {
        PufferOwner = std::make_unique<HeaderPuffer>();
        Puffer = PufferOwner.get();
    }
    return *PufferOwner;
}

void CameraSlot::Reset() {
    ResetRecord();
    Dev.reset();
    // Cleared before the owner frees the buffer, so that a load from here on yields null and not a
    // dangling pointer.
    Puffer = nullptr;
    PufferOwner.reset();
    NucTimeTable = 0;
    LastDataTick = 0;
    LastHeaderInd = 0;
    SynthState = 0;
    HeaderSupport = 0;
    Acq.Reset();
}

namespace {

template <size_t... I>
std::array<CameraSlot, kSlotCount> MakeSlots(std::index_sequence<I...>) {
    // A CameraSlot can be neither copied nor moved, so the elements are built in place; the
    // expansion gives each one its array position as Index.
    return {CameraSlot(static_cast<int>(I))...};
}

}  // namespace

LinkState::LinkState() : Slots(MakeSlots(std::make_index_sequence<kSlotCount>{})) {}

FoundCamList LinkState::FoundCams() const {
    std::lock_guard<std::mutex> guard(foundLock_);
    return found_;
}

void LinkState::SetFoundCams(const FoundCamList& found) {
    std::lock_guard<std::mutex> guard(foundLock_);
    found_ = found;
}

LinkState& Link() {
    return platform::Immortal<LinkState>();
}

CameraSlot& SlotAt(int index) {
    return Link().Slots[static_cast<size_t>(index)];
}

int32_t MapStatus(int status) {
    switch (status) {
        case 0:
            return LINK_OK;
        case 2:
            return -2;
        case 5:
        case 6:
            return -3;
        case static_cast<int>(CamStatus::NoAnswer):
            return LINK_ERR_NO_ANSWER;
        case 9:
            return -203;
        case static_cast<int>(CamStatus::Timeout):
            return LINK_ERR_TIMEOUT;
        case static_cast<int>(CamStatus::NoFrame):
            return LINK_ERR_NO_IMAGE;
        default:
            return LINK_ERR_FAILED;
    }
}

// The loop runs on after a match, which makes the last one win. A reset slot holds Handle -1, so
// passing -1 can find an unused slot; callers must test Connected as well, as ExportFrame does.
int FindCamSlot(int32_t handle) {
    int found = -1;
    for (const CameraSlot& slot : Link().Slots) {
        if (slot.Handle.load() == handle) found = slot.Index;
    }
    return found;
}

bool IsConnectedHandle(int32_t handle) {
    for (const CameraSlot& slot : Link().Slots) {
        // Both conditions must hold in the same slot; an unconnected slot with this handle does
        // not end the search.
        if (slot.Handle.load() == handle && slot.Connected.load() != 0) return true;
    }
    return false;
}

int CheckAnswer(platform::Hwnd window, const char* answer, const char* caption, int status) {
    const bool rejected = answer != nullptr && std::strncmp(answer, "!ERR", 4) == 0;
    if (status == 0 && !rejected) return 1;
    if (window != 0) {
        platform::ui::MessageBoxRequest box;
        box.owner = window;
        box.caption = caption != nullptr ? caption : "";
        box.icon = platform::ui::Icon::Warning;
        // A nonzero status takes precedence over the answer: status 5 with caption "X" shows
        // "Res=5 bei X". The other branch is reached only with an "!ERR" answer, so answer is not
        // null there.
        if (status != 0) {
            char text[2000];
            std::snprintf(text, sizeof text, "Res=%d bei %s", status, box.caption.c_str());
            box.text = text;
        } else {
            box.text = answer;
        }
        platform::ui::MessageBox(box);
    }
    return 0;
}

void PumpMessages(uint32_t ms) {
    const uint32_t start = platform::TickCount();
    // The test comes last, so pending messages are dispatched once even when ms is 0.
    do {
        platform::PumpPending();
        platform::SleepMs(0);
    } while (platform::TickCount() - start < ms);
}

bool IsCameraInterface(const platform::DeviceBroadcast* broadcast) {
    return broadcast != nullptr && broadcast->deviceType == platform::DBT_DEVTYP_DEVICEINTERFACE &&
           broadcast->classGuid == CameraInterfaceGuid();
}

}  // namespace corvane
