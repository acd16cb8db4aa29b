/*
 * Checks the two colour reducers, first as single stages through Execute and then through the
 * engine. 3002 turns six source columns into one output column and keeps the row count; 3008 turns
 * three into one and doubles the rows. Execute settles which part of the region is covered and
 * where its output starts, so the tests run it first and then read these figures from the stage to
 * find the samples to compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/color_reduce.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

ImageRegion Region(int top, int left, int bottom, int right, int phase) {
    ImageRegion region;
    region.top = top;
    region.left = left;
    region.bottom = bottom;
    region.right = right;
    region.bayerPhase = phase;
    return region;
}

int Reduce(ColorReduceBase& stage, const ImageRegion& region, const Image& source, Rgb& out) {
    return stage.Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane);
}

TEST(ColorReduce, RegionNarrowerThanACellWritesNothing) {
    const Image source(40, 40, 500);
    ColorReduce3002 six;
    ColorReduce3008 three;
    for (ColorReduceBase* stage :
         {static_cast<ColorReduceBase*>(&six), static_cast<ColorReduceBase*>(&three)}) {
        Rgb out(80, 20);
        for (auto& plane : out.p) std::fill(plane.samples.begin(), plane.samples.end(), 7);
        // Columns 4 to 14 are 11, one fewer than the 12 columns of a 3002 cell. That is no error:
        // the answer is 1, and the 7s show that no plane was written.
        EXPECT_EQ(Reduce(*stage, Region(4, 4, 30, 14, 0), source, out), 1);
        EXPECT_EQ(stage->CoveredColumns(), 0);
        for (auto& plane : out.p) EXPECT_TRUE(plane == Image(80, 20, 7));
    }
}

TEST(ColorReduce, FirstCellKeepsClearOfTheSourceEdges) {
    const Image source(40, 80, 500);
    struct Case {
        int top, left, phase, r0, c0;
    };
    // The first cell starts on a site of the phase's parity. Near the edge it lies two rows and
    // twelve columns further in, which keeps the phase: for phase 3 that is (3, 13) instead of (1,
    // 1). At (5, 6) there is room enough, so it starts right at the corner.
    for (const Case& c :
         {Case{0, 0, 0, 2, 12}, Case{0, 1, 1, 2, 13}, Case{1, 0, 3, 3, 13}, Case{5, 6, 2, 5, 6}}) {
        ColorReduce3002 stage;
        Rgb out(40, 20);
        Reduce(stage, Region(c.top, c.left, 39, 79, c.phase), source, out);
        EXPECT_EQ(stage.FirstRow(), c.r0) << c.top << "," << c.left;
        EXPECT_EQ(stage.FirstColumn(), c.c0) << c.top << "," << c.left;
        // One row above, two below and six columns right stay inside the source.
        EXPECT_LE(stage.FirstRow() + stage.CoveredRows(), source.rows() - 2);
        EXPECT_LT(stage.FirstColumn() + stage.CoveredColumns(), source.cols());
    }
}

TEST(ColorReduce, UniformMosaicGivesUniformColours) {
    const Image source(40, 80, 500);
    ColorReduce3002 six;
    // 80 source columns need 80 / 6, rounded up to 14, here and 80 / 3, rounded up to 27, for
    // 3008.
    Rgb narrow(40, 14);
    Reduce(six, Region(0, 0, 39, 79, 0), source, narrow);
    ColorReduce3008 three;
    Rgb doubled(80, 27);
    Reduce(three, Region(0, 0, 39, 79, 0), source, doubled);
    EXPECT_EQ(three.OutputRows(), 2 * three.CoveredRows());
    struct Case {
        const ColorReduceBase* stage;
        Rgb* out;
        int rowsSkipped, colsSkipped;  // the colour walk leaves its last row pair and cell
    };
    for (const Case& c : {Case{&six, &narrow, 0, 0}, Case{&three, &doubled, 6, 2}}) {
        // Without these two checks the loops below could run over nothing and pass.
        ASSERT_GT(c.stage->OutputRows(), 0);
        ASSERT_GT(c.stage->OutputColumns(), 0);
        for (int p = 0; p < 3; ++p) {
            // Blue sits one column further right than red.
            const int first = c.stage == &three && p == 2 ? 1 : 0;
            // For the blue plane of 3008 the start also moves two rows down.
            for (int r = c.stage->OutputOriginRow() + first * 2;
                 r < c.stage->OutputOriginRow() + c.stage->OutputRows() - c.rowsSkipped; ++r)
                for (int col = c.stage->OutputOriginColumn() + first;
                     col < c.stage->OutputOriginColumn() + c.stage->OutputColumns() - c.colsSkipped;
                     ++col)
                    ASSERT_EQ(c.out->p[p](r, col), 500) << p << " at " << r << "," << col;
        }
    }
}

TEST(ColorReduce3002Test, FirstCellOfARowPairUsesItsOwnLeftNeighbours) {
    const Image source = test::RandomImage(20, 60, 7, 4000);
    ColorReduce3002 stage;
    Rgb out(20, 10);
    Reduce(stage, Region(0, 0, 19, 59, 0), source, out);
    ASSERT_EQ(stage.FirstColumn(), 12);
    ASSERT_GE(stage.OutputColumns(), 4);
    // Averages the pair that differs less, or the four together on a tie: 10, 20, 30, 34 differ by
    // 10 and 4 and give 32, while 10, 20, 30, 40 give 100 >> 2 = 25.
    auto choice = [](int a, int b, int c, int d) {
        const int x = std::abs(a - b), y = std::abs(c - d);
        return x < y ? (a + b) >> 1 : y < x ? (c + d) >> 1 : (a + b + c + d) >> 2;
    };
    const int r = stage.FirstRow();
    // out2(0,0): between (S(-1,P6), S(1,P6)) and (S(0,P3), S(0,N3)), with N3 at column 3.
    for (int cell = 0; cell < 2; ++cell) {
        const int start = stage.FirstColumn() + 12 * cell;
        // The first cell starts at 12 and has P3 = 9 and P6 = 12; the second starts at 24 and has
        // 15 and 18, six columns further left relative to its start. N3 is start + 3 in both. A
        // cell of 12 columns gives two output columns, hence the 2 * cell below.
        const int p3 = cell == 0 ? start - 3 : start - 9, p6 = cell == 0 ? start : start - 6;
        const int expected =
            choice(source(r - 1, p6), source(r + 1, p6), source(r, p3), source(r, start + 3));
        EXPECT_EQ(out.p[1](stage.OutputOriginRow(), stage.OutputOriginColumn() + 2 * cell),
                  expected)
            << "cell " << cell;
        EXPECT_EQ(out.p[0](stage.OutputOriginRow(), stage.OutputOriginColumn() + 2 * cell),
                  source(r, p6));
    }
}

TEST(ColorReduce, EngineRunsBothReducersOverCoreAndBands) {
    const Image source = test::RandomImage(120, 150, 3, 0x3fff);
    auto engine = CreateColorPipeline(0x3fff);
    const ImageRegion region = test::WholeRegion(120, 150, 1);
    EXPECT_EQ(engine->GetBorderWidth(3002), 8);
    EXPECT_EQ(engine->GetBorderWidth(3008), 10);
    // 150 columns give 150 / 6 = 25 or 150 / 3 = 50, and 3008 needs twice the 120 rows. Of the two
    // runs only the result codes are checked.
    Rgb narrow(120, 25), doubled(240, 50);
    EXPECT_EQ(engine->Reduce3002(3002, &region, &source.plane, &narrow.p[0].plane,
                                 &narrow.p[1].plane, &narrow.p[2].plane),
              PIPE_OK);
    EXPECT_EQ(engine->Reduce3008(3008, &region, &source.plane, &doubled.p[0].plane,
                                 &doubled.p[1].plane, &doubled.p[2].plane),
              PIPE_OK);
}

}  // namespace
}  // namespace colour
