// Half-resolution colour: each 2 x 2 Bayer quad separated into one colour triple without
// interpolation, besides plain decimation, vertical averaging and a mosaic-to-mosaic correction.
#pragma once

#include <array>

#include "colour-pipeline/pipeline_stage.h"

namespace colour {

// The quad's colours as (G, B, R), each k times the separated value and capped to [0, fullScale].
std::array<int, 3> QuadToColour(int r, int g1, int g2, int b, int k, int fullScale);
// Column-pair corrections of the quad's samples (R, G1, G2, B), in that order.
std::array<int, 4> QuadPairs(int r, int g1, int g2, int b, int k, int fullScale);

class HalfResColor : public PipelineStage {
  public:
    static constexpr int kDefaultFullScale = 0x3fff;

    void SetFullScale(int value) override { fullScale = value; }
    int FullScale() const override { return fullScale; }
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;

    void SetKernel(int value) { k = value; }
    int Kernel() const { return k; }
    void SetMode(int value) { mode = value; }
    int Mode() const { return mode; }

    // 1 without work when there is nothing to skip (sc <= 1 and sr <= 1) or the output cannot
    // hold the samples; else 0.
    virtual int Decimate(const ImagePlane& source, ImagePlane& output, int sc, int sr);
    // 1 without work for n < 2, an even n, or a source too small for the output; else 0.
    virtual int AverageRows(const ImagePlane& source, ImagePlane& output, int n);
    // 0 after the work (nothing is written for planes that do not fit); the output row-pair
    // count for a mode other than 1, 2 and 3.
    virtual int Run(const ImagePlane& source, ImagePlane& output, int phase);
    // Writes nothing when the planes do not fit together or the kernel size is below 1.
    virtual void Expand(const ImagePlane& source, ImagePlane& bPlane, ImagePlane& gPlane,
                        ImagePlane& rPlane, int phase);

  private:
    // Source rows x columns that a quad walk over `output` reads with this quad width.
    bool SourceCovers(const ImagePlane& source, const ImagePlane& output, int secondColumn) const;

    int k = 5;
    int mode = 3;
    int fullScale = kDefaultFullScale;
};

}  // namespace colour
