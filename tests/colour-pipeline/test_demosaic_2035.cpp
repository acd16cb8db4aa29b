// The 2035 and 2036 stages: flat images, colours from relative and absolute differences, the
// both-within and sum ratio forms, the edge left unmirrored, and their range through the engine.
#include <gtest/gtest.h>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/demosaic_2035.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

template <class Stage>
class Open : public Stage {
  public:
    using Stage::ColourByDifference;
    using Stage::DirectionalRatio;
    int RunOn(const ImageRegion& region, const Image& source, Rgb& out) {
        return this->Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane);
    }
};

template <class Stage>
void ExpectFlat(int value) {
    for (int phase = 0; phase < 4; ++phase) {
        const Image source(70, 72, static_cast<uint16_t>(value));
        Open<Stage> stage;
        Rgb out(70, 72);
        ASSERT_EQ(stage.RunOn(test::WholeRegion(70, 72, phase), source, out), PIPE_OK);
        // The last walk's window, not shrunk by the one-sample edge 2034 mirrors.
        Demosaic2034 mirroring;
        Rgb mirrored(70, 72);
        ASSERT_EQ(mirroring.Execute(test::WholeRegion(70, 72, phase), source.plane,
                                    mirrored.p[0].plane, mirrored.p[1].plane, mirrored.p[2].plane),
                  PIPE_OK);
        EXPECT_EQ(stage.ValidRows(), mirroring.ValidRows() + 2);
        EXPECT_EQ(stage.OutTop(), mirroring.OutTop() - 1);
        for (int r = stage.OutTop(); r < stage.OutTop() + stage.ValidRows(); ++r)
            for (int c = stage.OutLeft(); c < stage.OutLeft() + stage.ValidCols(); ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(out.p[k](r, c), value) << value << " " << phase << " " << r;
    }
}

TEST(Demosaic2035, FlatImagesKeepTheirValue) {
    for (int value : {1, 100, 9000}) {
        ExpectFlat<Demosaic2035>(value);
        ExpectFlat<Demosaic2036>(value);
    }
}

TEST(Demosaic2035, ColoursFromRelativeAndAbsoluteDifferences) {
    // Greens 100, 200, 300 at the left site, x and the right site; colours 150 and 450 there.
    const uint16_t g[3] = {100, 200, 300}, c[3] = {150, 0, 450};
    // Relative: 200 x (1 + (0.5 + 0.5) / 2).
    EXPECT_EQ(Open<Demosaic2035>().ColourByDifference(g + 1, 1, c + 1, 1), 300);
    // Absolute: 200 x ((50 + 150) / 400 + 1).
    EXPECT_EQ(Open<Demosaic2036>().ColourByDifference(g + 1, 1, c + 1, 1), 300);
    // A zero green counts as 1 in the relative difference; zero greens beside x as a sum of 1.
    const uint16_t g0[3] = {0, 10, 0}, c0[3] = {2, 0, 0};
    EXPECT_EQ(Open<Demosaic2035>().ColourByDifference(g0 + 1, 1, c0 + 1, 1), 20);
    EXPECT_EQ(Open<Demosaic2036>().ColourByDifference(g0 + 1, 1, c0 + 1, 1), 30);
}

TEST(Demosaic2035, BothWithinAndSumRatioForms) {
    Open<Demosaic2035> s2035;
    Open<Demosaic2036> s2036;
    // Only the reference bends: 2035 takes the relative form, 2036 the sum form.
    EXPECT_DOUBLE_EQ(s2035.DirectionalRatio(100, 100, 100, 50, 200, 200),
                     (200.0 - 400) / 400 * 50 + 200);
    EXPECT_DOUBLE_EQ(s2036.DirectionalRatio(100, 100, 100, 50, 200, 200), 50.0 * 200 / 400);
    // Both flat: the sample.
    EXPECT_DOUBLE_EQ(s2035.DirectionalRatio(100, 120, 90, 50, 60, 40), 100);
    EXPECT_DOUBLE_EQ(s2036.DirectionalRatio(100, 120, 90, 50, 60, 40), 100);
    // Bending opposite ways: 2035 negates; 2036 with a zero reference sum divides by 1.
    EXPECT_DOUBLE_EQ(s2035.DirectionalRatio(500, 100, 100, 50, 200, 200),
                     -((-200.0 - 400) / 400 * 50 + 200));
    EXPECT_DOUBLE_EQ(s2036.DirectionalRatio(500, 100, 100, 300, 0, 0), 300.0 * 200);
}

TEST(Process2035, RandomMosaicStaysInRange) {
    for (int code : {PIPE_DEMOSAIC_2035, PIPE_DEMOSAIC_2036}) {
        auto engine = CreateColorPipeline(0x3fff);
        const Image source = test::RandomImage(64, 66, 11, 0x3fff);
        Rgb out(64, 66);
        const ImageRegion region = test::WholeRegion(64, 66, 0);
        ASSERT_EQ(engine->Process(code, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                                  &out.p[2].plane),
                  PIPE_OK);
        for (const Image& plane : out.p)
            for (uint16_t v : plane.samples) ASSERT_LE(v, 0x3fff) << code;
    }
}

}  // namespace
}  // namespace colour
