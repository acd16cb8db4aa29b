// The export boundary: an export's body runs so that no exception leaves the library; a failure
// becomes the export's failure result.
#pragma once

#include <utility>

namespace ulxgrab {

template <class Result, class Body>
Result Guarded(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace ulxgrab
