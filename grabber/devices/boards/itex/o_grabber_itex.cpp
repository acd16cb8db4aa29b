/*
 * Drives the board through the bound library table: InitGrabber stores the two module handles that
 * the snapshot, grab and trigger calls use, so it must succeed before them. In grab mode 1
 * StartGrabber hands the library a host ring, GrabPicture takes its newest frame and StopGrabber
 * ends the grab. Snapshots and triggered reads bypass the ring and fill the caller's buffer.
 */
#include "grabber/devices/boards/itex/o_grabber_itex.h"

#include <algorithm>
#include <cstring>

namespace ulxgrab {

TGrabberITEX::TGrabberITEX() : TBoardGrabber(kTraits) {}

TGrabberITEX::~TGrabberITEX() {
    // Called here because in the base destructor the virtual CloseGrabber would no longer reach
    // this class.
    CloseForDestruction();
}

bool TGrabberITEX::InitGrabber(int32_t /*param*/) {
    const ItexEntries& itx = Itex();
    if (Conf.size() > kConfChars) return false;
    char name[kConfChars + 1] = {};
    // The zero fill supplies the terminator: 79 characters take name[0] to name[78], and name[79]
    // stays 0.
    std::memcpy(name, Conf.data(), Conf.size());
    if (itx.itx_load_cnf(name) != 0) return false;
    if (itx.itx_init_sys(0) != 0) return false;
    IcpModule = itx.itx_get_modcnf(nullptr, "ICP", 100);
    if (!IcpModule) return false;
    AmModule = itx.icp_get_slot0(IcpModule);
    if (!AmModule) return false;
    itx.icp_bm_mode(IcpModule, 1);
    itx.icp_get_acq_dim(IcpModule, &ImgWidth, &ImgHeight);
    // AcqWidth and AcqHeight keep the board's size when the ini file read below changes the grab
    // size; DeviceFrameBytes needs both.
    GrabWidth = AcqWidth = ImgWidth;
    GrabHeight = AcqHeight = ImgHeight;
    ReadMainSettings(IniPath, IniSection);
    return true;
}

int64_t TGrabberITEX::DeviceFrameBytes() const {
    return std::max(DeviceFrameBytesOf(GrabWidth, GrabHeight),
                    DeviceFrameBytesOf(AcqWidth, AcqHeight));
}

bool TGrabberITEX::SnapPicture(uint8_t* buffer) {
    if (!buffer || Itex().itx_host_snap(IcpModule, buffer) != 0) return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberITEX::StartGrabber() {
    if (GrabMode == 1) {
        if (!AllocateRing(BufferCount, DeviceFrameBytes())) return false;
        DeviceHandle = Itex().itx_host_grab(IcpModule, Ring(), BufferCount);
    } else if (GrabMode == 0 || GrabMode == 2) {
        AllocateRing(1, FrameSize());
    }
    return true;
}

bool TGrabberITEX::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    return GrabByMode(buffer, [&] {
        const ItexEntries& itx = Itex();
        void* frame = nullptr;
        const int16_t seq = itx.itx_grab_latest_seqnum(DeviceHandle, 1, &frame, 1);
        if (seq < 0) return false;
        // The frame address holds only until its number is released, so the release travels along
        // as a callback.
        return DeliverFromRing(buffer, seq, frameSelector, static_cast<const uint8_t*>(frame),
                               [&] { itx.itx_host_grab_release(DeviceHandle, seq); });
    });
}

bool TGrabberITEX::StopGrabber() {
    if (GrabMode == 1) Itex().itx_host_grab_stop(DeviceHandle);
    return true;
}

bool TGrabberITEX::CloseGrabber() {
    CheckError(Itex().itx_remove_sys(0), 0, "ITEX: itx_remove_sys failed");
    return true;
}

bool TGrabberITEX::TriggerOn() {
    const ItexEntries& itx = Itex();
    itx.icp_amtrig_enable(IcpModule, 1);
    itx.amdig_trigen(AmModule, 0);
    itx.amdig_trigen(AmModule, 1);
    return itx.itx_host_trig_snap(IcpModule) == 0;
}

bool TGrabberITEX::TriggerOff() {
    return Itex().icp_amtrig_enable(IcpModule, 0) == 0;
}

bool TGrabberITEX::WaitTrigger(uint8_t* buffer) {
    const ItexEntries& itx = Itex();
    // Any result but 1, a time-out included, returns with the buffer untouched.
    if (itx.itx_host_wait_trig(IcpModule, TriggerTO) != 1) return false;
    itx.amdig_trigen(AmModule, 0);
    itx.amdig_trigen(AmModule, 1);
    itx.itx_host_trig_snap(IcpModule);
    return itx.itx_host_trig_read(IcpModule, 0, 0, GrabWidth, GrabHeight, buffer) == 0;
}

}  // namespace ulxgrab
