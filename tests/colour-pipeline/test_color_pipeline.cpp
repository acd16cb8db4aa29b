// The engine: Process over core and border bands, its figures and logs, parameters, codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/demosaic_2018.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

// Runs the whole image into three planes of its own size. With result given, the code goes to the
// caller to judge; without it, anything but PIPE_OK fails the test here.
Rgb Demosaic(ColorPipeline& engine, const Image& source, int phase, int code = PIPE_DEMOSAIC_2018,
             int* result = nullptr) {
    Rgb out(source.rows(), source.cols());
    const ImageRegion region = test::WholeRegion(source.rows(), source.cols(), phase);
    const int r = engine.Process(code, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                                 &out.p[2].plane);
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, PIPE_OK);
    return out;
}

// Makes a new engine for each call, so no switch, callback or installed stage carries over from
// another run.
Rgb Demosaic(const Image& source, int phase, int fullScale = 0x3fff) {
    auto engine = CreateColorPipeline(fullScale);
    return Demosaic(*engine, source, phase);
}

using test::Texts;

// Mirroring a flat image leaves it flat, so a wrong weight or a seam between core and bands shows
// as a value other than 321.
TEST(Process, AFlatImageComesOutFlatBordersIncluded) {
    for (int phase = 0; phase < 4; ++phase) {
        const Rgb out = Demosaic(Image(40, 52, 321), phase);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out.p[k].samples, std::vector<uint16_t>(40 * 52, 321)) << phase;
    }
}

// Ramps of a grey level, and of green with the two other colours a constant step away.
TEST(Process, RampsComeOutExactInTheInterior) {
    struct Case {
        const char* name;
        int dFirst, dThird;  // colour minus green
    };
    const Case cases[] = {{"grey", 0, 0}, {"warm", 37, -23}, {"cold", -41, 18}};
    for (const Case& k : cases) {
        for (int phase = 0; phase < 4; ++phase) {
            // Values stay between 300 - 41 = 259 and 300 + 7 * 47 + 3 * 59 + 37 = 843, far from 0
            // and the full scale, so no clamping can bend the ramps. At (3, 3) green is 330, and
            // the warm case wants 367 and 307 beside it.
            auto green = [](int r, int c) { return 300 + 7 * r + 3 * c; };
            const Image source = test::MakeImage(48, 60, [&](int r, int c) {
                const int site = test::SiteColour(r, c, phase);
                return green(r, c) + (site == 0 ? k.dFirst : site == 2 ? k.dThird : 0);
            });
            const Rgb out = Demosaic(source, phase);
            // Three samples at each edge are left out: row -1 mirrors row 1, so the ramp folds
            // back there and is no longer a straight line.
            for (int r = 3; r < 45; ++r)
                for (int c = 3; c < 57; ++c) {
                    ASSERT_EQ(out.p[0](r, c), green(r, c) + k.dFirst)
                        << k.name << " phase " << phase << " at " << r << "," << c;
                    ASSERT_EQ(out.p[1](r, c), green(r, c))
                        << k.name << " phase " << phase << " at " << r << "," << c;
                    ASSERT_EQ(out.p[2](r, c), green(r, c) + k.dThird)
                        << k.name << " phase " << phase << " at " << r << "," << c;
                }
        }
    }
}

// The margin 14 is 2 * 6 + 2 for the band width 6 of 2018. One run over the padded mosaic has no
// seams, so equality shows that core and bands join exactly and that the bands see the same
// mirrored samples.
TEST(Process, TiledRunEqualsOneRunOverTheMirrorPaddedMosaic) {
    for (int phase = 0; phase < 4; ++phase) {
        const Image source = test::RandomImage(46, 57, 100 + phase, 0x3fff);
        Demosaic2018 stage;
        EXPECT_TRUE(Demosaic(source, phase) == test::PaddedRun(stage, source, phase, 14))
            << "phase " << phase;
    }
}

TEST(Process, MirroredMosaicGivesTheMirroredOutput) {
    for (int phase = 0; phase < 4; ++phase) {
        const Image source = test::RandomImage(38, 45, 200 + phase, 4000);
        const Rgb out = Demosaic(source, phase);
        // A flip changes the phase only where the size is even: with 45 columns, column c goes to
        // 44 - c and keeps its parity, while with 38 rows, row r goes to 37 - r and changes it.
        const int flippedColumns = test::FlipColumnsPhase(phase, 45);
        const int flippedRows = test::FlipRowsPhase(phase, 38);
        const Rgb leftRight = Demosaic(test::FlipColumns(source), flippedColumns);
        const Rgb upDown = Demosaic(test::FlipRows(source), flippedRows);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(test::FlipColumns(leftRight.p[k]) == out.p[k])
                << "plane " << k << " phase " << phase;
            EXPECT_TRUE(test::FlipRows(upDown.p[k]) == out.p[k])
                << "plane " << k << " phase " << phase;
        }
    }
}

TEST(Process, ASubRegionComesOutAsThatPartOfTheWholeImage) {
    const Image source = test::RandomImage(90, 100, 55, 0x3fff);
    const Rgb whole = Demosaic(source, 2);
    auto engine = CreateColorPipeline(0x3fff);
    // Phase 2 belongs to the image, not to the region's corner: it is the same as for the whole
    // run, although (31, 27) lies an odd number of rows and columns in. The region stays more than
    // 14 samples clear of the image edges, so its bands need real neighbours and no mirrored ones.
    // Its output starts at (0, 0).
    ImageRegion region{31, 27, 60, 70, 0, 2};
    Rgb out(30, 44);
    ASSERT_EQ(engine->Process(PIPE_DEMOSAIC_2018, &region, &source.plane, &out.p[0].plane,
                              &out.p[1].plane, &out.p[2].plane),
              PIPE_OK);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(out.p[k] == test::Crop(whole.p[k], 31, 27, 30, 44)) << k;
}

TEST(Process, ResultDoesNotDependOnWhatTheOutputsHeldBefore) {
    const Image source = test::RandomImage(30, 30, 9, 0x3fff);
    auto engine = CreateColorPipeline(0x3fff);
    const ImageRegion region = test::WholeRegion(30, 30, 3);
    Rgb first(30, 30), second(30, 30);
    // 0xbeef is above the full scale 0x3fff, so a sample that the second run skips stands out.
    // Both runs share one engine, which also covers state left behind by the first.
    for (int k = 0; k < 3; ++k) second.p[k].samples.assign(900, 0xbeef);
    engine->Process(2018, &region, &source.plane, &first.p[0].plane, &first.p[1].plane,
                    &first.p[2].plane);
    engine->Process(2018, &region, &source.plane, &second.p[0].plane, &second.p[1].plane,
                    &second.p[2].plane);
    EXPECT_TRUE(first == second);
}

// ---- progress, logs, cancelling ----

std::vector<std::pair<int, int>> gCalls;
// 0 means never stop; otherwise the unit count from which Record asks to cancel.
int gStopAt = 0;
// A nonzero answer cancels the run. The callback is a plain function pointer that receives two
// counts and nothing else, so what it records has to live in globals.
int Record(int done, int total) {
    gCalls.emplace_back(done, total);
    return gStopAt != 0 && done >= gStopAt;
}

// Gives each test a 640 x 480 image in phase 1 and a new engine at full scale 255. SetUp also
// clears the recorder's globals, which would otherwise carry calls and the stop count from one
// test to the next.
class CameraImage : public ::testing::Test {
  protected:
    void SetUp() override {
        gCalls.clear();
        gStopAt = 0;
        engine = CreateColorPipeline(255);
    }
    int Process(int code = PIPE_DEMOSAIC_2018) {
        return engine->Process(code, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                               &out.p[2].plane);
    }
    std::unique_ptr<ColorPipeline> engine;
    Image source = test::RandomImage(480, 640, 11, 255);
    Rgb out{480, 640};
    ImageRegion region = test::WholeRegion(480, 640, 1);
};

TEST_F(CameraImage, WorkUnitEstimates) {
    // The total is an estimate: a run reports 34 units and then jumps to 39. The unknown code 9999
    // has 0 units, although Process runs such a code as 2018.
    EXPECT_EQ(engine->GetWorkUnits(2018, region, source.plane), 31);
    EXPECT_EQ(engine->GetTotalWorkUnits(2018, region, source.plane), 39);
    EXPECT_EQ(engine->GetWorkUnits(9999, region, source.plane), 0);
}

TEST_F(CameraImage, RunLogHoldsTheCoreAndBandSteps) {
    ASSERT_EQ(Process(), PIPE_OK);
    // Each band line gives the size of its temporary image: 480 + 2 * 14 = 508 rows by 6 + 2 * 14
    // = 34 columns at the sides, 34 by 640 + 2 * 14 = 668 at top and bottom. The last number
    // counts the finished units, 30 after the core and one more per band.
    const std::vector<std::string> expected = {
        "0 Start : 480 640 0 0",          "1 Kernbereich : 480 640 1784 30",
        "2 Linker Rand : 508 34 4112 31", "3 Rechter Rand : 508 34 4112 32",
        "4 Oberer Rand : 34 668 9860 33", "5 Unterer Rand : 34 668 9860 34",
    };
    EXPECT_EQ(Texts(*engine->GetRunLog(2018)), expected);
    EXPECT_EQ(engine->GetMergedLog(2018)->Count(), 0);  // the stage logs nothing
    EXPECT_EQ(engine->GetStageLog(2018)->Count(), 0);
    EXPECT_EQ(engine->LastBandRows(), 34);
    ASSERT_EQ(Process(), PIPE_OK);  // every run starts with empty logs
    EXPECT_EQ(engine->GetRunLog(2018)->Count(), 6);
}

TEST_F(CameraImage, ProgressCallbackSeesEveryUnitThenTheTotal) {
    engine->SetCallbackParam(PIPE_PROGRESS_CALLBACK, Record);
    ASSERT_EQ(Process(), PIPE_OK);
    ASSERT_EQ(gCalls.size(), 35u);
    // Thirty core units and one per band make 34 calls; the closing call then reports the total,
    // so a progress display ends at 39 of 39.
    for (int i = 0; i < 34; ++i) EXPECT_EQ(gCalls[i], std::make_pair(i + 1, 39));
    EXPECT_EQ(gCalls.back(), std::make_pair(39, 39));
}

TEST_F(CameraImage, CancellingCallbackStopsTheRunWith3) {
    gStopAt = 5;
    int block1[10] = {};
    StoreCallback(block1, Record);
    engine->SetParam(PIPE_PROGRESS_CALLBACK, block1, nullptr);
    EXPECT_EQ(Process(), PIPE_ERR_CANCELLED);
    // Stopped after the fifth unit; Process still reports the total at its end.
    ASSERT_EQ(gCalls.size(), 6u);
    EXPECT_EQ(gCalls.back(), std::make_pair(39, 39));
    // The core's line comes only once its 30 units are done, so a run cancelled at unit 5 leaves
    // just the start.
    EXPECT_EQ(Texts(*engine->GetRunLog(2018)), std::vector<std::string>{"0 Start : 480 640 0 0"});
}

TEST_F(CameraImage, AntiMoireSwitchLeaves2018OnThePlainBranch) {
    const int on[10] = {1, 1};
    engine->SetParam(PIPE_ANTIMOIRE_SWITCH, on, nullptr);
    EXPECT_EQ(Process(), PIPE_OK);
    EXPECT_EQ(engine->GetRunLog(2018)->Count(), 6);
}

// ---- codes ----

TEST(StageTable, EveryRecordMakesItsStage) {
    std::vector<std::string> missing;
    for (const StageRecord& record : StageTable())
        if (!record.make) missing.push_back(record.name);
    const std::vector<std::string> expected = {};
    EXPECT_EQ(missing, expected);
}

// The width is stated twice, by the stage and by its table record. A change to one needs the same
// change to the other.
TEST(StageTable, BandWidthsOfWrittenStagesAgreeWithTheTable) {
    for (const StageRecord& record : StageTable()) {
        if (!record.make) continue;
        EXPECT_EQ(record.make()->BorderWidth(), record.borderWidth) << record.name;
    }
}

TEST(Process, CodesOfMissingStagesFailWithoutTouchingBands) {
    const Image source(200, 200, 40);
    // With the anti-moire switch on, the pass after demosaicing is missing.
    auto engine = CreateColorPipeline(255);
    // 4242 is an unknown code. The next test shows such a code succeeding with the switch off and
    // 4007 in place, so here it is the missing pass that has to turn the run away.
    ASSERT_TRUE(engine->InstallStage(PIPE_ANTIMOIRE_4007, nullptr));
    const int on[10] = {1};
    engine->SetParam(PIPE_ANTIMOIRE_SWITCH, on, nullptr);
    int result = 0;
    Demosaic(*engine, source, 1, 4242, &result);
    EXPECT_EQ(result, PIPE_ERR_NO_STAGE);
    EXPECT_TRUE(engine->WorkRegion().bottom == 199);
}

TEST(Process, UnknownCodesRun2018WithTheDefaultBandWidth) {
    auto engine = CreateColorPipeline(0x3fff);
    // Band width 60 means a margin of 2 * 60 + 2 = 122, and the image must be larger than that in
    // both directions, as 130 x 140 is.
    const Image source = test::RandomImage(130, 140, 5, 0x3fff);
    int result = -1;
    const Rgb unknown = Demosaic(*engine, source, 0, 9999, &result);
    EXPECT_EQ(result, PIPE_OK);
    EXPECT_TRUE(unknown == Demosaic(source, 0));  // wider bands, same result
    EXPECT_EQ(engine->GetBorderWidth(9999), 60);
}

TEST(Engine, BorderWidthsByCode) {
    auto engine = CreateColorPipeline(255);
    const std::pair<int, int> cases[] = {{2018, 6}, {2015, 12}, {2027, 18}, {2032, 16}, {2038, 40},
                                         {3002, 8}, {3008, 10}, {1015, 60}, {4007, 60}, {77, 60}};
    for (auto [code, width] : cases) EXPECT_EQ(engine->GetBorderWidth(code), width) << code;
}

TEST(Engine, VersionAndReady) {
    auto engine = CreateColorPipeline(255);
    int major = 0, minor = 0, build = 0;
    EXPECT_EQ(engine->GetVersion(&major, &minor, &build), 1);
    EXPECT_EQ(major * 10000 + minor * 100 + build, 21702);
    EXPECT_EQ(engine->Ready(), 1);
}

// ---- parameters ----

int Callback(int, int) {
    return 0;
}

TEST(Parameters, RoundTrips) {
    struct Case {
        int code;
        std::vector<int> set;
        std::vector<int> got;  // what GetParam writes back, word by word
    };
    // Switch words come back as 0 or 1, so -3 reads as 1. A refused full scale keeps the 255 given
    // at creation, and SetParam answers 1 all the same.
    const Case cases[] = {
        {PIPE_ANTIMOIRE_SWITCH, {1, 0}, {1, 0}},
        {PIPE_ANTIMOIRE_SWITCH, {0, 7}, {0, 1}},
        {PIPE_ANTIMOIRE_SWITCH, {-3, -1}, {1, 1}},
        {PIPE_FULL_SCALE, {1023}, {1023}},
        {PIPE_FULL_SCALE, {0}, {255}},  // not above 0: unchanged
        {PIPE_FULL_SCALE, {-9}, {255}},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(255);
        int set[10] = {}, got[10] = {};
        double doubles[10] = {};
        std::copy(c.set.begin(), c.set.end(), set);
        EXPECT_EQ(engine->SetParam(c.code, set, doubles), 1);
        EXPECT_EQ(engine->GetParam(c.code, got, doubles), 1);
        EXPECT_EQ(std::vector<int>(got, got + c.got.size()), c.got) << c.code;
    }
}

TEST(Parameters, FullScaleReachesTheStage) {
    auto engine = CreateColorPipeline(255);
    // Stages answer with a full scale of their own, so setting the parameter has to hand the new
    // value on to a stage that already exists.
    EXPECT_EQ(engine->Stage(2018)->FullScale(), 255);
    const int scale[10] = {4095};
    engine->SetParam(PIPE_FULL_SCALE, scale, nullptr);
    EXPECT_EQ(engine->Stage(2018)->FullScale(), 4095);
}

TEST(Parameters, CallbackTravelsInBlockOneBothWays) {
    auto engine = CreateColorPipeline(255);
    int block1[10] = {};
    StoreCallback(block1, Callback);
    // The word after the callback carries the progress interval; the callback itself goes in the
    // words before it.
    block1[kCallbackWords] = 0;
    engine->SetParam(PIPE_PROGRESS_CALLBACK, block1, nullptr);
    int got[10] = {};
    engine->GetParam(PIPE_PROGRESS_CALLBACK, got, nullptr);
    EXPECT_EQ(LoadCallback(got), &Callback);
    ProgressCallback direct = nullptr;
    engine->GetCallbackParam(PIPE_PROGRESS_CALLBACK, &direct);
    EXPECT_EQ(direct, &Callback);
    engine->SetCallbackParam(PIPE_PROGRESS_CALLBACK, nullptr);
    engine->GetCallbackParam(PIPE_PROGRESS_CALLBACK, &direct);
    EXPECT_EQ(direct, nullptr);
}

// Only stages not written yet hold the progress interval; a 2018 stage stands in for one.
TEST(Parameters, ProgressIntervalIsAtLeastOne) {
    auto engine = CreateColorPipeline(255);
    // Starts at -7, so the 1 expected below must have been written by GetParam.
    int got[10] = {-7};
    engine->GetParam(PIPE_PROGRESS_INTERVAL, got, nullptr);
    EXPECT_EQ(got[0], 1);  // the 2037 and 2038 stages hold it, at least 1 from the start
    ASSERT_TRUE(engine->InstallStage(PIPE_DEMOSAIC_2037, std::make_unique<Demosaic2018>()));
    for (auto [set, expected] : {std::pair{0, 1}, std::pair{-4, 1}, std::pair{5, 5}}) {
        const int block[10] = {set};
        engine->SetParam(PIPE_PROGRESS_INTERVAL, block, nullptr);
        engine->GetParam(PIPE_PROGRESS_INTERVAL, got, nullptr);
        EXPECT_EQ(got[0], expected) << set;
    }
    int callback[10] = {};
    StoreCallback(callback, Callback);
    callback[kCallbackWords] = 9;
    engine->SetParam(PIPE_PROGRESS_CALLBACK, callback, nullptr);
    int back[10] = {};
    engine->GetParam(PIPE_PROGRESS_CALLBACK, back, nullptr);
    EXPECT_EQ(LoadCallback(back), &Callback);
    EXPECT_EQ(back[kCallbackWords], 9);
    EXPECT_EQ(engine->Stage(2018)->ProgressInterval(), 1);  // 2018 does not take the interval
}

TEST(Parameters, UnknownCodesChangeNothingAndAnswerOne) {
    auto engine = CreateColorPipeline(511);
    const int on[10] = {1, 0};
    engine->SetParam(PIPE_ANTIMOIRE_SWITCH, on, nullptr);
    // Takes ten words for each of three codes, so a stray write to these parameters shows beyond
    // the first word too.
    auto snapshot = [&] {
        std::vector<int> words;
        for (int code : {PIPE_ANTIMOIRE_SWITCH, PIPE_FULL_SCALE, PIPE_PROGRESS_CALLBACK}) {
            int block[10] = {};
            engine->GetParam(code, block, nullptr);
            words.insert(words.end(), block, block + 10);
        }
        return words;
    };
    const auto before = snapshot();
    int garbage[10];
    double doubles[10];
    // 77 would be a valid full scale and would turn on the second switch, which is 0 so far, so an
    // unknown code mistaken for one of these changes the snapshot.
    std::fill_n(garbage, 10, 77);
    std::fill_n(doubles, 10, 0.5);
    for (int code : {0, 1, 4, 999, 1000, 2000, 6000, -5}) {
        EXPECT_EQ(engine->SetParam(code, garbage, doubles), 1);
        int block[10] = {5, 5, 5};
        EXPECT_EQ(engine->GetParam(code, block, doubles), 1);
        EXPECT_EQ(block[0], 5) << code;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(engine->SetParam(PIPE_ANTIMOIRE_SWITCH, nullptr, nullptr),
              1);  // a null block is not read
}

// ---- bad input ----

TEST(Process, RefusesBadInputWithoutReadingOutsideThePlanes) {
    auto engine = CreateColorPipeline(255);
    Image source(40, 40, 10);
    Rgb out(40, 40);
    Rgb small(39, 40);
    ImagePlane* o[3] = {&out.p[0].plane, &out.p[1].plane, &out.p[2].plane};
    const ImageRegion whole = test::WholeRegion(40, 40, 0);
    struct Case {
        const char* what;
        ImageRegion region;
        const ImagePlane* source;
        ImagePlane* out1;
    };
    ImagePlane noSamples(40, 40, nullptr);
    // WholeRegion(40, 41) ends at column 40, one past the last column 39. In the row with too
    // small an output only the first plane is short, by one row, so a check of the other two would
    // not catch it.
    const Case cases[] = {
        {"region past the last column", test::WholeRegion(40, 41, 0), &source.plane, o[0]},
        {"negative corner", ImageRegion{-1, 0, 39, 39, 0, 0}, &source.plane, o[0]},
        {"inverted region", ImageRegion{30, 0, 20, 39, 0, 0}, &source.plane, o[0]},
        {"phase out of range", test::WholeRegion(40, 40, 5), &source.plane, o[0]},
        {"image no larger than the margin", test::WholeRegion(14, 40, 0), &source.plane, o[0]},
        {"outputs smaller than the region", whole, &source.plane, &small.p[0].plane},
        {"source without samples", whole, &noSamples, o[0]},
        {"null source", whole, nullptr, o[0]},
        {"null output", whole, &source.plane, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine->Process(2018, &c.region, c.source, c.out1, o[1], o[2]), PIPE_ERR_INVALID)
            << c.what;
    }
    EXPECT_EQ(engine->Process(2018, nullptr, &source.plane, o[0], o[1], o[2]), PIPE_ERR_INVALID);
    // The size limit is on the region, as the source here is 40 x 40: 14 rows are refused, 15
    // pass. A margin of 14 mirrors row -14 from row 14, and 15 rows are the fewest that have one.
    const ImageRegion justLargeEnough = test::WholeRegion(15, 15, 0);
    EXPECT_EQ(engine->Process(2018, &justLargeEnough, &source.plane, o[0], o[1], o[2]), PIPE_OK);
}

}  // namespace
}  // namespace colour
