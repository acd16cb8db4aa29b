/*
 * Checks the half-resolution colour stage from its arithmetic up to the engine calls that use it.
 * The free functions that separate the colours of one quad are tested first, on numbers small
 * enough to follow by hand. The stage's steps come next, each on a mosaic whose samples reveal
 * which sites were read, with outputs filled beforehand where a refused call must write nothing.
 * The last test goes through the engine, where the kernel size set as a parameter persists and
 * governs the later calls.
 */
#include <gtest/gtest.h>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/half_res_color.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::MakeImage;

// A uniform quad has no colour difference to separate, so all three colours come out equal. The
// loss is that of an integer division by k: for k 7 a value of 100 gives 7 * 14 = 98, and a value
// below k gives 0.
TEST(QuadToColour, UniformQuadGivesTheValueRoundedDownToTheKernelSize) {
    for (int k : {3, 5, 7, 9, 11, 15})
        for (int v : {0, 1, 100, 1000, 4095}) {
            const auto gbr = QuadToColour(v, v, v, v, k, 0x3fff);
            for (int c : gbr) EXPECT_EQ(c, k * (v / k)) << "k " << k << " v " << v;
        }
}

TEST(QuadToColour, SeparatesAQuadWithTheWeightsOfItsSize) {
    // R 100, G1 50, G2 60, B 80, as (G, B, R); a negative colour becomes 0.
    EXPECT_EQ(QuadToColour(100, 50, 60, 80, 3, 0x3fff), (std::array<int, 3>{18, 108, 138}));
    // The larger size separates harder: green drops from 18 to 0 while blue and red rise to 207
    // and 243.
    EXPECT_EQ(QuadToColour(100, 50, 60, 80, 9, 0x3fff), (std::array<int, 3>{0, 207, 243}));
}

TEST(QuadToColour, UnlistedSizeScalesTheFirstGreenAndCaps) {
    // Size 4 is not listed, so all three colours become k times G1, 4 * 20 = 80; the other three
    // samples play no part.
    EXPECT_EQ(QuadToColour(9, 20, 30, 40, 4, 0x3fff), (std::array<int, 3>{80, 80, 80}));
    EXPECT_EQ(QuadToColour(9, 20, 30, 40, 4, 50), (std::array<int, 3>{50, 50, 50}));
    // A huge k does not overflow into a negative colour.
    EXPECT_EQ(QuadToColour(9, 20, 30, 40, 1 << 30, 255), (std::array<int, 3>{255, 255, 255}));
}

// Each result is f times the sample minus e times its partner: 3 * 100 - 2 * 20 = 260 for R, 3 *
// 50 - 2 * 10 = 130 for G1, then 60 - 200 and 30 - 100, which are cut to 0.
TEST(QuadPairs, PairsEachSampleWithTheOtherRowOfItsColumn) {
    // k 5: e 2, f 3; R with G2, G1 with B; negatives to 0, capped at full scale.
    EXPECT_EQ(QuadPairs(100, 50, 20, 10, 5, 0x3fff), (std::array<int, 4>{260, 130, 0, 0}));
    EXPECT_EQ(QuadPairs(100, 50, 20, 10, 5, 200), (std::array<int, 4>{200, 130, 0, 0}));
}

// A mosaic whose every colour site holds one value: R, G1, G2, B at phase 0.
Image SiteMosaic(int rows, int cols, int shift) {
    return MakeImage(rows, cols, [shift](int r, int c) {
        // With shift 0 the sites hold R 1000, G1 1100, G2 1300 and B 1400. Shift 1 gives column 0
        // what column 1 held, so the first colour moves to the odd columns.
        const int cc = c + shift;
        return 1000 + 300 * (r % 2) + 100 * (cc % 2);
    });
}

TEST(HalfResColorExpand, SizeThreeTakesQuadsEverySixColumns) {
    HalfResColor stage;
    stage.SetKernel(3);
    // Three blocks of six columns each fill two output columns. 300 and 600 are multiples of 3, so
    // no rounding loss blurs the comparison.
    Image source = MakeImage(4, 18, [](int, int c) { return c / 6 == 1 ? 600 : 300; });
    source(0, 2) = source(1, 3) = 4000;  // between quads: never read
    Image b(4, 6), g(4, 6), r(4, 6);
    stage.Expand(source.plane, b.plane, g.plane, r.plane, 0);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 6; ++col) {
            const int expected = col / 2 == 1 ? 600 : 300;
            EXPECT_EQ(g(row, col), expected) << row << "," << col;
            EXPECT_EQ(b(row, col), expected);
            EXPECT_EQ(r(row, col), expected);
        }
}

TEST(HalfResColorExpand, PhaseOneMatchesPhaseZeroOfTheMosaicShiftedLeft) {
    HalfResColor stage;
    const Image plain = SiteMosaic(4, 40, 0), shifted = SiteMosaic(4, 40, 1);
    Image b0(4, 8), g0(4, 8), r0(4, 8), b1(4, 8), g1(4, 8), r1(4, 8);
    stage.Expand(plain.plane, b0.plane, g0.plane, r0.plane, 0);
    stage.Expand(shifted.plane, b1.plane, g1.plane, r1.plane, 1);
    EXPECT_TRUE(b0 == b1);
    EXPECT_TRUE(g0 == g1);
    EXPECT_TRUE(r0 == r1);
    EXPECT_NE(b0(0, 0), r0(0, 0));  // the roles did matter
}

TEST(HalfResColorExpand, TooNarrowSourceWritesNothing) {
    HalfResColor stage;  // k 5: 4 blocks need 2*5*3 + 2 = 32 columns
    const Image source(4, 31, 500);
    // The 7s make a write visible. Three blocks would still fit into 31 columns, but a source too
    // narrow for all four gives none.
    Image b(4, 8, 7), g(4, 8, 7), r(4, 8, 7);
    stage.Expand(source.plane, b.plane, g.plane, r.plane, 0);
    EXPECT_TRUE(g == Image(4, 8, 7));
}

TEST(HalfResColorAverageRows, OddCountAveragesEvenCountDoesNothing) {
    HalfResColor stage;
    const Image source = MakeImage(7, 3, [](int r, int c) { return 10 * r + c; });
    Image out(2, 3, 9);
    // Counts 2 and 1 are both refused with 1, so a count of 1 fails although it is odd.
    EXPECT_EQ(stage.AverageRows(source.plane, out.plane, 2), 1);
    EXPECT_EQ(stage.AverageRows(source.plane, out.plane, 1), 1);
    EXPECT_TRUE(out == Image(2, 3, 9));
    EXPECT_EQ(stage.AverageRows(source.plane, out.plane, 3), 0);
    // Rows 0 to 2 of column 0 hold 0, 10 and 20, mean 10; rows 3 to 5 of column 2 hold 32, 42 and
    // 52, mean 42.
    EXPECT_EQ(out(0, 0), 10);
    EXPECT_EQ(out(1, 2), 42);
    // More output rows than the source holds: nothing read past it.
    Image tall(3, 3, 9);
    EXPECT_EQ(stage.AverageRows(source.plane, tall.plane, 3), 1);
    EXPECT_TRUE(tall == Image(3, 3, 9));
}

TEST(HalfResColorDecimate, WritesEveryStepContiguously) {
    HalfResColor stage;
    const Image source = MakeImage(7, 5, [](int r, int c) { return 10 * r + c; });
    Image out(1, 6, 0);
    // Steps of 1 would give 35 samples against room for six.
    EXPECT_EQ(stage.Decimate(source.plane, out.plane, 1, 1), 1);
    EXPECT_EQ(stage.Decimate(source.plane, out.plane, 2, 3), 0);
    // Columns 0 and 2 of rows 0 and 3, packed without gaps; column 4 and row 6 begin no whole step
    // and are left out.
    EXPECT_EQ(out.samples, (std::vector<uint16_t>{0, 2, 30, 32, 0, 0}));
    // A zero step does not divide by zero.
    Image all(1, 35, 0);
    EXPECT_EQ(stage.Decimate(source.plane, all.plane, 0, 2), 0);
    // A column step of 0 acts as 1 and gives five samples a row, so index 5 is the start of the
    // next row taken, row 2.
    EXPECT_EQ(all(0, 5), 20);
}

TEST(HalfResColorRun, ModesPlaceTheirResultsAtTheSampleSites) {
    HalfResColor stage;
    stage.SetKernel(3);
    // Quad at columns 0 and 1 (modes 2, 3) or 0 and 3 (mode 1).
    Image source = MakeImage(2, 6, [](int r, int c) { return 100 + 10 * r + c; });
    struct Case {
        int mode;
        std::vector<uint16_t> expected;
    };
    // k 3: e 1, f 2. Mode 1: R=100 G1=103 G2=110 B=113.
    const int r1 = 2 * 100 - 110, g11 = 2 * 103 - 113, g21 = 2 * 110 - 100, b1 = 2 * 113 - 103;
    // Mode 2: R=100 G1=101 G2=110 B=111.
    const int r2 = 90, g12 = 91, g22 = 120, b2 = 121, g2 = g12 / 2 + g22 / 2;
    const auto gbr = QuadToColour(100, 101, 110, 111, 3, 0x3fff);
    // Expected samples are in the order of the R, G1, G2 and B sites. Mode 2 puts one green at
    // both green sites, halving before adding: 91 / 2 + 120 / 2 = 45 + 60 = 105. Mode 3 has to
    // reorder, since QuadToColour returns G, B, R.
    for (const Case& c :
         {Case{1, {uint16_t(r1), uint16_t(g11), uint16_t(g21), uint16_t(b1)}},
          Case{2, {uint16_t(r2), uint16_t(g2), uint16_t(g2), uint16_t(b2)}},
          Case{3, {uint16_t(gbr[2]), uint16_t(gbr[0]), uint16_t(gbr[0]), uint16_t(gbr[1])}}}) {
        stage.SetMode(c.mode);
        Image out(2, 2);
        EXPECT_EQ(stage.Run(source.plane, out.plane, 0), 0);
        EXPECT_EQ(out.samples, c.expected) << "mode " << c.mode;
    }
    stage.SetMode(4);
    Image out(4, 2, 5);
    EXPECT_EQ(stage.Run(source.plane, out.plane, 0), 2);
    EXPECT_TRUE(out == Image(4, 2, 5));
}

TEST(HalfResColorEngine, EngineSetsSizeThreeAndRoutesTheKernelParameter) {
    auto engine = CreateColorPipeline(255);
    int block[10] = {};
    engine->GetParam(PIPE_HALFRES_KERNEL, block, nullptr);
    EXPECT_EQ(block[0], 3);
    block[0] = 5;
    engine->SetParam(PIPE_HALFRES_KERNEL, block, nullptr);
    // Cleared so that the 5 read back can only come from the engine.
    block[0] = 0;
    engine->GetParam(PIPE_HALFRES_KERNEL, block, nullptr);
    EXPECT_EQ(block[0], 5);

    const Image source(10, 2, 600);
    Image out(2, 2, 0);
    // The engine returns 1 here with the output written, whereas the stage's own methods return 0
    // on success. The 600 lies above the full scale of 255 and stays uncapped on this path.
    EXPECT_EQ(engine->HalfResSubsample(0, &source.plane, &out.plane), 1);
    EXPECT_TRUE(out == Image(2, 2, 600));
    EXPECT_EQ(engine->HalfResSubsample(0, nullptr, &out.plane), PIPE_ERR_INVALID);

    // Full scale 255 caps the colours.
    Image b(2, 2), g(2, 2), r(2, 2);
    EXPECT_EQ(engine->RunHalfRes(0, &source.plane, &b.plane, &g.plane, &r.plane, 0), 1);
    EXPECT_TRUE(g == Image(2, 2, 255));
    EXPECT_EQ(engine->RunHalfRes(0, &source.plane, nullptr, &g.plane, &r.plane, 0),
              PIPE_ERR_INVALID);
}

}  // namespace
}  // namespace colour
