// Pieces of the engine's roads that its operations share: the guard that turns a thrown code
// into a result, the border bands in the order the roads run them, and the region of a whole
// plane.
#pragma once

#include <new>

#include "colour-pipeline/border_tiler.h"
#include "colour-pipeline/image_plane.h"
#include "colour-pipeline/pipeline_codes.h"

namespace colour::engine {

// Runs a step of a road and turns a thrown code, or an allocation that failed, into its result.
template <class Step>
int Guarded(Step&& step) {
    try {
        return step();
    } catch (int thrown) {
        return thrown;
    } catch (const std::bad_alloc&) {
        return PIPE_ERR_NO_MEMORY;
    }
}

// The border bands in the order the roads run them, with their run-log steps.
struct BandStep {
    int side;
    int step;
    const char* label;
};
inline constexpr BandStep kBandSteps[] = {{SIDE_LEFT, 2, "Linker Rand"},
                                          {SIDE_RIGHT, 3, "Rechter Rand"},
                                          {SIDE_TOP, 4, "Oberer Rand"},
                                          {SIDE_BOTTOM, 5, "Unterer Rand"}};

inline ImageRegion WholePlane(int rows, int cols, int phase) {
    ImageRegion r;
    r.bottom = rows - 1;
    r.right = cols - 1;
    r.bayerPhase = phase;
    return r;
}

}  // namespace colour::engine
