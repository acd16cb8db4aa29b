// The one table of the engine's stages: per stage its selecting code, how it is made, which
// road and tiler it takes, its border band width and the parameters routed to it. A new stage
// is one source file and one row here.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "colour-pipeline/pipeline_stage.h"

namespace colour {

// Which of the engine's roads a stage is run on.
enum class StageRoad {
    Mosaic,     // demosaicing through Process, with core pass and border bands
    AntiMoire,  // colour-plane rework after demosaicing
    Reduce,     // reduction to a coarser grid, with its own border tilers
    Other,      // detectors, corrections and helpers run by their own engine operations
};

enum class TilerKind { None, Base, Reduce3002, Reduce3008 };

// Engine-wide parameters a stage holds.
enum StageTakes : unsigned {
    TAKES_FULL_SCALE = 1u << 0,  // PIPE_FULL_SCALE and CreateColorPipeline
    TAKES_CALLBACK = 1u << 1,    // PIPE_PROGRESS_CALLBACK
    TAKES_INTERVAL = 1u << 2,    // PIPE_PROGRESS_INTERVAL
    REPORTS_PROGRESS = 1u << 3,  // SetProgress, GetProgress, GetWorkUnits
};

struct StageRecord {
    int code;  // the PipelineCode that selects the stage; 0 where only an operation does
    const char* name;
    std::unique_ptr<PipelineStage> (*make)();  // null while the stage is not written yet
    StageRoad road;
    TilerKind tiler;
    int borderWidth;  // band width of the border passes; 0 where the stage has none
    unsigned takes;
    std::array<int, 5> params;  // the stage's own SetParam/GetParam codes (0 ends the list)

    bool TakesParam(int paramCode) const {
        for (int p : params)
            if (p == paramCode) return paramCode != 0;
        return false;
    }
};

// All stages in the engine's construction order.
std::span<const StageRecord> StageTable();

}  // namespace colour
