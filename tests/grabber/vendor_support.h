// The stand-in libraries as the grabber tests reach them: the copy the grabber's loader finds
// through ULX_LIBRARY_PATH, with its record and switches; and the buffer the exports hand a grab
// operation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "grabber/core/o_grabber.h"
#include "platform/dynlib.h"
#include "test_support.h"

namespace ulxgrab::test {

class StandIn {
  public:
    explicit StandIn(const char* libraryName, const std::string& folder = VENDOR_SIM_DIR)
        : path_("ULX_LIBRARY_PATH", folder), library_(platform::DynLib::Load(libraryName)) {}

    bool Loaded() const { return library_ != nullptr; }
    template <class Fn>
    Fn Bind(const char* name) const {
        return library_ ? library_->Bind<Fn>(name) : nullptr;
    }

  private:
    ScopedEnv path_;
    std::unique_ptr<platform::DynLib> library_;
};

// A grabber of class G on section `section` of `iniFile`, as initgrabber makes it.
template <class G>
std::unique_ptr<G> MakeGrabber(const std::string& iniFile, const std::string& section) {
    auto grabber = std::make_unique<G>();
    grabber->IniPath = iniFile;
    grabber->IniSection = section;
    return grabber;
}

// What the exports hand each grab operation of the grabber.
inline std::vector<uint8_t> HandedBuffer(const TGrabber& g) {
    return std::vector<uint8_t>(static_cast<size_t>(g.FrameHeaderBytes() + g.ImageRoomBytes()));
}

}  // namespace ulxgrab::test
