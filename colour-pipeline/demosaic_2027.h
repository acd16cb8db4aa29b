// Demosaicing 2027: the 2015 greens, then peak iterations that pull greens and colours which
// moved between iterations towards a directional ratio estimate, with the old value kept at 0.8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour-pipeline/demosaic_2015.h"

namespace colour {

// The forms the peak iterations and the colour initialisation take in each stage of the 2027
// family, so that the row kernels pick theirs once per walk instead of once per sample.
// DirectionalRatio: 2027's relative ratio; the relative ratio where both planes bend beyond the
// colour threshold (EitherWithin); 2035's, where one of them does; 2036's ratio of sums.
enum class RatioForm { Relative, EitherWithin, OneBends, SumRatio };
// PeakCorrect and RedBluePeak: the closer of the row and column estimates (2027's), or the
// first of the directions that agrees, else the closest (PeakAlong).
enum class PeakForm { RowColumn, Along };
// ColourByDifference: 2027's relative differences, 2035's relative and 2036's absolute ones.
enum class DifferenceForm { Relative, Relative2035, Absolute2036 };
struct PeakForms {
    RatioForm ratio;
    PeakForm peak;
    DifferenceForm difference;
};

class Demosaic2027 : public Demosaic2015 {
  public:
    static constexpr int kPeakIterations = 2;
    static constexpr double kRatioWeight = 0.8;

    Demosaic2027();

    // The peak iterations read one plane and write another.
    bool PaddedPassExact() const override { return true; }

  protected:
    void Run() override;
    // Colour at x by the mean of the relative colour differences beside it.
    int ColourByDifference(const uint16_t* g, ptrdiff_t kg, const uint16_t* c,
                           ptrdiff_t kc) const override;
    // The estimated plane at x (a) from b, c beside it, by the reference plane's d at x and
    // e, f beside it.
    virtual double DirectionalRatio(double a, double b, double c, double d, double e,
                                    double f) const;
    // Green g at a colour site of the source s, from the row and column ratios to the colour.
    virtual int PeakCorrect(const uint16_t* s, const uint16_t* g) const;
    // Colour c at x, from the row and column ratios to the green g.
    virtual int RedBluePeak(const uint16_t* g, const uint16_t* c) const;

    // Which DirectionalRatio, PeakCorrect, RedBluePeak and ColourByDifference this stage has.
    virtual PeakForms Forms() const {
        return {RatioForm::Relative, PeakForm::RowColumn, DifferenceForm::Relative};
    }

    // The relative form of DirectionalRatio, which the other forms build on.
    static double RelativeRatio(double a, double b, double c, double d, double e, double f);
    // The green peak iterations from the step number given; a sample is recomputed where it
    // moved by more than the flat threshold, or byActivity where activityV exceeds the colour
    // threshold. The plane the first iteration writes is filled with firstFill before it
    // (left as it is where -1). Returns the next step number.
    int GreenPeakIterations(int step, bool byActivity, int firstFill = -1);
    // Red and blue by colour differences, then their peak iterations.
    int RedBlueSteps(int step);
    // The closer of two estimates to v, blended with v.
    int PullTowards(double v, double rowEstimate, double columnEstimate) const;
    // One green peak iteration, red and blue by colour differences, and one red/blue peak
    // iteration as row kernels (demosaic_2027_rows.cpp), for the walks of the two above. A
    // peak iteration whose written planes hold one value everywhere before it (unwritten, -1
    // where they do not) compares with that value without reading it.
    void GreenPeakRows(const uint16_t* readBase, uint16_t* writeBase, bool byActivity,
                       int unwritten = -1);
    void ColourDifferenceRows();
    void RedBluePeakRows(const uint16_t* readRed, uint16_t* writeRed, const uint16_t* readBlue,
                         uint16_t* writeBlue, int unwritten = -1);
    // Whether the row kernels run instead of the cell walks: not on the reference walks, and
    // with the clamp bounds in order within the +-1e9 at which the walks saturate estimates,
    // which the kernels' clamps take as given.
    bool RowKernels() const;
    // The samples of plane outside the window of the walk just done set to value: with what
    // the walk wrote inside it, the plane is as if filled with value before the walk.
    void FillAroundWalk(ImagePlane& plane, uint16_t value) const;
    void PlainLog(int step, const char* text) {
        if (logSteps) log->Add(step, text);
    }

    int peakIteration = 0;
    int peakIterations = kPeakIterations;
    double ratioWeight = kRatioWeight;
    bool mirrorEdges = true;
    bool logSteps = true;
    int colourThreshold = 100;
};

}  // namespace colour
