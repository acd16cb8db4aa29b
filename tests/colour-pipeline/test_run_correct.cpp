// Double-column correction of a raw plane, through the engine's correction chain.
#include <gtest/gtest.h>

#include "defect_support.h"

namespace colour {
namespace {

using test::Image;
using test::Lists;

struct Column {
    int top, bottom;  // of the rows that read `value`
    int value;
};

// Rows top..bottom of columns c and c + 1 of `plane`, checked against `expected` for each.
void ExpectPair(const Image& plane, int c, const Column& left, const Column& right,
                const char* name) {
    for (int r = left.top; r <= left.bottom; ++r) ASSERT_EQ(plane(r, c), left.value) << name << r;
    for (int r = right.top; r <= right.bottom; ++r)
        ASSERT_EQ(plane(r, c + 1), right.value) << name << r;
}

TEST(DoubleColumns, EdgeCases) {
    struct Case {
        const char* name;
        int code;
        Image plane;
        int col, first, last;  // the listed run
        Column left, right;    // what the two columns read afterwards
    };
    const Case cases[] = {
        // Gains of 0.5 bring each colour to the other's scale exactly.
        {"505: two colours of 500 and 1000",
         505,
         test::TwoColour(50, 50, 500, 1000),
         20,
         9,
         40,
         {9, 40, 500},
         {9, 40, 1000}},
        {"509: two colours of 500 and 1000",
         509,
         test::TwoColour(50, 50, 500, 1000),
         20,
         9,
         40,
         {9, 40, 500},
         {9, 40, 1000}},
        {"505: a run touching the top starts at row 9",
         505,
         test::Flat(50, 50, 700),
         20,
         0,
         40,
         {0, 8, 9999},
         {9, 40, 700}},
        {"509: a run touching the top starts at row 9",
         509,
         test::Flat(50, 50, 700),
         20,
         0,
         40,
         {0, 8, 9999},
         {9, 40, 700}},
        {"505: a run reaching the bottom ends 10 rows above it",
         505,
         test::Flat(50, 50, 700),
         20,
         30,
         49,
         {41, 49, 9999},
         {30, 40, 700}},
        {"505: a run within 10 columns of the right edge is skipped",
         505,
         test::Flat(50, 50, 700),
         40,
         9,
         40,
         {9, 40, 9999},
         {9, 40, 9999}},
        {"505: a run 11 columns from the right edge is corrected",
         505,
         test::Flat(50, 50, 700),
         39,
         9,
         40,
         {9, 40, 700},
         {9, 40, 700}},
        {"505: a run at column 8 is skipped",
         505,
         test::Flat(50, 50, 700),
         8,
         9,
         40,
         {9, 40, 9999},
         {9, 40, 9999}},
        {"505: a black neighbourhood stays black",
         505,
         test::Zero(50, 50),
         20,
         9,
         40,
         {9, 40, 0},
         {9, 40, 0}},
        {"509: a black neighbourhood stays black",
         509,
         test::Zero(50, 50),
         20,
         9,
         40,
         {9, 40, 0},
         {9, 40, 0}},
        // One colour black, the other not: every gain would be 0 and counts as 1. With gains of
        // 1 the row estimates are 640 and 160 (505), 16000 / 26.25 and 5000 / 26.25 (509).
        {"505: a black other colour",
         505,
         test::TwoColour(50, 50, 0, 800),
         20,
         9,
         40,
         {9, 40, 640},
         {9, 40, 160}},
        {"509: a black other colour",
         509,
         test::TwoColour(50, 50, 0, 800),
         20,
         9,
         40,
         {9, 40, 609},
         {9, 40, 190}},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        Image plane = c.plane;
        test::PlantDoubleColumn(plane, c.col, 0, plane.rows() - 1, 9999);
        Lists lists;
        lists.DoubleColumn(c.col, c.first, c.last);
        ASSERT_EQ(engine->CorrectTile(c.code, plane.plane, lists), 1) << c.name;
        ExpectPair(plane, c.col, c.left, c.right, c.name);
        // Only the two columns change.
        Image rest = c.plane;
        test::PlantDoubleColumn(rest, c.col, 0, plane.rows() - 1, 9999);
        for (int r = 0; r < plane.rows(); ++r) rest(r, c.col) = plane(r, c.col);
        for (int r = 0; r < plane.rows(); ++r) rest(r, c.col + 1) = plane(r, c.col + 1);
        EXPECT_TRUE(plane == rest) << c.name;
    }
}

TEST(DoubleColumns, CorrectRestoresTheTwoColoursUpToTheEdges) {
    // The border bands see the plane mirrored, so rows and columns the core pass must leave
    // out come back as well. (Closer to a side than 4 columns, a run meets its own mirror image
    // within the samples it is estimated from.)
    for (int code : {505, 509})
        for (int col : {4, 24, 52}) {
            auto engine = CreateColorPipeline(0x3fff);
            const Image clean = test::TwoColour(60, 60, 500, 1000);
            Image plane = clean;
            test::PlantDoubleColumn(plane, col, 0, 59, 3);
            Lists lists;
            lists.DoubleColumn(col, -20, 80);
            ASSERT_EQ(engine->Correct(code, &plane.plane, &lists), PIPE_OK);
            EXPECT_TRUE(plane == clean) << code << " at column " << col;
        }
}

TEST(DoubleColumns, SixteenBitSamplesKeepTheirScale) {
    auto engine = CreateColorPipeline(0x3fff);
    test::SetParam(*engine, PIPE_FULL_SCALE, {65535});
    for (int code : {505, 509}) {
        const Image clean = test::TwoColour(60, 60, 30000, 60000);
        Image plane = clean;
        test::PlantDoubleColumn(plane, 30, 0, 59, 0);
        Lists lists;
        lists.DoubleColumn(30, 0, 59);
        ASSERT_EQ(engine->Correct(code, &plane.plane, &lists), PIPE_OK);
        EXPECT_TRUE(plane == clean) << code;
    }
}

}  // namespace
}  // namespace colour
