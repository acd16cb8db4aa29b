// The 1015 and quad-gradient stages: walk geometry between margins, the 2018 cell kernel, flat
// images and grey ramps, the outlier repair and colour-difference rules, bad planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/demosaic_1015.h"
#include "colour-pipeline/quad_gradient_stage.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

// Makes protected steps of the 1015 stage callable on bare pointers. Such a call skips the setup a
// run does, so a test must first set whatever members the step reads.
class Open1015 : public Demosaic1015 {
  public:
    using Demosaic1015::ColourByDifference;
    using Demosaic1015::Execute;
    using Demosaic1015::GreenOutlierFix;
    using Demosaic1015::RatioEstimate;
    // Strides of a source and a green plane, as a run would have set them.
    void SetStrides(int sourceStride, int greenStride) {
        // GreenOutlierFix reaches two rows up and down through the strides and compares against
        // the threshold, so a test that calls it without a run sets all three beforehand. The
        // value 2000 is the one its case table is worked out for.
        sourceCols = sourceStride;
        outCols = greenStride;
        outlierThreshold = 2000;
    }
    // Lends the first two planes of work to the stage; the third stays out of the call. This form
    // of Execute reports success as 1, while the form without work planes returns PIPE_OK.
    int RunOn(const ImageRegion& region, const Image& source, Rgb& out, Rgb& work,
              int32_t* geometry = nullptr) {
        return Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane,
                       work.p[0].plane, work.p[1].plane, geometry);
    }
};

// The region is taken by value, so the caller's own copy keeps its setting and can be run both
// ways.
ImageRegion Absolute(ImageRegion region) {
    region.absoluteOutput = 1;
    return region;
}

TEST(QuadGradientStage, WritesWhatThe2018KernelWritesOverItsWalk) {
    for (int phase = 0; phase < 4; ++phase) {
        const Image source = test::RandomImage(23, 30, 50 + phase, 0x3fff);
        QuadGradientStage stage;
        Rgb out(23, 30), expected(23, 30);
        ASSERT_EQ(stage.Execute(Absolute(test::WholeRegion(23, 30, phase)), source.plane,
                                out.p[0].plane, out.p[1].plane, out.p[2].plane, nullptr),
                  1);
        // The stage above was given no full scale and runs with its initial one, so the reference
        // has to be limited at the same 0x3fff.
        test::ReferenceWalk2018(source, phase, 0x3fff, expected);
        // Whole planes are compared, margins included, so a border filled by mirroring would fail
        // here; that is why the run asks for absolute output.
        EXPECT_TRUE(out == expected) << "phase " << phase;
    }
}

TEST(QuadGradientStage, HandsOutTheWalkGeometry) {
    const Image source = test::RandomImage(20, 24, 1, 255);
    QuadGradientStage stage;
    Rgb out(20, 24);
    // One int more than the stage may fill. It is preset to -1 with the rest and must still be -1
    // afterwards, which shows a write past the end.
    int32_t geometry[GradientBase::kGeometryInts + 1];
    std::fill(std::begin(geometry), std::end(geometry), -1);
    ASSERT_EQ(stage.Execute(test::WholeRegion(20, 24, 3), source.plane, out.p[0].plane,
                            out.p[1].plane, out.p[2].plane, geometry),
              1);
    // Two groups of seven, for the source and for the outputs, then the untouched extra int. Each
    // group starts with the plane size, 20 x 24, the first row and column, and the walked size, 14
    // x 18. The outputs start at (2, 2), so rows 2 to 15 and columns 2 to 19 are walked.
    const std::vector<int32_t> expected = {20, 24, 3, 3, 14, 18, 0, 20, 24, 2, 2, 14, 18, 0, -1};
    EXPECT_EQ(std::vector<int32_t>(std::begin(geometry), std::end(geometry)), expected);
    // The written rectangle less its outer ring is mirrored into the rest of every plane.
    for (int k = 0; k < 3; ++k) {
        // Without the outer ring, rows 3 to 14 and columns 3 to 18 are kept. Row r above them
        // takes row 5 - r, so 0 takes 5 and 2 takes 3; row r below takes 29 - r, so 19 takes 10
        // and 15 takes 14.
        EXPECT_EQ(out.p[k](0, 10), out.p[k](5, 10));
        EXPECT_EQ(out.p[k](2, 10), out.p[k](3, 10));
        EXPECT_EQ(out.p[k](19, 10), out.p[k](10, 10));
        EXPECT_EQ(out.p[k](15, 10), out.p[k](14, 10));
        EXPECT_EQ(out.p[k](10, 0), out.p[k](10, 5));
        // Columns right of 18 take column 37 - c, so 23 takes 14.
        EXPECT_EQ(out.p[k](10, 23), out.p[k](10, 14));
    }
}

TEST(GradientStages, ASourceTooNarrowWalksNothingAndLeavesTheOutputs) {
    const Image source = test::RandomImage(30, 5, 2, 1000);
    Rgb out(30, 5), work(30, 5);
    // A value other than the initial 0 makes both a cleared plane and a mirrored border visible in
    // the comparison with the copy.
    for (Image& plane : out.p) std::fill(plane.samples.begin(), plane.samples.end(), 7);
    const Rgb before = out;
    QuadGradientStage quad;
    int32_t geometry[GradientBase::kGeometryInts] = {};
    EXPECT_EQ(quad.Execute(test::WholeRegion(30, 5, 0), source.plane, out.p[0].plane,
                           out.p[1].plane, out.p[2].plane, geometry),
              1);
    // Index 5 is the number of source columns walked. An empty walk still counts as success, so
    // callers can't tell it from the result alone.
    EXPECT_EQ(geometry[5], 0);
    EXPECT_TRUE(out == before);
    Open1015 stage;
    EXPECT_EQ(stage.RunOn(test::WholeRegion(30, 5, 0), source, out, work), 1);
    EXPECT_TRUE(out == before);
}

TEST(GradientStages, RejectBadPlanes) {
    const Image source = test::RandomImage(30, 30, 3, 1000);
    // One column short of the source, to show that lent work planes are checked for size as well.
    Rgb out(30, 30), work(30, 30), smallWork(30, 29);
    Open1015 stage;
    ImageRegion outside = test::WholeRegion(31, 30, 0);
    EXPECT_EQ(stage.RunOn(outside, source, out, work), PIPE_ERR_INVALID);
    EXPECT_EQ(stage.RunOn(test::WholeRegion(30, 30, 0), source, out, smallWork), PIPE_ERR_INVALID);
    // The right size but no samples, so the size check alone would let it through. It serves first
    // as a work plane, then as the source.
    ImagePlane nothing(30, 30, nullptr);
    EXPECT_EQ(stage.Execute(test::WholeRegion(30, 30, 0), source.plane, out.p[0].plane,
                            out.p[1].plane, out.p[2].plane, nothing, work.p[1].plane, nullptr),
              PIPE_ERR_INVALID);
    QuadGradientStage quad;
    EXPECT_EQ(quad.Execute(test::WholeRegion(30, 30, 0), nothing, out.p[0].plane, out.p[1].plane,
                           out.p[2].plane),
              PIPE_ERR_INVALID);
    // The outputs are still at their initial zeros after all the refusals, so the planes must be
    // checked before the first sample is written.
    for (const Image& plane : out.p) EXPECT_EQ(plane.samples, std::vector<uint16_t>(30 * 30, 0));
}

TEST(Demosaic1015, FlatImageComesOutFlat) {
    for (int phase = 0; phase < 4; ++phase) {
        const Image source(26, 31, 500);
        Rgb out(26, 31), work(26, 31);
        Open1015 stage;
        ASSERT_EQ(stage.RunOn(test::WholeRegion(26, 31, phase), source, out, work), 1);
        // The full plane has to be 500, so the mirrored border is covered along with the walk.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out.p[k].samples, std::vector<uint16_t>(26 * 31, 500)) << phase;
        Rgb own(26, 31);  // with work planes of its own
        ASSERT_EQ(stage.Execute(test::WholeRegion(26, 31, phase), source.plane, own.p[0].plane,
                                own.p[1].plane, own.p[2].plane),
                  PIPE_OK);
        // Lending work planes must not change the result, only where the intermediate samples are
        // kept.
        EXPECT_TRUE(own == out);
    }
}

TEST(Demosaic1015, GreyRampsAreExactInTheInterior) {
    for (int phase = 0; phase < 4; ++phase) {
        // Linear in both directions, so the mean of two opposite neighbours is the centre itself:
        // at (10, 10) the ramp is 400, with 397 and 403 beside it and 393 and 407 above and below.
        // The largest sample is 300 + 203 + 99 = 602.
        auto ramp = [](int r, int c) { return 300 + 7 * r + 3 * c; };
        const Image source = test::MakeImage(30, 34, ramp);
        Rgb out(30, 34), work(30, 34);
        Open1015 stage;
        ASSERT_EQ(stage.RunOn(Absolute(test::WholeRegion(30, 34, phase)), source, out, work), 1);
        // Two samples in from the walk, where every neighbour the steps read was walked.
        for (int r = stage.OutTop() + 2; r < stage.OutTop() + stage.ValidRows() - 2; ++r)
            for (int c = stage.OutLeft() + 2; c < stage.OutLeft() + stage.ValidCols() - 2; ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(out.p[k](r, c), ramp(r, c))
                        << "plane " << k << " phase " << phase << " at " << r << ", " << c;
    }
}

TEST(Demosaic1015, RatioEstimateOfNothingIsNothing) {
    const uint16_t zeros[5] = {};
    Open1015 stage;
    // The pointer goes to the middle of five samples, since the estimate reads two on either side.
    // All zeros leave nothing to form a ratio from, and the answer must be a plain 0.
    EXPECT_EQ(stage.RatioEstimate(zeros + 2, 1), 0);
    const uint16_t flat[5] = {800, 800, 800, 800, 800};
    EXPECT_EQ(stage.RatioEstimate(flat + 2, 1), 800);
}

TEST(Demosaic1015, GreenOutlierFixNeedsAllFourNeighboursOnOneSide) {
    struct Case {
        int neighbourDifference, lastNeighbourDifference;
        int expectedGreen;
    };
    // Centre: source 5000, green 1000, difference 4000.
    const Case cases[] = {
        {0, 0, 5000},        // all four 4000 above: green := source - mean difference
        {1000, 1000, 4000},  // still 3000 apart
        {0, 2000, 1000},     // one within 2000: left alone
        {0, 1999, 4501},
    };
    for (const Case& k : cases) {
        // A 5 x 5 patch with its centre at index 12. The neighbours of the same colour lie two
        // columns or two rows away, at offsets of 2 and 10.
        std::vector<uint16_t> source(25, 3000), green(25, 3000);
        uint16_t* s = source.data() + 12;
        uint16_t* g = green.data() + 12;
        s[0] = 5000, g[0] = 1000;
        for (ptrdiff_t step : {-2, 2, -10})
            g[step] = static_cast<uint16_t>(3000 - k.neighbourDifference);
        // Only the neighbour two rows below differs from the other three. At 1999 it is 2001 from
        // the centre's 4000, just beyond the threshold, and the mean 1999 / 4 truncates to 499,
        // giving 5000 - 499 = 4501. At 2000 the distance equals the threshold and the green stays.
        g[10] = static_cast<uint16_t>(3000 - k.lastNeighbourDifference);
        Open1015 stage;
        stage.SetStrides(5, 5);
        stage.GreenOutlierFix(s, g);
        EXPECT_EQ(g[0], k.expectedGreen)
            << k.neighbourDifference << " " << k.lastNeighbourDifference;
    }
}

TEST(Demosaic1015, ColourByDifferenceLeavesOutASaturatedSide) {
    struct Case {
        uint16_t sourceBefore, greenBefore, sourceAfter, greenAfter;
        int expected;
    };
    // Green 500 at the centre, full scale 1000; differences before 100 (or saturated), after 40.
    const Case cases[] = {
        {300, 200, 240, 200, 570},    // both: mean difference
        {1000, 900, 240, 200, 540},   // saturated before: the one after
        {300, 200, 1000, 960, 600},   // saturated after: the one before
        {1000, 900, 1000, 960, 570},  // both saturated: both again
        {0, 900, 0, 960, 0},          // limited to 0
    };
    for (const Case& k : cases) {
        // A side counts as saturated by its source sample, 1000 here. In the second case the green
        // of 900 keeps that side's difference at 100, so only saturation can explain 540 in place
        // of 570.
        const uint16_t s[3] = {k.sourceBefore, 0, k.sourceAfter};
        const uint16_t g[3] = {k.greenBefore, 500, k.greenAfter};
        Open1015 stage;
        // Needed before the call, because the full scale decides which sides are left out.
        stage.SetFullScale(1000);
        EXPECT_EQ(stage.ColourByDifference(g + 1, s + 1, 1, 1), k.expected) << k.sourceBefore;
    }
}

// The row kernels against the cell walks, through both entries (work planes of the stage's
// own, kept from the runs before, and lent ones, whose samples outside the activity sites stay
// the caller's), on mosaics that drive the integer steps to their ends: noise over the scale,
// hard 0 / full-scale patterns whose outliers repair chains of neighbours, 16-bit noise beyond
// the full scale, which saturates the colour differences, and colours in steps of 2000 on greens
// flat or in two steps, whose colour differences meet the outlier threshold exactly.
TEST(RowKernels, Of1015GiveTheCellWalksSamplesThroughBothEntries) {
    enum Kind { kNoise, kBinary, kBeyond, kSteps, kUnevenSteps };
    struct Mosaic {
        Kind kind;
        unsigned seed;
    };
    // Exact hits of the threshold are rare: the steps take two seeds.
    const Mosaic mosaics[] = {{kNoise, 700}, {kBinary, 704},      {kBeyond, 708},     {kSteps, 712},
                              {kSteps, 812}, {kUnevenSteps, 716}, {kUnevenSteps, 816}};
    constexpr int kRows = 130, kCols = 137;
    ImageRegion inner = test::WholeRegion(kRows, kCols, 0);
    // Four different margins, so a mix-up of sides or of row and column offsets shows.
    inner.top = 3, inner.left = 4, inner.bottom = kRows - 6, inner.right = kCols - 3;
    const ImageRegion regions[] = {test::WholeRegion(kRows, kCols, 0), inner, Absolute(inner)};
    // Shared by all combinations, so a kernel that reads a work sample it has not written in this
    // run picks up old data and departs from the reference.
    Open1015 kernels;  // its own planes hold what the runs before left there
    for (int fullScale : {255, 0x3fff, 0xffff})
        for (const auto [kind, firstSeed] : mosaics)
            for (int phase = 0; phase < 4; ++phase)
                for (size_t at = 0; at < std::size(regions); ++at)
                    for (bool lent : {false, true}) {
                        // The first seeds are at least four apart, so the four phases draw
                        // different mosaics from every other entry.
                        const unsigned seed = firstSeed + static_cast<unsigned>(phase);
                        Image source = test::RandomImage(kRows, kCols, seed,
                                                         kind == kNoise    ? fullScale
                                                         : kind == kBinary ? 1
                                                                           : 0xffff);
                        // The random samples are 0 or 1 at this point and are stretched to the two
                        // ends of the scale.
                        if (kind == kBinary)
                            for (uint16_t& v : source.samples)
                                v = v ? static_cast<uint16_t>(fullScale) : 0;
                        if (kind == kSteps || kind == kUnevenSteps)
                            for (int r = 0; r < kRows; ++r)
                                for (int c = 0; c < kCols; ++c) {
                                    // Sites with odd r + c get 4000, or 4000 and 6000 in the
                                    // uneven kind; the others get 0, 2000, 4000 or 6000.
                                    // Differences are then multiples of 2000 and can land exactly
                                    // on the threshold.
                                    const int v = source(r, c);
                                    const int green = kind == kSteps ? 4000 : 4000 + 2000 * (v % 2);
                                    source(r, c) =
                                        static_cast<uint16_t>((r + c) % 2 ? green : 2000 * (v % 4));
                                }
                        ImageRegion region = regions[at];
                        region.bayerPhase = phase;
                        Rgb out[2] = {Rgb(kRows, kCols), Rgb(kRows, kCols)};
                        Rgb work[2] = {Rgb(kRows, kCols), Rgb(kRows, kCols)};
                        // Pass 0 runs the row kernels on the long-lived stage, pass 1 the cell
                        // walks on a new one that has no earlier samples.
                        for (int reference = 0; reference < 2; ++reference) {
                            Open1015 fresh;
                            Open1015& stage = reference ? fresh : kernels;
                            stage.SetFullScale(fullScale);
                            stage.UseReferenceWalks(reference == 1);
                            Rgb& o = out[reference];
                            // Both sets start from the same marker, so a sample that one path
                            // writes and the other leaves alone shows up when the work planes are
                            // compared.
                            for (Image& plane : work[reference].p)
                                std::fill(plane.samples.begin(), plane.samples.end(), 0x1234);
                            const int result =
                                lent ? stage.RunOn(region, source, o, work[reference])
                                     : stage.Execute(region, source.plane, o.p[0].plane,
                                                     o.p[1].plane, o.p[2].plane);
                            ASSERT_EQ(result, lent ? 1 : PIPE_OK);
                        }
                        // Called while streaming into a failed expectation, so passing
                        // combinations don't pay for building the text.
                        const auto where = [&] {
                            return testing::Message()
                                   << "full scale " << fullScale << " kind " << kind << " seed "
                                   << seed << " region " << at << (lent ? " lent" : " own");
                        };
                        for (int k = 0; k < 3; ++k)
                            EXPECT_TRUE(out[0].p[k] == out[1].p[k]) << where() << " plane " << k;
                        EXPECT_TRUE(work[0] == work[1]) << where() << " work planes";
                    }
}

TEST(GradientStages, EngineMakesBothWithItsFullScale) {
    auto engine = CreateColorPipeline(255);
    // Stops the test on a null stage, which the next line would dereference.
    ASSERT_NE(engine->Stage(PIPE_DEMOSAIC_1015), nullptr);
    EXPECT_EQ(engine->Stage(PIPE_DEMOSAIC_1015)->FullScale(), 255);
}

}  // namespace
}  // namespace colour
