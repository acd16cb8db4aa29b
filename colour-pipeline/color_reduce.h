// The reduction stages: a Bayer mosaic turned into three colour planes on a coarser
// horizontal grid (3002: every sixth column, rows kept; 3008: every third, rows doubled).
#pragma once

#include <cstddef>

#include "colour-pipeline/pipeline_stage.h"

namespace colour {

// Walk geometry, clamps and the output mirror fill the two reducers share.
class ColorReduceBase : public MosaicStage {
  public:
    static constexpr int kDefaultFullScale = 0x3fff;

    void SetFullScale(int value) override { highClamp = value; }
    int FullScale() const override { return highClamp; }
    int BorderWidth() const override { return 8; }

    // Fits the walk to the region, the source and output plane 1.
    virtual void Prepare();
    // Moves the walk by the margin of the current pass and counts the pass.
    virtual void NextPass();
    // Copies the written rectangle mirrored into the rows and columns around it.
    virtual void MirrorFill(ImagePlane& plane) const;
    // Shrinks the written rectangle and mirror-fills all three outputs.
    virtual void ShrinkAndFill(int top, int left, int bottom, int right);

    int PassIndex() const { return pass; }
    // The walk rectangle: first cell (r0, c0), covered nr x nc, output origin and oRows x oCols.
    int FirstRow() const { return r0; }
    int FirstColumn() const { return c0; }
    int CoveredRows() const { return nr; }
    int CoveredColumns() const { return nc; }
    int OutputOriginRow() const { return originRow; }
    int OutputOriginColumn() const { return originCol; }
    int OutputRows() const { return oRows; }
    int OutputColumns() const { return oCols; }

  protected:
    // Stores the arguments of a run and restarts the pass count.
    void Begin(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
               ImagePlane& out2, ImagePlane& out3);
    // The part of the geometry both reducers share (first cell, covered size, source limits).
    void CoverSource();
    // Output size and origin for `horizontal` source columns per output column and `vertical`
    // output rows per source row, cut to output plane 1; the covered source follows.
    void FitOutput(int horizontal, int vertical);
    virtual int PassMargin() const { return 0; }

    // Source sample at a flat offset from the source origin; reads past a row's end continue
    // on the next row, and nothing outside the plane is read (0 stands in).
    int Src(ptrdiff_t offset) const {
        return offset >= 0 && static_cast<size_t>(offset) < sourcePlane.SampleCount()
                   ? sourcePlane.pixels[offset]
                   : 0;
    }
    static int Get(const ImagePlane& plane, ptrdiff_t offset) {
        return offset >= 0 && static_cast<size_t>(offset) < plane.SampleCount()
                   ? plane.pixels[offset]
                   : 0;
    }
    static void Put(ImagePlane& plane, ptrdiff_t offset, int value) {
        if (offset >= 0 && static_cast<size_t>(offset) < plane.SampleCount())
            plane.pixels[offset] = static_cast<uint16_t>(value);
    }
    // Flat offset of (row, column) of a plane.
    static ptrdiff_t At(const ImagePlane& plane, int row, int col) {
        return static_cast<ptrdiff_t>(row) * plane.cols + col;
    }
    static int GradientChoice(int a, int b, int c, int d);
    int Clamped(int v) const { return v < lowClamp ? lowClamp : (v > highClamp ? highClamp : v); }

    ImageRegion regionArg;
    ImagePlane sourcePlane;
    ImagePlane* outs[3] = {nullptr, nullptr, nullptr};
    int pass = 0;
    int lowClamp = 0;
    int highClamp = kDefaultFullScale;
    int r0 = 0, c0 = 0, nr = 0, nc = 0;
    int originRow = 0, originCol = 0, oRows = 0, oCols = 0;
    int walkRow = 0, walkCol = 0;  // the walk rectangle's start after the pass shifts
};

class ColorReduce3002 : public ColorReduceBase {
  public:
    // Always 1.
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3) override;
};

class ColorReduce3008 : public ColorReduceBase {
  public:
    // Always 1.
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3) override;
    void Prepare() override;
    int BorderWidth() const override { return 10; }

  protected:
    int PassMargin() const override { return margins[pass < 3 ? pass : 2]; }

  private:
    void GreenWalk();
    void ColourWalk();
    void RowWalk();
    int margins[3] = {0, 0, 0};
};

}  // namespace colour
