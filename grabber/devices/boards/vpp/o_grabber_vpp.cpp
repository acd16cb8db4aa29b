/*
 * Takes each image as a snapshot in a bitmap block and copies one frame of its pixels out.
 * InitGrabber fills the configuration record that later snaps pass back, so it must run first.
 * SnapPicture and GrabPicture share Acquire; starting and stopping only report success.
 */
#include "grabber/devices/boards/vpp/o_grabber_vpp.h"

#include <iterator>

#include "platform/bytes.h"
#include "platform/globalmem.h"

namespace ulxgrab {

int32_t VppFormatBytes(uint8_t format) {
    // Indexed by format 0 to 11: format 8 gives 4. From 12 on the result is 0, and InitGrabber
    // keeps its ImgBytePP.
    static constexpr int32_t kBytes[] = {1, 1, 1, 1, 2, 2, 3, 3, 4, 3, 3, 2};
    return format < std::size(kBytes) ? kBytes[format] : 0;
}

TGrabberVPP::TGrabberVPP() : TBoardGrabber(kTraits) {}

TGrabberVPP::~TGrabberVPP() {
    // Called at this level because a virtual call from the base destructor would no longer reach
    // this class's CloseGrabber.
    CloseForDestruction();
}

bool TGrabberVPP::InitGrabber(int32_t /*param*/) {
    const VppEntries& vpp = Vpp();
    uint8_t* config = VpxConfig.data();
    vpp.VPP_init();  // a failure here shows at VPX_prepare
    vpp.VPX_readIniFile(Conf.c_str(), ConfSection.c_str(), config);
    // Kept from before VPX_prepare, while format and grab size are read after it and so follow any
    // change it makes to the record.
    const uint8_t mode = config[kConfigMode];
    if (mode == 0 || mode == 1) {
        ImgWidth = platform::LoadLE16(config + kConfigWidth1);
        ImgHeight = platform::LoadLE16(config + kConfigHeight1);
    }
    if (!VPPCheck(vpp.VPX_prepare(config, 1))) return false;
    if (const int32_t bytes = VppFormatBytes(config[kConfigFormat])) ImgBytePP = bytes;
    ImgBPP = GrabBPP = 8 * ImgBytePP;
    if (mode == 0) {
        GrabWidth = platform::LoadLE16(config + kConfigWidth0);
        GrabHeight = platform::LoadLE16(config + kConfigHeight0);
    } else if (mode == 1) {
        GrabWidth = platform::LoadLE16(config + kConfigWidth1);
        GrabHeight = platform::LoadLE16(config + kConfigHeight1);
    }
    return true;
}

bool TGrabberVPP::Acquire(uint8_t* buffer) {
    if (!buffer) return false;
    const VppEntries& vpp = Vpp();
    if (!VPPCheck(vpp.VPX_snap(VpxConfig.data()))) return false;
    // Starts as null so that the block is freed below whenever one was delivered, even if the
    // readout reports failure.
    platform::HGlobal dib = nullptr;
    const bool readOut = VPPCheck(vpp.VPX_readoutDIB(VpxConfig.data(), &dib));
    bool ok = false;
    if (readOut) {
        if (const auto* block = static_cast<const uint8_t*>(platform::GlobalLock(dib))) {
            const uint64_t size = platform::GlobalSize(dib);
            const int64_t frame = FrameSize();
            if (size >= kDibHeaderBytes) {
                // With 256 colours the pixels start at 40 + 1024 = 1064. The 64-bit sum cannot
                // wrap, and testing it against the size first keeps the subtraction from going
                // below zero.
                const uint64_t pixels =
                    kDibHeaderBytes + 4 * uint64_t{platform::LoadLE32(block + kDibColourCount)};
                if (pixels <= size && static_cast<uint64_t>(frame) <= size - pixels)
                    ok = CopyFrame(buffer, Capacity(), block + pixels, frame);
            }
            platform::GlobalUnlock(dib);
        }
    }
    if (dib) platform::GlobalFree(dib);
    return ok;
}

bool TGrabberVPP::SnapPicture(uint8_t* buffer) {
    if (!Acquire(buffer)) return false;
    Pipeline(buffer);
    return true;
}

bool TGrabberVPP::GrabPicture(uint8_t* buffer, int32_t frameSelector) {
    return CounterGrab(buffer, frameSelector, [&] { return Acquire(buffer); });
}

bool TGrabberVPP::StartGrabber() {
    return true;
}

bool TGrabberVPP::StopGrabber() {
    return true;
}

bool TGrabberVPP::CloseGrabber() {
    const VppEntries& vpp = Vpp();
    // If finishing the snap fails, VPP_closedown is not called.
    if (!VPPCheck(vpp.VPP_finishSnap())) return false;
    return VPPCheck(vpp.VPP_closedown(1));
}

}  // namespace ulxgrab
