#include "grabber/util/native_path.h"

#include <algorithm>

namespace ulxgrab {

std::string NativePath(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace ulxgrab
