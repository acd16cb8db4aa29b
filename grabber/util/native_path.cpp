/*
 * Builds the result in one pass, testing each separator against the last character written, so an
 * empty name stays empty.
 */
#include "grabber/util/native_path.h"

namespace ulxgrab {

std::string NativePath(std::string_view name) {
    std::string path;
    path.reserve(name.size());
    for (const char c : name) {
        const bool separator = c == '\\' || c == '/';
        if (separator && !path.empty() && path.back() == '/') continue;
        path.push_back(separator ? '/' : c);
    }
    return path;
}

}  // namespace ulxgrab
