// Anti-moire 4003 and 4004: where the green plane shows a stripe pattern, red and blue are pulled
// towards green and the sites marked, green is smoothed beside the marks, and red and blue are
// re-estimated around every marked colour site. 4004 reads the deviations as distances from the
// neighbours' range and re-estimates each neighbour once.
#pragma once

#include "colour-pipeline/anti_moire_base.h"
#include "colour-pipeline/image_plane.h"

namespace colour {

class AntiMoire4003 : public AntiMoireBase2 {
  public:
    explicit AntiMoire4003(int fullScale = 0x3fff);

    // 0, or the error of Prepare; PIPE_ERR_CANCELLED is thrown by the stages that report
    // progress, with the mark plane freed.
    int Execute(const ImageRegion& region, const ImagePlane& in1, const ImagePlane& in2,
                const ImagePlane& in3, ImagePlane& out1, ImagePlane& out2,
                ImagePlane& out3) override;

    // The mark plane lives only inside Execute.
    bool HoldsMarkPlane() const { return !mark.Empty(); }

  protected:
    static constexpr int kDone = 8192;  // a neighbour already re-estimated

    // How MarkSite spreads a site's weight to its neighbours.
    enum class MarkRule {
        Directions,  // 1, 2, 4, 8 to the left, right, upper and lower neighbour, s diagonally
        Even,        // s to all eight, after pulling the colour towards green
        SpreadOnly,  // s to all eight, colour left alone
    };
    // What a re-estimated neighbour's mark becomes.
    enum class DoneRule { SetAll, SetDirect, Add };

    int Prepare() override;
    int Finish() override;
    // The walks after the copy, each logged.
    virtual void RunWalks();
    // One walk of the next pass calling step(source index, output index) at both colour sites
    // (top left, bottom right) or both green sites (top right, bottom left) of every cell.
    template <class Step>
    void WalkColourSites(Step&& step) {
        const ptrdiff_t S = sourceCols, D = outStride;
        Walk(reportsProgress, [&](ptrdiff_t s, ptrdiff_t o) {
            step(s, o);
            step(s + S + 1, o + D + 1);
        });
    }
    template <class Step>
    void WalkGreenSites(Step&& step) {
        const ptrdiff_t S = sourceCols, D = outStride;
        Walk(reportsProgress, [&](ptrdiff_t s, ptrdiff_t o) {
            step(s + 1, o + 1);
            step(s + S, o + D);
        });
    }
    void LogStep(int step, const char* label);

    // Classifies the colour site (source index s, output index o) and marks it.
    void ClassifyAndMark(ptrdiff_t s, ptrdiff_t o);
    void MarkSite(int weight, ptrdiff_t s, ptrdiff_t o);
    // Green at a green site from its four neighbours' source greens, weighed by their marks.
    int SmoothedGreen(ptrdiff_t s, ptrdiff_t o) const;
    void SmoothGreenSite(ptrdiff_t s, ptrdiff_t o);
    // Green at a colour site from its four neighbours' output greens, weighed by their marks;
    // `old` receives the site's own green, 1 where it is 0.
    int ColourSiteGreen(ptrdiff_t o, int* old) const;
    void ReestimateAround(ptrdiff_t o);
    // Colour at output index p from the colour and green one step before and after it.
    int EstimateColour(const uint16_t* green, const uint16_t* colour, ptrdiff_t p,
                       ptrdiff_t step) const;
    int ClampSample(int64_t v) const {
        return static_cast<int>(v < lowClamp ? lowClamp : (v > fullScale ? fullScale : v));
    }

    MarkRule markRule = MarkRule::Directions;
    DoneRule doneRule = DoneRule::SetAll;
    bool keepGreenMark = false;  // SmoothGreenSite leaves the green site's mark
    bool skipDoneSite = false;   // ReestimateAround passes over a site already re-estimated
    bool reportsProgress = false;
    bool countsInLog = false;  // step texts carry walk rows, columns, remainder and units done
    OwnedPlane mark;
};

class AntiMoire4004 : public AntiMoire4003 {
  public:
    explicit AntiMoire4004(int fullScale = 0x3fff);
};

}  // namespace colour
