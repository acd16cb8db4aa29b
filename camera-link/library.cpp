#include "camera-link/library.h"

#include "camera-link/acquisition.h"
#include "camera-link/cam_slots.h"
#include "camera-link/crvn_temp_alg.h"
#include "camera-link/config.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/header_puffer.h"
#include "camera-link/host_addr_allocator.h"
#include "camera-link/link_ops.h"
#include "camera-link/receive_picture.h"

namespace corvane {

namespace {

void ResetSharedTables() {
    LinkState& link = Link();
    link.OpenCount = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        const size_t s = static_cast<size_t>(i);
        link.CamSlotTable[s].Reset();
        link.HeaderPuffers[s] = nullptr;
        link.HeaderPufferOwners[s].reset();
        link.NucTimeTable[s] = 0;
        link.LastDataTick[s] = 0;
        link.LastHeaderInd[s] = 0;
        link.SynthState[s] = 0;
        link.HeaderSupport[s] = 0;
        link.CamDevTable[s].reset();
    }
    link.SetFoundCams(FoundCamList{});
    TheHostAddrAllocator().Reset();
    ResetAcquisitions();
}

}  // namespace

void LibraryAttach() {
    ResetSharedTables();
    CrvnTempAlgTable().Clear();
    LinkState& link = Link();
    link.CamDevTable[0] = std::make_unique<CrvnDev>(0);
    FindCamerasInto(0, 0, nullptr, nullptr);
}

void LibraryDetach() {
    LinkState& link = Link();
    for (int i = 0; i < kSlotCount; ++i) {
        const size_t s = static_cast<size_t>(i);
        std::lock_guard<std::recursive_mutex> guard(link.SlotLocks[s]);
        CamSlot& slot = link.CamSlotTable[s];
        CrvnDev* dev = link.CamDevTable[static_cast<size_t>(slot.DevIndex.load())].get();
        if (slot.Connected.load() != 0 && dev != nullptr) {
            dev->Disconnect(slot.GuidHi.load(), slot.GuidLo.load());
        }
    }
    // Devices go before the header buffers their message threads write into.
    for (auto& dev : link.CamDevTable) dev.reset();
    ResetSharedTables();
}

}  // namespace corvane
