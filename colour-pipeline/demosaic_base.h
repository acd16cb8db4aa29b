// Common machinery of the demosaicing stages: the one entry that prepares, runs and finishes
// every stage, the walk over 2 x 2 Bayer cells in a window that shrinks before each pass, the
// cursors into source and outputs, mirroring of the unwritten output edge, and progress counted
// in work units.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour-pipeline/stage_progress.h"

namespace colour {

// A point of a run where the progress callback is called, as a rehearsal records it instead of
// calling: the samples counted so far and the stage's figures and step-log length there.
struct ProgressEvent {
    int64_t position;
    int done, total, remainder, startRemainder;
    int logCount;
};

// What a rehearsal of a run records.
struct RunTrace {
    std::vector<ProgressEvent> events;
    int64_t samples = 0;  // counted over the whole run
};

class DemosaicBase : public ReportingStage<MosaicStage> {
  public:
    static constexpr int kMaxPasses = 20;

    DemosaicBase();
    ~DemosaicBase() override;

    // The one entry of every demosaicing stage: the walk is set up and checked (Prepare), the
    // stage's walks run (Run), and what the run held is given back (Finish), also when Prepare
    // refused the planes. PIPE_OK or Prepare's PipelineError; a callback that cancels throws
    // PIPE_ERR_CANCELLED.
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3) final;

    int CountWorkUnits(const ImageRegion& region, const ImagePlane& plane) override;
    int BorderWidth() const override;

    // Execute over planes of these sizes without reading or writing a sample: the geometry and
    // its checks, every pass and row pair with its progress, the step log and the remainder
    // carried on, just as the run leaves them. Where the callback would be called, `trace`
    // records the figures instead. The result Execute would give (a PipelineError, never a
    // cancel).
    int Rehearse(const ImageRegion& region, int sourceRows, int sourceCols, int outRows,
                 int outCols, RunTrace* trace);
    // Whether a run over a region padded by mirroring gives, inside the region, what the
    // engine's core pass and border bands give: true where no walk reads what the same walk
    // wrote in an order that a split of the image changes.
    virtual bool PaddedPassExact() const { return true; }
    // The rows and columns of real or mirrored samples a strip of the padded pass needs around
    // it when it walks with the passes' reaches (UseStripWalks) instead of their margins; 0
    // where the stage walks a strip as it walks the image, with the band width around it.
    int StripHalo() const;
    // Each pass shrinks its window by how far it reads from what the passes before wrote
    // instead of by its margin: inside the strip the samples are the same, over less edge.
    void UseStripWalks(bool on) { stripWalks = on; }
    // The rectangle of the output planes whose samples the caller keeps of the next runs, rows
    // x cols from (top, left); none (0 x 0): all of them. Edges mirrored outside it are not.
    void KeepOnly(int top, int left, int rows, int cols) { kept = {top, left, rows, cols}; }
    // Where a run counts its walked samples besides its own progress (null: nowhere).
    void SetSink(ProgressSink* progressSink) { sink = progressSink; }
    // The walks as the stage's rules state them cell by cell, instead of the row kernels that
    // give the same samples faster; for holding the kernels to them.
    void UseReferenceWalks(bool on) { referenceWalks = on; }

    // The written rectangle of the last run, in output coordinates.
    int OutTop() const { return outTop; }
    int OutLeft() const { return outLeft; }
    int ValidRows() const { return validRows; }
    int ValidCols() const { return validCols; }

  protected:
    // One row pair of a walk: cursors at the first cell's first-colour sample.
    struct RowPair {
        const uint16_t* source;
        uint16_t* out1;
        uint16_t* out2;
        uint16_t* out3;
        int cells;
    };
    // One cell: cursors at its first-colour sample in the source and every output plane.
    struct Cell {
        const uint16_t* source;
        uint16_t* out1;
        uint16_t* out2;
        uint16_t* out3;
        void Next() { source += 2, out1 += 2, out2 += 2, out3 += 2; }
    };

    void Bind(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
              ImagePlane& out2, ImagePlane& out3);
    // Walk geometry of the bound region and planes. PIPE_ERR_INVALID when the region does not
    // lie in the source, the outputs do not cover it, or a pass would have no cell to walk.
    virtual int Prepare();
    // The stage's walks over the prepared region.
    virtual void Run() = 0;
    virtual int Finish() { return 1; }
    void NextPass();
    // How far pass i reads, in samples, beyond its cells into what the passes before it wrote
    // (the source for the first); even, so that the cells keep their colours. Below 0 where
    // the stage does not say: its strips walk with the margins.
    virtual int PassReach(int /*pass*/) const { return -1; }
    // What pass i shrinks its window by.
    int PassShrink(int pass) const;
    // Progress after a row pair; throws PIPE_ERR_CANCELLED when the callback says stop.
    int ReportProgress();
    // The remainder of the last pass, rescaled to the units the first pass starts in: where
    // the count of the next run (the engine's next band) begins.
    void CarryRemainder();

    // A walk of the next pass, one row pair at a time.
    template <class RowStep>
    void WalkRowPairs(RowStep&& step);
    // A walk of the next pass, one cell at a time.
    template <class CellStep>
    void WalkCells(CellStep&& step);

    void MirrorEdges(ImagePlane& plane) const;
    void ShrinkAndMirror(int top, int left, int bottom, int right);

    const ImageRegion* region = nullptr;
    const ImagePlane* source = nullptr;
    ImagePlane* out1 = nullptr;
    ImagePlane* out2 = nullptr;
    ImagePlane* out3 = nullptr;
    int regionTop = 0, regionLeft = 0, regionHeight = 0, regionWidth = 0;
    int passCount = 0;
    int passIndex = 0;
    std::array<int32_t, kMaxPasses> passMargin{};
    std::array<int32_t, kMaxPasses> passWeight{};
    int sourceRows = 0, sourceCols = 0;
    int walkTop = 0, walkLeft = 0, walkRows = 0, walkCols = 0;
    int outRows = 0, outCols = 0;
    int outTop = 0, outLeft = 0;
    int validRows = 0, validCols = 0;
    int lowClamp = 0;
    // Set while Rehearse runs: walks count and log, but no step runs and no plane is touched.
    bool rehearsal = false;
    bool referenceWalks = false;
    bool stripWalks = false;
    struct KeptRect {
        int top = 0, left = 0, rows = 0, cols = 0;
    } kept;

  private:
    RunTrace* trace = nullptr;
    ProgressSink* sink = nullptr;

    // Steps 1 to 4 of the geometry: the cell walk of a region over a rows x cols plane.
    void WalkGeometry(const ImageRegion& region, int rows, int cols);
};

template <class RowStep>
void DemosaicBase::WalkRowPairs(RowStep&& step) {
    NextPass();
    if (rehearsal) {
        for (int pair = 0; pair < walkRows / 2; ++pair) ReportProgress();
        return;
    }
    const ptrdiff_t sourceStride = sourceCols, outStride = outCols;
    RowPair row{source->pixels + walkTop * sourceStride + walkLeft,
                out1->pixels + outTop * outStride + outLeft,
                out2->pixels + outTop * outStride + outLeft,
                out3->pixels + outTop * outStride + outLeft, walkCols / 2};
    for (int pair = 0; pair < walkRows / 2; ++pair) {
        step(row);
        ReportProgress();
        row.source += 2 * sourceStride;
        row.out1 += 2 * outStride;
        row.out2 += 2 * outStride;
        row.out3 += 2 * outStride;
    }
}

template <class CellStep>
void DemosaicBase::WalkCells(CellStep&& step) {
    WalkRowPairs([&step](const RowPair& row) {
        Cell cell{row.source, row.out1, row.out2, row.out3};
        for (int i = 0; i < row.cells; ++i, cell.Next()) step(cell);
    });
}

}  // namespace colour
