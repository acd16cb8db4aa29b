// The engine's one-stage demosaicing entry (1015 with its work planes, the direct stages, the
// anti-moire pass behind 2032 to 2038) and Process's anti-moire branch with 4007.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour-pipeline/anti_moire_4003.h"
#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/demosaic_1015.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

using test::Texts;

void SwitchAntiMoire(ColorPipeline& engine, bool on) {
    const int block[10] = {on ? 1 : 0};
    engine.SetParam(PIPE_ANTIMOIRE_SWITCH, block, nullptr);
}

// Hands back the engine's answer unchecked, so refusals can be tested through it as well. Calls
// that leave out x, y and geometry send nulls, and for 1015 null work planes make the stage fall
// back on its own.
int RunDemosaic(ColorPipeline& engine, int code, const ImageRegion& region, const Image& source,
                Rgb& out, ImagePlane* x = nullptr, ImagePlane* y = nullptr,
                int32_t* geometry = nullptr) {
    return engine.Demosaic(code, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                           &out.p[2].plane, x, y, geometry);
}

TEST(DemosaicSlot, Code1015RunsTheStageWithTheCallersWorkPlanesOrItsOwn) {
    for (int phase = 0; phase < 4; ++phase) {
        const Image source = test::RandomImage(26, 31, 40 + phase, 0x3fff);
        const ImageRegion region = test::WholeRegion(26, 31, phase);
        Demosaic1015 stage;
        Rgb expected(26, 31), work(26, 31);
        int32_t expectedGeometry[GradientBase::kGeometryInts] = {};
        ASSERT_EQ(
            stage.Execute(region, source.plane, expected.p[0].plane, expected.p[1].plane,
                          expected.p[2].plane, work.p[0].plane, work.p[1].plane, expectedGeometry),
            1);

        auto engine = CreateColorPipeline(0x3fff);
        Rgb lent(26, 31), x(26, 31);
        int32_t geometry[GradientBase::kGeometryInts] = {};
        ASSERT_EQ(RunDemosaic(*engine, 1015, region, source, lent, &x.p[0].plane, &x.p[1].plane,
                              geometry),
                  1);
        EXPECT_TRUE(lent == expected) << phase;
        // Equal work planes show that the stage really wrote into the lent ones. Comparing the
        // colours alone would not tell that from a run on planes of its own.
        EXPECT_TRUE(x.p[0] == work.p[0] && x.p[1] == work.p[1]) << phase;
        EXPECT_TRUE(
            std::equal(std::begin(geometry), std::end(geometry), std::begin(expectedGeometry)));

        // Null work planes, one or both: the stage's own serve, the colours are the same.
        for (bool lendX : {false, true}) {
            // The first round lends neither plane, the second only the first one, so a missing
            // second plane must be replaced even when the first is there. Geometry is left out in
            // both.
            Rgb own(26, 31), half(26, 31);
            ASSERT_EQ(RunDemosaic(*engine, 1015, region, source, own,
                                  lendX ? &half.p[0].plane : nullptr, nullptr),
                      1);
            EXPECT_TRUE(own == expected) << phase << " " << lendX;
        }
    }
}

TEST(DemosaicSlot, OtherCodesRunTheirStageDirectlyAndUnknownCodes2015) {
    const Image source = test::RandomImage(90, 100, 7, 0x3fff);
    const ImageRegion region = test::WholeRegion(90, 100, 1);
    // Code asked for, then the stage that must serve it. The last three codes end up at 2015; 2033
    // is among them although it lies between 2032 and 2034, so the codes cannot be treated as a
    // range.
    const std::pair<int, int> cases[] = {{2018, 2018}, {2027, 2027}, {2032, 2032}, {2034, 2034},
                                         {2035, 2035}, {2036, 2036}, {2037, 2037}, {2038, 2038},
                                         {2015, 2015}, {4242, 2015}, {1001, 2015}, {2033, 2015}};
    for (auto [code, stageCode] : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        auto reference = CreateColorPipeline(0x3fff);
        Rgb out(90, 100), expected(90, 100);
        EXPECT_EQ(RunDemosaic(*engine, code, region, source, out), PIPE_OK) << code;
        auto* stage = dynamic_cast<MosaicStage*>(reference->Stage(stageCode));
        ASSERT_NE(stage, nullptr);
        ASSERT_EQ(stage->Execute(region, source.plane, expected.p[0].plane, expected.p[1].plane,
                                 expected.p[2].plane),
                  PIPE_OK);
        EXPECT_TRUE(out == expected) << code;
        // No border bands on this road: the run log stays as it was.
        EXPECT_EQ(engine->GetRunLog(2018)->Count(), 0) << code;
    }
}

TEST(DemosaicSlot, WithTheSwitchOn2032To2038AreFollowedByTheirPass) {
    const Image source = test::RandomImage(90, 100, 8, 0x3fff);
    ImageRegion region = test::WholeRegion(90, 100, 1);
    region.top = 1;  // the pass works on the region's own planes with their phase
    // The pass expected after each demosaicing code: 4003 for 2032 and 2034, 4004 for 2035 to
    // 2038. A 0 marks codes whose result must stay as demosaiced even with the switch on.
    const std::pair<int, int> cases[] = {{2032, 4003}, {2034, 4003}, {2035, 4004},
                                         {2036, 4004}, {2037, 4004}, {2038, 4004},
                                         {2018, 0},    {2027, 0},    {2015, 0}};
    for (auto [code, passCode] : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        SwitchAntiMoire(*engine, true);
        // Region bounds are inclusive, so starting at row 1 of 90 leaves 89 rows, and the output
        // planes must have that height.
        Rgb out(89, 100);
        ASSERT_EQ(RunDemosaic(*engine, code, region, source, out), PIPE_OK) << code;

        auto reference = CreateColorPipeline(0x3fff);
        Rgb demosaiced(89, 100), expected(89, 100);
        ASSERT_EQ(RunDemosaic(*reference, code, region, source, demosaiced), PIPE_OK);
        if (passCode == 0) {
            EXPECT_TRUE(out == demosaiced) << code;
            continue;
        }
        // The demosaiced planes start at their own row 0, so the region for the pass covers 89 by
        // 100 from the origin. Phase 1 begun one row lower becomes 3, the value the engine's work
        // region must show at the end.
        ImageRegion own = test::WholeRegion(89, 100, CutOutPhase(1, 1, 0));
        ASSERT_EQ(
            reference->AntiMoire(passCode, &own, &demosaiced.p[0].plane, &demosaiced.p[1].plane,
                                 &demosaiced.p[2].plane, &expected.p[0].plane, &expected.p[1].plane,
                                 &expected.p[2].plane),
            PIPE_OK);
        EXPECT_TRUE(out == expected) << code;
        EXPECT_FALSE(out == demosaiced) << code;  // the pass did change something
        EXPECT_EQ(engine->WorkRegion().bayerPhase, 3);
    }
}

TEST(DemosaicSlot, PlanesThatDoNotFitAreRefusedUntouched) {
    const Image source = test::RandomImage(30, 30, 3, 4000);
    const ImageRegion whole = test::WholeRegion(30, 30, 0);
    for (int code : {1015, 2018, 2038, 4242}) {
        auto engine = CreateColorPipeline(0x3fff);
        SwitchAntiMoire(*engine, true);
        Rgb out(30, 30), small(29, 30);
        const Rgb before = out;
        const ImageRegion beyond{0, 0, 30, 29, 0, 0};
        EXPECT_EQ(RunDemosaic(*engine, code, beyond, source, out), PIPE_ERR_INVALID) << code;
        EXPECT_EQ(RunDemosaic(*engine, code, whole, source, small), PIPE_ERR_INVALID) << code;
        EXPECT_EQ(engine->Demosaic(code, &whole, nullptr, &out.p[0].plane, &out.p[1].plane,
                                   &out.p[2].plane, nullptr, nullptr, nullptr),
                  PIPE_ERR_INVALID);
        EXPECT_EQ(engine->Demosaic(code, nullptr, &source.plane, &out.p[0].plane, &out.p[1].plane,
                                   &out.p[2].plane, nullptr, nullptr, nullptr),
                  PIPE_ERR_INVALID);
        EXPECT_TRUE(out == before) << code;
    }
    // Work planes of another size than the outputs.
    auto engine = CreateColorPipeline(0x3fff);
    // One column short of the outputs, which is enough for a refusal although the stage could have
    // worked with planes of its own.
    Rgb out(30, 30), x(30, 29);
    EXPECT_EQ(RunDemosaic(*engine, 1015, whole, source, out, &x.p[0].plane, &x.p[1].plane),
              PIPE_ERR_INVALID);
    // The right size but no samples. This differs from a null pointer to the plane, which is
    // accepted and means the stage's own work plane.
    ImagePlane empty(30, 30, nullptr);
    EXPECT_EQ(RunDemosaic(*engine, 1015, whole, source, out, &empty, &x.p[1].plane),
              PIPE_ERR_INVALID);
}

// ---- Process with the anti-moire pass ----

std::vector<std::pair<int, int>> gCalls;
// A plain function pointer carries no context, so the calls are gathered in a global list.
// Answering 0 lets the run go on; StopAtThePass shows that 1 ends it.
int Record(int done, int total) {
    gCalls.emplace_back(done, total);
    return 0;
}

class CameraImageWithPass : public ::testing::Test {
  protected:
    const Image source = test::RandomImage(480, 640, 2038, 255);
    const ImageRegion region = test::WholeRegion(480, 640, 1);
};

TEST_F(CameraImageWithPass, Process2038DemosaicsIntoWorkPlanesThenRuns4007) {
    auto engine = CreateColorPipeline(255);
    SwitchAntiMoire(*engine, true);
    int block[10] = {};
    StoreCallback(block, Record);
    engine->SetParam(PIPE_PROGRESS_CALLBACK, block, nullptr);
    gCalls.clear();
    Rgb out(480, 640);
    ASSERT_EQ(engine->Process(2038, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                              &out.p[2].plane),
              PIPE_OK);
    const std::vector<std::string> texts = Texts(*engine->GetRunLog(2038));
    ASSERT_EQ(texts.size(), 8u);
    const char* labels[] = {"0 Start : 480 640 0 0", "1 Kernbereich",      "2 Linker Rand",
                            "3 Rechter Rand",        "4 Oberer Rand",      "5 Unterer Rand",
                            "6 Siebmoire : 480 640", "7 SendCounter : 1 1"};
    // rfind with position 0 can only match at the start, so this is a prefix test. What follows
    // the label stays open for entries 0 to 5, while 6 and 7 are compared in full below.
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].rfind(labels[i], 0), 0u) << texts[i];
    // The count runs on from the demosaicing into the pass; the total includes the pass.
    const int total = engine->GetTotalWorkUnits(2038, region, source.plane) +
                      engine->GetWorkUnits(4007, test::WholeRegion(480, 640, 1), out.p[0].plane);
    // The shares are 1487 units for the demosaicing and 134 for the pass, 1621 together. The limit
    // in StopAtThePass depends on these figures.
    EXPECT_EQ(total, 1487 + 134);
    int remainder = 0, start = 0, done = 0;
    engine->GetProgress(4007, &remainder, &start, &done);
    EXPECT_EQ(texts[6],
              "6 Siebmoire : 480 640 " + std::to_string(remainder) + " " + std::to_string(done));
    EXPECT_EQ(texts[7],
              "7 SendCounter : 1 1 " + std::to_string(done) + " " + std::to_string(total));
    ASSERT_FALSE(gCalls.empty());
    // The final report gives (1621, 1621) even if the counted units stop short of that; done
    // itself is only held above 1400 and at most at the total.
    EXPECT_EQ(gCalls.back(), std::make_pair(total, total));
    EXPECT_GT(done, 1400);
    EXPECT_LE(done, total);
    EXPECT_EQ(engine->GetStageLog(2038)->Count(), 11);
    EXPECT_EQ(engine->GetRunLog(4007)->Count(), 5);
    TimingLog merged;
    merged.Add(0, "eigener Eintrag");
    // Merging appends: the entry already there keeps index 0 and the five of the pass follow, so
    // the count is 6 and index 1 holds the pass's first line.
    EXPECT_EQ(engine->MergeAntiMoireLog(&merged), PIPE_OK);
    EXPECT_EQ(merged.Count(), 6);
    EXPECT_EQ(std::string(merged.Text(1)).rfind("Start Antimoire", 0), 0u);

    // The same as the plain road into planes of its own, then the pass over them.
    auto reference = CreateColorPipeline(255);
    Rgb demosaiced(480, 640), expected(480, 640);
    ASSERT_EQ(reference->Process(2038, &region, &source.plane, &demosaiced.p[0].plane,
                                 &demosaiced.p[1].plane, &demosaiced.p[2].plane),
              PIPE_OK);
    // Process pairs 2038 with pass 4007, whereas Demosaic pairs the same code with 4004. The
    // region can be reused as it is, since it starts at the origin and the phase does not shift.
    ASSERT_EQ(reference->AntiMoire(4007, &region, &demosaiced.p[0].plane, &demosaiced.p[1].plane,
                                   &demosaiced.p[2].plane, &expected.p[0].plane,
                                   &expected.p[1].plane, &expected.p[2].plane),
              PIPE_OK);
    EXPECT_TRUE(out == expected);
}

// 1500 lies between the 1487 units of the demosaicing and the total of 1621, so the answer turns
// to 1 only once the pass is counting. If either share changes, this limit has to be chosen anew.
int StopAtThePass(int done, int) {
    return done > 1500 ? 1 : 0;
}

TEST_F(CameraImageWithPass, CancelledInThePassProcessAnswers3) {
    auto engine = CreateColorPipeline(255);
    SwitchAntiMoire(*engine, true);
    int block[10] = {};
    StoreCallback(block, StopAtThePass);
    engine->SetParam(PIPE_PROGRESS_CALLBACK, block, nullptr);
    Rgb out(480, 640);
    EXPECT_EQ(engine->Process(2038, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                              &out.p[2].plane),
              PIPE_ERR_CANCELLED);
    // Entries 0 to 5 are the start, Kernbereich and the four Rand steps. A completed run has 8,
    // with Siebmoire and SendCounter at the end.
    EXPECT_EQ(engine->GetRunLog(2038)->Count(), 6);  // the pass logged no step of the engine's
    auto* pass = dynamic_cast<AntiMoire4003*>(engine->Stage(4007));
    ASSERT_NE(pass, nullptr);
    // Leaving early must not skip the release of the mark plane, which the stage would otherwise
    // go on holding after Process has returned.
    EXPECT_FALSE(pass->HoldsMarkPlane());
}

}  // namespace
}  // namespace colour
