// Demosaicing 2027: the 2015 greens, then peak iterations that pull greens and colours which
// moved between iterations towards a directional ratio estimate, with the old value kept at 0.8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour-pipeline/demosaic_2015.h"

namespace colour {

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

    // The relative form of DirectionalRatio, which the other forms build on.
    static double RelativeRatio(double a, double b, double c, double d, double e, double f);
    // The green peak iterations from the step number given; a sample is recomputed where it
    // moved by more than the flat threshold, or byActivity where activityV exceeds the colour
    // threshold. Returns the next step number.
    int GreenPeakIterations(int step, bool byActivity);
    // Red and blue by colour differences, then their peak iterations.
    int RedBlueSteps(int step);
    // The closer of two estimates to v, blended with v.
    int PullTowards(double v, double rowEstimate, double columnEstimate) const;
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
