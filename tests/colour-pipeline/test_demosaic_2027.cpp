// The 2027 stage: flat images, the relative colour ratios and their guards against zero
// greens, and the step log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour-pipeline/demosaic_2027.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

// Two arithmetic steps of the stage are made public here, so they can be called with hand-made
// numbers and no image, while RunOn sends a source and three output planes through a whole
// Execute. The tests go from flat input to the two formulas, then run a random mosaic and read the
// log, border width and sample range afterwards.
class Open2027 : public Demosaic2027 {
  public:
    using Demosaic2027::ColourByDifference;
    using Demosaic2027::DirectionalRatio;
    int RunOn(const ImageRegion& region, const Image& source, Rgb& out) {
        return Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane);
    }
};

TEST(Demosaic2027, FlatImageKeepsItsValueInAllPlanes) {
    test::ExpectFlatStaysFlat<Open2027>(70, 72);
}

TEST(Demosaic2027, RelativeDirectionalRatio) {
    Open2027 stage;
    // a, b, c estimated; d, e, f reference.
    EXPECT_DOUBLE_EQ(stage.DirectionalRatio(7, 200, 100, 50, 100, 50), 50 + 50.0 / 2 * (1 + 1));
    // A zero reference drops out and the other ratio counts in full: (200 - 100) / 100 = 1 gives
    // 50 + 50 = 100, not the 75 that halving would leave.
    EXPECT_DOUBLE_EQ(stage.DirectionalRatio(7, 200, 100, 50, 100, 0), 50 + 50.0 * 1);
    EXPECT_DOUBLE_EQ(stage.DirectionalRatio(7, 200, 100, 50, 0, 0), 7);  // no reference
    // Here the sums are compared instead: (150 + 50 - 200) / 200 is 0, so the references' mean of
    // 100 remains. Averaging the two ratios would give 40.
    EXPECT_DOUBLE_EQ(stage.DirectionalRatio(7, 150, 50, 40, 100, 100), 0.0 / 200 * 40 + 100);
}

TEST(Demosaic2027, RatioColourNeverDividesByAZeroGreen) {
    struct Case {
        uint16_t g[3], c[3];
        int expected;
    };
    // The last row expects the sum form: colours exceed greens by 200 over a green sum of 200, so
    // 200 x 1 is added to the mean green 100, giving 300. Averaging the ratios 0.5 and 1.5 would
    // give 400.
    const Case cases[] = {
        {{100, 200, 300}, {150, 0, 300}, 250},          // ratios 0.5 and 0
        {{0, 200, 300}, {150, 0, 450}, 200 + 200 / 2},  // left green 0: right ratio only
        {{100, 200, 0}, {150, 0, 450}, 200 + 200 / 2},  // right green 0: left ratio only
        {{0, 200, 0}, {150, 0, 450}, 300},              // no green beside: the colours' mean
        {{100, 200, 100}, {150, 0, 250}, 100 + 200 * 200 / 200},
    };
    for (const Case& k : cases) {
        Open2027 stage;
        EXPECT_EQ(stage.ColourByDifference(k.g + 1, 1, k.c + 1, 1), k.expected) << k.g[0];
    }
}

TEST(Demosaic2027, LogsItsStepsWithPlainTexts) {
    const Image source = test::RandomImage(60, 60, 4, 0x3fff);
    Open2027 stage;
    Rgb out(60, 60);
    ASSERT_EQ(stage.RunOn(test::WholeRegion(60, 60, 0), source, out), PIPE_OK);
    const std::vector<std::string> expected = {"Start BMI",
                                               "Gruen Kruemmungs-IP",
                                               "Gruen Richtungswichtung",
                                               "Gruen Richtungsmittelung",
                                               "Gruen Pik-Iteration",
                                               "Gruen Pik-Iteration",
                                               "Rot-Blau Initialisierung",
                                               "Rot-Blau Pikiteration",
                                               "Rot-Blau Pikiteration",
                                               " Bildcopy oder Randspiegelung"};
    // Fatal on a mismatch, because the loop indexes the expected texts by the log's count.
    ASSERT_EQ(stage.Log()->Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < stage.Log()->Count(); ++i) {
        EXPECT_EQ(stage.Log()->Step(i), i);
        EXPECT_EQ(std::string(stage.Log()->Text(i)), expected[i]);
    }
    for (const Image& plane : out.p)
        for (uint16_t v : plane.samples) ASSERT_LE(v, 0x3fff);
    EXPECT_EQ(stage.BorderWidth(), 18);
}

}  // namespace
}  // namespace colour
