// Common machinery of the demosaicing stages: the one entry that prepares, runs and finishes
// every stage, the walk over 2 x 2 Bayer cells in a window that shrinks before each pass, the
// cursors into source and outputs, mirroring of the unwritten output edge, and progress counted
// in work units.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "colour-pipeline/stage_progress.h"

namespace colour {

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

  private:
    // Steps 1 to 4 of the geometry: the cell walk of a region over a rows x cols plane.
    void WalkGeometry(const ImageRegion& region, int rows, int cols);
};

template <class RowStep>
void DemosaicBase::WalkRowPairs(RowStep&& step) {
    NextPass();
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
