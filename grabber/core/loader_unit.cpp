#include "grabber/core/loader_unit.h"

namespace ulxgrab {

std::unique_ptr<platform::DynLib> LoadUnitLibrary(std::string_view fileName) {
    try {
        return platform::DynLib::Load(fileName);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace ulxgrab
