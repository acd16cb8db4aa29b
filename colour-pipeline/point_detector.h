// Finds the pixels of a series of images (taken, say, at several exposure levels) whose
// response is not linear: per pixel a straight line is fitted through (abscissa, sample) of
// every image, and a pixel whose largest relative residual passes the threshold is listed.
#pragma once

#include "colour-pipeline/pipeline_stage.h"

namespace colour {

class PointDetector : public PipelineStage {
  public:
    static constexpr double kThreshold = 0.2;

    // Clears the point list, sets the image size and lists every pixel whose largest relative
    // residual exceeds the threshold; 1. No points where no line can be fitted (fewer than two
    // images, or all abscissae equal); nothing is touched when an image is missing or its size
    // differs from the first.
    int Execute(int count, const ImagePlane* const* planes, const int* abscissae, ListSet& lists);
    // The largest relative residual x 100 of every pixel into `output` (of the first image's
    // size), saturating at 65535; 0 where no line can be fitted. 1.
    int Execute(int count, const ImagePlane* const* planes, const int* abscissae,
                ImagePlane& output);

    // 7, 9 and 10: block 2 double 6, a percentage, is the threshold.
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;
    double Threshold() const { return threshold; }

  private:
    // Whether every image has samples and the first one's size.
    static bool Sound(int count, const ImagePlane* const* planes, const int* abscissae);
    // Fits the line of every pixel in turn and hands `sink` its index and largest residual;
    // false, calling nothing, where no line can be fitted.
    template <class Sink>
    static bool Walk(int count, const ImagePlane* const* planes, const int* abscissae, Sink&& sink);

    double threshold = kThreshold;
};

}  // namespace colour
