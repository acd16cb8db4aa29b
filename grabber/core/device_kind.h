// The device kinds: the grabber type numbers a Device text selects, which are also the values of
// TGrabber's DeviceKind byte that the exports and the image pipeline branch on.
#pragma once

#include <cstdint>

namespace ulxgrab {

// Keyword and class of each kind.
enum class DeviceKind : uint8_t {
    Simul = 0,       // "simul": TGrabberSimul
    Itex = 1,        // "itex": TGrabberITEX
    Falcon = 2,      // "falcon": TGrabberFalcon
    Vpp = 3,         // "vpp": TGrabberVPP
    PcDig = 4,       // "pcdig": TGrabberPCDig
    Corvane = 5,     // "corvane": TGrabberCorvane
    Hasotec = 6,     // "hasotec": TGrabberHasotec
    Picasso = 7,     // "picasso": TGrabberPcss, whose objects carry the base kind
    EGrabber = 8,    // "egrabber": TGrabberEgrb
    Ethernet = 9,    // "ethernet": TGrabberEthernet
    Fg9800 = 10,     // "fg9800": TGrabberFG9800
    Axis = 11,       // "axis": no device of its own, the plain TGrabber
    Hadrel = 12,     // "hadrel": TGrabberHadrel
    Bitflow = 13,    // "bitflow": TGrabberBitflow
    UEye = 14,       // "ueye": TGrabberUEye
    Bitflow45 = 15,  // "bitflow45": TGrabberBitflow45
    Tessel = 16,     // "tessel": TGrabberTessel
    Crvn2 = 17,      // "crvn2": TGrabberCorvane2
    NoValid = 18,    // "novalid": no device, initgrabber fails
    // The kind the plain TGrabber and TGrabberPcss keep: Falcon's number, so the pipeline runs
    // the Falcon step on their images and the exports size them like any kind without a header.
    Base = Falcon,
};

// The number of a kind, as TGrabber's DeviceKind and the parsed type byte hold it.
constexpr uint8_t ToInt(DeviceKind kind) {
    return static_cast<uint8_t>(kind);
}

}  // namespace ulxgrab
