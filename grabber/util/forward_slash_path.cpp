/*
 * Copies a path character by character, writing each separator as "/" and skipping one that
 * directly follows a "/" already written.
 */
#include "grabber/util/forward_slash_path.h"

namespace ulxgrab {

std::string ForwardSlashPath(std::string_view path) {
    std::string result;
    result.reserve(path.size());
    for (const char c : path) {
        const bool separator = c == '\\' || c == '/';
        if (separator && !result.empty() && result.back() == '/') continue;
        result.push_back(separator ? '/' : c);
    }
    return result;
}

}  // namespace ulxgrab
