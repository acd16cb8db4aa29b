// Demosaicing 2037: green from row and column colour-ratio fits blended by their smoothness,
// red and blue carried as tones (a colour's share of colour plus green) that are interpolated
// direction-wise and scaled back by green, in nine walks with a step log.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "colour-pipeline/demosaic_base.h"

namespace colour {

struct RatioFitList;

// One row pair for the row kernels: cursors at the first cell's first-colour sample of the
// source, the outputs and the activity planes, one row of the source (sr) and of the outputs
// (d), the cells of the pair and the output clamp.
struct RowCursors {
    const uint16_t* __restrict s;
    uint16_t* __restrict o1;
    uint16_t* __restrict o2;
    uint16_t* __restrict o3;
    uint16_t* __restrict ah;
    uint16_t* __restrict av;
    ptrdiff_t sr, d;
    int n;
    int low, high;
};

// The estimate D x ratio of the green at a colour site D, its greens B and C at distance k to
// either side and its colours E and F at 2k, the ratio fitted by least squares over the pairs
// (C, (D + F) / 2), (B, (D + E) / 2) and ((B + C) / 2, D), the last weighted w; truncated, not
// yet saturated. Both cases and the fall-backs are computed and the one that applies is taken,
// so that vector lanes run it as the cell walk does, operation for operation.
[[gnu::always_inline]] inline double RatioFitEstimate(double D, double B, double C, double E,
                                                      double F, double w) {
    const double colourAfter = static_cast<float>(D + E), colourBefore = static_cast<float>(D + F);
    const double greens = static_cast<float>(B + C);
    // Four times the sums over the pairs.
    const double greenColour = 2 * C * colourBefore + 2 * B * colourAfter + 2 * w * greens * D;
    const double colourSquares =
        colourBefore * colourBefore + colourAfter * colourAfter + 4 * w * D * D;
    const double greenSquares = 4 * C * C + 4 * B * B + w * greens * greens;
    // Where the greens disagree more than the colours, green is regressed on colour.
    const bool onColour = std::fabs(B - C) > std::max(std::fabs(D - E), std::fabs(D - F));
    const double numerator = onColour ? greenColour : greenSquares;
    const double denominator = static_cast<float>(onColour ? colourSquares : greenColour);
    const bool fitted = denominator != 0.0;
    const double fit = numerator / (fitted ? denominator : 1.0);
    const double mean = (B + C) / (2 * (D > 0 ? D : 1.0));
    return std::trunc(D * (fitted ? fit : (D > 0 ? mean : 1.0)));
}

class Demosaic2037 : public DemosaicBase {
  public:
    // The three colour tones of a sample sum to this.
    static constexpr int kToneScale = 16383;

    Demosaic2037();
    ~Demosaic2037() override;

  protected:
    // Every run starts a fresh step log, whether or not the planes are taken.
    int Prepare() override;
    void Run() override { referenceWalks ? RunCells() : RunRows(); }
    int Finish() override;
    // The walks cell by cell, as the rules state them, and as row kernels that give the same
    // samples (demosaic_2037_rows.cpp).
    void RunCells();
    void RunRows();
    // The first three walks as row kernels, which the stages built on this one share: the
    // measured greens copied and both fits with the flat test (walk 1), the activities
    // (walk 2), the activity-weighted blend (walk 3).
    void GreenFitRows();
    // withBlend: walk 3 with walk 2, where it walks the same window (BlendWalksActivityWindow);
    // its own walk then only counts (BlendCounted). Without keepActivities, for stages that read
    // the activities only in the blend, the fused walk leaves the activity planes as they were.
    void ActivityRows(bool withBlend = false, bool keepActivities = true);
    void BlendRows();
    bool BlendWalksActivityWindow() const;
    void BlendCounted();
    RowCursors CursorsOf(const RowPair& row) const;
    // How often the fit counts the pair (mean green, centre colour): the RatioEstimate the
    // row kernels run.
    virtual int FitCentreWeight() const { return 1; }
    int PassReach(int pass) const override;

    // Green at a colour site x from the samples k and 2k to either side: green = ratio x colour
    // fitted by least squares. The stored result saturates at the 16-bit range.
    virtual int RatioEstimate(const uint16_t* x, ptrdiff_t k);
    // The fit with the pair (mean green, centre colour) counted `centreWeight` times.
    int FitRatio(const uint16_t* x, ptrdiff_t k, int centreWeight);

    void CopyGreens(const Cell& cell) const;
    void GreenEstimates(const uint16_t* x, uint16_t* rowEstimate, uint16_t* columnEstimate);
    void ActivityStep(const Cell& cell, ptrdiff_t at);
    void BlendGreen(const Cell& cell, ptrdiff_t at) const;
    int Combine4(const uint16_t* y) const;
    int Combine2(const uint16_t* y) const;
    void ToneAtGreen(int rho, int beta, uint16_t* g, uint16_t* r, uint16_t* b) const;
    int ClampOut(int64_t v) const;

    void LogStep(int step, const char* label);

    ptrdiff_t sourceRow = 0, outRow = 0;
    int flatThreshold = 100;
    int toneScale = kToneScale;
    int lastRatio = 0;
    // Vertical and horizontal activity, of the output planes' size, for one Execute.
    OwnedPlane activityV, activityH;
    std::unique_ptr<RatioFitList> fitList;
};

}  // namespace colour
