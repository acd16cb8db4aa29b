// The cell walker and progress accounting of the demosaicing base, through a probe stage of
// two passes that marks every cell it visits.
#include <gtest/gtest.h>

#include <vector>

#include "colour-pipeline/demosaic_base.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

class ProbeStage : public DemosaicBase {
  public:
    ProbeStage() {
        passCount = 2;
        passMargin[0] = 2;
        passMargin[1] = 4;
        passWeight[0] = 10;
        passWeight[1] = 20;
    }
    void Run() override {
        for (int pass = 0; pass < passCount; ++pass)
            WalkCells([](const Cell& cell) {
                cell.out1[0] = static_cast<uint16_t>(cell.out1[0] + 1);
                cell.out2[0] = cell.source[0];
            });
    }
};

std::vector<std::pair<int, int>> gReports;
int Remember(int done, int total) {
    gReports.emplace_back(done, total);
    return 0;
}

TEST(DemosaicBase, EachPassWalksTheCellsOfItsShrunkenWindow) {
    // Phase 3: first colour on odd rows and odd columns; region rows 0..19, columns 0..23.
    const Image source = test::MakeImage(20, 24, [](int r, int c) { return r * 100 + c; });
    Rgb out(20, 24);
    ProbeStage stage;
    ASSERT_EQ(stage.Execute(test::WholeRegion(20, 24, 3), source.plane, out.p[0].plane,
                            out.p[1].plane, out.p[2].plane),
              PIPE_OK);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 24; ++c) {
            const bool cell = (r & 1) && (c & 1);
            const bool first = cell && r >= 3 && r <= 15 && c >= 3 && c <= 19;
            const bool second = cell && r >= 7 && r <= 11 && c >= 7 && c <= 15;
            ASSERT_EQ(out.p[0](r, c), first + second) << "at (" << r << ", " << c << ")";
            if (first) {
                ASSERT_EQ(out.p[1](r, c), source(r, c));
            }
        }
    EXPECT_EQ(stage.BorderWidth(), 8);
}

TEST(DemosaicBase, ProgressCarriesTheRemainderAcrossPassWeights) {
    const Image source(20, 24, 1);
    Rgb out(20, 24);
    ProbeStage stage;
    const ImageRegion region = test::WholeRegion(20, 24, 3);
    const int total = stage.CountWorkUnits(region, source.plane);
    EXPECT_EQ(total, 29);
    gReports.clear();
    stage.SetProgressCallback(Remember);
    stage.SetProgressInterval(5);
    stage.SetProgress(0, 0, 0, total);
    ASSERT_EQ(stage.Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane),
              PIPE_OK);
    // Pass 1: 7 row pairs of 36 samples in units of 10; pass 2: the remainder rescaled to units
    // of 20, then 3 row pairs of 20 samples.
    EXPECT_EQ(stage.ProgressDone(), 28);
    EXPECT_EQ(stage.ProgressRemainder(), 4);
    const std::vector<std::pair<int, int>> expected = {{10, 29}, {25, 29}};
    EXPECT_EQ(gReports, expected);
}

TEST(DemosaicBase, WorkUnitsOfARegionTheWalkCannotHoldAreNotNegative) {
    ProbeStage stage;
    EXPECT_EQ(stage.CountWorkUnits(test::WholeRegion(6, 6, 0), ImagePlane(6, 6, nullptr)), 1);
    ImageRegion far{-2000000000, -2000000000, 5, 5, 0, 1};
    EXPECT_GE(stage.CountWorkUnits(far, ImagePlane(6, 6, nullptr)), 1);
}

}  // namespace
}  // namespace colour
