// Bayer phase of cut-outs, planes that leave their buffers alone, integer rules, step logs.
#include <gtest/gtest.h>

#include <string>

#include "colour-pipeline/image_plane.h"
#include "colour-pipeline/pipe_arith.h"
#include "colour-pipeline/timing_log.h"

namespace colour {
namespace {

TEST(CutOutPhase, FollowsTheParityOfTheNewOrigin) {
    struct Case {
        int phase, top, left, expected;
    };
    const Case cases[] = {
        {1, 0, 1, 0},     {1, 1, 0, 3},     {1, 0, 0, 1},   {0, 1, 1, 3},   {3, 1, 1, 0},
        {1, -14, -14, 1}, {1, -14, -13, 0}, {1, -13, 0, 3}, {2, -1, -1, 1}, {1, 13, 14, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutOutPhase(c.phase, c.top, c.left), c.expected)
            << "phase " << c.phase << " at (" << c.top << ", " << c.left << ")";
}

TEST(ImagePlane, DestroyingAPlaneLeavesItsBufferToTheOwner) {
    std::vector<uint16_t> buffer(12, 7);
    { ImagePlane plane(3, 4, buffer.data()); }
    EXPECT_EQ(buffer[11], 7);
    ImagePlane empty;
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(empty.pixels, nullptr);
}

TEST(ImageRegion, ClearCornersKeepsPhaseAndOutputFlag) {
    ImageRegion region{2, 3, 40, 50, 1, 3};
    region.ClearCorners();
    EXPECT_EQ(region.top + region.left + region.bottom + region.right, 0);
    EXPECT_EQ(region.bayerPhase, 3);
    EXPECT_EQ(region.absoluteOutput, 1);
}

TEST(IntegerRules, HalvingTruncatesTowardZeroUnlessAShiftIsAskedFor) {
    EXPECT_EQ(Half(-3), -1);
    EXPECT_EQ(HalfFloor(-3), -2);
    EXPECT_EQ(Quarter(-6), -1);
    EXPECT_EQ(QuarterFloor(-6), -2);
    EXPECT_EQ(Half(7), 3);
    EXPECT_EQ(Clamp(-3, 0, 255), 0);
    EXPECT_EQ(Clamp(300, 0, 255), 255);
    // 65535 * 65535 does not fit 32 bits.
    EXPECT_EQ(MulDiv(65535, 65535, 3), 1431612075);
}

TEST(TimingLog, AFullLogKeepsOverwritingItsLastEntry) {
    TimingLog log;
    for (int i = 0; i < 100; ++i) log.Add(i, ("entry " + std::to_string(i)).c_str());
    EXPECT_EQ(log.Count(), 99);
    EXPECT_EQ(log.Step(98), 98);
    EXPECT_EQ(log.Step(99), 99);
    log.Add(500, "again");
    EXPECT_EQ(log.Count(), 99);
    EXPECT_EQ(log.Step(99), 500);
    EXPECT_STREQ(log.Text(99), "again");
    EXPECT_STREQ(log.Text(98), "entry 98");
}

TEST(TimingLog, AppendCopiesStepsTimesAndTextsUnchanged) {
    TimingLog stage, merged;
    for (int i = 0; i < 11; ++i) stage.Add(i, ("step " + std::to_string(i)).c_str());
    merged.Append(stage);
    ASSERT_EQ(merged.Count(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(merged.Step(i), stage.Step(i));
        EXPECT_EQ(merged.Time(i), stage.Time(i));
        EXPECT_STREQ(merged.Text(i), stage.Text(i));
    }
    EXPECT_GT(merged.Time(0), 1.6e12);  // milliseconds since 1970
}

TEST(TimingLog, AppendDropsWhatDoesNotFitAndMayFillTheLog) {
    TimingLog big, small;
    for (int i = 0; i < 95; ++i) big.Add(i, "x");
    for (int i = 0; i < 11; ++i) small.Add(1000 + i, "y");
    big.Append(small);
    EXPECT_EQ(big.Count(), 100);
    EXPECT_EQ(big.Step(99), 1004);
    big.Add(7, "z");  // writes the last index and falls back to 99 entries
    EXPECT_EQ(big.Count(), 99);
    EXPECT_EQ(big.Step(99), 7);
}

TEST(TimingLog, LongTextsAreCutTo79Characters) {
    TimingLog log;
    const std::string text(120, 'k');
    log.Add(1, text.c_str());
    EXPECT_EQ(std::string(log.Text(0)), text.substr(0, 79));
}

TEST(TimingLog, ResetKeepsTheArraysAndTheNextAddOverwritesEntryZero) {
    TimingLog log;
    log.Add(1, "first");
    log.Add(2, "second");
    log.Reset();
    EXPECT_EQ(log.Count(), 0);
    EXPECT_STREQ(log.Text(1), "second");
    log.Add(3, "third");
    EXPECT_STREQ(log.Text(0), "third");
    EXPECT_EQ(log.Count(), 1);
}

}  // namespace
}  // namespace colour
