/*
 * Turns an exception from the library load into null, so that callers have one failure to test.
 */
#include "grabber/core/loader_unit.h"

namespace ulxgrab {

std::unique_ptr<platform::DynLib> LoadUnitLibrary(std::string_view fileName,
                                                  std::string_view soVersion) {
    try {
        return platform::DynLib::Load(fileName, nullptr, soVersion);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace ulxgrab
