// The 2034 stage and its base: flat images, the either-within ratio form, and peak estimates
// that stop at the first agreeing direction.
#include <gtest/gtest.h>

#include <vector>

#include "colour-pipeline/demosaic_2034.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

class Open2034 : public Demosaic2034 {
  public:
    using Demosaic2034::DirectionalRatio;
    int RunOn(const ImageRegion& region, const Image& source, Rgb& out) {
        return Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane);
    }
};

class OpenBase2 : public DemosaicBase2 {
  public:
    using DemosaicBase2::RedBluePeak;
    void SetRows(ptrdiff_t row) { outRow = sourceRow = row; }
};

TEST(Demosaic2034, FlatImageKeepsItsValueInAllPlanes) {
    test::ExpectFlatStaysFlat<Open2034>(70, 72);
}

TEST(Demosaic2034, EitherWithinRatioKeepsTheSampleUnlessBothBend) {
    Open2034 stage;
    // Colour curvature within 100: a.
    EXPECT_DOUBLE_EQ(stage.DirectionalRatio(100, 150, 149, 50, 500, 100), 100);
    // Reference curvature within 100: a.
    EXPECT_DOUBLE_EQ(stage.DirectionalRatio(100, 400, 400, 50, 100, 100), 100);
    // Both bend upwards: the relative form.
    EXPECT_DOUBLE_EQ(stage.DirectionalRatio(100, 400, 400, 50, 200, 200), 400.0 / 400 * 50 + 200);
    // Opposite sides: the relative form on the negated colours, negated.
    EXPECT_DOUBLE_EQ(stage.DirectionalRatio(500, 100, 100, 50, 200, 200),
                     -((-200.0 - 400) / 400 * 50 + 200));
}

TEST(DemosaicBase2, RedBluePeakStopsAtAnAgreeingRow) {
    // 5 x 5 planes: green flat at 1000, the colour agreeing along the row, wild in the column.
    std::vector<uint16_t> g(25, 1000), c(25, 1000);
    c[12] = 1050;
    c[2] = 5000, c[22] = 5000;
    OpenBase2 stage;
    stage.SetRows(5);
    EXPECT_EQ(stage.RedBluePeak(g.data() + 12, c.data() + 12), 1050);
    // Both directions far off: the closer estimate blended with the sample at 0.8.
    c[10] = c[14] = 3000;
    EXPECT_EQ(stage.RedBluePeak(g.data() + 12, c.data() + 12), 3000 / 5 + 1050 * 4 / 5);
}

}  // namespace
}  // namespace colour
