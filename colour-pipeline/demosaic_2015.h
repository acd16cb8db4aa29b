// Demosaicing 2015: green from row and column colour-ratio fits blended by their smoothness,
// green outliers against their four same-colour neighbours pulled back once, red and blue
// filled by colour differences to green, in five walks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour-pipeline/demosaic_2037.h"

namespace colour {

// Shares the green walks, the activity planes and their lifetime with the 2037 stage.
class Demosaic2015 : public Demosaic2037 {
  public:
    static constexpr int kPeakThreshold = 2000;

    Demosaic2015();

    // Green peaks are corrected in place, a correction reading the corrected greens to its left
    // and above: a walk that starts elsewhere can correct differently.
    bool PaddedPassExact() const override { return false; }

  protected:
    // count passes of margin 2; these stages report no progress, so every weight is equal.
    void SetPasses(int count);
    int Prepare() override;
    void Run() override;
    // Walks 1 to 3 (the measured greens and both fits, the activities, the blend) cell by cell
    // or as row kernels that give the same samples (demosaic_2015_rows.cpp); after(walk)
    // follows each.
    template <class After>
    void GreenWalks(After&& after);
    // How far each walk of this stage and those built on it reads.
    int PassReach(int pass) const override;
    // Walk 1 as row kernels: the measured greens copied and the fits GreenFits makes.
    virtual void FitRows() { IntegerFitRows(); }
    // The greens copied and both integer fits at every colour site.
    void IntegerFitRows();
    // Walk 4: the green peaks corrected in place, in the order of the cell walk.
    void PeakCorrectRows();
    // Walk 5: the measured colours copied and the others filled by integer colour differences.
    void ColourDifferenceRows();
    // The three-pair fit on integer sums; its residual is kept in lastResidual.
    int RatioEstimate(const uint16_t* x, ptrdiff_t k) override;
    // The ratio green / colour of that fit.
    static double IntegerRatio(const uint16_t* x, ptrdiff_t k);
    void KeepResidual(double residual);
    // colour x ratio truncated, kept in lastRatio.
    int EstimateOf(double colour, double ratio);
    // Green g at a colour site x of the source s: replaced by the colour less the neighbours'
    // mean colour difference when x differs from all four neighbours the same way.
    void PeakCorrect(const uint16_t* s, uint16_t* g) const;
    // Colour at x from the green g there and the colour differences c - g one step to either
    // side (kg in the green plane, kc in the colour plane), avoiding saturated neighbours.
    virtual int ColourByDifference(const uint16_t* g, ptrdiff_t kg, const uint16_t* c,
                                   ptrdiff_t kc) const;
    // Both fits at the cell's colour sites: the row estimate into R, the column one into B.
    virtual void GreenFits(const Cell& cell);
    void CopyColours(const Cell& cell) const;
    void ColoursByDifference(const Cell& cell) const;

    int peakThreshold2015 = kPeakThreshold;
    int32_t lastResidual = 0;
};

template <class After>
void Demosaic2015::GreenWalks(After&& after) {
    const ptrdiff_t tl = 0, br = outRow + 1;
    if (referenceWalks)
        WalkCells([&](const Cell& c) {
            CopyGreens(c);
            GreenFits(c);
        });
    else
        FitRows();
    after(1);
    const bool fused = !referenceWalks && BlendWalksActivityWindow();
    if (referenceWalks)
        WalkCells([&](const Cell& c) {
            ActivityStep(c, tl);
            ActivityStep(c, br);
        });
    else
        // Fused, the blend is the only walk here that reads the activities: every later one
        // either does not or writes them first (the peak iterations take them as scratch).
        ActivityRows(fused, !fused);
    after(2);
    if (referenceWalks)
        WalkCells([&](const Cell& c) {
            BlendGreen(c, tl);
            BlendGreen(c, br);
        });
    else if (fused)
        BlendCounted();
    else
        BlendRows();
    after(3);
}

}  // namespace colour
