// The 2037 and 2038 stages: flat images, the green-ratio fit, the tone steps, the step log,
// progress figures, limits, and their runs through the engine with border bands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/demosaic_2038.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

// A stage with its protected steps and figures reachable.
template <class Stage>
class Open : public Stage {
  public:
    using Stage::GreenEstimates;
    using Stage::RatioEstimate;
    using Stage::ToneAtGreen;
    // GreenEstimates looks up and down by this row step, so a test that calls it without Execute
    // has to set the step first. The member is reached through this-> because the base class
    // depends on the template parameter.
    void SetSourceRow(ptrdiff_t row) { this->sourceRow = row; }
    int RunOn(const ImageRegion& region, const Image& source, Rgb& out) {
        return this->Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane);
    }
};
using Open2037 = Open<Demosaic2037>;
using Open2038 = Open<Demosaic2038>;

// Samples F, C, D, B, E along a row: the colour site D with greens C, B and colours F, E.
struct Row5 {
    uint16_t v[5];
    // With a step of 1 the fit reads two samples to either side, which from here is exactly v[0]
    // to v[4]. The pointer is valid only as long as the row.
    const uint16_t* Centre() const { return v + 2; }
};

TEST(Demosaic2038, RatioFitCountsTheCentrePairTwiceWhere2037CountsItOnce) {
    struct Case {
        Row5 row;
        int expected2037, expected2038;
    };
    // The fit pairs 2C with F + D, 2B with D + E, and B + C with 2D. In the first row these are
    // 400/400, 520/800 and 460/600, so colour over green is 852000 / 642000 = 1.327 and 300 /
    // 1.327 gives 226. Counting the last pair twice makes it 1128000 / 853600 = 1.321, hence 227.
    // In the second row the extra weight moves the result only from 249.4 to 249.6, and both
    // truncate to 249.
    const Case cases[] = {
        {{{100, 200, 300, 260, 500}}, 226, 227},  // greens agree: colour regressed on green
        {{{300, 100, 300, 400, 310}}, 249, 249},  // greens disagree: green regressed on colour
        {{{0, 0, 0, 0, 0}}, 0, 0},                // nothing at all
        {{{0, 500, 0, 700, 0}}, 0, 0},            // greens but no colour: D x ratio is 0
        {{{9, 0, 0, 0, 9}}, 0, 0},
    };
    for (const Case& k : cases) {
        Open2037 s2037;
        Open2038 s2038;
        EXPECT_EQ(s2037.RatioEstimate(k.row.Centre(), 1), k.expected2037) << k.row.v[2];
        EXPECT_EQ(s2038.RatioEstimate(k.row.Centre(), 1), k.expected2038) << k.row.v[2];
    }
    // Mirrored neighbours give the same fit.
    const Row5 row{{500, 260, 300, 200, 100}};
    // The first case read backwards: swapping C with B and F with E only exchanges the two outer
    // pairs.
    EXPECT_EQ(Open2038().RatioEstimate(row.Centre(), 1), 227);
}

TEST(Demosaic2038, GreenSumsThatDifferBy100UseTheFitBy99ThePlainMean) {
    // A 5 x 5 patch around a colour site: left and right greens, up and down greens.
    for (int difference : {99, 100}) {
        std::vector<uint16_t> patch(25, 50);
        // The centre of the patch, from which steps of 2 and 10 still land inside the 25 samples.
        uint16_t* x = patch.data() + 12;
        x[0] = 300;
        x[-1] = x[1] = 150;
        // The row greens sum to 300 and the column greens to 300 - difference, so the two runs sit
        // on either side of the limit.
        x[-5] = 100, x[5] = static_cast<uint16_t>(200 - difference);
        x[-2] = 400, x[2] = 40, x[-10] = 40, x[10] = 400;
        Open2038 stage;
        stage.SetSourceRow(5);
        uint16_t rowEstimate = 0, columnEstimate = 0;
        stage.GreenEstimates(x, &rowEstimate, &columnEstimate);
        if (difference == 99) {
            // Below the limit both directions share one mean of all four greens, 501 / 4 = 125
            // after truncation.
            EXPECT_EQ(rowEstimate, (300 + 201) / 4);
            EXPECT_EQ(columnEstimate, (300 + 201) / 4);
        } else {
            EXPECT_EQ(rowEstimate, stage.RatioEstimate(x, 1));
            EXPECT_EQ(columnEstimate, stage.RatioEstimate(x, 5));
            // The fits come to 160 along the row and 107 down the column. Were they equal, an
            // exchange of the two outputs would go unnoticed.
            EXPECT_NE(rowEstimate, columnEstimate);
        }
    }
}

TEST(Demosaic2038, TonesAtAGreenSite) {
    struct Case {
        int rho, beta, green;
        int g, r, b;
    };
    // Red is green x rho / (16383 - rho), blue the same with beta; zeros are raised to 1 and the
    // three are scaled to a sum of 16383, truncating at each step. In the first case red and blue
    // become 99, the sum is 298, and 100 x 16383 / 298 gives 5497. In the second, red is 50 x
    // 16383 = 819150 and the blue raised to 1 makes the sum 819201, so red ends at 16381 and not
    // 16382.
    const Case cases[] = {
        {8191, 8191, 100, 5497, 5442, 5442},  // the flat image of 100
        {16383, 0, 50, 0, 16381, 0},          // green beside a full red tone: denominator 1
        {16383, 16383, 0, 5461, 5461, 5461},  // nothing but full tones: all raised to 1
    };
    for (const Case& k : cases) {
        Open2038 stage;
        uint16_t g = static_cast<uint16_t>(k.green), r = 0, b = 0;
        stage.ToneAtGreen(k.rho, k.beta, &g, &r, &b);
        EXPECT_EQ(g, k.g) << k.rho << " " << k.beta << " " << k.green;
        EXPECT_EQ(r, k.r) << k.rho << " " << k.beta << " " << k.green;
        EXPECT_EQ(b, k.b) << k.rho << " " << k.beta << " " << k.green;
    }
}

TEST(Demosaic2038, FlatImageOf100KeepsGreenAndLosesOneOrTwoInRedAndBlue) {
    for (int phase = 0; phase < 4; ++phase) {
        const Image source(100, 110, 100);
        Open2038 stage;
        Rgb out(100, 110);
        ASSERT_EQ(stage.RunOn(test::WholeRegion(100, 110, phase), source, out), PIPE_OK);
        // An empty window would let the loops below pass without checking a single sample.
        ASSERT_GT(stage.ValidRows(), 0);
        for (int r = stage.OutTop(); r < stage.OutTop() + stage.ValidRows(); ++r)
            for (int c = stage.OutLeft(); c < stage.OutLeft() + stage.ValidCols(); ++c) {
                const int site = test::SiteColour(r, c, phase);
                ASSERT_EQ(out.p[1](r, c), 100) << r << " " << c;
                // The small loss comes from truncated tones: 5442 for red against 5497 for green
                // stands for 98.99 at a green of 100, which is cut to 98.
                ASSERT_EQ(out.p[0](r, c), site == 0 ? 99 : 98) << r << " " << c;
                ASSERT_EQ(out.p[2](r, c), site == 2 ? 99 : 98) << r << " " << c;
            }
    }
}

TEST(Demosaic2038, WritesOnlyInsideTheNinthWindow) {
    const Image source = test::RandomImage(100, 96, 3, 0x3fff);
    Open2038 stage;
    Rgb out(100, 96);
    // A marker other than the zeros the planes start with, so that untouched samples can be told
    // from written ones.
    for (Image& plane : out.p) std::fill(plane.samples.begin(), plane.samples.end(), 7);
    ASSERT_EQ(stage.RunOn(test::WholeRegion(100, 96, 0), source, out), PIPE_OK);
    // Each of the nine walks takes 4 samples off every edge, and 9 x 4 = 36.
    EXPECT_EQ(stage.OutTop(), 36);
    EXPECT_EQ(stage.OutLeft(), 36);
    EXPECT_EQ(stage.ValidRows(), 100 - 72);
    EXPECT_EQ(stage.ValidCols(), 96 - 72);
    // The outermost ring of the first walk's window keeps what the caller put there.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 96; ++c) {
            EXPECT_EQ(out.p[k](0, c), 7);
            EXPECT_EQ(out.p[k](99, c), 7);
        }
    for (int k = 0; k < 3; ++k)
        for (int r = 36; r < 64; ++r)
            for (int c = 36; c < 60; ++c) ASSERT_LE(out.p[k](r, c), 0x3fff);
}

TEST(Demosaic2038, LogsElevenStepsWithTheirTexts) {
    const Image source = test::RandomImage(90, 90, 4, 255);
    Open2038 stage;
    stage.SetFullScale(255);
    Rgb out(90, 90);
    // The same stage is reused on purpose: its log restarts with each run, but its progress
    // figures do not.
    for (int run = 0; run < 2; ++run) {  // every run starts with an empty log
        ASSERT_EQ(stage.RunOn(test::WholeRegion(90, 90, 0), source, out), PIPE_OK);
        const TimingLog& log = *stage.Log();
        ASSERT_EQ(log.Count(), 11);
        for (int i = 0; i < 11; ++i) EXPECT_EQ(log.Step(i), i);
        // The second run goes on counting from where the first one ended.
        if (run == 0) {
            // The two trailing zeros are progress figures, known exactly only on a fresh stage.
            // Later checks therefore compare just the start of the text, using rfind at position
            // 0.
            EXPECT_EQ(std::string(log.Text(0)), "Start BMI : 90 90 0 0");
        }
        EXPECT_EQ(std::string(log.Text(0)).rfind("Start BMI : 90 90 ", 0), 0u);
        EXPECT_EQ(std::string(log.Text(1)).rfind("Gruen Kruemmungs-IP : 82 82 ", 0), 0u);
        // Nine walks of 8 rows and columns each leave 90 - 72 = 18, while the first leaves 82.
        EXPECT_EQ(std::string(log.Text(9)).rfind("Farbberechnung aller Pixel : 18 18 ", 0), 0u);
        EXPECT_EQ(std::string(log.Text(10)).rfind("Bildcopy oder Randspiegelung : 18 18 ", 0), 0u);
    }
}

TEST(Demosaic2038, WorkUnitsOfTheCameraImageAndBandWidth) {
    Open2038 stage;
    // Counting needs only the plane's dimensions, so no samples are supplied.
    const ImagePlane plane(480, 640, nullptr);
    EXPECT_EQ(stage.CountWorkUnits(test::WholeRegion(480, 640, 1), plane), 537);
    EXPECT_EQ(stage.BorderWidth(), 40);
    EXPECT_EQ(Open2037().BorderWidth(), 40);
}

TEST(Demosaic2038, RejectsBadPlanesAndTooSmallImagesWithoutWriting) {
    const Image source = test::RandomImage(80, 80, 5, 1000);
    Rgb out(80, 80);
    Open2038 stage;
    // Nine walks shrink by 72 in each direction and need a cell left.
    EXPECT_EQ(stage.RunOn(test::WholeRegion(73, 80, 0), source, out), PIPE_ERR_INVALID);
    // 74 rows leave two after the walks, just enough for one 2 x 2 cell; 73 leave a single row.
    EXPECT_EQ(stage.RunOn(test::WholeRegion(74, 80, 0), source, out), PIPE_OK);
    // Fresh planes, since the accepted run above has already written to the others.
    Rgb untouched(80, 80);
    ImagePlane nothing(80, 80, nullptr);
    EXPECT_EQ(stage.Execute(test::WholeRegion(80, 80, 0), nothing, untouched.p[0].plane,
                            untouched.p[1].plane, untouched.p[2].plane),
              PIPE_ERR_INVALID);
    Rgb small(70, 80);  // outputs smaller than the region
    EXPECT_EQ(stage.RunOn(test::WholeRegion(80, 80, 0), source, small), PIPE_ERR_INVALID);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(untouched.p[k].samples, std::vector<uint16_t>(80 * 80, 0));
        EXPECT_EQ(small.p[k].samples, std::vector<uint16_t>(70 * 80, 0));
    }
}

TEST(Demosaic2038, ExtremeSamplesStayInRange) {
    // Hard 0 / full-scale patterns drive the ratio fit and the activities far off the scale.
    for (int fullScale : {255, 0x3fff, 0xffff}) {
        Image source = test::RandomImage(96, 100, 6 + fullScale, 1);
        // The random samples are 0 or 1, and stretching the ones to full scale leaves nothing in
        // between. The lone 1 set afterwards adds a divisor that is tiny but not zero.
        for (auto& v : source.samples) v = v ? static_cast<uint16_t>(fullScale) : 0;
        source(50, 50) = 1;
        Open2038 stage;
        // Must match the samples and be set before the run, as the results are checked against
        // this limit.
        stage.SetFullScale(fullScale);
        Rgb out(96, 100);
        ASSERT_EQ(stage.RunOn(test::WholeRegion(96, 100, 2), source, out), PIPE_OK);
        // Outside the written rectangle the planes hold the earlier walks' tones and estimates.
        for (int k = 0; k < 3; ++k)
            for (int r = stage.OutTop(); r < stage.OutTop() + stage.ValidRows(); ++r)
                for (int c = stage.OutLeft(); c < stage.OutLeft() + stage.ValidCols(); ++c)
                    ASSERT_LE(out.p[k](r, c), fullScale) << fullScale << " " << r << " " << c;
    }
}

// ---- through the engine ----

Rgb Process(ColorPipeline& engine, int code, const Image& source, int phase, int* result) {
    Rgb out(source.rows(), source.cols());
    const ImageRegion region = test::WholeRegion(source.rows(), source.cols(), phase);
    *result = engine.Process(code, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                             &out.p[2].plane);
    return out;
}

Rgb Process(int code, const Image& source, int phase, int fullScale = 0x3fff) {
    auto engine = CreateColorPipeline(fullScale);
    int result = -1;
    Rgb out = Process(*engine, code, source, phase, &result);
    // Non-fatal because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns an image.
    EXPECT_EQ(result, PIPE_OK) << code;
    return out;
}

TEST(Process2038, TiledRunEqualsOneRunOverTheMirrorPaddedMosaic) {
    for (int code : {PIPE_DEMOSAIC_2037, PIPE_DEMOSAIC_2038})
        for (int phase = 0; phase < 4; ++phase) {
            // The 48 samples of padding exceed the 36 lost at each edge, so the single run still
            // covers the whole image. Being even, they also leave the mosaic phase unchanged.
            const Image source = test::RandomImage(88, 97, 300 + phase, 0x3fff);
            Demosaic2038 stage2038;
            Demosaic2037 stage2037;
            MosaicStage& stage =
                code == PIPE_DEMOSAIC_2038 ? static_cast<MosaicStage&>(stage2038) : stage2037;
            EXPECT_TRUE(Process(code, source, phase) == test::PaddedRun(stage, source, phase, 48))
                << code << " phase " << phase;
        }
}

TEST(Process2038, MirroredMosaicGivesTheMirroredOutput) {
    for (int phase = 0; phase < 4; ++phase) {
        const Image source = test::RandomImage(88, 95, 400 + phase, 4000);
        const Rgb out = Process(PIPE_DEMOSAIC_2038, source, phase);
        // Mirroring can move the colour sites. Among 95 columns, c goes to 94 - c and keeps its
        // parity; among 88 rows, r goes to 87 - r and changes it.
        const int flippedColumns = test::FlipColumnsPhase(phase, 95);
        const int flippedRows = test::FlipRowsPhase(phase, 88);
        const Rgb leftRight =
            Process(PIPE_DEMOSAIC_2038, test::FlipColumns(source), flippedColumns);
        const Rgb upDown = Process(PIPE_DEMOSAIC_2038, test::FlipRows(source), flippedRows);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(test::FlipColumns(leftRight.p[k]) == out.p[k]) << k << " phase " << phase;
            EXPECT_TRUE(test::FlipRows(upDown.p[k]) == out.p[k]) << k << " phase " << phase;
        }
    }
}

TEST(Process2038, The2037FitGivesADifferentImage) {
    const Image source = test::RandomImage(88, 88, 9, 0x3fff);
    // Shows that the two codes reach different arithmetic, which the comparison with padded runs
    // would not reveal if both fits always agreed.
    EXPECT_FALSE(Process(PIPE_DEMOSAIC_2037, source, 0) == Process(PIPE_DEMOSAIC_2038, source, 0));
}

TEST(Process2038, StageLogIsMergedAfterTheCorePass) {
    auto engine = CreateColorPipeline(255);
    int result = -1;
    Process(*engine, PIPE_DEMOSAIC_2038, test::RandomImage(90, 92, 10, 255), 1, &result);
    ASSERT_EQ(result, PIPE_OK);
    const TimingLog* merged = engine->GetMergedLog(PIPE_DEMOSAIC_2038);
    ASSERT_NE(merged, nullptr);
    // A lower bound, because only the stage's own eleven steps at the front are checked and
    // further entries may follow them.
    ASSERT_GE(merged->Count(), 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(merged->Step(i), i);
}

// The callback is a plain function and carries no state, so its limit has to be a global, set
// before the run starts.
int gCancelAfter = 0;
int CancelAfterSome(int done, int) {
    // A nonzero return asks the engine to stop, here once at least three units are reported done.
    return done >= gCancelAfter ? 1 : 0;
}

TEST(Process2038, CancellingCallbackStopsTheRun) {
    auto engine = CreateColorPipeline(0x3fff);
    gCancelAfter = 3;
    engine->SetCallbackParam(PIPE_PROGRESS_CALLBACK, CancelAfterSome);
    int result = -1;
    Process(*engine, PIPE_DEMOSAIC_2038, test::RandomImage(120, 120, 11, 0x3fff), 0, &result);
    EXPECT_EQ(result, PIPE_ERR_CANCELLED);
}

TEST(Process2038, ImagesWithinTwiceTheBandWidthAreRefused) {
    auto engine = CreateColorPipeline(0x3fff);
    int result = -1;
    // One short side is enough for a refusal, even with 120 columns. The engine is stricter than
    // the stage alone, which accepts 74 rows: with a band of 40 it needs 83.
    Process(*engine, PIPE_DEMOSAIC_2038, Image(82, 120, 5), 0, &result);
    EXPECT_EQ(result, PIPE_ERR_INVALID);
    Process(*engine, PIPE_DEMOSAIC_2038, Image(83, 83, 5), 0, &result);
    EXPECT_EQ(result, PIPE_OK);
}

}  // namespace
}  // namespace colour
