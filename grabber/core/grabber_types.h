// Device kinds: the keywords of a grabber ini file's Device text, their type numbers, and the
// factory that builds the device class of a type.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grabber/core/device_kind.h"
#include "grabber/core/o_grabber.h"

namespace ulxgrab {

constexpr int kGrabberTypeCount = ToInt(DeviceKind::NoValid) + 1;
constexpr uint8_t kNoValidGrabberType = ToInt(DeviceKind::NoValid);

// Keywords indexed by type number.
extern const std::array<const char*, kGrabberTypeCount> GrabberTypeNames;

// An integer text gives the low 8 bits of its value (an integer too large for 32 bits gives
// 18); otherwise the lower-cased text is searched for the keywords in type order, the first one
// contained anywhere wins; none: 18.
uint8_t ParseGrabberType(std::string_view text);

// A new object of the class of the type's low 7 bits; 11, numbers above 17, and kinds whose
// class is not built yet give a plain TGrabber (the base kind).
std::unique_ptr<TGrabber> CreateGrabber(uint8_t type);

// Types below NoValid other than Axis whose device class does not join the factory yet.
std::vector<int> MissingGrabberKinds();
// False for a type whose low 7 bits name a kind of MissingGrabberKinds(): initgrabber refuses it
// rather than hand out a plain grabber that delivers nothing.
bool GrabberKindBuilt(uint8_t type);
// The keywords of the kinds whose class is built, in type order, joined by ", ".
std::string BuiltGrabberKeywords();

}  // namespace ulxgrab
