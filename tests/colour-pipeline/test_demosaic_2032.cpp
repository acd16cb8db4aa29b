// The 2032 stage: flat images, the fit residual it weights greens by, and green corrections
// only where the green bends by more than the colour threshold.
#include <gtest/gtest.h>

#include "colour-pipeline/demosaic_2032.h"
#include "colour-pipeline/pipe_arith.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

class Open2032 : public Demosaic2032 {
  public:
    using Demosaic2032::RatioEstimate;
    int Residual() const { return lastResidual; }
    int RunOn(const ImageRegion& region, const Image& source, Rgb& out) {
        return Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane);
    }
};

TEST(Demosaic2032, FlatImageKeepsItsValueInAllPlanes) {
    test::ExpectFlatStaysFlat<Open2032>(
        70, 72, [](Open2032& stage) { EXPECT_EQ(stage.Log()->Count(), 0); });
}

TEST(Demosaic2032, ResidualIsTheLargestMisfitOfTheThreePairs) {
    // F, C, D, B, E with the greens agreeing: green regressed on colour, ratio = 1.
    const uint16_t row[5] = {100, 100, 100, 100, 100};
    Open2032 stage;
    EXPECT_EQ(stage.RatioEstimate(row + 2, 1), 100);
    EXPECT_EQ(stage.Residual(), 0);
    // No colour at all: ratio 1, D x ratio 0; the misfits are 2B, 2C and B + C.
    const uint16_t dark[5] = {0, 300, 0, 500, 0};
    EXPECT_EQ(stage.RatioEstimate(dark + 2, 1), 0);
    EXPECT_EQ(stage.Residual(), 1000);
}

TEST(Demosaic2032, GreenIsCorrectedOnlyWhereItBendsBeyondTheColourThreshold) {
    // A mosaic of gentle ramps bends nowhere by more than 100: the green of 2032 stays the
    // residual-weighted fit, whatever the peak steps would estimate.
    const Image ramp = test::MakeImage(60, 60, [](int r, int c) { return 1000 + 3 * r + 2 * c; });
    Open2032 stage;
    Rgb out(60, 60);
    ASSERT_EQ(stage.RunOn(test::WholeRegion(60, 60, 0), ramp, out), PIPE_OK);
    int changed = 0;
    for (int r = stage.OutTop(); r < stage.OutTop() + stage.ValidRows(); ++r)
        for (int c = stage.OutLeft(); c < stage.OutLeft() + stage.ValidCols(); ++c)
            changed += Abs(out.p[1](r, c) - (1000 + 3 * r + 2 * c)) > 2;
    EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace colour
