/*
 * Drives one camera through the bound ifcapi entries, using the module and camera handles that
 * InitGrabber stores and CloseGrabber clears. In grab mode 1, StartGrabber hands the base's ring
 * to the library, GrabPicture waits for the newest frame and has the base choose and copy it, and
 * StopGrabber freezes the grab. Modes 0 and 2 snap straight into the caller's buffer.
 */
#include "grabber/devices/boards/pcdig/o_grabber_pcdig.h"

#include <array>

#include "platform/bytes.h"

namespace ulxgrab {

TGrabberPCDig::TGrabberPCDig() : TBoardGrabber(kTraits) {}

TGrabberPCDig::~TGrabberPCDig() {
    CloseForDestruction();
}

bool TGrabberPCDig::DeviceOpen() const {
    return PcdCapMod != nullptr;
}

bool TGrabberPCDig::InitGrabber(int32_t /*param*/) {
    const IfcEntries& ifc = Ifc();
    PcdCapMod = ifc.IFC_IfxCreateCaptureModule("PCD", 0, Conf.c_str());
    if (!PcdCapMod) return false;
    PcdCamera = ifc.CICapMod_GetCam(PcdCapMod, 0);
    std::array<uint8_t, kPcdAttrBytes> attributes{};
    ifc.CICamera_GetAttr(PcdCamera, attributes.data(), 1);
    GrabWidth = ImgWidth = static_cast<int32_t>(platform::LoadLE32(&attributes[0]));
    GrabHeight = ImgHeight = static_cast<int32_t>(platform::LoadLE32(&attributes[4]));
    ifc.CICamera_LinearizeLut(PcdCamera, 0, 2);
    // Must follow the camera's size, which would otherwise overwrite what the ini file sets.
    ReadMainSettings(IniPath, IniSection);
    return true;
}

bool TGrabberPCDig::ReInitGrabber(int32_t /*handle*/) {
    // InitGrabber overwrites PcdCapMod without deleting the module it held, so the old one has to
    // go first.
    CloseGrabber();
    return InitGrabber(0);
}

bool TGrabberPCDig::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    if (Ifc().CICamera_SeqSnap(PcdCamera, buffer, 1, 0, 0, GrabWidth, GrabHeight, GrabberTO) == 0)
        return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberPCDig::StartGrabber() {
    if (GrabMode != 1) return true;
    // With AcqModulo 1, a 256 x 256 frame at 16 bits takes 131072 bytes, so 8 buffers need
    // 1048576.
    if (!EnsureRing(BufferCount, DeviceFrameBytes())) return false;
    PcdGrabId = Ifc().CICamera_Grab_HostBufEx(PcdCamera, 0, Ring(), BufferCount, -1, 0, 0,
                                              GrabWidth, GrabHeight);
    return PcdGrabId != nullptr;
}

bool TGrabberPCDig::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    return GrabByMode(buffer, [&] {
        const IfcEntries& ifc = Ifc();
        void* frame = nullptr;
        int32_t acquired = 0;
        const auto seq = static_cast<int16_t>(ifc.CICamera_GrabWaitFrameEx(
            PcdCamera, PcdGrabId, &frame, -1, TriggerTO, 0, &acquired, nullptr));
        if (seq < 0) return false;
        // The lock holds the frame during the copy. DeliverFromRing runs the release even for a
        // frame the selector refuses, so each lock is paired.
        ifc.CICamera_GrabLockEx(PcdCamera, PcdGrabId, seq);
        return DeliverFromRing(buffer, seq, frameSelector, static_cast<const uint8_t*>(frame),
                               [&] { ifc.CICamera_GrabReleaseEx(PcdCamera, PcdGrabId, seq); });
    });
}

bool TGrabberPCDig::StopGrabber() {
    if (GrabMode == 1) Ifc().CICamera_FreezeEx(PcdCamera, PcdGrabId);
    return true;
}

bool TGrabberPCDig::CloseGrabber() {
    if (PcdCapMod) Ifc().IFC_IfxDeleteCaptureModule(PcdCapMod);
    // Clearing the module makes DeviceOpen false, so a repeated close deletes nothing.
    PcdCapMod = nullptr;
    PcdCamera = nullptr;
    PcdGrabId = nullptr;
    return true;
}

// On and off differ only in the start event, 2 or 0; the parameters and the enable value stay the
// same.
bool TGrabberPCDig::SetTrigger(int32_t startEvent) {
    const IfcEntries& ifc = Ifc();
    ifc.CICamera_SetAcqParam(PcdCamera, 11, 1.0, 0);
    ifc.CICamera_SetAcqParam(PcdCamera, 10, 1.0, 0);
    ifc.CPCDig_SetAcqTriggerEvents(PcdCapMod, startEvent, 0, 1);
    return true;
}

bool TGrabberPCDig::TriggerOn() {
    return SetTrigger(2);
}

bool TGrabberPCDig::TriggerOff() {
    return SetTrigger(0);
}

}  // namespace ulxgrab
