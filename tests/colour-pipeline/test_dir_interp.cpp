// Directional re-interpolation of three colour planes, through RunDirInterp.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "defect_support.h"

namespace colour {
namespace {

using test::Image;
using test::Lists;

// Red, green and blue planes of one size.
struct Planes {
    Planes(int rows, int cols, int a, int g, int b)
        : p{test::Flat(rows, cols, a), test::Flat(rows, cols, g), test::Flat(rows, cols, b)} {}
    std::array<Image, 3> p;
    void Plant(int r, int c, int a, int g, int b) {
        p[0](r, c) = static_cast<uint16_t>(a);
        p[1](r, c) = static_cast<uint16_t>(g);
        p[2](r, c) = static_cast<uint16_t>(b);
    }
    // The planes are input and output at once: listed positions are rewritten in place, so a case
    // needs newly built planes for its run.
    int Run(ColorPipeline& engine, int code, Lists& lists) {
        return engine.RunDirInterp(code, &p[0].plane, &p[1].plane, &p[2].plane, &lists);
    }
};

struct Expect {
    int r, c, a, g, b;
};

TEST(DirectionalInterpolation, EdgeCases) {
    struct Case {
        const char* name;
        int code;
        int fullScale;
        std::function<Planes()> planes;
        std::function<void(Lists&)> lists;
        std::vector<Expect> expected;
    };
    // Red and blue follow from their ratio to the new green. In the first case 300 : 600 and 900 :
    // 600 give back 300 and 900 for a green of 600. In the second, green is (0 + 400) / 2 = 200,
    // and the row's ratios 3 / 1 and 5 / 1 turn it into 600 and 1000.
    const Case cases[] = {
        {"a point in a flat neighbourhood takes the neighbours' ratio to green",
         802,
         0x3fff,
         [] {
             Planes p(30, 30, 300, 600, 900);
             p.Plant(10, 10, 0, 5000, 7);
             return p;
         },
         [](Lists& l) { l.Point(10, 10); },
         {{10, 10, 300, 600, 900}}},
        // The row through the point reads green 0 and the column 400: green is their mean, and
        // the row's greens count as 1 in the colour ratio.
        {"green neighbours of 0 count as 1",
         802,
         0x3fff,
         [] {
             Planes p(30, 30, 3, 400, 5);
             test::PlantRowRun(p.p[1], 10, 0, 29, 0);
             p.Plant(10, 10, 0, 5000, 0);
             return p;
         },
         [](Lists& l) { l.Point(10, 10); },
         {{10, 10, 600, 200, 1000}}},
        {"a column run touching row 0 starts at row 3",
         802,
         0x3fff,
         [] {
             Planes p(30, 30, 300, 600, 900);
             // The damage starts at row 0 like the listed run, so the 1 still found in row 2 shows
             // that the repair skipped this row.
             for (int r = 0; r <= 12; ++r) p.Plant(r, 10, 1, 1, 1);
             return p;
         },
         [](Lists& l) { l.ColumnRun(10, 0, 12); },
         {{2, 10, 1, 1, 1}, {3, 10, 300, 600, 900}, {12, 10, 300, 600, 900}}},
        {"a row run reaching the last column ends 4 columns short of the width",
         802,
         0x3fff,
         [] {
             Planes p(30, 30, 300, 600, 900);
             // The listed run goes on to column 40, past the width of 30. It is cut to end at
             // column 30 - 4 = 26, so 27 keeps its planted 1.
             for (int c = 20; c < 30; ++c) p.Plant(15, c, 1, 1, 1);
             return p;
         },
         [](Lists& l) { l.RowRun(15, 20, 40); },
         {{15, 26, 300, 600, 900}, {15, 27, 1, 1, 1}}},
        {"a double-column run touching row 0 starts at row 9",
         802,
         0x3fff,
         [] {
             Planes p(40, 40, 300, 600, 900);
             for (int r = 0; r <= 20; ++r) p.Plant(r, 12, 1, 1, 1), p.Plant(r, 13, 1, 1, 1);
             return p;
         },
         [](Lists& l) { l.DoubleColumn(12, 0, 20); },
         {{8, 12, 1, 1, 1},
          {9, 12, 300, 600, 900},
          {9, 13, 300, 600, 900},
          {20, 13, 300, 600, 900}}},
        // Rows alternate green 100 and 1100: only the row through the pair is smooth.
        {"803 takes the one smooth line alone",
         803,
         0x3fff,
         [] {
             // Row 10 has green 100 and row 11 has 1100, so a mean over several directions would
             // mix the two levels. Following the row alone returns exactly 100 and 1100, and that
             // row's own ratio brings red and blue back to 50.
             Planes p(40, 40, 50, 0, 50);
             test::CopySamples(
                 p.p[1], test::MakeImage(40, 40, [](int r, int) { return r % 2 ? 1100 : 100; }));
             for (int r = 10; r <= 20; ++r) p.Plant(r, 12, 0, 9000, 0), p.Plant(r, 13, 0, 9000, 0);
             return p;
         },
         [](Lists& l) { l.DoubleColumn(12, 10, 20); },
         {{10, 12, 50, 100, 50}, {11, 12, 50, 1100, 50}, {11, 13, 50, 1100, 50}}},
        {"a point at the corner is left alone",
         802,
         0x3fff,
         [] {
             // The list also names (-4, 7) and (28, 40), which lie outside the plane and must be
             // passed over. (2, 2) is still repaired, while (0, 0) and (1, 29) are too close to
             // the edge.
             Planes p(30, 30, 300, 600, 900);
             p.Plant(0, 0, 1, 1, 1);
             p.Plant(1, 29, 1, 1, 1);
             p.Plant(2, 2, 1, 1, 1);
             return p;
         },
         [](Lists& l) { l.Point(0, 0).Point(1, 29).Point(2, 2).Point(-4, 7).Point(28, 40); },
         {{0, 0, 1, 1, 1}, {1, 29, 1, 1, 1}, {2, 2, 300, 600, 900}}},
        // 16-bit greens: the vertical weight times the row estimate passes 32 bits.
        {"16-bit samples: the green mean in 64 bits",
         802,
         65535,
         [] {
             Planes p(30, 30, 65535, 65535, 65535);
             p.p[1](10, 8) = p.p[1](10, 12) = 0;
             p.Plant(10, 10, 0, 0, 0);
             return p;
         },
         [](Lists& l) { l.Point(10, 10); },
         {{10, 10, 65535, 65535, 65535}}},
        // A row of green 1 through a run whose diagonals read 65535: the new green is their
        // mean, 43690, and the ratio along the row 65535 over 1: far past any sample.
        {"16-bit samples: a ratio past the range is clamped",
         802,
         65535,
         [] {
             // Three lines count here: the row gives 1 and the two diagonals 65535 each, so green
             // is (1 + 2 * 65535) / 3 = 43690 with the fraction dropped. The row's ratio would
             // carry red and blue many times past the range, hence 65535.
             Planes p(30, 30, 65535, 65535, 65535);
             test::PlantRowRun(p.p[1], 10, 0, 29, 1);
             p.Plant(10, 10, 0, 0, 0);
             return p;
         },
         [](Lists& l) { l.ColumnRun(10, 10, 10); },
         {{10, 10, 65535, 43690, 65535}}},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        // Replaces the 0x3fff the engine was created with; the cases with samples of 65535 need
        // their own full scale.
        test::SetParam(*engine, PIPE_FULL_SCALE, {c.fullScale});
        Planes planes = c.planes();
        Lists lists;
        c.lists(lists);
        ASSERT_EQ(planes.Run(*engine, c.code, lists), 1) << c.name;
        for (const Expect& e : c.expected) {
            EXPECT_EQ(planes.p[0](e.r, e.c), e.a) << c.name << " at " << e.r << ", " << e.c;
            EXPECT_EQ(planes.p[1](e.r, e.c), e.g) << c.name << " at " << e.r << ", " << e.c;
            EXPECT_EQ(planes.p[2](e.r, e.c), e.b) << c.name << " at " << e.r << ", " << e.c;
        }
    }
}

TEST(DirectionalInterpolation, PlanesOfDifferentSizesAreLeftAlone) {
    auto engine = CreateColorPipeline(0x3fff);
    // Green alone is one column wider. The lists are not empty, so there would be work to do, yet
    // the call leaves the planes alone and answers 1. Missing samples, planes or lists are refused
    // as invalid instead.
    Image a = test::Flat(30, 30, 1), g = test::Flat(30, 31, 1), b = test::Flat(30, 30, 1);
    Lists lists;
    lists.Point(10, 10).ColumnRun(12, 5, 20).DoubleColumn(14, 9, 20);
    ASSERT_EQ(engine->RunDirInterp(802, &a.plane, &g.plane, &b.plane, &lists), 1);
    EXPECT_TRUE(a == test::Flat(30, 30, 1));
    EXPECT_TRUE(g == test::Flat(30, 31, 1));
    ImagePlane empty(30, 30, nullptr);
    EXPECT_EQ(engine->RunDirInterp(802, &a.plane, &empty, &b.plane, &lists), PIPE_ERR_INVALID);
    EXPECT_EQ(engine->RunDirInterp(802, &a.plane, &g.plane, nullptr, &lists), PIPE_ERR_INVALID);
    EXPECT_EQ(engine->RunDirInterp(802, &a.plane, &g.plane, &b.plane, nullptr), PIPE_ERR_INVALID);
}

TEST(DirectionalInterpolation, SmoothPlanesComeBackClose) {
    // Colours a fixed ratio from a smooth green: every listed kind of defect is repaired
    // within a few levels, by both pair variants.
    for (int code : {802, 803}) {
        // The ramp rises from 2000 to 2000 + 14 * 59 = 2826, so blue at 3 / 2 tops out at 4239,
        // well inside 0x3fff, and no clamping can hide an error.
        auto green = [](int r, int c) { return 2000 + 9 * r + 5 * c; };
        Planes clean(60, 60, 0, 0, 0);
        for (int r = 0; r < 60; ++r)
            for (int c = 0; c < 60; ++c) {
                clean.p[1](r, c) = static_cast<uint16_t>(green(r, c));
                // Integer division drops up to half a level, so the ratio is only nearly fixed;
                // the tolerance of 8 has to cover this as well.
                clean.p[0](r, c) = static_cast<uint16_t>(green(r, c) / 2);
                clean.p[2](r, c) = static_cast<uint16_t>(green(r, c) * 3 / 2);
            }
        Planes planes = clean;
        planes.Plant(20, 20, 0, 0, 0);
        for (int r = 10; r <= 30; ++r) planes.Plant(r, 40, 16000, 16000, 16000);
        for (int c = 5; c <= 25; ++c) planes.Plant(45, c, 16000, 16000, 16000);
        for (int r = 12; r <= 40; ++r) planes.Plant(r, 30, 1, 1, 1), planes.Plant(r, 31, 1, 1, 1);
        Lists lists;
        // The lists must name the same samples as were damaged above: one planted but not listed
        // would stay at 0, 1 or 16000 and break the tolerance.
        lists.Point(20, 20).ColumnRun(40, 10, 30).RowRun(45, 5, 25).DoubleColumn(30, 12, 40);
        auto engine = CreateColorPipeline(0x3fff);
        ASSERT_EQ(planes.Run(*engine, code, lists), 1);
        // The comparison runs over the full planes, so samples outside the defects are checked for
        // unwanted changes too.
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 60; ++r)
                for (int c = 0; c < 60; ++c)
                    ASSERT_NEAR(planes.p[k](r, c), clean.p[k](r, c), 8)
                        << code << " plane " << k << " at " << r << ", " << c;
    }
}

}  // namespace
}  // namespace colour
