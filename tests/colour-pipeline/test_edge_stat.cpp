// Edge-statistics detectors through RunEdgeDetect and RunDetect.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "defect_support.h"

namespace colour {
namespace {

using test::Image;
using test::Lists;

// Large enough that a few defects stay under the half percent the thresholds of 3 leave out.
Image Scene(const std::function<void(Image&)>& shape, int rows = 200, int cols = 200) {
    Image image = test::Flat(rows, cols, 1000);
    shape(image);
    return image;
}

TEST(EdgeStatistics, EdgeCases) {
    struct Case {
        const char* name;
        int code;
        Image plane;
        test::Found expected;
        int budget = 10000;
    };
    const Case cases[] = {
        {"3: a bright sample is a point",
         3,
         Scene([](Image& i) { i(50, 60) = 2000; }),
         {{{50, 60}}, {}, {}}},
        {"5: a bright sample is a point",
         5,
         Scene([](Image& i) { i(50, 60) = 2000; }),
         {{{50, 60}}, {}, {}}},
        {"3: a vertical line is one column run",
         3,
         Scene([](Image& i) { test::PlantColumnRun(i, 70, 20, 32, 2000); }),
         {{}, {{70, 20, 32}}, {}}},
        {"5: a horizontal line is one row run",
         5,
         Scene([](Image& i) { test::PlantRowRun(i, 40, 100, 111, 200); }),
         {{}, {}, {{40, 100, 111}}}},
        {"lists keep the order of the walk",
         3,
         Scene([](Image& i) { i(50, 150) = 1500, i(100, 50) = 3000; }),
         {{{50, 150}, {100, 50}}, {}, {}}},
        // 16 + 2 for one point: the stronger one.
        {"a small budget keeps the strongest point",
         3,
         Scene([](Image& i) { i(50, 150) = 1500, i(100, 50) = 3000; }),
         {{{100, 50}}, {}, {}},
         19},
        // Means: point 3000 - 1000, column run 1500, row run 800, point 500. The budget takes
        // the first point (18), then the column run (21); the row run would need 24.
        {"the choice runs down the strongest of each list",
         3,
         Scene([](Image& i) {
             i(50, 150) = 1500, i(100, 50) = 3000;
             test::PlantColumnRun(i, 120, 60, 69, 2500);
             test::PlantRowRun(i, 150, 30, 39, 1800);
         }),
         {{{100, 50}}, {{120, 60, 69}}, {}},
         22},
        {"no budget keeps nothing", 3, Scene([](Image& i) { i(50, 60) = 2000; }), {}, -5},
        {"3: a flat plane has nothing to list", 3, Scene([](Image&) {}), {}},
        {"5: a flat plane has nothing to list", 5, Scene([](Image&) {}), {}},
        {"3: one gradient all over has nothing to list", 3, test::Ramp(60, 60, 100, 3, 3), {}},
        {"3: fewer than 7 rows leave no scan area",
         3,
         Scene([](Image& i) { i(3, 60) = 2000; }, 6, 200),
         {}},
        {"5: fewer than 7 columns leave no scan area",
         5,
         Scene([](Image& i) { i(60, 3) = 2000; }, 200, 6),
         {}},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        test::SetParam(*engine, PIPE_EDGE_DETECT_PARAM, {c.budget});
        Image plane = c.plane;
        Lists lists;
        lists.Point(1, 1).ColumnRun(2, 3, 4).RowRun(5, 6, 7);  // replaced by every run
        ASSERT_EQ(engine->RunEdgeDetect(c.code, &plane.plane, &lists), 1) << c.name;
        test::ExpectFound(test::Listing(lists), c.expected, c.name);
        EXPECT_EQ(lists.rows, plane.rows()) << c.name;
        EXPECT_EQ(lists.columns, plane.cols()) << c.name;
    }
}

TEST(EdgeStatistics, FactorsTravelBitForBit) {
    auto engine = CreateColorPipeline(0x3fff);
    const double block2[10] = {3.5, 1e300};
    const int block1[10] = {};
    engine->SetParam(PIPE_EDGE_DETECT_5, block1, block2);
    for (int code : {5, 7, 9, 10}) {
        int got1[10] = {};
        double got[10] = {};
        engine->GetParam(code, got1, got);
        EXPECT_EQ(std::memcmp(got, block2, 2 * sizeof(double)), 0) << code;
    }
    // A defect threshold far past any deviation finds nothing; a factor that is not a number
    // does not upset the walk either.
    Image plane = Scene([](Image& i) { i(50, 60) = 2000; });
    Lists lists;
    ASSERT_EQ(engine->RunDetect(5, &plane.plane, &lists), 1);
    EXPECT_EQ(lists.pointCount, 0);
    const double nan[10] = {std::numeric_limits<double>::quiet_NaN(), 20.0};
    engine->SetParam(PIPE_EDGE_DETECT_5, block1, nan);
    ASSERT_EQ(engine->RunDetect(5, &plane.plane, &lists), 1);
    int budget[10] = {};
    engine->GetParam(PIPE_EDGE_DETECT_PARAM, budget, nullptr);
    EXPECT_EQ(budget[0], 10000);
}

TEST(EdgeStatistics, RunDetectPicksItsDetector) {
    // 7 is a blob detector, which lists the lone sample by its row scan; anything else but 5
    // is 3.
    Image plane = Scene([](Image& i) { i(50, 60) = 2000; });
    for (int code : {7, 3, 42}) {
        auto engine = CreateColorPipeline(0x3fff);
        Lists lists;
        ASSERT_EQ(engine->RunDetect(code, &plane.plane, &lists), 1) << code;
        EXPECT_EQ(test::Points(lists), (std::vector<PointItem>{{50, 60}})) << code;
    }
}

}  // namespace
}  // namespace colour
