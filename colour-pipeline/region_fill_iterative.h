// Region fill of a raw mosaic plane: each listed region's masked samples are filled from the
// border inwards in passes, every sample extrapolated linearly from same-colour samples along
// up to eight rays of known samples. Where the rays disagree the sample waits for a later pass,
// in which the tolerated disagreement has grown and the extrapolation has been damped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "colour-pipeline/correction_stage.h"

namespace colour {

// A listed region shifted into the tile: its rectangle and mask, when the item is sound (a
// mask of height x width bytes) and the rectangle keeps `margin` samples clear of the edge.
struct TileRegion {
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;
    const uint8_t* mask = nullptr;

    bool Take(const RegionItem& item, const TileOrigin& origin, int rows, int cols, int margin);
};

class RegionFillIterative : public CorrectionStage<ListStage> {
  public:
    static constexpr int kThreshold = 800;
    static constexpr int kThresholdStep = 1000;
    static constexpr int kPassFactorPercent = 50;

    // Every listed region in order; 1.
    int Execute(ImagePlane& plane, ListSet& lists) override;
    // 503: the tile origin. 504: block 1 int 0 the starting threshold; block 2, read as ints,
    // int 0 its growth after a pass that fills nothing, int 1 the damping per pass in percent
    // (0 or below keeps the default of each).
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;

  private:
    // The rays of known samples around x (padded-mask byte at m) merged into one value and two
    // slopes; `any` false when no ray is usable.
    struct Rays {
        bool any = false;
        int64_t v = 0, d1 = 0, d2 = 0;
        // The smallest threshold at which these rays fill.
        int64_t Needs() const { return std::max(Abs(d1) + 1, 2 * Abs(d2) + 2); }
    };
    Rays MergeRays(const uint16_t* x, const uint8_t* m) const;
    void Fill(ImagePlane& plane, const TileRegion& region);
    // Tries to fill the sample at x; true when it did.
    bool FillSample(uint16_t* x, const uint8_t* m) const;
    // After a pass that filled nothing: the threshold and damping of the first pass that will
    // fill something, as if the passes in between had run; false when none ever will.
    bool SkipEmptyPasses(ImagePlane& plane, const TileRegion& region, double damping);

    int threshold = kThreshold;
    int thresholdStep = kThresholdStep;
    int passFactorPercent = kPassFactorPercent;

    // State of the region in hand.
    std::vector<uint8_t> padded;  // 0 known, 1 to fill, 2 filled in this pass
    std::vector<int> pending;     // samples to fill per padded-mask row
    int paddedCols = 0;
    int planeCols = 0;
    int64_t limit = 0;
    double factor = 1.0;
};

}  // namespace colour
