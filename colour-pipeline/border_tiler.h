// Geometry and copies of the four border bands: the engine redoes each band on a temporary
// image cut around it and extended past the image edge by mirroring, and copies only the band
// back, so a stage's inner loops never test for the image edge.
#pragma once

#include "colour-pipeline/image_plane.h"

namespace colour {

enum BorderSide : int { SIDE_LEFT = 0, SIDE_RIGHT = 1, SIDE_BOTTOM = 2, SIDE_TOP = 3 };

class BorderTiler {
  public:
    BorderTiler(const ImagePlane& source, const ImageRegion& region);
    virtual ~BorderTiler() = default;

    int SetBandWidth(int width);  // never below 2
    int BandWidth() const { return bandWidth; }
    int Margin() const { return marginFactor * bandWidth + marginAdd; }

    // Source rectangle (source coordinates, may reach past the image, with its own Bayer
    // phase) and band rectangle (output coordinates) of one side; return 1.
    virtual int LeftBand(ImageRegion* src, ImageRegion* band) const;
    virtual int RightBand(ImageRegion* src, ImageRegion* band) const;
    virtual int TopBand(ImageRegion* src, ImageRegion* band) const;
    virtual int BottomBand(ImageRegion* src, ImageRegion* band) const;
    // By side number; a number that names no side is taken as the left side.
    int Band(int side, ImageRegion* src, ImageRegion* band) const;

    virtual void SetPhase(ImageRegion* rect) const;
    virtual int ClampRegion();

    // Copies `rect` of the source into the temporary plane, mirroring about the edge sample
    // outside the image. -1, copying nothing, when the temporary plane is smaller than the
    // rectangle or the rectangle reaches further past the image than the image is large.
    int CopyIn(const ImageRegion& rect, const ImagePlane& source, ImagePlane& temp) const;
    // Copies the band from the temporary image into the output plane: 1 when it lay wholly
    // inside the output plane, 2 when it had to be clipped.
    virtual int CopyBack(const ImageRegion& band, const ImagePlane& temp, ImagePlane& out) const;

    // Size of a band's temporary outputs for a source rectangle of rows x cols.
    virtual void BandOutputSize(int rows, int cols, int* outRows, int* outCols) const {
        *outRows = rows;
        *outCols = cols;
    }
    // Lets a band reach the output plane's last row or column where the tiler's grid needs it.
    virtual void FitBand(int /*side*/, ImageRegion* /*band*/, const ImagePlane& /*out*/) const {}

    // The region as the tiler adjusted it: the core area of the run.
    const ImageRegion& Region() const { return region; }
    int RegionHeight() const { return regionHeight; }
    int RegionWidth() const { return regionWidth; }

  protected:
    // Where the band starts in its temporary image.
    virtual int BandOriginRow() const { return Margin(); }
    virtual int BandOriginCol() const { return Margin(); }

    int marginFactor = 2;
    int marginAdd = 2;
    int planeRows = 0;
    int planeCols = 0;
    int bandWidth = 3;
    ImageRegion region;
    int regionHeight = 0;
    int regionWidth = 0;
};

// Tiling for reductions that turn every colPeriod source columns into one output column
// (3002: six columns, rows kept). The region is widened to whole column periods that start
// on the first colour.
class BorderTiler3002 : public BorderTiler {
  public:
    BorderTiler3002(const ImagePlane& source, const ImageRegion& region)
        : BorderTiler3002(source, region, 6) {}

    int LeftBand(ImageRegion* src, ImageRegion* band) const override;
    int RightBand(ImageRegion* src, ImageRegion* band) const override;
    int TopBand(ImageRegion* src, ImageRegion* band) const override;
    int BottomBand(ImageRegion* src, ImageRegion* band) const override;
    int ClampRegion() override;
    void BandOutputSize(int rows, int cols, int* outRows, int* outCols) const override {
        *outRows = rowScale * rows;
        *outCols = cols / colPeriod;
    }

  protected:
    BorderTiler3002(const ImagePlane& source, const ImageRegion& region, int period);
    int BandOriginRow() const override { return rowScale * Margin(); }
    // Output columns of the whole region.
    virtual int OutputCols() const { return regionWidth / colPeriod; }

    int rowFactor = 1;
    int colPeriod = 6;
    int rowScale = 1;  // output rows per source row
};

// Tiling for the reduction that turns three source columns into one output column and every
// source row into two output rows (3008).
class BorderTiler3008 : public BorderTiler3002 {
  public:
    BorderTiler3008(const ImagePlane& source, const ImageRegion& region);

    int ClampRegion() override;
    void FitBand(int side, ImageRegion* band, const ImagePlane& out) const override;

  protected:
    int OutputCols() const override { return regionWidth; }

    int outColFactor = 1;
};

}  // namespace colour
