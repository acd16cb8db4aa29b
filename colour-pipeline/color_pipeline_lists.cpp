// The engine's roads for the detectors and corrections that hand a ListSet between them.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/engine_steps.h"
#include "colour-pipeline/point_detector.h"
#include "colour-pipeline/work_lists.h"

namespace colour {

namespace {

// The correction bands: 20 samples wide, over the whole plane with the camera's phase.
constexpr int kCorrectionBand = 20;
constexpr int kCorrectionPhase = 1;

// The sum is formed in 64 bits, where two ints cannot overflow, and then held to the int range:
// the largest int plus 20 stays the largest int instead of wrapping to a negative origin.
int SaturatedSum(int a, int b) {
    const int64_t sum = int64_t{a} + b;
    return static_cast<int>(
        std::clamp<int64_t>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// The common end of the single-stage roads. Callers hand over the result of a dynamic_cast, so a
// null stage covers both a code without a stage and a stage of another kind. Success is a fixed 1,
// as the stage's own outcome is not looked at.
int ColorPipeline::RunListStage(ListStage* stage, ImagePlane* plane, ListSet* lists) {
    if (!PlaneHasSamples(plane) || !lists) return PIPE_ERR_INVALID;
    if (!stage) return PIPE_ERR_NO_STAGE;
    return engine::Guarded([&] {
        stage->Execute(*plane, *lists);
        return 1;
    });
}

int ColorPipeline::RunBlobDetect(int code, ImagePlane* plane, ListSet* lists) {
    const int which = code == PIPE_BLOB_DETECT_9 ? PIPE_BLOB_DETECT_9 : PIPE_BLOB_DETECT_10;
    return RunListStage(dynamic_cast<ListStage*>(Stage(which)), plane, lists);
}

int ColorPipeline::RunDetect(int code, ImagePlane* plane, ListSet* lists) {
    // Edge 5 and blob 7 are taken as asked; any other code runs edge 3 instead of being refused.
    const int which =
        code == PIPE_EDGE_DETECT_5 || code == PIPE_BLOB_DETECT_7 ? code : PIPE_EDGE_DETECT_3;
    return RunListStage(dynamic_cast<ListStage*>(Stage(which)), plane, lists);
}

int ColorPipeline::RunEdgeDetect(int code, ImagePlane* plane, ListSet* lists) {
    const int which = code == PIPE_EDGE_DETECT_5 ? PIPE_EDGE_DETECT_5 : PIPE_EDGE_DETECT_3;
    return RunListStage(dynamic_cast<ListStage*>(Stage(which)), plane, lists);
}

int ColorPipeline::RunMoireMask(int code, ImagePlane* plane, ListSet* lists) {
    const int which = code == PIPE_MOIRE_MASK_252 ? PIPE_MOIRE_MASK_252 : PIPE_MOIRE_MASK_253;
    return RunListStage(dynamic_cast<ListStage*>(Stage(which)), plane, lists);
}

int ColorPipeline::RunPointDetect(int /*code*/, int count, const ImagePlane* const* planes,
                                  const int* abscissae, ListSet* lists) {
    // A count of zero or less needs no arrays: it passes with null pointers and still reaches the
    // detector, whose own result is returned.
    if (!lists || (count > 0 && (!planes || !abscissae))) return PIPE_ERR_INVALID;
    for (int i = 0; i < count; ++i)
        if (!PlaneHasSamples(planes[i])) return PIPE_ERR_INVALID;
    auto* detector = dynamic_cast<PointDetector*>(StageNamed("PointDetector"));
    if (!detector) return PIPE_ERR_NO_STAGE;
    return engine::Guarded([&] { return detector->Execute(count, planes, abscissae, *lists); });
}

// ---- the correction chain ----

std::vector<ListStage*> ColorPipeline::CorrectionChain(int code, bool tile) {
    // The stages in running order. An entry is null when a lookup or cast finds nothing; RunChain
    // turns that into an error, so the chain should be run only through it.
    const bool better = code == PIPE_POINT_CORRECT_505 || code == PIPE_POINT_CORRECT_509;
    std::vector<ListStage*> chain{
        dynamic_cast<ListStage*>(Stage(better ? code : PIPE_POINT_CORRECT_503))};
    // The two roads treat codes differently. A tile fills for everything but 503, so an unknown
    // code gets the 503 stage, both fills and RunCorrect; outside a tile it gets the 503 stage
    // alone. Code 504 starts with the 503 stage and fills on both roads.
    const bool fills =
        tile ? code != PIPE_POINT_CORRECT_503 : better || code == PIPE_POINT_CORRECT_504;
    if (fills) {
        chain.push_back(dynamic_cast<ListStage*>(StageNamed("RegionFillIterative")));
        chain.push_back(dynamic_cast<ListStage*>(StageNamed("RegionFillDirectional")));
    }
    // Comes after the fills, and only for a tile: 505 runs its own stage, the two fills and
    // RunCorrect here, but stops after the fills in RunPointCorrect.
    if (tile && code != PIPE_POINT_CORRECT_503)
        chain.push_back(dynamic_cast<ListStage*>(
            StageNamed(code == PIPE_POINT_CORRECT_509 ? "RunCorrect509" : "RunCorrect")));
    return chain;
}

int ColorPipeline::RunChain(const std::vector<ListStage*>& chain, ImagePlane& plane,
                            ListSet& lists) {
    // The whole chain is checked before the first stage runs, so a missing one leaves the plane
    // and the lists as they were.
    for (ListStage* stage : chain)
        if (!stage) return PIPE_ERR_NO_STAGE;
    for (ListStage* stage : chain) stage->Execute(plane, lists);
    return 1;
}

int ColorPipeline::RunPointCorrect(int code, ImagePlane* plane, ListSet* lists) {
    if (!PlaneHasSamples(plane) || !lists) return PIPE_ERR_INVALID;
    return engine::Guarded([&] { return RunChain(CorrectionChain(code, false), *plane, *lists); });
}

int ColorPipeline::RunPointCorrectOnly(int /*code*/, ImagePlane* plane, ListSet* lists) {
    return RunListStage(dynamic_cast<ListStage*>(Stage(PIPE_POINT_CORRECT_503)), plane, lists);
}

int ColorPipeline::CorrectTile(int code, ImagePlane& plane, ListSet& lists) {
    return RunChain(CorrectionChain(code, true), plane, lists);
}

int ColorPipeline::Correct(int code, ImagePlane* plane, ListSet* lists) {
    runLog->Reset();
    runLog->Add(0, "Start");
    if (!PlaneHasSamples(plane) || !lists) return PIPE_ERR_INVALID;
    // Every mirrored position of a border band must lie inside the plane.
    const int margin = 2 * kCorrectionBand + 2;
    // With bands of 20 the margin is 42, so a plane needs at least 43 rows and 43 columns.
    if (plane->rows <= margin || plane->cols <= margin) return PIPE_ERR_INVALID;
    const int result = engine::Guarded([&] { return CorrectTiled(code, *plane, *lists); });
    return result == 1 ? PIPE_OK : result;
}

int ColorPipeline::CorrectTiled(int code, ImagePlane& plane, ListSet& lists) {
    // The whole plane goes first, then the bands, each cut from a plane that already holds the
    // earlier results. The first failure ends the run, and what was written until then stays.
    int result = CorrectTile(code, plane, lists);
    if (result != 1) return result;
    runLog->Add(1, "Kernbereich");
    for (const engine::BandStep& band : engine::kBandSteps) {
        result = CorrectBorder(band.side, code, plane, lists);
        if (result != 1) return result;
        runLog->Add(band.step, band.label);
    }
    return result;
}

int ColorPipeline::CorrectBorder(int side, int code, ImagePlane& plane, ListSet& lists) {
    BorderTiler tiler(plane, engine::WholePlane(plane.rows, plane.cols, kCorrectionPhase));
    tiler.SetBandWidth(kCorrectionBand);
    ImageRegion src, band;
    tiler.Band(side, &src, &band);
    OwnedPlane temp;
    try {
        temp.Allocate(src.Height(), src.Width());
    } catch (const std::bad_alloc&) {
        return PIPE_ERR_NO_MEMORY;
    }
    if (tiler.CopyIn(src, plane, temp.Plane()) != 1) return PIPE_ERR_INVALID;

    // The band's temporary image starts at the source rectangle's corner: the stages take the
    // listed samples relative to it, and get the caller's origin back however the run ends.
    struct Origin {
        ColorPipeline& engine;
        int saved[10] = {};
        ~Origin() { engine.SetParam(PIPE_POINT_CORRECT_503, saved, nullptr); }
    } origin{*this};
    GetParam(PIPE_POINT_CORRECT_503, origin.saved, nullptr);
    // The first two entries are the origin, row then column: a saved row of 100 and a source top
    // of 480 give 580.
    const int shifted[10] = {SaturatedSum(origin.saved[0], src.top),
                             SaturatedSum(origin.saved[1], src.left)};
    SetParam(PIPE_POINT_CORRECT_503, shifted, nullptr);

    const int result = CorrectTile(code, temp.Plane(), lists);
    // Skipped when a stage throws, so the band in the plane then keeps the samples it had; an
    // error the chain returns does not skip it.
    tiler.CopyBack(band, temp.Plane(), plane);
    lastBandRows = src.Height();
    lastBandCols = src.Width();
    return result;
}

// ---- directional re-interpolation of colour planes ----

int ColorPipeline::RunDirInterp(int code, ImagePlane* planeA, ImagePlane* green, ImagePlane* planeB,
                                ListSet* lists) {
    if (!PlaneHasSamples(planeA) || !PlaneHasSamples(green) || !PlaneHasSamples(planeB) || !lists)
        return PIPE_ERR_INVALID;
    auto* pre = dynamic_cast<ColourListStage*>(StageNamed("DirInterpPre"));
    auto* pairs = dynamic_cast<ColourListStage*>(
        Stage(code == PIPE_DIR_INTERP_803 ? PIPE_DIR_INTERP_803 : PIPE_DIR_INTERP_802));
    // Both stages must be there before either runs, so a missing second one cannot leave the
    // planes half done.
    if (!pre || !pairs) return PIPE_ERR_NO_STAGE;
    return engine::Guarded([&] {
        pre->Execute(*planeA, *green, *planeB, *lists);
        pairs->Execute(*planeA, *green, *planeB, *lists);
        return 1;
    });
}

}  // namespace colour
