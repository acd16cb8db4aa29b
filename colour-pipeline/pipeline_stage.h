// The interface every processing stage offers the engine: its share of the engine-wide
// settings, its own parameters, its step log, progress counts and border band width.
#pragma once

#include "colour-pipeline/image_plane.h"
#include "colour-pipeline/pipeline_codes.h"
#include "colour-pipeline/timing_log.h"

namespace colour {

class ListSet;

class PipelineStage {
  public:
    virtual ~PipelineStage() = default;

    // Engine-wide settings; a stage overrides those it holds.
    virtual void SetFullScale(int /*fullScale*/) {}
    virtual int FullScale() const { return 0; }
    virtual void SetProgressCallback(ProgressCallback /*callback*/) {}
    virtual void SetProgressInterval(int /*interval*/) {}
    virtual int ProgressInterval() const { return 1; }

    // The stage's own parameter codes (those the stage table routes to it). GetParam writes
    // only the part of the blocks the stage answers for.
    virtual void SetParam(int /*code*/, const int* /*block1*/, const double* /*block2*/) {}
    virtual void GetParam(int /*code*/, int* /*block1*/, double* /*block2*/) const {}

    virtual TimingLog* Log() { return nullptr; }

    // Progress counts, for stages that report progress.
    virtual void SetProgress(int /*remainder*/, int /*startRemainder*/, int /*done*/,
                             int /*total*/) {}
    virtual void GetProgress(int* /*remainder*/, int* /*startRemainder*/, int* /*done*/) const {}
    virtual int CountWorkUnits(const ImageRegion& /*region*/, const ImagePlane& /*plane*/) {
        return 0;
    }
    // Width of the border bands the engine redoes for this stage.
    virtual int BorderWidth() const { return 0; }
};

// A stage that turns one mosaic plane into three colour planes (demosaicing, reduction).
class MosaicStage : public PipelineStage {
  public:
    // 0 on success or a PipelineError; may throw PIPE_ERR_CANCELLED as an int.
    virtual int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                        ImagePlane& out2, ImagePlane& out3) = 0;
};

// Planes with samples, a region inside the source with a phase 0..3, and three outputs of one
// size: what every run over a mosaic needs before it reads a sample.
inline bool ValidPlanes(const ImageRegion* region, const ImagePlane* source, const ImagePlane* out1,
                        const ImagePlane* out2, const ImagePlane* out3) {
    if (!region || !source || !out1 || !out2 || !out3 || !source->pixels || !out1->pixels ||
        !out2->pixels || !out3->pixels)
        return false;
    if (!region->LiesIn(source->rows, source->cols) || region->bayerPhase < 0 ||
        region->bayerPhase > 3)
        return false;
    return out2->rows == out1->rows && out2->cols == out1->cols && out3->rows == out1->rows &&
           out3->cols == out1->cols;
}

// A demosaicing run besides needs outputs that cover the region.
inline bool ValidMosaicRun(const ImageRegion* region, const ImagePlane* source,
                           const ImagePlane* out1, const ImagePlane* out2, const ImagePlane* out3) {
    return ValidPlanes(region, source, out1, out2, out3) && out1->rows >= region->Height() &&
           out1->cols >= region->Width();
}

// A stage that reworks three colour planes into three others (the anti-moire passes).
class ColourStage : public PipelineStage {
  public:
    virtual int Execute(const ImageRegion& region, const ImagePlane& in1, const ImagePlane& in2,
                        const ImagePlane& in3, ImagePlane& out1, ImagePlane& out2,
                        ImagePlane& out3) = 0;
};

// A stage that works on one raw mosaic plane and a ListSet: the detectors fill the lists, the
// corrections repair the listed samples in place.
class ListStage : public PipelineStage {
  public:
    virtual int Execute(ImagePlane& plane, ListSet& lists) = 0;
};

// A stage that repairs listed samples of three colour planes (the two colours and green).
class ColourListStage : public PipelineStage {
  public:
    virtual int Execute(ImagePlane& planeA, ImagePlane& green, ImagePlane& planeB,
                        ListSet& lists) = 0;
};

inline bool PlaneHasSamples(const ImagePlane* plane) {
    return plane && plane->pixels && plane->rows > 0 && plane->cols > 0;
}

}  // namespace colour
