// The anti-moire stages: ramp and split tables, classification, the five passes on flat and
// patterned planes, odd sizes, bright planes, progress and cancelling, parameters, step logs,
// and the planes the engine refuses.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour-pipeline/anti_moire_4006.h"
#include "colour-pipeline/anti_moire_4007.h"
#include "colour-pipeline/color_pipeline.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

// Codes of the five passes; the loops over this array repeat the same check for each of them. The
// stages differ in their thresholds: SetParam(4002) reaches 4003, 4004, 4006 and 4007, while 4008
// keeps a set of its own.
constexpr int kCodes[] = {PIPE_ANTIMOIRE_4003, PIPE_ANTIMOIRE_4004, PIPE_ANTIMOIRE_4006,
                          PIPE_ANTIMOIRE_4007, PIPE_ANTIMOIRE_4008};

// Crossed one-sample stripes in green (rows alternate one way, columns the other), so that
// beside every colour site green is higher along one axis and lower along the other; red and
// blue a fixed step away from green.
Rgb CrossedStripes(int rows, int cols, int base, int amplitude, int redStep = 300,
                   int blueStep = -250) {
    // The two signs cancel where row and column have equal parity, so green there is base; even
    // rows with odd columns get base + 2 * amplitude, odd rows with even columns base - 2 *
    // amplitude. With 1500 and 400 that is 1500, 2300 and 700: site (2,2) sees 2300 left and right
    // and 700 above and below, and site (3,3) sees the opposite.
    Rgb planes(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int g = base + amplitude * ((r % 2 ? -1 : 1) - (c % 2 ? -1 : 1));
            planes.p[1](r, c) = static_cast<uint16_t>(g);
            // The clamp at zero matters for low greens: a negative int cast to uint16_t would wrap
            // round to a very bright sample.
            planes.p[0](r, c) = static_cast<uint16_t>(std::max(0, g + redStep));
            planes.p[2](r, c) = static_cast<uint16_t>(std::max(0, g + blueStep));
        }
    return planes;
}

// Takes the engine from the caller, so a test can set parameters beforehand or read the stage and
// its logs afterwards. The output planes must already have their sizes, because the passes refuse
// planes that do not fit.
int RunPass(ColorPipeline& engine, int code, const ImageRegion& region, const Rgb& in, Rgb& out) {
    return engine.AntiMoire(code, &region, &in.p[0].plane, &in.p[1].plane, &in.p[2].plane,
                            &out.p[0].plane, &out.p[1].plane, &out.p[2].plane);
}

// Runs on a fresh engine with default thresholds, so nothing carries over between calls. A failed
// run is reported with EXPECT_EQ and the output is still returned, which means a comparison in the
// caller may fail as a consequence.
Rgb Pass(int code, const Rgb& in, int phase = 0, int fullScale = 0x3fff) {
    auto engine = CreateColorPipeline(fullScale);
    const ImageRegion region = test::WholeRegion(in.p[0].rows(), in.p[0].cols(), phase);
    Rgb out(in.p[0].rows(), in.p[0].cols());
    EXPECT_EQ(RunPass(*engine, code, region, in, out), PIPE_OK) << code;
    return out;
}

// Sum of |red - green| + |blue - green| inside the border the passes leave alone.
int64_t Colourfulness(const Rgb& planes, int border) {
    // The sum is 64 bits wide, though each term is an int: the uint16_t samples are promoted
    // before the subtraction, so differences keep their sign until std::abs.
    int64_t sum = 0;
    for (int r = border; r < planes.p[0].rows() - border; ++r)
        for (int c = border; c < planes.p[0].cols() - border; ++c)
            sum += std::abs(planes.p[0](r, c) - planes.p[1](r, c)) +
                   std::abs(planes.p[2](r, c) - planes.p[1](r, c));
    return sum;
}

// Sum of the green steps between neighbours along the rows, inside the border.
int64_t GreenStripes(const Rgb& planes, int border) {
    // The column loop ends one short of the border because each step reads c + 1. Crossed stripes
    // of amplitude 400 give 800 for each step, so a 64 x 64 plane with border 8 sums to 48 * 47 *
    // 800 = 1804800.
    int64_t sum = 0;
    for (int r = border; r < planes.p[1].rows() - border; ++r)
        for (int c = border; c < planes.p[1].cols() - border - 1; ++c)
            sum += std::abs(planes.p[1](r, c + 1) - planes.p[1](r, c));
    return sum;
}

using test::Texts;

// ---- tables ----

TEST(RampTable, LevelsAlongTheRampsAndBeyondTheTable) {
    struct Case {
        int64_t d, lo, hi;
        int level;
    };
    // Between -hi and -lo the level is (d + hi) * 128 / (hi - lo), truncated: -201 with 200 and
    // 400 gives 199 * 128 / 200 = 127. Between lo and hi it is 128 plus (d - lo) * 128 / (hi -
    // lo), so 300 gives 192. The flat stretch in the middle is 128. When hi is not above lo, the
    // lower step lies just below -hi and the upper one at lo.
    const Case cases[] = {
        {-401, 200, 400, 0},
        {-400, 200, 400, 0},
        {-300, 200, 400, 64},
        {-201, 200, 400, 127},
        {-200, 200, 400, 128},
        {199, 200, 400, 128},
        {200, 200, 400, 128},
        {300, 200, 400, 192},
        {399, 200, 400, 255},
        {400, 200, 400, 256},
        {-4500, 4000, 5000, 64},
        {0, 4000, 5000, 128},
        // Thresholds whose products leave 32 bits.
        {-1000, 0, INT_MAX, 127},
        {1000, 0, INT_MAX, 128},
        {INT_MAX - 1, 0, INT_MAX, 255},
        // hi at or below lo: steps, no division.
        {-401, 400, 400, 0},
        {-400, 400, 400, 128},
        {399, 400, 400, 128},
        {400, 400, 400, 256},
        {-101, 500, 100, 0},
        {-100, 500, 100, 128},
        {499, 500, 100, 128},
        {500, 500, 100, 256},
    };
    for (const Case& k : cases)
        EXPECT_EQ(RampTable::Level(k.d, k.lo, k.hi), k.level) << k.d << " " << k.lo << " " << k.hi;

    // The table must agree with Level inside its range; the two samples at -300 and 300 sit
    // halfway along each ramp, where a shifted index would show.
    RampTable table;
    ASSERT_TRUE(table.Build(200, 400));
    EXPECT_EQ(table[-300], 64);
    EXPECT_EQ(table[300], 192);
    // Deviations beyond the table's reach take the level of its ends.
    EXPECT_EQ(table[-RampTable::kCount], 0);
    // 65535 is the largest difference two 16-bit samples can have, in either direction, so such an
    // index has to be accepted and held at the end of the table.
    EXPECT_EQ(table[-65535], 0);
    EXPECT_EQ(table[RampTable::kCount - 1], 256);
    EXPECT_EQ(table[65535], 256);
    RampTable steps;
    ASSERT_TRUE(steps.Build(400, 400));
    // With equal thresholds Build must still succeed and leave small deviations in the flat level,
    // although the ramp has no width to divide by.
    EXPECT_EQ(steps[0], 128);
}

TEST(MembershipSplit, LevelsSplitIntoNeighbouringClassesWeighing128) {
    struct Case {
        int level;
        std::vector<std::pair<int, int>> entries;  // (class, weight)
    };
    // A level splits into class level / 128 with weight 128 - level % 128 and the next class with
    // the rest: 129 gives class 1 with 127 and class 2 with 1. Entries of weight zero are left
    // out, so 128 has a single entry, and levels outside 0 to 256 are held at the nearer end.
    const Case cases[] = {
        {0, {{0, 128}}},   {1, {{0, 127}, {1, 1}}},   {127, {{0, 1}, {1, 127}}},
        {128, {{1, 128}}}, {129, {{1, 127}, {2, 1}}}, {255, {{1, 1}, {2, 127}}},
        {256, {{2, 128}}}, {-7, {{0, 128}}},          {999, {{2, 128}}},
    };
    MembershipSplit split;
    for (const Case& k : cases) {
        // One split object serves each case in turn, so Start must drop the entries of the level
        // before.
        split.Start(k.level);
        std::vector<std::pair<int, int>> entries;
        for (int i = 0; i < split.Count(); ++i)
            entries.emplace_back(split.Class(i), split.Weight(i));
        EXPECT_EQ(entries, k.entries) << k.level;
    }
    // Combining two two-entry levels gives every pairing, classes 4 * first + second.
    split.Start(64);
    // Level 64 is classes 0 and 1 at 64 each, level 192 is classes 1 and 2 at 64 each. Each
    // pairing weighs 64 * 64 / 128 = 32, so the four weights again add up to 128. The order of the
    // entries is checked too, with the second level's classes running fastest.
    split.Combine(192);
    std::vector<std::pair<int, int>> entries;
    for (int i = 0; i < split.Count(); ++i) entries.emplace_back(split.Class(i), split.Weight(i));
    const std::vector<std::pair<int, int>> expected = {{1, 32}, {2, 32}, {5, 32}, {6, 32}};
    EXPECT_EQ(entries, expected);
    split.Reset();
    EXPECT_EQ(split.Count(), 0);
}

// ---- classification ----

template <class Stage>
class Open : public Stage {
  public:
    using Stage::EstimateColour;
    using Stage::KindSumsOf;
    // Builds the tables the way a run does.
    void BuildTables() {
        // An 8 x 8 run serves only to set up the stage; its output is dropped. The helper returns
        // void because ASSERT_EQ leaves the function with a bare return, so after a failure here
        // the calling test goes on.
        const Rgb planes(8, 8);
        Rgb out(8, 8);
        ASSERT_EQ(this->Execute(test::WholeRegion(8, 8, 0), planes.p[0].plane, planes.p[1].plane,
                                planes.p[2].plane, out.p[0].plane, out.p[1].plane, out.p[2].plane),
                  PIPE_OK);
    }
};

TEST(Classify, CrossedStripesAreKindTwoFlatGreenIsNeither) {
    Open<AntiMoire4003> stage;
    // Has to come before Classify, which is called directly here and so relies on tables that
    // Execute would otherwise have prepared.
    stage.BuildTables();
    // Beside each tested site green is 2800 along one axis and 1200 along the other around a
    // centre of 2000. The diagonal neighbours equal the centre, so the diagonals are flat, which
    // is what kind 2 asks for.
    const Rgb stripes = CrossedStripes(8, 8, 2000, 400);
    const ImagePlane& green = stripes.p[1].plane;
    for (int site : {2 * 8 + 2, 3 * 8 + 3}) {  // both colour sites of a cell
        // The two sites have high and low axes exchanged, so both opposed patterns must count as
        // kind 2 with the full weight of 128.
        const KindSums sums = stage.Classify(green.pixels + site, 8);
        EXPECT_EQ(sums.s2, 128) << site;
        EXPECT_EQ(sums.s1, 0) << site;
    }
    const Image flat(8, 8, 2000);
    const KindSums sums = stage.Classify(flat.plane.pixels + 3 * 8 + 3, 8);
    EXPECT_EQ(sums.s1 + sums.s2, 0);
}

// The kind sums against the combination lists of two splits paired through the kind table
// written out here, for levels at and between the classes: the shortcuts for flat and pure
// levels give what the full pairing gives.
TEST(Classify, KindSumsAreThePairingsOfTheCombinationLists) {
    // Indices are combined classes 4 * first + second, at most 10. Values 2 and 8 mean the two
    // directions of a pair are opposed, 0 and 10 that they lean the same way, and 5 that both are
    // flat. Kind 2 is an opposed row and column pair over flat diagonals; kind 1 is one opposed
    // pair with the other leaning the same way. Entries left at 0 are neither kind.
    int table[16][16] = {};
    for (auto [hv, diagonal] : {std::pair{8, 5}, {2, 5}}) table[hv][diagonal] = 2;
    for (auto [hv, diagonal] :
         {std::pair{0, 8}, {0, 2}, {2, 0}, {8, 0}, {10, 2}, {10, 8}, {2, 10}, {8, 10}})
        table[hv][diagonal] = 1;
    Open<AntiMoire4003> stage;
    // The values cover the pure classes 0, 128 and 256, their nearest neighbours, where one weight
    // is only 1, and points between. Four nested loops over nine levels make 6561 combinations.
    const int levels[] = {0, 1, 64, 127, 128, 129, 200, 255, 256};
    MembershipSplit first, second;
    for (int h : levels)
        for (int v : levels)
            for (int d : levels)
                for (int a : levels) {
                    // The first split joins the levels for row and column, the second those for
                    // the two diagonals. Swapping the arguments of Combine would change the class
                    // numbers, because the started level counts four times as much.
                    first.Start(h);
                    first.Combine(v);
                    second.Start(d);
                    second.Combine(a);
                    KindSums expected;
                    for (int i = 0; i < first.Count(); ++i)
                        for (int j = 0; j < second.Count(); ++j) {
                            const int kind = table[first.Class(i)][second.Class(j)];
                            // Each share is truncated before it is added, so the comparison also
                            // fixes the rounding: weights 1 and 64 give 64 / 128 = 0. Adding the
                            // products first and dividing once would give larger sums for mixed
                            // levels.
                            const int share = first.Weight(i) * second.Weight(j) / 128;
                            if (kind == 1) expected.s1 += share;
                            if (kind == 2) expected.s2 += share;
                        }
                    // KindSumsOf works on levels alone, so this stage needs no tables and
                    // BuildTables is not called.
                    const KindSums sums = stage.KindSumsOf({h, v, d, a});
                    ASSERT_EQ(sums.s1, expected.s1) << h << " " << v << " " << d << " " << a;
                    ASSERT_EQ(sums.s2, expected.s2) << h << " " << v << " " << d << " " << a;
                }
}

TEST(Classify, RelativeDeviationsNeverLeaveTheFlatClassOnTheDiagonals) {
    Open<AntiMoire4007> range;
    Open<AntiMoire4008> relative;
    range.BuildTables();
    relative.BuildTables();
    int rangeLeftFlat = 0;
    for (unsigned seed = 0; seed < 200; ++seed) {
        // Seeds alternate between a sample limit of 30 and one of 0xffff, so the flat diagonals
        // are checked for very dim and very bright neighbourhoods.
        const Image green = test::RandomImage(3, 3, seed, seed % 2 ? 0xffff : 30);
        // Index 4 is the middle of a 3 x 3 plane. Every neighbour lies inside it, and the stride
        // handed to Levels is its width, 3.
        const uint16_t* centre = green.plane.pixels + 4;
        const std::array<int, 4> levels = relative.Levels(centre, 3);
        EXPECT_EQ(levels[2], 128) << seed;  // level 128 is class 1 alone, weight 128
        EXPECT_EQ(levels[3], 128) << seed;
        const std::array<int, 4> absolute = range.Levels(centre, 3);
        // Counts samples where at least one diagonal leaves the flat level. Without this count the
        // test could pass on data that is flat for both stages and would say nothing about
        // relative deviations.
        rangeLeftFlat += absolute[2] != 128 || absolute[3] != 128;
    }
    EXPECT_GT(rangeLeftFlat, 0);  // the same samples do leave it with absolute deviations
}

TEST(EstimateColour, ClampsBeforeTruncatingAndSkipsZeroGreens) {
    Open<AntiMoire4003> stage;
    struct Case {
        uint16_t green[3], colour[3];  // one step before, the pixel, one step after
        int expected;
    };
    // With two usable greens the result is the mean of the two colour ratios times the pixel's
    // green: (150 / 100 + 450 / 300) / 2 * 200 = 300. With only one it is that ratio alone: 300 /
    // 200 * 100 = 150. For equal greens of 200 the excess is (560 - 400) * 100 / 400 = 40, giving
    // 240.
    const Case cases[] = {
        // A steep ratio times a bright green lies far beyond int.
        {{1, 65535, 2}, {65535, 0, 65535}, 0x3fff},
        {{100, 200, 300}, {150, 0, 450}, 300},
        // A zero green neighbour leaves only the other's ratio.
        {{0, 100, 200}, {50, 0, 300}, 150},
        // Both zero and equal: the mean of the colours.
        {{0, 100, 0}, {40, 0, 61}, 50},
        // Equal greens: green plus the colours' excess, scaled by the pixel's green.
        {{200, 100, 200}, {260, 0, 300}, 200 + (560 - 400) * 100 / 400},
        // Far below zero.
        {{1000, 1000, 3000}, {0, 0, 0}, 0},
    };
    // The pointers are set to the middle element because the estimate reads one step before and
    // one after. No run precedes the calls: the estimate needs no tables, and the upper limit seen
    // here is 0x3fff.
    for (const Case& k : cases)
        EXPECT_EQ(stage.EstimateColour(k.green + 1, k.colour + 1, 0, 1), k.expected)
            << k.green[0] << " " << k.green[2];
}

// ---- the passes ----

TEST(AntiMoire, FlatGreenLeavesEveryPlaneAsItWas) {
    for (int code : kCodes)
        for (int phase = 0; phase < 4; ++phase) {
            // The sides are odd, so the planes also contain rows and columns beyond the last whole
            // cell, which must come out as copies. Red and blue are random to show that they do
            // not influence the classification: flat green alone decides that nothing is changed.
            Rgb in(41, 37);
            const Image red = test::RandomImage(41, 37, 10 + phase, 0x3fff);
            const Image blue = test::RandomImage(41, 37, 20 + phase, 0x3fff);
            std::copy(red.samples.begin(), red.samples.end(), in.p[0].samples.begin());
            std::fill(in.p[1].samples.begin(), in.p[1].samples.end(), uint16_t{1234});
            std::copy(blue.samples.begin(), blue.samples.end(), in.p[2].samples.begin());
            EXPECT_TRUE(Pass(code, in, phase) == in) << code << " phase " << phase;
        }
}

TEST(AntiMoire, CrossedStripesLoseTheirColour) {
    const Rgb in = CrossedStripes(64, 64, 1500, 400);
    // Each pixel starts with 300 + 250 = 550, and the border of 8 leaves 48 x 48 pixels, so the
    // sum is 1267200. A pass must bring it below 316800, an average under 137.5 for a pixel.
    const int64_t before = Colourfulness(in, 8);
    for (int code : {PIPE_ANTIMOIRE_4003, PIPE_ANTIMOIRE_4004, PIPE_ANTIMOIRE_4006}) {
        const Rgb out = Pass(code, in);
        EXPECT_LT(Colourfulness(out, 8), before / 4) << code;
        EXPECT_LT(GreenStripes(out, 8), GreenStripes(in, 8)) << code;
    }
    // 4007 and 4008 smooth the green stripes and keep red and blue to green's change.
    for (int code : {PIPE_ANTIMOIRE_4007, PIPE_ANTIMOIRE_4008}) {
        const Rgb out = Pass(code, in);
        EXPECT_LT(GreenStripes(out, 8), GreenStripes(in, 8) / 2) << code;
        for (int r = 8; r < 56; ++r)
            for (int c = 8; c < 56; ++c) {
                // Red starts 300 above green and blue 250 below. The strict comparisons check that
                // the order survives the smoothing at each pixel, since these two passes are not
                // expected to remove the colour.
                const double g = out.p[1](r, c);
                ASSERT_GT(out.p[0](r, c), g) << code << " " << r << "," << c;
                ASSERT_LT(out.p[2](r, c), g) << code << " " << r << "," << c;
            }
    }
}

TEST(AntiMoire, OddSizesWalkWholeCellsAndLeaveTheRestCopied) {
    // The sizes combine odd and even sides and go down to planes with little or no room for a
    // walk. A single pixel must still return PIPE_OK and come out as a copy.
    const int sizes[][2] = {{31, 27}, {30, 27}, {31, 28}, {9, 9}, {5, 7}, {1, 1}};
    for (int code : kCodes)
        for (const auto& size : sizes)
            for (int phase = 0; phase < 4; ++phase) {
                const int rows = size[0], cols = size[1];
                const Rgb in = CrossedStripes(rows, cols, 1500, 400);
                // A new engine for each case, so the walk sizes read below belong to this run and
                // not to a larger one before it.
                auto engine = CreateColorPipeline(0x3fff);
                const ImageRegion region = test::WholeRegion(rows, cols, phase);
                Rgb out(rows, cols);
                ASSERT_EQ(RunPass(*engine, code, region, in, out), PIPE_OK) << code;
                auto* stage = dynamic_cast<AntiMoireBase*>(engine->Stage(code));
                ASSERT_NE(stage, nullptr);
                // Cells are two samples high and wide, so an odd walk size would end in the middle
                // of a cell.
                EXPECT_EQ(stage->WalkRows() % 2, 0);
                EXPECT_EQ(stage->WalkCols() % 2, 0);
                // The last row and column are never inside a walk.
                for (int k = 0; k < 3; ++k) {
                    for (int c = 0; c < cols; ++c)
                        ASSERT_EQ(out.p[k](rows - 1, c), in.p[k](rows - 1, c)) << code;
                    for (int r = 0; r < rows; ++r)
                        ASSERT_EQ(out.p[k](r, cols - 1), in.p[k](r, cols - 1)) << code;
                }
            }
}

// Dim and bright copies of one pattern come out alike: no product of the bright one wraps.
TEST(AntiMoire, BrightPlanesScaleLikeDimOnes) {
    // The brightest dim sample is red at 1200 + 600 + 200 = 2000, which becomes 60000 and still
    // fits 16 bits. Both runs use full scale 0xffff, so the upper limit does not cut off the
    // bright copy and spoil the comparison.
    constexpr int kScale = 30;
    const Rgb dim = CrossedStripes(40, 40, 1200, 300, 200, -200);
    Rgb bright(40, 40);
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < dim.p[k].samples.size(); ++i)
            bright.p[k].samples[i] = static_cast<uint16_t>(dim.p[k].samples[i] * kScale);
    for (int code : kCodes) {
        const Rgb dimOut = Pass(code, dim, 0, 0xffff);
        const Rgb brightOut = Pass(code, bright, 0, 0xffff);
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < dimOut.p[k].samples.size(); ++i) {
                const int expected = dimOut.p[k].samples[i] * kScale;
                // The dim run rounds to whole samples, and one such step is 30 in the bright
                // plane; two steps are allowed, plus one percent. For an expected 54000 the
                // tolerance is 60 + 540 = 600, far less than a wrapped product would cause.
                ASSERT_NEAR(brightOut.p[k].samples[i], expected, 2 * kScale + expected / 100)
                    << code << " plane " << k << " at " << i;
            }
        EXPECT_FALSE(dimOut == dim) << code;  // the pattern was worked on
    }
}

TEST(AntiMoire, KindMapOfTheBaseClass) {
    const Rgb stripes = CrossedStripes(16, 16, 1500, 400);
    // This class corrects nothing and writes its sums instead: kind 2 goes to the red plane and
    // kind 1 to the blue one, while green is passed through. That makes the weighting of the
    // neighbours visible.
    AntiMoireBase2 base;
    Rgb out(16, 16);
    const ImageRegion region = test::WholeRegion(16, 16, 0);
    ASSERT_EQ(base.Execute(region, stripes.p[0].plane, stripes.p[1].plane, stripes.p[2].plane,
                           out.p[0].plane, out.p[1].plane, out.p[2].plane),
              PIPE_OK);
    EXPECT_TRUE(out.p[1] == stripes.p[1]);
    EXPECT_EQ(out.p[2].samples, std::vector<uint16_t>(256, 0));  // no kind 1
    // Kind 2 at a colour site inside: 4 x 128 of its own and 128 from each diagonal neighbour.
    EXPECT_EQ(out.p[0](7, 7), 8 * 128);
    EXPECT_EQ(out.p[0](7, 8), 0);  // green sites get nothing
}

// ---- progress ----

std::vector<std::pair<int, int>> gReports;
// Record is a plain function without a context argument, so the reports and the stop request live
// in globals. Zero means no stop; each run has to clear gReports first, because the stop condition
// counts its entries.
int gStopAfter = 0;
int Record(int done, int total) {
    // The report is stored before the count is compared, so with gStopAfter = 2 the second call
    // itself returns 1.
    gReports.emplace_back(done, total);
    return gStopAfter > 0 && static_cast<int>(gReports.size()) >= gStopAfter ? 1 : 0;
}

TEST(AntiMoireProgress, WorkUnitsOfTheCameraImageAndTinyRegions) {
    auto engine = CreateColorPipeline(255);
    // The plane has dimensions but no samples, so the count must come from the sizes alone and be
    // available before image data exists.
    const ImagePlane sizeOnly(480, 640, nullptr);
    EXPECT_EQ(engine->GetWorkUnits(4007, test::WholeRegion(480, 640, 1), sizeOnly), 134);
    EXPECT_EQ(engine->GetWorkUnits(4008, test::WholeRegion(480, 640, 1), sizeOnly), 134);
    // Walks that shrink to nothing count nothing, never negative areas.
    const ImagePlane strip(2, 1000, nullptr);
    EXPECT_EQ(engine->GetWorkUnits(4007, test::WholeRegion(2, 1000, 0), strip), 1);
    EXPECT_EQ(engine->GetWorkUnits(4003, test::WholeRegion(480, 640, 1), sizeOnly), 0);
}

TEST(AntiMoireProgress, ReportsAtTheIntervalAndStopsWhenAsked) {
    const Rgb in = CrossedStripes(120, 160, 1500, 400);
    for (int code : {PIPE_ANTIMOIRE_4007, PIPE_ANTIMOIRE_4008}) {
        auto engine = CreateColorPipeline(0x3fff);
        int block[10] = {};
        // The function pointer takes up the first kCallbackWords ints of the block, and the report
        // interval follows directly after it. An interval of 2 is why each reported count below
        // must be even.
        StoreCallback(block, Record);
        block[kCallbackWords] = 2;
        engine->SetParam(PIPE_PROGRESS_CALLBACK, block, nullptr);
        const ImageRegion region = test::WholeRegion(120, 160, 0);
        // The total is asked for in advance and must be the same number the callback later
        // receives, otherwise a caller's progress display would not match the run.
        const int total = engine->GetWorkUnits(code, region, in.p[0].plane);
        gReports.clear();
        gStopAfter = 0;
        Rgb out(120, 160);
        ASSERT_EQ(RunPass(*engine, code, region, in, out), PIPE_OK);
        ASSERT_FALSE(gReports.empty());
        for (size_t i = 0; i < gReports.size(); ++i) {
            EXPECT_EQ(gReports[i].first % 2, 0);
            EXPECT_EQ(gReports[i].second, total);
            if (i > 0) {
                EXPECT_GT(gReports[i].first, gReports[i - 1].first);
            }
        }
        EXPECT_LE(gReports.back().first, total);

        // The second report says stop: the pass ends there, its mark plane given back.
        gReports.clear();
        // The same engine is used again with the callback still set. Exactly two reports are
        // expected, so the callback is not asked again once it has returned 1. The output then
        // differs from the finished one, because the later work is left out.
        gStopAfter = 2;
        Rgb stopped(120, 160);
        EXPECT_EQ(RunPass(*engine, code, region, in, stopped), PIPE_ERR_CANCELLED);
        EXPECT_EQ(gReports.size(), 2u);
        auto* stage = dynamic_cast<AntiMoire4003*>(engine->Stage(code));
        ASSERT_NE(stage, nullptr);
        EXPECT_FALSE(stage->HoldsMarkPlane());
        EXPECT_FALSE(stopped == out);
        gStopAfter = 0;
    }
}

// ---- parameters and logs ----

TEST(AntiMoireParams, ThresholdsGoToTheirStagesAndBack) {
    auto engine = CreateColorPipeline(0x3fff);
    int block[10] = {}, four[4] = {};
    auto get = [&](int code) {
        // Filled with -1 first, so values from an earlier query cannot pass for an answer when
        // GetParam writes nothing.
        std::fill(std::begin(block), std::end(block), -1);
        engine->GetParam(code, block, nullptr);
        std::copy(block, block + 4, four);
        return std::vector<int>(four, four + 4);
    };
    EXPECT_EQ(get(4002), (std::vector<int>{200, 400, 4000, 5000}));
    EXPECT_EQ(get(4008), (std::vector<int>{200, 400, 4000, 5000}));
    const int set4002[10] = {30000, 40000, 30000, 40000};
    engine->SetParam(4002, set4002, nullptr);
    const int set4008[10] = {5, 6, 7, 8};
    // Set after 4002 with different numbers, and both are read back afterwards, so a shared store
    // would show in one of the two comparisons.
    engine->SetParam(4008, set4008, nullptr);
    EXPECT_EQ(get(4002), (std::vector<int>{30000, 40000, 30000, 40000}));
    EXPECT_EQ(get(4008), (std::vector<int>{5, 6, 7, 8}));

    // Thresholds beyond every deviation leave the stripes alone in the stages that take 4002.
    const Rgb in = CrossedStripes(40, 40, 1500, 400);
    const ImageRegion region = test::WholeRegion(40, 40, 0);
    // The green steps here are 800, far below 30000, so each direction stays flat and the planes
    // are only copied. 4008 is not in the list because it does not take its thresholds from 4002.
    for (int code : {4003, 4004, 4006, 4007}) {
        Rgb out(40, 40);
        ASSERT_EQ(RunPass(*engine, code, region, in, out), PIPE_OK);
        EXPECT_TRUE(out == in) << code;
    }
    // Products of thresholds that leave 32 bits.
    const int huge[10] = {0, INT_MAX, INT_MIN + 1, INT_MAX};
    engine->SetParam(4002, huge, nullptr);
    Rgb out(40, 40);
    EXPECT_EQ(RunPass(*engine, 4003, region, in, out), PIPE_OK);
}

TEST(AntiMoireLog, StepsOfEachStage) {
    const Rgb in = CrossedStripes(40, 40, 1500, 400);
    auto labels = [](const TimingLog& log) {
        std::vector<std::string> texts = Texts(log);
        // Cuts off the counters after the label, because they depend on the image size. A text
        // without " :" stays whole, since find then returns npos.
        for (std::string& t : texts) t = t.substr(0, t.find(" :"));
        return texts;
    };
    const std::vector<std::string> three = {"0 Start Antimoire", "1 erstellen der Bildcopy",
                                            "2 Klassifikation", "3 Gruenkorrektur",
                                            "4 Rot-Blau Korrektur"};
    const std::vector<std::string> six = {
        "0 Start Antimoire",           "1 erstellen der Bildcopy",   "2 Klassifikation",
        "3 Gruenkorrektur Gruenpixel", "4 Gruenkorrektur Farbpixel", "5 Rot-Blau Korrektur"};
    const std::vector<std::string> seven = {"0 Start Antimoire", "1 erstellen der Bildcopy",
                                            "2 Klassifikation", "3 Gruenkorrektur",
                                            "4 Gruenkorrektur"};
    const std::pair<int, const std::vector<std::string>*> cases[] = {
        {4003, &three}, {4004, &three}, {4006, &six}, {4007, &seven}, {4008, &seven}};
    for (auto [code, expected] : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        Rgb out(40, 40);
        ASSERT_EQ(RunPass(*engine, code, test::WholeRegion(40, 40, 0), in, out), PIPE_OK);
        EXPECT_EQ(labels(*engine->GetStageLog(code)), *expected) << code;
        // These compare pointers, not texts: after a single run of the stage the run log and the
        // merged log are the very object the stage log is.
        EXPECT_EQ(engine->GetRunLog(code), engine->GetStageLog(code));
        EXPECT_EQ(engine->GetMergedLog(code), engine->GetStageLog(code));
    }
    // 4007 counts along: walk rows and columns, remainder, units done.
    auto engine = CreateColorPipeline(0x3fff);
    Rgb out(40, 40);
    ASSERT_EQ(RunPass(*engine, 4007, test::WholeRegion(40, 40, 0), in, out), PIPE_OK);
    // The walks shrink by 4 in both directions from step to step: 36, 32, 28. After the
    // classification the remainder is its area, 36 * 36 = 1296, and the later steps carry it on.
    // An image this small does not fill a whole unit, so the last number stays 0.
    const std::vector<std::string> expected = {
        "0 Start Antimoire : 40 40 0 0",    "1 erstellen der Bildcopy : 40 40 0 0",
        "2 Klassifikation : 36 36 1296 0",  "3 Gruenkorrektur : 32 32 9939 0",
        "4 Gruenkorrektur : 28 28 10148 0",
    };
    EXPECT_EQ(Texts(*engine->GetStageLog(4007)), expected);
    TimingLog merged;
    EXPECT_EQ(engine->MergeAntiMoireLog(&merged), PIPE_OK);
    EXPECT_EQ(Texts(merged), expected);
}

// ---- refused planes ----

TEST(AntiMoireInput, PlanesThatDoNotFitAreRefusedUntouched) {
    struct Case {
        const char* name;
        int inRows[3], inCols[3], outRows[3], outCols[3];
        ImageRegion region;
        bool nullIn, nullOut, emptyIn;
    };
    // Region bounds are inclusive, so 20 rows end at 19 and a bottom of 20 is one too far. The
    // last two fields are the absolute flag and the phase, which runs from 0 to 3.
    const ImageRegion whole = test::WholeRegion(20, 20, 0);
    constexpr bool T = true, F = false;
    // Two cases turn on the output size. In "copy beyond source" the copy is as large as the
    // output, and 4 + 20 = 24 exceeds the 20 source rows. In "absolute beyond" a 16 x 16 output
    // would hold the region itself, but with the flag set row 19 is addressed directly and lies
    // outside.
    const Case cases[] = {
        {"sources differ", {20, 20, 21}, {20, 20, 20}, {20, 20, 20}, {20, 20, 20}, whole, F, F, F},
        {"outputs differ", {20, 20, 20}, {20, 20, 20}, {20, 19, 20}, {20, 20, 20}, whole, F, F, F},
        {"region beyond",
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         ImageRegion{0, 0, 20, 19, 0, 0},
         F,
         F,
         F},
        {"region inverted",
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         ImageRegion{5, 5, 4, 19, 0, 0},
         F,
         F,
         F},
        {"phase 4",
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         ImageRegion{0, 0, 19, 19, 0, 4},
         F,
         F,
         F},
        {"outputs too small",
         {20, 20, 20},
         {20, 20, 20},
         {12, 12, 12},
         {20, 20, 20},
         whole,
         F,
         F,
         F},
        {"copy beyond source",
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         ImageRegion{4, 4, 19, 19, 0, 0},
         F,
         F,
         F},
        {"absolute beyond",
         {20, 20, 20},
         {20, 20, 20},
         {16, 16, 16},
         {16, 16, 16},
         ImageRegion{4, 4, 19, 19, 1, 0},
         F,
         F,
         F},
        {"null source", {20, 20, 20}, {20, 20, 20}, {20, 20, 20}, {20, 20, 20}, whole, T, F, F},
        {"null output", {20, 20, 20}, {20, 20, 20}, {20, 20, 20}, {20, 20, 20}, whole, F, T, F},
        {"source without samples",
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         {20, 20, 20},
         whole,
         F,
         F,
         T},
    };
    for (const Case& k : cases)
        for (int code : kCodes) {
            std::vector<Image> in, out;
            for (int i = 0; i < 3; ++i) {
                in.push_back(test::RandomImage(k.inRows[i], k.inCols[i], i, 4000));
                // The fill value 77 marks the outputs, so even a partial copy made before the
                // refusal shows up in the comparison with the saved planes.
                out.push_back(Image(k.outRows[i], k.outCols[i], 77));
            }
            if (k.emptyIn) in[1].plane.pixels = nullptr;
            const std::vector<Image> before = out;
            auto engine = CreateColorPipeline(0x3fff);
            const int result = engine->AntiMoire(
                code, &k.region, k.nullIn ? nullptr : &in[0].plane, &in[1].plane, &in[2].plane,
                &out[0].plane, k.nullOut ? nullptr : &out[1].plane, &out[2].plane);
            EXPECT_EQ(result, PIPE_ERR_INVALID) << k.name << " " << code;
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(out[i] == before[i]) << k.name << " " << code;
        }
}

TEST(AntiMoireInput, RegionSizedOutputsOfASubRegion) {
    // The copy and the walk take the region's part of the sources.
    const Rgb in = CrossedStripes(40, 40, 1500, 400);
    // Rows 10 to 29 and columns 12 to 35 make the 20 x 24 output. Both offsets are even, so cells
    // and colour sites fall on the same samples as in the run over the whole image, and phase 0
    // fits both.
    const ImageRegion region{10, 12, 29, 35, 0, 0};
    auto engine = CreateColorPipeline(0x3fff);
    Rgb out(20, 24), whole(40, 40);
    ASSERT_EQ(RunPass(*engine, 4004, region, in, out), PIPE_OK);
    ASSERT_EQ(RunPass(*engine, 4004, test::WholeRegion(40, 40, 0), in, whole), PIPE_OK);
    // Only samples at least 8 away from each edge of the small output are compared. Nearer to the
    // edge the passes of the sub-region lack neighbours that the whole image has, so the results
    // may differ there.
    for (int k = 0; k < 3; ++k)
        for (int r = 8; r < 12; ++r)
            for (int c = 8; c < 16; ++c)
                ASSERT_EQ(out.p[k](r, c), whole.p[k](10 + r, 12 + c)) << k << " " << r << "," << c;
}

}  // namespace
}  // namespace colour
