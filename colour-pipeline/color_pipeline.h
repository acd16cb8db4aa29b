// The colour pipeline engine: owns one instance of every stage, routes each call to the stage
// a PipelineCode selects, runs a demosaicing stage over the core area and four mirrored border
// bands, counts progress across stages, keeps two step logs and turns thrown codes into results.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour-pipeline/border_tiler.h"
#include "colour-pipeline/image_plane.h"
#include "colour-pipeline/pipeline_codes.h"
#include "colour-pipeline/stage_table.h"
#include "colour-pipeline/timing_log.h"

namespace colour {

class DemosaicBase;
class HalfResColor;
class ListSet;
class StripPool;
struct StripSlot;

// The public face of the engine. Parameter blocks: block 1 ints, block 2 doubles, each at
// least ten words long (a code reads only the words it names; a null block is not read).
class ColorPipelineBase {
  public:
    virtual ~ColorPipelineBase() = default;

    virtual int GetVersion(int* major, int* minor, int* build) = 0;
    virtual int Ready() = 0;
    virtual int SetCallbackParam(int code, ProgressCallback callback) = 0;
    virtual int SetParam(int code, const int* block1, const double* block2) = 0;
    virtual int GetCallbackParam(int code, ProgressCallback* callback) = 0;
    virtual int GetParam(int code, int* block1, double* block2) = 0;
    // One demosaicing stage over `region`, without border bands: 1015 with its work planes X
    // and Y (null ones are replaced by the stage's own) and the walk geometry written to
    // `geometry` (kGeometryInts ints, when not null), answering 1; 2018, 2027, 2032, 2034 to
    // 2038 (with the anti-moire switch on, 2032 to 2038 followed by the pass 4003 or 4004),
    // answering 0; every other code runs 2015. A PipelineError on failure.
    virtual int Demosaic(int code, const ImageRegion* region, const ImagePlane* source,
                         ImagePlane* out1, ImagePlane* out2, ImagePlane* out3, ImagePlane* workX,
                         ImagePlane* workY, int32_t* geometry) = 0;
    // Demosaics `source` over `region` into three planes of at least the region's size,
    // indexed from the region's top-left corner. 0 or a PipelineError.
    virtual int Process(int code, const ImageRegion* region, const ImagePlane* source,
                        ImagePlane* out1, ImagePlane* out2, ImagePlane* out3) = 0;
    virtual int AntiMoire(int code, const ImageRegion* region, const ImagePlane* in1,
                          const ImagePlane* in2, const ImagePlane* in3, ImagePlane* out1,
                          ImagePlane* out2, ImagePlane* out3) = 0;
    // Reduces the mosaic over `region` to three planes of the reducer's coarser grid (3002,
    // 3008), core area and border bands. 0 or a PipelineError.
    virtual int Reduce3002(int code, const ImageRegion* region, const ImagePlane* source,
                           ImagePlane* out1, ImagePlane* out2, ImagePlane* out3) = 0;
    virtual int Reduce3008(int code, const ImageRegion* region, const ImagePlane* source,
                           ImagePlane* out1, ImagePlane* out2, ImagePlane* out3) = 0;
    virtual TimingLog* GetStageLog(int code) = 0;
    virtual TimingLog* GetRunLog(int code) = 0;
    virtual TimingLog* GetMergedLog(int code) = 0;
};

class ColorPipeline : public ColorPipelineBase {
  public:
    ColorPipeline();  // throws std::bad_alloc; use CreateColorPipeline
    ~ColorPipeline() override;
    ColorPipeline(const ColorPipeline&) = delete;
    ColorPipeline& operator=(const ColorPipeline&) = delete;

    int GetVersion(int* major, int* minor, int* build) override;
    int Ready() override { return 1; }
    int SetCallbackParam(int code, ProgressCallback callback) override;
    int SetParam(int code, const int* block1, const double* block2) override;
    int GetCallbackParam(int code, ProgressCallback* callback) override;
    int GetParam(int code, int* block1, double* block2) override;
    int Demosaic(int code, const ImageRegion* region, const ImagePlane* source, ImagePlane* out1,
                 ImagePlane* out2, ImagePlane* out3, ImagePlane* workX, ImagePlane* workY,
                 int32_t* geometry) override;
    int Process(int code, const ImageRegion* region, const ImagePlane* source, ImagePlane* out1,
                ImagePlane* out2, ImagePlane* out3) override;
    int AntiMoire(int code, const ImageRegion* region, const ImagePlane* in1, const ImagePlane* in2,
                  const ImagePlane* in3, ImagePlane* out1, ImagePlane* out2,
                  ImagePlane* out3) override;
    int Reduce3002(int code, const ImageRegion* region, const ImagePlane* source, ImagePlane* out1,
                   ImagePlane* out2, ImagePlane* out3) override;
    int Reduce3008(int code, const ImageRegion* region, const ImagePlane* source, ImagePlane* out1,
                   ImagePlane* out2, ImagePlane* out3) override;
    TimingLog* GetStageLog(int code) override;
    TimingLog* GetRunLog(int code) override;
    TimingLog* GetMergedLog(int code) override;

    // The steps of Process, open for callers that run them one by one.
    int DemosaicPlain(int code, const ImageRegion& region, const ImagePlane& source,
                      ImagePlane& out1, ImagePlane& out2, ImagePlane& out3);
    int DemosaicTiled(int code, const ImageRegion& region, const ImagePlane& source,
                      ImagePlane& out1, ImagePlane& out2, ImagePlane& out3);
    int DemosaicBorder(int side, int code, const ImageRegion& region, const ImagePlane& source,
                       ImagePlane& out1, ImagePlane& out2, ImagePlane& out3);
    // The reduction road of the reducer with this code: core area as its tiler adjusts it,
    // then the four bands through temporaries of the reduced size.
    int ReduceTiled(int code, const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                    ImagePlane& out2, ImagePlane& out3);
    int ReduceBorder(int side, int code, const ImageRegion& region, const ImagePlane& source,
                     ImagePlane& out1, ImagePlane& out2, ImagePlane& out3);
    int AllocWorkPlanes(const ImageRegion& region, const ImagePlane& plane);
    int FreeWorkPlanes();
    int MergeAntiMoireLog(TimingLog* log);
    int GetBorderWidth(int code);
    // Half-resolution colour of the mosaic into the B, G and R planes (the code is not looked
    // at); 1, or PIPE_ERR_INVALID for a missing plane.
    int RunHalfRes(int code, const ImagePlane* source, ImagePlane* bPlane, ImagePlane* gPlane,
                   ImagePlane* rPlane, int phase);
    // Averages `source` down over the configured kernel size of rows; 1, or PIPE_ERR_INVALID
    // for a missing plane.
    int HalfResSubsample(int code, const ImagePlane* source, ImagePlane* output);
    // Detectors and corrections of a raw mosaic plane and the ListSet between them. Each
    // answers 1 (Correct 0), PIPE_ERR_INVALID for a missing or empty plane or a missing
    // ListSet, PIPE_ERR_NO_STAGE without its stage and PIPE_ERR_NO_MEMORY when a buffer was not
    // had. The detectors fill the lists from `plane`: blobs and regions (9, else 10), points and
    // runs by edge statistics (5, 7 blobs, else 3; RunEdgeDetect: 5, else 3), lone outliers
    // (252, else 253).
    int RunBlobDetect(int code, ImagePlane* plane, ListSet* lists);
    int RunDetect(int code, ImagePlane* plane, ListSet* lists);
    int RunEdgeDetect(int code, ImagePlane* plane, ListSet* lists);
    int RunMoireMask(int code, ImagePlane* plane, ListSet* lists);
    // Pixels of `count` images of one size, taken at `abscissae`, that respond non-linearly
    // (the code is not looked at).
    int RunPointDetect(int code, int count, const ImagePlane* const* planes, const int* abscissae,
                       ListSet* lists);
    // Repairs the listed samples of `plane` in place over the whole plane and four mirrored
    // border bands: points and runs (503; 505 and 509 besides fill regions and correct double
    // columns). PIPE_ERR_INVALID also for a plane of 42 rows or columns or fewer.
    int Correct(int code, ImagePlane* plane, ListSet* lists);
    // The correction chain without border bands, with and without the region fills.
    int RunPointCorrect(int code, ImagePlane* plane, ListSet* lists);
    int RunPointCorrectOnly(int code, ImagePlane* plane, ListSet* lists);
    // Repairs the listed samples of three colour planes of one size (803, else 802).
    int RunDirInterp(int code, ImagePlane* planeA, ImagePlane* green, ImagePlane* planeB,
                     ListSet* lists);
    // The steps of Correct.
    int CorrectTile(int code, ImagePlane& plane, ListSet& lists);
    int CorrectTiled(int code, ImagePlane& plane, ListSet& lists);
    int CorrectBorder(int side, int code, ImagePlane& plane, ListSet& lists);

    int SetProgress(int code, int remainder, int startRemainder, int done, int total);
    int GetProgress(int code, int* remainder, int* startRemainder, int* done);
    int GetWorkUnits(int code, const ImageRegion& region, const ImagePlane& plane);
    int GetTotalWorkUnits(int code, const ImageRegion& region, const ImagePlane& plane);

    // The stage a record of the stage table made; null where the stage is not written yet.
    PipelineStage* Stage(int code);
    // Puts another stage in the place of the record with this code (a stage under test, or
    // one built elsewhere); false when no record has the code.
    bool InstallStage(int code, std::unique_ptr<PipelineStage> stage);
    // The core pass with its four border bands and the stages' cell-by-cell walks, as the
    // stages' rules state them, in place of the padded pass, its strips and the row kernels
    // that give the same samples faster. For holding the fast roads to the reference.
    void UseReferenceRoads(bool on);
    // At most this many threads for one run; 0 (the default): one per processor the process
    // may run on.
    void LimitWorkers(int count) { workerLimit = count < 0 ? 0 : count; }
    // Threads a run may take now.
    int Workers() const;

    int LastBandRows() const { return lastBandRows; }
    int LastBandCols() const { return lastBandCols; }
    const ImageRegion& WorkRegion() const { return workRegion; }

  private:
    friend std::unique_ptr<ColorPipeline> CreateColorPipeline(int fullScale);

    // Applies `apply` to every stage that holds an engine-wide parameter, in table order.
    template <class Apply>
    void ForEachTaking(unsigned takes, Apply&& apply) {
        const auto table = StageTable();
        for (size_t i = 0; i < table.size(); ++i)
            if ((table[i].takes & takes) && stages[i]) apply(*stages[i]);
    }
    // Index into the stage table of the record with this code on this road, or -1.
    static int FindRecord(int code, StageRoad road);
    static int FindRecord(int code);
    PipelineStage* StageAt(int index) {
        return index < 0 ? nullptr : stages[static_cast<size_t>(index)].get();
    }
    PipelineStage* ProgressStage(int code);
    // The half-resolution colour stage, which no code selects; null when not built.
    HalfResColor* HalfRes();
    // The stage of the record with this name (for the stages no code selects), or null.
    PipelineStage* StageNamed(const char* name);
    // The stages of the correction chain of a code, in order: that of CorrectTile (`tile`) or
    // of RunPointCorrect. Null where a stage is not built.
    std::vector<ListStage*> CorrectionChain(int code, bool tile);
    int RunChain(const std::vector<ListStage*>& chain, ImagePlane& plane, ListSet& lists);
    int RunListStage(ListStage* stage, ImagePlane* plane, ListSet* lists);
    // First stage in table order that takes an engine-wide parameter.
    PipelineStage* FirstTaking(unsigned takes);
    int ValidateProcess(int code, const ImageRegion* region, const ImagePlane* source,
                        const ImagePlane* out1, const ImagePlane* out2, const ImagePlane* out3);
    // The tiler a record names, over this source and region.
    static std::unique_ptr<BorderTiler> MakeTiler(int code, const ImagePlane& source,
                                                  const ImageRegion& region);
    int RunReduce(int code, const ImageRegion* region, const ImagePlane* source, ImagePlane* out1,
                  ImagePlane* out2, ImagePlane* out3);
    int RunProcess(int code, const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                   ImagePlane& out2, ImagePlane& out3);
    // DemosaicTiled as one pass over the region padded by mirroring, cut into strips across
    // the workers; the progress, the callback's figures and the logs are those of the core pass
    // and bands. kReferenceRoad where the stage's samples could differ from theirs.
    static constexpr int kReferenceRoad = -1;
    int DemosaicPadded(int code, const ImageRegion& region, const ImagePlane& source,
                       ImagePlane& out1, ImagePlane& out2, ImagePlane& out3);
    int DemosaicTiledReference(int code, const ImageRegion& region, const ImagePlane& source,
                               ImagePlane& out1, ImagePlane& out2, ImagePlane& out3);
    // Rows [first, last) of the outputs zeroed where Process owes them zeros.
    void ZeroOwedOutputs(ImagePlane* const (&outs)[3], int first, int last) const;
    // The stage a slot's worker runs for the stage of this record, set up as that stage is.
    DemosaicBase* WorkerStage(StripSlot& slot, int index, const DemosaicBase& model);

    std::vector<std::unique_ptr<PipelineStage>> stages;  // parallel to the stage table
    bool antiMoireOn = false;
    bool antiMoireFlag2 = false;
    std::array<OwnedPlane, 3> workPlanes;
    ImageRegion workRegion;
    std::unique_ptr<TimingLog> stageLog;
    std::unique_ptr<TimingLog> runLog;
    int lastBandRows = 0;
    int lastBandCols = 0;
    ProgressCallback progressCallback = nullptr;
    bool busy = false;
    bool referenceRoads = false;
    // Set while Process owes its outputs zeros: the road that writes them pays the debt, the
    // padded pass only where a strip did not write its rows (ZeroOwedOutputs).
    bool zeroOwed = false;
    int workerLimit = 0;
    // The threads and per-strip stages and planes of the padded pass, made on first use.
    std::unique_ptr<StripPool> pool;
    std::vector<std::unique_ptr<StripSlot>> slots;
};

// Makes an engine and writes `fullScale` into every stage that holds one; null when the
// engine cannot be allocated.
std::unique_ptr<ColorPipeline> CreateColorPipeline(int fullScale);

}  // namespace colour
