/*
 * Runs image stages chosen by a numeric code, and passes parameters, progress and logs between
 * them and the caller. An index into StageTable is also the index into stages, so one lookup
 * serves for both the record and the stage. Process validates, demosaics the region with its
 * border bands and, with the anti-moire switch on, sends the result through work planes into a
 * second pass; the reduction road has its own tilers and runs core and bands itself. Logs, work
 * planes, busy and zeroOwed are members that the steps of a run share, so runs on one object must
 * not overlap.
 */
#include "colour-pipeline/color_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>

#include "colour-pipeline/demosaic_1015.h"
#include "colour-pipeline/engine_steps.h"
#include "colour-pipeline/half_res_color.h"
#include "colour-pipeline/strip_pool.h"

namespace colour {

using engine::BandStep;
using engine::Guarded;
using engine::kBandSteps;
using engine::WholePlane;

namespace {

// Band width of codes that name no stage with border bands.
constexpr int kDefaultBorderWidth = 60;

// snprintf cuts a text that is too long and still ends it with a zero, so a long label cannot run
// past the buffer.
void AddStep(TimingLog& log, int step, const char* label, int a, int b, int c, int d) {
    char text[TimingLog::kTextSize * 2];
    std::snprintf(text, sizeof text, "%s : %d %d %d %d", label, a, b, c, d);
    log.Add(step, text);
}

// Throws a non-zero result, so the run ends at the step that failed.
void Check(int result) {
    // The thrown int needs an enclosing Guarded call; the uses below all sit inside one.
    if (result != PIPE_OK) throw result;
}

}  // namespace

ColorPipeline::ColorPipeline()
    : stageLog(std::make_unique<TimingLog>()), runLog(std::make_unique<TimingLog>()) {
    const auto table = StageTable();
    stages.reserve(table.size());
    // A record without a factory still gets an entry, a null one, because leaving it out would
    // shift the later stages away from their table rows. Code that indexes stages directly
    // therefore tests for null.
    for (const StageRecord& record : table) stages.push_back(record.make ? record.make() : nullptr);
}

ColorPipeline::~ColorPipeline() {
    // The workers stop first: they run copies of the stages, never the engine's own.
    pool.reset();
    slots.clear();
    stageLog.reset();
    runLog.reset();
    while (!stages.empty()) stages.pop_back();  // reverse order of construction
}

// Running out of memory while building gives a null pointer instead of an exception. The full
// scale and the half-resolution settings are applied here, so an engine built directly through its
// constructor lacks them.
std::unique_ptr<ColorPipeline> CreateColorPipeline(int fullScale) {
    std::unique_ptr<ColorPipeline> engine;
    try {
        engine = std::make_unique<ColorPipeline>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    engine->ForEachTaking(TAKES_FULL_SCALE,
                          [fullScale](PipelineStage& s) { s.SetFullScale(fullScale); });
    if (HalfResColor* halfRes = engine->HalfRes()) {
        halfRes->SetKernel(3);
        halfRes->SetMode(3);
    }
    return engine;
}

// ---- stage lookup ----

int ColorPipeline::FindRecord(int code, StageRoad road) {
    // Code 0 never matches, which lets table rows carry it without being found. The first matching
    // row wins; the road tells apart rows that share a code.
    const auto table = StageTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].code == code && code != 0 && table[i].road == road) return static_cast<int>(i);
    return -1;
}

int ColorPipeline::FindRecord(int code) {
    const auto table = StageTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].code == code && code != 0) return static_cast<int>(i);
    return -1;
}

PipelineStage* ColorPipeline::Stage(int code) {
    return StageAt(FindRecord(code));
}

// The previous stage is destroyed, so pointers to it obtained earlier become invalid. The new
// stage receives none of the settings made so far, such as callback, interval or full scale; set
// them after installing it.
bool ColorPipeline::InstallStage(int code, std::unique_ptr<PipelineStage> stage) {
    const int index = FindRecord(code);
    if (index < 0) return false;
    stages[static_cast<size_t>(index)] = std::move(stage);
    return true;
}

PipelineStage* ColorPipeline::ProgressStage(int code) {
    const int index = FindRecord(code);
    if (index < 0 || !(StageTable()[static_cast<size_t>(index)].takes & REPORTS_PROGRESS))
        return nullptr;
    return StageAt(index);
}

// Serves for reading values that SetParam writes alike to each stage taking them, so the first
// such stage can answer for the rest.
PipelineStage* ColorPipeline::FirstTaking(unsigned takes) {
    const auto table = StageTable();
    for (size_t i = 0; i < table.size(); ++i)
        if ((table[i].takes & takes) && stages[i]) return stages[i].get();
    return nullptr;
}

// ---- parameters ----

int ColorPipeline::GetVersion(int* major, int* minor, int* build) {
    if (major) *major = 2;
    if (minor) *minor = 17;
    if (build) *build = 2;
    return 1;
}

int ColorPipeline::SetCallbackParam(int code, ProgressCallback callback) {
    if (code != PIPE_PROGRESS_CALLBACK) return 1;
    // Kept here as well as in the stages, because Process makes the closing call itself and
    // GetCallbackParam reads it back. A null callback is accepted and switches that closing call
    // off.
    progressCallback = callback;
    ForEachTaking(TAKES_CALLBACK,
                  [callback](PipelineStage& s) { s.SetProgressCallback(callback); });
    return 1;
}

int ColorPipeline::GetCallbackParam(int code, ProgressCallback* callback) {
    if (code == PIPE_PROGRESS_CALLBACK && callback) *callback = progressCallback;
    return 1;
}

int ColorPipeline::SetParam(int code, const int* block1, const double* block2) {
    switch (code) {
        case PIPE_ANTIMOIRE_SWITCH:
            // Reads two entries, so the block needs both even when just the first is to change.
            if (block1) antiMoireOn = block1[0] != 0, antiMoireFlag2 = block1[1] != 0;
            return 1;
        case PIPE_PROGRESS_CALLBACK:
            if (!block1) return 1;
            // The callback takes up the first kCallbackWords entries and the interval follows it
            // directly, so the block needs kCallbackWords + 1 entries.
            SetCallbackParam(code, LoadCallback(block1));
            return SetParam(PIPE_PROGRESS_INTERVAL, block1 + kCallbackWords, nullptr);
        case PIPE_PROGRESS_INTERVAL:
            if (block1) {
                // Zero and negative intervals become 1.
                const int interval = std::max(block1[0], 1);
                ForEachTaking(TAKES_INTERVAL,
                              [&](PipelineStage& s) { s.SetProgressInterval(interval); });
            }
            return 1;
        case PIPE_FULL_SCALE:
            if (block1 && block1[0] > 0)
                ForEachTaking(TAKES_FULL_SCALE,
                              [&](PipelineStage& s) { s.SetFullScale(block1[0]); });
            return 1;
        default: {
            const auto table = StageTable();
            // More than one stage may take the same code, so the loop does not stop at the first.
            // A code that no stage takes is ignored and still returns 1.
            for (size_t i = 0; i < table.size(); ++i)
                if (table[i].TakesParam(code) && stages[i])
                    stages[i]->SetParam(code, block1, block2);
            return 1;
        }
    }
}

int ColorPipeline::GetParam(int code, int* block1, double* block2) {
    switch (code) {
        case PIPE_ANTIMOIRE_SWITCH:
            if (block1) block1[0] = antiMoireOn ? 1 : 0, block1[1] = antiMoireFlag2 ? 1 : 0;
            return 1;
        case PIPE_PROGRESS_CALLBACK:
            if (!block1) return 1;
            // Same layout as in SetParam, so a block filled here can be handed back unchanged.
            StoreCallback(block1, progressCallback);
            return GetParam(PIPE_PROGRESS_INTERVAL, block1 + kCallbackWords, nullptr);
        case PIPE_PROGRESS_INTERVAL:
            if (PipelineStage* stage = FirstTaking(TAKES_INTERVAL); stage && block1)
                block1[0] = stage->ProgressInterval();
            return 1;
        case PIPE_FULL_SCALE:
            if (PipelineStage* stage = FirstTaking(TAKES_FULL_SCALE); stage && block1)
                block1[0] = stage->FullScale();
            return 1;
        default: {
            const auto table = StageTable();
            // Stages answer in table order; where two of them fill the same entry, the later one's
            // value remains.
            for (size_t i = 0; i < table.size(); ++i)
                if (table[i].TakesParam(code) && stages[i])
                    stages[i]->GetParam(code, block1, block2);
            return 1;
        }
    }
}

// ---- logs ----

TimingLog* ColorPipeline::GetStageLog(int code) {
    // The mosaic road goes first, so a code present on both roads gives the mosaic stage's log.
    int index = FindRecord(code, StageRoad::Mosaic);
    if (index < 0) index = FindRecord(code, StageRoad::AntiMoire);
    PipelineStage* stage = StageAt(index);
    return stage ? stage->Log() : nullptr;
}

TimingLog* ColorPipeline::GetRunLog(int code) {
    // These codes write to the engine's shared run log, whereas an anti-moire stage keeps a log of
    // its own.
    if (code == PIPE_POINT_CORRECT_503 || code == PIPE_POINT_CORRECT_504 ||
        code == PIPE_POINT_CORRECT_505 || code == PIPE_POINT_CORRECT_509 ||
        FindRecord(code, StageRoad::Mosaic) >= 0 || FindRecord(code, StageRoad::Reduce) >= 0)
        return runLog.get();
    PipelineStage* stage = StageAt(FindRecord(code, StageRoad::AntiMoire));
    return stage ? stage->Log() : nullptr;
}

TimingLog* ColorPipeline::GetMergedLog(int code) {
    // For mosaic codes this is the log that the tiled road appends the stage's entries to, and it
    // is emptied when Process starts.
    if (FindRecord(code, StageRoad::Mosaic) >= 0) return stageLog.get();
    PipelineStage* stage = StageAt(FindRecord(code, StageRoad::AntiMoire));
    return stage ? stage->Log() : nullptr;
}

int ColorPipeline::MergeAntiMoireLog(TimingLog* log) {
    PipelineStage* stage = Stage(PIPE_ANTIMOIRE_4007);
    if (!stage) return PIPE_ERR_NO_STAGE;
    if (log && stage->Log()) log->Append(*stage->Log());
    return PIPE_OK;
}

// ---- progress and geometry ----

int ColorPipeline::GetBorderWidth(int code) {
    int index = FindRecord(code, StageRoad::Mosaic);
    if (index < 0) index = FindRecord(code, StageRoad::Reduce);
    if (index < 0) return kDefaultBorderWidth;
    // A stage that exists is asked for its own width; the table's figure serves records whose
    // stage is null.
    if (PipelineStage* stage = StageAt(index)) return stage->BorderWidth();
    return StageTable()[static_cast<size_t>(index)].borderWidth;
}

int ColorPipeline::SetProgress(int code, int remainder, int startRemainder, int done, int total) {
    if (PipelineStage* stage = ProgressStage(code))
        stage->SetProgress(remainder, startRemainder, done, total);
    return 0;
}

// Without a reporting stage the arguments stay untouched, so callers set them to zero first.
int ColorPipeline::GetProgress(int code, int* remainder, int* startRemainder, int* done) {
    if (PipelineStage* stage = ProgressStage(code))
        stage->GetProgress(remainder, startRemainder, done);
    return 0;
}

// An int thrown while counting becomes 0 units, so a failed count lowers a total but does not end
// the run.
int ColorPipeline::GetWorkUnits(int code, const ImageRegion& region, const ImagePlane& plane) {
    PipelineStage* stage = ProgressStage(code);
    if (!stage) return 0;
    try {
        return stage->CountWorkUnits(region, plane);
    } catch (int) {
        return 0;
    }
}

int ColorPipeline::GetTotalWorkUnits(int code, const ImageRegion& region, const ImagePlane& plane) {
    // The border bands are extra work on top of the region. With a border width of 60 the margin
    // is 122, so a region of 1000 by 2000 adds two cut-outs of 1244 by 304 and two of 304 by 2244.
    int total = GetWorkUnits(code, region, plane);
    BorderTiler tiler(plane, region);
    tiler.SetBandWidth(GetBorderWidth(code));
    ImageRegion src, band;
    // Left and right bands have one size, and so have top and bottom.
    for (int side : {SIDE_LEFT, SIDE_TOP}) {
        tiler.Band(side, &src, &band);
        // No pixels are attached, so a stage's CountWorkUnits has to manage with the plane's
        // sizes.
        const ImagePlane sizeOnly(src.Height(), src.Width(), nullptr);
        total +=
            2 * GetWorkUnits(code, WholePlane(src.Height(), src.Width(), src.bayerPhase), sizeOnly);
    }
    return total;
}

// ---- demosaicing roads ----

int ColorPipeline::DemosaicPlain(int code, const ImageRegion& region, const ImagePlane& source,
                                 ImagePlane& out1, ImagePlane& out2, ImagePlane& out3) {
    int index = FindRecord(code, StageRoad::Mosaic);
    // An unknown code runs as 2018 instead of failing. Code that looks the caller's code up again,
    // such as GetBorderWidth, does not make this substitution.
    if (index < 0) index = FindRecord(PIPE_DEMOSAIC_2018, StageRoad::Mosaic);
    auto* stage = dynamic_cast<MosaicStage*>(StageAt(index));
    if (!stage) return PIPE_ERR_NO_STAGE;
    return Guarded([&] { return stage->Execute(region, source, out1, out2, out3); });
}

int ColorPipeline::DemosaicTiled(int code, const ImageRegion& region, const ImagePlane& source,
                                 ImagePlane& out1, ImagePlane& out2, ImagePlane& out3) {
    // The padded road has the first try and hands back kReferenceRoad for what it leaves to the
    // banded road below; any other result, errors included, is final.
    if (!referenceRoads) {
        const int result = DemosaicPadded(code, region, source, out1, out2, out3);
        if (result != kReferenceRoad) return result;
    }
    ImagePlane* const outs[3] = {&out1, &out2, &out3};
    // Clears all rows, since the end is capped at each plane's height. The flag is dropped
    // afterwards so that the clearing in RunProcess cannot wipe the finished result.
    ZeroOwedOutputs(outs, 0, INT32_MAX);
    zeroOwed = false;
    return DemosaicTiledReference(code, region, source, out1, out2, out3);
}

// Clears rows first up to, but not including, last. The span is filled as one block, so rows must
// follow each other without gaps. The flag is tested here but reset by the callers.
void ColorPipeline::ZeroOwedOutputs(ImagePlane* const (&outs)[3], int first, int last) const {
    if (!zeroOwed) return;
    for (ImagePlane* plane : outs) {
        const int end = std::min(last, plane->rows);
        if (plane->pixels && end > first)
            std::fill_n(plane->Row(first), static_cast<size_t>(end - first) * plane->cols,
                        uint16_t{0});
    }
}

int ColorPipeline::DemosaicTiledReference(int code, const ImageRegion& region,
                                          const ImagePlane& source, ImagePlane& out1,
                                          ImagePlane& out2, ImagePlane& out3) {
    // The core pass covers the whole region; the stage itself keeps clear of its edges.
    int result = DemosaicPlain(code, region, source, out1, out2, out3);
    if (result != PIPE_OK) return result;
    int remainder = 0, startRemainder = 0, done = 0;
    GetProgress(code, &remainder, &startRemainder, &done);
    AddStep(*runLog, 1, "Kernbereich", region.Height(), region.Width(), remainder, done);
    if (TimingLog* log = GetStageLog(code)) stageLog->Append(*log);

    // The bands overwrite what the core pass left along the edges, so they have to come after it.
    // A failing band ends the run with the earlier bands already copied.
    for (const BandStep& band : kBandSteps) {
        result = DemosaicBorder(band.side, code, region, source, out1, out2, out3);
        if (result != PIPE_OK) return result;
        GetProgress(code, &remainder, &startRemainder, &done);
        AddStep(*runLog, band.step, band.label, lastBandRows, lastBandCols, remainder, done);
    }
    return PIPE_OK;
}

int ColorPipeline::DemosaicBorder(int side, int code, const ImageRegion& region,
                                  const ImagePlane& source, ImagePlane& out1, ImagePlane& out2,
                                  ImagePlane& out3) {
    BorderTiler tiler(source, region);
    // Has to precede Band, which derives the margin from this width; otherwise the tiler's default
    // of 3 would apply.
    tiler.SetBandWidth(GetBorderWidth(code));
    ImageRegion src, band;
    tiler.Band(side, &src, &band);
    const int rows = src.Height(), cols = src.Width();
    // Temporaries start zeroed: the kernels read samples of them the walk has not written.
    std::array<OwnedPlane, 4> temp;
    try {
        for (OwnedPlane& plane : temp) plane.Allocate(rows, cols);
    } catch (const std::bad_alloc&) {
        return PIPE_ERR_NO_MEMORY;
    }
    if (tiler.CopyIn(src, source, temp[0].Plane()) != 1) return PIPE_ERR_INVALID;
    const ImageRegion tempRegion = WholePlane(rows, cols, src.bayerPhase);
    // Entry 0 holds the mirrored source and entries 1 to 3 the outputs. The copies below run
    // whatever this returns, and the caller gets the result at the end.
    const int result = DemosaicPlain(code, tempRegion, temp[0].Plane(), temp[1].Plane(),
                                     temp[2].Plane(), temp[3].Plane());
    // Whether the band was clipped does not matter on this road.
    tiler.CopyBack(band, temp[1].Plane(), out1);
    tiler.CopyBack(band, temp[2].Plane(), out2);
    tiler.CopyBack(band, temp[3].Plane(), out3);
    // Kept for the caller, which logs the size of the cut-out after each band.
    lastBandRows = rows;
    lastBandCols = cols;
    return result;
}

// ---- half-resolution colour ----

HalfResColor* ColorPipeline::HalfRes() {
    // Found by its table name and then checked by type, so a different class installed in that row
    // gives null and the callers skip their work.
    return dynamic_cast<HalfResColor*>(StageNamed("HalfResColor"));
}

PipelineStage* ColorPipeline::StageNamed(const char* name) {
    const auto table = StageTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (std::string_view(table[i].name) == name) return stages[i].get();
    return nullptr;
}

int ColorPipeline::RunHalfRes(int /*code*/, const ImagePlane* source, ImagePlane* bPlane,
                              ImagePlane* gPlane, ImagePlane* rPlane, int phase) {
    if (!source || !bPlane || !gPlane || !rPlane) return PIPE_ERR_INVALID;
    if (HalfResColor* halfRes = HalfRes())
        halfRes->Expand(*source, *bPlane, *gPlane, *rPlane, phase);
    return 1;
}

int ColorPipeline::HalfResSubsample(int /*code*/, const ImagePlane* source, ImagePlane* output) {
    if (!source || !output) return PIPE_ERR_INVALID;
    // Averages with the kernel the stage currently holds; CreateColorPipeline starts it at 3.
    if (HalfResColor* halfRes = HalfRes())
        halfRes->AverageRows(*source, *output, halfRes->Kernel());
    return 1;
}

// ---- reduction road ----

std::unique_ptr<BorderTiler> ColorPipeline::MakeTiler(int code, const ImagePlane& source,
                                                      const ImageRegion& region) {
    const int index = FindRecord(code);
    // A code without a record gets the plain tiler, which keeps the source size.
    switch (index < 0 ? TilerKind::Base : StageTable()[static_cast<size_t>(index)].tiler) {
        case TilerKind::Reduce3002:
            return std::make_unique<BorderTiler3002>(source, region);
        case TilerKind::Reduce3008:
            return std::make_unique<BorderTiler3008>(source, region);
        default:
            return std::make_unique<BorderTiler>(source, region);
    }
}

int ColorPipeline::Reduce3002(int code, const ImageRegion* region, const ImagePlane* source,
                              ImagePlane* out1, ImagePlane* out2, ImagePlane* out3) {
    (void)code;
    return RunReduce(PIPE_COLOR_REDUCE_3002, region, source, out1, out2, out3);
}

int ColorPipeline::Reduce3008(int code, const ImageRegion* region, const ImagePlane* source,
                              ImagePlane* out1, ImagePlane* out2, ImagePlane* out3) {
    (void)code;
    return RunReduce(PIPE_COLOR_REDUCE_3008, region, source, out1, out2, out3);
}

int ColorPipeline::RunReduce(int code, const ImageRegion* region, const ImagePlane* source,
                             ImagePlane* out1, ImagePlane* out2, ImagePlane* out3) {
    runLog->Reset();
    runLog->Add(0, "Start");
    // The outputs are of the reduced size, which the stage keeps its writes within.
    if (!ValidPlanes(region, source, out1, out2, out3)) return PIPE_ERR_INVALID;
    // The same figure as the tiler's margin: a border width of 60 gives 122, so 123 rows and
    // columns are the least that pass. The reducing tilers reach further out in columns, by their
    // period, and CopyIn tests that for each band.
    const int margin = 2 * GetBorderWidth(code) + 2;
    if (region->Height() <= margin || region->Width() <= margin) return PIPE_ERR_INVALID;
    return Guarded([&] { return ReduceTiled(code, *region, *source, *out1, *out2, *out3); });
}

int ColorPipeline::ReduceTiled(int code, const ImageRegion& region, const ImagePlane& source,
                               ImagePlane& out1, ImagePlane& out2, ImagePlane& out3) {
    auto* stage = dynamic_cast<MosaicStage*>(StageAt(FindRecord(code, StageRoad::Reduce)));
    if (!stage) return PIPE_ERR_NO_STAGE;
    // The core is the region as the tiler moved it onto whole column periods, not the caller's. It
    // is copied by value because the tiler is destroyed at the end of this statement, and a
    // reference would dangle.
    const ImageRegion core = MakeTiler(code, source, region)->Region();
    // A reduction run has no failure of its own to report.
    stage->Execute(core, source, out1, out2, out3);
    runLog->Add(1, "Kernbereich");
    int result = PIPE_OK;
    for (const BandStep& band : kBandSteps) {
        result = ReduceBorder(band.side, code, region, source, out1, out2, out3);
        runLog->Add(band.step, band.label);
    }
    return result;
}

int ColorPipeline::ReduceBorder(int side, int code, const ImageRegion& region,
                                const ImagePlane& source, ImagePlane& out1, ImagePlane& out2,
                                ImagePlane& out3) {
    auto* stage = dynamic_cast<MosaicStage*>(StageAt(FindRecord(code, StageRoad::Reduce)));
    if (!stage) return PIPE_ERR_NO_STAGE;
    const auto tiler = MakeTiler(code, source, region);
    tiler->SetBandWidth(GetBorderWidth(code));
    ImageRegion src, band;
    tiler->Band(side, &src, &band);
    // Adjusts the band alone; the source rectangle and the temporary sizes stay as Band laid them
    // out.
    tiler->FitBand(side, &band, out1);
    const int rows = src.Height(), cols = src.Width();
    int outRows = 0, outCols = 0;
    // The temporary source has the cut-out's full size but the three outputs have the reduced one.
    // With the 3008 tiler, 30 rows by 60 columns become 60 by 20.
    tiler->BandOutputSize(rows, cols, &outRows, &outCols);
    OwnedPlane tempSource;
    std::array<OwnedPlane, 3> temp;
    try {
        tempSource.Allocate(rows, cols);
        for (OwnedPlane& plane : temp) plane.Allocate(outRows, outCols);
    } catch (const std::bad_alloc&) {
        return PIPE_ERR_NO_MEMORY;
    }
    if (tiler->CopyIn(src, source, tempSource.Plane()) != 1) return PIPE_ERR_INVALID;
    stage->Execute(WholePlane(rows, cols, src.bayerPhase), tempSource.Plane(), temp[0].Plane(),
                   temp[1].Plane(), temp[2].Plane());
    tiler->CopyBack(band, temp[0].Plane(), out1);
    tiler->CopyBack(band, temp[1].Plane(), out2);
    if (tiler->CopyBack(band, temp[2].Plane(), out3) != 1) runLog->Add(2, "Randcopy - Fehler");
    lastBandRows = rows;
    lastBandCols = cols;
    return PIPE_OK;
}

int ColorPipeline::AllocWorkPlanes(const ImageRegion& region, const ImagePlane& plane) {
    try {
        // If memory runs out part way, the planes already allocated stay until FreeWorkPlanes,
        // which both users of this method call after their guarded section.
        for (OwnedPlane& work : workPlanes) work.Allocate(plane.rows, plane.cols);
    } catch (const std::bad_alloc&) {
        return PIPE_ERR_NO_MEMORY;
    }
    workRegion = region;
    workRegion.top = workRegion.left = 0;
    workRegion.bottom = plane.rows - 1;
    workRegion.right = plane.cols - 1;
    // The work planes begin at the region's top left sample, so the second pass gets a region from
    // 0, 0 with the phase that belongs to that sample.
    workRegion.bayerPhase = CutOutPhase(region.bayerPhase, region.top, region.left);
    return PIPE_OK;
}

int ColorPipeline::FreeWorkPlanes() {
    for (OwnedPlane& work : workPlanes) work.Release();
    return 1;
}

int ColorPipeline::AntiMoire(int code, const ImageRegion* region, const ImagePlane* in1,
                             const ImagePlane* in2, const ImagePlane* in3, ImagePlane* out1,
                             ImagePlane* out2, ImagePlane* out3) {
    if (!region || !in1 || !in2 || !in3 || !out1 || !out2 || !out3) return PIPE_ERR_INVALID;
    int index = FindRecord(code, StageRoad::AntiMoire);
    // An unknown code runs as 4007, and the progress calls below use the code of the record
    // actually chosen.
    if (index < 0) index = FindRecord(PIPE_ANTIMOIRE_4007, StageRoad::AntiMoire);
    const int stageCode = StageTable()[static_cast<size_t>(index)].code;
    auto* stage = dynamic_cast<ColourStage*>(StageAt(index));
    if (!stage) return PIPE_ERR_NO_STAGE;
    return Guarded([&] {
        // Inside Process the counters already continue from the demosaicing pass against a common
        // total, so they are started afresh just when this pass runs by itself.
        if (!busy) SetProgress(stageCode, 0, 0, 0, GetWorkUnits(stageCode, *region, *in1));
        return stage->Execute(*region, *in1, *in2, *in3, *out1, *out2, *out3);
    });
}

// ---- one stage without bands ----

int ColorPipeline::Demosaic(int code, const ImageRegion* region, const ImagePlane* source,
                            ImagePlane* out1, ImagePlane* out2, ImagePlane* out3, ImagePlane* workX,
                            ImagePlane* workY, int32_t* geometry) {
    if (!ValidMosaicRun(region, source, out1, out2, out3)) return PIPE_ERR_INVALID;
    if (code == PIPE_DEMOSAIC_1015) {
        auto* stage = dynamic_cast<Demosaic1015*>(Stage(code));
        if (!stage) return PIPE_ERR_NO_STAGE;
        return Guarded([&] {
            return stage->Execute(*region, *source, *out1, *out2, *out3, workX, workY, geometry);
        });
    }
    // 2018 and 2027 run as named and never get the second pass here. 2032 and 2034 to 2038 also
    // run as named but can be followed by it; other codes reaching this point run as 2015.
    const bool direct = code == PIPE_DEMOSAIC_2018 || code == PIPE_DEMOSAIC_2027;
    const bool beforePass =
        code == PIPE_DEMOSAIC_2032 || (code >= PIPE_DEMOSAIC_2034 && code <= PIPE_DEMOSAIC_2038);
    const int stageCode = direct || beforePass ? code : static_cast<int>(PIPE_DEMOSAIC_2015);
    auto* stage = dynamic_cast<MosaicStage*>(StageAt(FindRecord(stageCode, StageRoad::Mosaic)));
    if (!stage) return PIPE_ERR_NO_STAGE;
    if (!beforePass || !antiMoireOn)
        return Guarded([&] { return stage->Execute(*region, *source, *out1, *out2, *out3); });
    // 2032 and 2034 go on to 4003, 2035 to 2038 to 4004.
    const int passCode = code <= PIPE_DEMOSAIC_2034 ? PIPE_ANTIMOIRE_4003 : PIPE_ANTIMOIRE_4004;
    const int result = Guarded([&] {
        // The stage writes into the work planes so that the second pass can read finished colour
        // from them while it fills the caller's outputs.
        Check(AllocWorkPlanes(*region, *out1));
        ImagePlane& work1 = workPlanes[0].Plane();
        ImagePlane& work2 = workPlanes[1].Plane();
        ImagePlane& work3 = workPlanes[2].Plane();
        Check(stage->Execute(*region, *source, work1, work2, work3));
        return AntiMoire(passCode, &workRegion, &work1, &work2, &work3, out1, out2, out3);
    });
    // Placed after the guarded section so that the planes are also freed when one of its steps
    // fails.
    FreeWorkPlanes();
    return result;
}

// ---- Process ----

int ColorPipeline::ValidateProcess(int code, const ImageRegion* region, const ImagePlane* source,
                                   const ImagePlane* out1, const ImagePlane* out2,
                                   const ImagePlane* out3) {
    if (!ValidMosaicRun(region, source, out1, out2, out3)) return PIPE_ERR_INVALID;
    const int height = region->Height(), width = region->Width();
    // Every mirrored position of a border band must lie inside the region's image.
    const int margin = 2 * GetBorderWidth(code) + 2;
    // The comparison is strict because mirroring about the edge sample reaches at most n - 1
    // samples beyond an edge of n.
    if (height <= margin || width <= margin) return PIPE_ERR_INVALID;
    return PIPE_OK;
}

int ColorPipeline::Process(int code, const ImageRegion* region, const ImagePlane* source,
                           ImagePlane* out1, ImagePlane* out2, ImagePlane* out3) {
    // Tells AntiMoire that it is part of a longer run and must leave the progress counters alone.
    // Both return paths, refused or run, pass the line that lowers it again.
    busy = true;
    runLog->Reset();
    stageLog->Reset();
    // Logged before validation, so a refused run still leaves its size in the log; a null region
    // is what the test guards against.
    if (region) AddStep(*runLog, 0, "Start", region->Height(), region->Width(), 0, 0);
    int result = ValidateProcess(code, region, source, out1, out2, out3);
    if (result == PIPE_OK) result = RunProcess(code, *region, *source, *out1, *out2, *out3);
    busy = false;
    return result;
}

int ColorPipeline::RunProcess(int code, const ImageRegion& region, const ImagePlane& source,
                              ImagePlane& out1, ImagePlane& out2, ImagePlane& out3) {
    // Outputs start zeroed, so no sample of a run depends on what the caller left in them. The
    // demosaicing road zeroes them itself, where it does not write them whole (zeroOwed).
    ImagePlane* const outs[3] = {&out1, &out2, &out3};
    // Raised before any road is taken, so a failure as early as the unit count still leads to
    // zeroed outputs.
    zeroOwed = true;
    const int result = Guarded([&] {
        int total = GetTotalWorkUnits(code, region, source);
        if (antiMoireOn && code != PIPE_DEMOSAIC_2018) {
            // On this road the demosaicing step fills the work planes and not the caller's
            // outputs, so the outputs are cleared here. Dropping the flag keeps DemosaicTiled from
            // clearing its targets as well.
            ZeroOwedOutputs(outs, 0, INT32_MAX);
            zeroOwed = false;
            Check(AllocWorkPlanes(region, out1));
            ImagePlane& work1 = workPlanes[0].Plane();
            ImagePlane& work2 = workPlanes[1].Plane();
            ImagePlane& work3 = workPlanes[2].Plane();
            // Both passes share one total, so the reported progress runs through once instead of
            // starting again for the second pass.
            total += GetWorkUnits(PIPE_ANTIMOIRE_4007, workRegion, work1);
            SetProgress(code, 0, 0, 0, total);
            Check(DemosaicTiled(code, region, source, work1, work2, work3));
            int remainder = 0, startRemainder = 0, done = 0;
            GetProgress(code, &remainder, &startRemainder, &done);
            // Hands the demosaicing stage's counters to the anti-moire stage, which carries on
            // from the units already done.
            SetProgress(PIPE_ANTIMOIRE_4007, remainder, startRemainder, done, total);
            Check(AntiMoire(PIPE_ANTIMOIRE_4007, &workRegion, &work1, &work2, &work3, &out1, &out2,
                            &out3));
            GetProgress(PIPE_ANTIMOIRE_4007, &remainder, &startRemainder, &done);
            AddStep(*runLog, 6, "Siebmoire", workRegion.Height(), workRegion.Width(), remainder,
                    done);
            AddStep(*runLog, 7, "SendCounter", 1, 1, done, total);
            // Reports the full total at the end, whatever count the stages last reported.
            if (progressCallback) progressCallback(total, total);
            return static_cast<int>(PIPE_OK);
        }
        SetProgress(code, 0, 0, 0, total);
        const int tiled = DemosaicTiled(code, region, source, out1, out2, out3);
        if (progressCallback) progressCallback(total, total);
        return tiled;
    });
    // A run that failed before its road wrote anything.
    ZeroOwedOutputs(outs, 0, INT32_MAX);
    zeroOwed = false;
    // The work planes never outlive a run, whichever way it ended.
    FreeWorkPlanes();
    return result;
}

}  // namespace colour
