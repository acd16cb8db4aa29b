// The 2015 stage: flat images, the integer ratio fit and its residual, the green outlier test,
// the colour-difference fill near saturation and its window.
#include <gtest/gtest.h>

#include <vector>

#include "colour-pipeline/demosaic_2015.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

class Open2015 : public Demosaic2015 {
  public:
    using Demosaic2015::ColourByDifference;
    using Demosaic2015::PeakCorrect;
    using Demosaic2015::RatioEstimate;
    int Residual() const { return lastResidual; }
    void SetRows(ptrdiff_t sourceStride, ptrdiff_t outStride) {
        sourceRow = sourceStride;
        outRow = outStride;
    }
    int RunOn(const ImageRegion& region, const Image& source, Rgb& out) {
        return Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane);
    }
};

TEST(Demosaic2015, FlatImageKeepsItsValueInAllPlanes) {
    test::ExpectFlatStaysFlat<Open2015>(60, 64);
}

TEST(Demosaic2015, RatioFitOnIntegersWithItsResidual) {
    struct Case {
        uint16_t v[5];  // F, C, D, B, E
        int estimate, residual;
    };
    const Case cases[] = {
        {{300, 300, 300, 300, 300}, 300, 0},
        {{100, 200, 300, 260, 500}, 226, 60 + 7},  // |460 - 2 x 300 x ratio| + 60
        {{0, 500, 0, 700, 0}, 0, 1400},            // no colour: D x ratio is 0
        {{0, 0, 0, 0, 0}, 0, 0},
    };
    for (const Case& k : cases) {
        Open2015 stage;
        EXPECT_EQ(stage.RatioEstimate(k.v + 2, 1), k.estimate) << k.v[2];
        EXPECT_NEAR(stage.Residual(), k.residual, 1) << k.v[2];
    }
}

// A 9 x 9 patch around a colour site whose four neighbours at distance 2 have the colour
// differences given; the centre's difference is 3000.
int PeakCorrected(const int (&neighbours)[4]) {
    std::vector<uint16_t> s(81, 8000), g(81, 5000);
    const int centre = 40;
    const ptrdiff_t steps[4] = {-2, 2, -18, 18};
    for (int i = 0; i < 4; ++i) g[centre + steps[i]] = static_cast<uint16_t>(8000 - neighbours[i]);
    Open2015 stage;
    stage.SetRows(9, 9);
    stage.PeakCorrect(s.data() + centre, g.data() + centre);
    return g[centre];
}

TEST(Demosaic2015, PeakCorrectionNeedsAllFourNeighboursBeyondTheThreshold) {
    EXPECT_EQ(PeakCorrected({0, 500, 900, 999}), 8000 - (0 + 500 + 900 + 999) / 4);
    EXPECT_EQ(PeakCorrected({0, 500, 900, 1000}), 5000);  // 3000 - 1000 is not beyond 2000
    EXPECT_EQ(PeakCorrected({0, 500, 900, 6000}), 5000);  // one on the other side
    EXPECT_EQ(PeakCorrected({5001, 5500, 6000, 7000}), 8000 - (5001 + 5500 + 6000 + 7000) / 4);
    EXPECT_EQ(PeakCorrected({3000, 3000, 3000, 3000}), 5000);
}

TEST(Demosaic2015, ColourByDifferenceAvoidsSaturatedNeighbours) {
    struct Case {
        uint16_t g[3], c[3];
        int expected;
    };
    const int full = 0x3fff;
    const Case cases[] = {
        {{100, 200, 300}, {150, 0, 310}, 200 + (50 + 10) / 2},
        {{full, 200, 300}, {150, 0, 310}, 210},  // left saturated: right only
        {{100, 200, 300}, {150, 0, full}, 250},  // right saturated: left only
        {{full, 200, 300}, {150, 0, full}, 200 + (150 - full + full - 300) / 2},
        {{1000, 50, 1000}, {0, 0, 0}, 0},  // clamped at 0
    };
    for (const Case& k : cases) {
        Open2015 stage;
        EXPECT_EQ(stage.ColourByDifference(k.g + 1, 1, k.c + 1, 1), k.expected);
    }
}

TEST(Demosaic2015, WritesOnlyInsideItsWindowAndRejectsTooSmallImages) {
    const Image source = test::RandomImage(40, 44, 8, 0x3fff);
    Open2015 stage;
    Rgb out(40, 44);
    ASSERT_EQ(stage.RunOn(test::WholeRegion(40, 44, 1), source, out), PIPE_OK);
    EXPECT_EQ(stage.OutTop(), 11);
    EXPECT_EQ(stage.ValidRows(), 40 - 22);
    EXPECT_EQ(stage.BorderWidth(), 12);
    for (const Image& plane : out.p)
        for (uint16_t v : plane.samples) ASSERT_LE(v, 0x3fff);
    const Image tiny(20, 20, 7);
    Rgb small(20, 20);
    EXPECT_EQ(stage.RunOn(test::WholeRegion(20, 20, 0), tiny, small), PIPE_ERR_INVALID);
}

}  // namespace
}  // namespace colour
