/*
 * Turns the Device text of an ini section into a type byte and that byte into a grabber object.
 * initgrabber parses the text first, then asks whether the kind is built, and only then creates
 * the object. The keyword table and the maker table are both indexed by kind number, so a new kind
 * needs its enum value, its keyword at that position and a maker row. Creation and the built check
 * drop the type's top bit, while parsing keeps it for the caller.
 */
#include "grabber/core/grabber_types.h"

#include "grabber/devices/boards/bitflow/o_grabber_bitflow.h"
#include "grabber/devices/boards/bitflow/o_grabber_bitflow45.h"
#include "grabber/devices/boards/egrabber/o_grabber_egrb.h"
#include "grabber/devices/boards/falcon/o_grabber_falcon.h"
#include "grabber/devices/boards/fg9800/o_grabber_fg9800.h"
#include "grabber/devices/boards/hasotec/o_grabber_hasotec.h"
#include "grabber/devices/boards/itex/o_grabber_itex.h"
#include "grabber/devices/boards/pcdig/o_grabber_pcdig.h"
#include "grabber/devices/boards/picasso/o_grabber_pcss.h"
#include "grabber/devices/boards/ueye/o_grabber_ueye.h"
#include "grabber/devices/boards/vpp/o_grabber_vpp.h"
#include "grabber/devices/corvane/o_grabber_corvane.h"
#include "grabber/devices/crvn2/o_grabber_corvane2.h"
#include "grabber/devices/ethernet/o_grabber_ethernet.h"
#include "grabber/devices/hadrel/o_grabber_hadrel.h"
#include "grabber/devices/simul/o_grabber_simul.h"
#include "grabber/devices/tessel/o_grabber_tessel.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/xhlp_div.h"

namespace ulxgrab {

// Position is the kind number: the parser returns the index of the match, so the order must follow
// DeviceKind.
const std::array<const char*, kGrabberTypeCount> GrabberTypeNames = {
    "simul",   "itex",      "falcon",   "vpp",    "pcdig",  "corvane", "hasotec",
    "picasso", "egrabber",  "ethernet", "fg9800", "axis",   "hadrel",  "bitflow",
    "ueye",    "bitflow45", "tessel",   "crvn2",  "novalid"};

namespace {

using GrabberMaker = std::unique_ptr<TGrabber> (*)();

std::unique_ptr<TGrabber> MakePlain() {
    return std::make_unique<TGrabber>();
}

template <class Grabber>
std::unique_ptr<TGrabber> Make() {
    return std::make_unique<Grabber>();
}

struct Maker {
    DeviceKind kind;
    GrabberMaker make;
};

// The kinds whose device class is built. Axis has no device of its own and is the plain grabber.
// One row per line, so that the rows of each device class merge on their own.
// clang-format off
constexpr Maker kBuiltClasses[] = {
    {DeviceKind::Simul, Make<TGrabberSimul>},
    {DeviceKind::Corvane, Make<TGrabberCorvane>},
    {DeviceKind::Ethernet, Make<TGrabberEthernet>},
    {DeviceKind::Axis, MakePlain},
    {DeviceKind::Hadrel, Make<TGrabberHadrel>},
    {DeviceKind::Tessel, Make<TGrabberTessel>},
    {DeviceKind::Crvn2, Make<TGrabberCorvane2>},
    {DeviceKind::Itex, Make<TGrabberITEX>},
    {DeviceKind::Vpp, Make<TGrabberVPP>},
    {DeviceKind::PcDig, Make<TGrabberPCDig>},
    {DeviceKind::Hasotec, Make<TGrabberHasotec>},
    {DeviceKind::Fg9800, Make<TGrabberFG9800>},
    {DeviceKind::Falcon, Make<TGrabberFalcon>},
    {DeviceKind::Picasso, Make<TGrabberPcss>},
    {DeviceKind::EGrabber, Make<TGrabberEgrb>},
    {DeviceKind::Bitflow, Make<TGrabberBitflow>},
    {DeviceKind::UEye, Make<TGrabberUEye>},
    {DeviceKind::Bitflow45, Make<TGrabberBitflow45>},
};
// clang-format on

// The class of each kind below NoValid, by number; nullptr until that device class is built.
constexpr auto kMakers = [] {
    std::array<GrabberMaker, ToInt(DeviceKind::NoValid)> makers{};
    // Row order does not matter, and a second row for a kind would replace the first. This runs at
    // compile time, so a row for NoValid, index 18 of an 18-entry array, fails the build.
    for (const Maker& m : kBuiltClasses) makers[ToInt(m.kind)] = m.make;
    return makers;
}();

}  // namespace

// Text that is an integer is never searched for keywords: if it does not convert, it is no valid
// type. Otherwise its low byte is returned unchecked, so "140" gives 140.
uint8_t ParseGrabberType(std::string_view text) {
    if (IsInteger(text)) {
        int32_t value = 0;
        if (!TryStrToInt(text, value)) return kNoValidGrabberType;
        return static_cast<uint8_t>(value);
    }
    const std::string lower = LowerCase(text);
    // A keyword may stand anywhere in the text, in any case, and the lowest matching number wins:
    // "My Hadrel" gives 12.
    for (size_t type = 0; type < GrabberTypeNames.size(); ++type)
        if (lower.find(GrabberTypeNames[type]) != std::string::npos)
            return static_cast<uint8_t>(type);
    return kNoValidGrabberType;
}

std::unique_ptr<TGrabber> CreateGrabber(uint8_t type) {
    // Type 140 (0x8C) becomes kind 12 here, the Hadrel grabber.
    const uint8_t kind = type & 0x7F;
    if (kind < kMakers.size() && kMakers[kind]) return kMakers[kind]();
    return MakePlain();
}

bool GrabberKindBuilt(uint8_t type) {
    const uint8_t kind = type & 0x7F;
    // Kinds from 18 up count as built because CreateGrabber answers them with the plain grabber;
    // only an empty slot below that gives false.
    return kind >= kMakers.size() || kMakers[kind] != nullptr;
}

std::string BuiltGrabberKeywords() {
    std::string keywords;
    for (size_t kind = 0; kind < kMakers.size(); ++kind) {
        if (!kMakers[kind]) continue;
        if (!keywords.empty()) keywords += ", ";
        keywords += GrabberTypeNames[kind];
    }
    return keywords;
}

// Empty while each kind below NoValid has a row in kBuiltClasses.
std::vector<int> MissingGrabberKinds() {
    std::vector<int> missing;
    for (size_t kind = 0; kind < kMakers.size(); ++kind)
        if (!kMakers[kind]) missing.push_back(static_cast<int>(kind));
    return missing;
}

}  // namespace ulxgrab
