// Point and line corrections of a raw plane, through the engine's correction slots.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "colour-pipeline/point_correct_base.h"
#include "defect_support.h"

namespace colour {
namespace {

using test::Image;
using test::Lists;

enum class Slot { PointOnly, PointChain, Tile };

int RunSlot(ColorPipeline& engine, Slot slot, int code, Image& plane, Lists& lists) {
    switch (slot) {
        case Slot::PointOnly:
            return engine.RunPointCorrectOnly(code, &plane.plane, &lists);
        case Slot::PointChain:
            return engine.RunPointCorrect(code, &plane.plane, &lists);
        default:
            return engine.CorrectTile(code, plane.plane, lists);
    }
}

// A 20 x 20 plane of 100 whose point (10, c) reads 7777, with more set by `shape`.
Image PointPlane(int c, const std::function<void(Image&)>& shape) {
    Image image = test::Flat(20, 20, 100);
    shape(image);
    image(10, c) = 7777;
    return image;
}

// The row through (10, 10) reads 200 and the column 300: both lines are straight.
void CrossOfLines(Image& image) {
    test::PlantRowRun(image, 10, 0, 19, 200);
    test::PlantColumnRun(image, 10, 0, 19, 300);
}

// The column through (10, c) bends two rows below the point, so the row wins.
auto BentColumn(int c) {
    return [c](Image& image) { image(12, c) = 5000; };
}

TEST(PointCorrections, EdgeCases) {
    struct Case {
        const char* name;
        Slot slot;
        int code;
        int fullScale;
        Image plane;
        int col;
        int expected;
    };
    const Case cases[] = {
        {"503: near the left edge only the right-hand samples count", Slot::PointOnly, 503, 0x3fff,
         PointPlane(2,
                    [](Image& i) {
                        test::PlantColumnRun(i, 0, 0, 19, 9999);
                        test::PlantColumnRun(i, 1, 0, 19, 9999);
                        BentColumn(2)(i);
                    }),
         2, 100},
        {"503: near the right edge only the left-hand samples count", Slot::PointOnly, 503, 0x3fff,
         PointPlane(17,
                    [](Image& i) {
                        test::PlantColumnRun(i, 18, 0, 19, 9999);
                        test::PlantColumnRun(i, 19, 0, 19, 9999);
                        BentColumn(17)(i);
                    }),
         17, 100},
        {"503: equal bends take the column", Slot::PointOnly, 503, 0x3fff,
         PointPlane(10, CrossOfLines), 10, 300},
        {"505: equal activities take the row", Slot::PointChain, 505, 0x3fff,
         PointPlane(10, CrossOfLines), 10, 200},
        {"509: equal activities take the row", Slot::PointChain, 509, 0x3fff,
         PointPlane(10, CrossOfLines), 10, 200},
        {"503: an estimate above the range is clamped", Slot::PointOnly, 503, 0x3fff,
         PointPlane(10,
                    [](Image& i) {
                        // Same-colour samples high, the other colour falling away outwards.
                        for (int s : {-1, 1}) i(10, 10 + s) = 10000, i(10, 10 + 2 * s) = 16383;
                        i(10, 7) = i(10, 13) = 0;
                        BentColumn(10)(i);
                    }),
         10, 0x3fff},
        {"503: an estimate below 0 is clamped", Slot::PointOnly, 503, 0x3fff,
         PointPlane(10,
                    [](Image& i) {
                        for (int s : {-1, 1}) i(10, 10 + s) = 0, i(10, 10 + 2 * s) = 0;
                        i(10, 7) = i(10, 13) = 16000;
                        BentColumn(10)(i);
                    }),
         10, 0},
        {"505: the full scale bounds the estimate", Slot::PointChain, 505, 1000,
         PointPlane(10, [](Image& i) { test::PlantBlock(i, 0, 0, 20, 20, 3000); }), 10, 1000},
        {"503: the full scale does not bound the estimate", Slot::PointOnly, 503, 1000,
         PointPlane(10, [](Image& i) { test::PlantBlock(i, 0, 0, 20, 20, 3000); }), 10, 3000},
        // A black other colour along the row gives the least-squares fit no solution.
        {"509: a black other colour takes the 505 estimate", Slot::PointChain, 509, 0x3fff,
         PointPlane(10, [](Image& i) { test::CopySamples(i, test::TwoColour(20, 20, 500, 0)); }),
         10, 500},
        {"509: a black neighbourhood stays black", Slot::PointChain, 509, 0x3fff,
         PointPlane(10, [](Image& i) { test::CopySamples(i, test::Zero(20, 20)); }), 10, 0},
        {"509: 16-bit samples fit in 64 bits", Slot::PointChain, 509, 65535,
         PointPlane(10, [](Image& i) { test::CopySamples(i, test::Flat(20, 20, 40000)); }), 10,
         40000},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        test::SetParam(*engine, PIPE_FULL_SCALE, {c.fullScale});
        Image plane = c.plane;
        Lists lists;
        lists.Point(10, c.col);
        ASSERT_EQ(RunSlot(*engine, c.slot, c.code, plane, lists), 1) << c.name;
        EXPECT_EQ(plane(10, c.col), c.expected) << c.name;
        // Nothing but the point changes.
        Image before = c.plane;
        before(10, c.col) = plane(10, c.col);
        EXPECT_TRUE(plane == before) << c.name;
    }
}

TEST(PointCorrections, LinesShorterThanSevenSamplesAreLeftAlone) {
    // The one-sided estimates reach three samples inwards; the line-estimate form tests the
    // buffer, and a 5 x 5 plane has three samples on neither side of its middle column.
    for (int code : {503, 505, 509}) {
        auto engine = CreateColorPipeline(0x3fff);
        Image plane = test::Flat(5, 5, 100);
        plane(2, 2) = 900;
        Lists lists;
        lists.Point(2, 2).ColumnRun(2, 0, 4).RowRun(2, 0, 4);
        const Image before = plane;
        ASSERT_EQ(engine->RunPointCorrect(code, &plane.plane, &lists), 1);
        if (code == 503) {
            EXPECT_TRUE(plane == before) << code;
        }
        EXPECT_EQ(plane(2, 2), 900) << code;
    }
    // Rows of 6 samples: column runs are left alone, row runs along the 20 rows are not.
    auto engine = CreateColorPipeline(0x3fff);
    Image plane = test::Flat(20, 6, 100);
    test::PlantColumnRun(plane, 2, 0, 19, 900);
    test::PlantRowRun(plane, 10, 0, 5, 900);
    Lists lists;
    lists.ColumnRun(2, 0, 19).RowRun(10, 0, 5);
    ASSERT_EQ(engine->RunPointCorrectOnly(503, &plane.plane, &lists), 1);
    EXPECT_EQ(plane(5, 2), 900);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(plane(10, c), c == 2 ? 900 : 100) << c;
}

TEST(PointCorrections, RunsAreClippedToThePlane) {
    // Through Correct, so that the line estimates near the edge see the mirrored plane.
    struct Case {
        const char* name;
        bool column;
        RunItem run;
    };
    const Case cases[] = {
        {"column run from above the first to past the last row", true, {10, -5, 140}},
        {"row run from before the first to past the last column", false, {4, -100, 100}},
    };
    for (int code : {503, 505, 509})
        for (const Case& c : cases) {
            auto engine = CreateColorPipeline(0x3fff);
            Image plane = test::Flat(60, 60, 100);
            Lists lists;
            if (c.column) {
                test::PlantColumnRun(plane, 10, 0, 59, 5000);
                lists.ColumnRun(c.run.line, c.run.first, c.run.last).ColumnRun(60, 0, 59);
            } else {
                test::PlantRowRun(plane, 4, 0, 59, 5000);
                lists.RowRun(c.run.line, c.run.first, c.run.last).RowRun(-1, 0, 59);
            }
            ASSERT_EQ(engine->Correct(code, &plane.plane, &lists), PIPE_OK);
            EXPECT_TRUE(plane == test::Flat(60, 60, 100)) << code << " " << c.name;
        }
}

TEST(PointCorrections, ATileOriginShiftsEveryItem) {
    for (int code : {503, 505, 509}) {
        auto engine = CreateColorPipeline(0x3fff);
        test::SetParam(*engine, PIPE_POINT_CORRECT_503, {100, 200});
        const Image clean = test::Ramp(30, 30, 1000, 4, 6);
        Image plane = clean;
        plane(10, 10) = 0;
        test::PlantColumnRun(plane, 20, 5, 12, 9000);
        test::PlantRowRun(plane, 22, 5, 9, 9000);
        Lists lists;
        lists.Point(110, 210).ColumnRun(220, 105, 112).RowRun(122, 205, 209);
        ASSERT_EQ(engine->RunPointCorrect(code, &plane.plane, &lists), 1);
        // Straight lines of even steps are what every estimate restores exactly.
        EXPECT_TRUE(plane == clean) << code;
        int origin[10] = {};
        engine->GetParam(PIPE_POINT_CORRECT_503, origin, nullptr);
        EXPECT_EQ(origin[0], 100);
        EXPECT_EQ(origin[1], 200);
    }
}

TEST(PointCorrections, RunsOnAnEvenRampComeBackExactly) {
    // Every line through the run, along the row across it and along both diagonals, is
    // straight, so every estimate the stages have restores it.
    for (int code : {503, 505, 509})
        for (bool column : {true, false}) {
            auto engine = CreateColorPipeline(0x3fff);
            const Image clean = test::Ramp(40, 40, 2000, 6, -4);
            Image plane = clean;
            Lists lists;
            if (column) {
                test::PlantColumnRun(plane, 17, 8, 30, 0);
                lists.ColumnRun(17, 8, 30);
            } else {
                // The line estimates reach four samples along the diagonals.
                test::PlantRowRun(plane, 25, 4, 35, 16000);
                lists.RowRun(25, 4, 35);
            }
            ASSERT_EQ(engine->RunPointCorrect(code, &plane.plane, &lists), 1);
            EXPECT_EQ(test::Differences(plane, clean), std::vector<PointItem>{})
                << code << (column ? " column" : " row");
        }
}

// The base class of 505 and 509: no code selects it, so it is driven on its own here.
class OpenBase : public PointCorrectBase {};

TEST(PointCorrections, TheBaseWeighsRunSidesIn64Bits) {
    // o = |x[-1] - x[-3]| and the right estimate u + x[1] multiply past 32 bits at 16 bits.
    Image plane = test::Flat(9, 9, 0);
    const int row[9] = {0, 0, 65535, 0, 9, 60000, 65535, 60000, 0};
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) plane(r, c) = static_cast<uint16_t>(row[c]);
    Lists lists;
    lists.ColumnRun(4, 0, 8);
    OpenBase base;
    base.Execute(plane.plane, lists);
    // o = 65535, t = 60000 - 0; R = 65535 + (60000 - 60000 / 2), L = 0 + (65535 - 65535 / 2).
    const int64_t o = 65535, t = 60000, right = 65535 + 30000, left = 65535 - 32767;
    const int64_t expected = std::min<int64_t>((o * right + t * left) / (o + t), 16383);
    for (int r = 0; r < 9; ++r) EXPECT_EQ(plane(r, 4), expected) << r;
}

}  // namespace
}  // namespace colour
