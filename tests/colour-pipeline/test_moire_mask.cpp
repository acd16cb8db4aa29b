// Moire masks (lone outliers listed as points) through RunMoireMask, and the binomial filter.
#include <gtest/gtest.h>

#include <functional>

#include "colour-pipeline/moire_mask_252.h"
#include "defect_support.h"

namespace colour {
namespace {

using test::Image;
using test::Lists;

Image FlatWith(std::initializer_list<std::array<int, 3>> samples, int value = 1000) {
    Image image = test::Flat(20, 20, value);
    for (const auto& s : samples) image(s[0], s[1]) = static_cast<uint16_t>(s[2]);
    return image;
}

TEST(MoireMasks, EdgeCases) {
    struct Case {
        const char* name;
        int code;
        Image plane;
        std::vector<PointItem> expected;
        std::vector<int> params = {};  // radius, upper, lower
    };
    const Case cases[] = {
        {"253: a lone hot sample is listed", 253, FlatWith({{{10, 10, 3000}}}), {{10, 10}}},
        {"252: a lone hot sample is listed", 252, FlatWith({{{10, 10, 3000}}}), {{10, 10}}},
        {"253: a lone cold sample is listed", 253, FlatWith({{{10, 10, 100}}}), {{10, 10}}},
        {"253: two hot samples side by side are not",
         253,
         FlatWith({{{10, 10, 3000}}, {{10, 11, 3000}}}),
         {}},
        {"253: a hot sample with a hot same-colour neighbour is not",
         253,
         FlatWith({{{10, 10, 3000}}, {{10, 12, 3000}}}),
         {}},
        // Black samples are listed whatever their neighbours; 252 holds them to the same rule
        // as any other.
        {"253: black samples below the lower threshold are listed",
         253,
         FlatWith({{{10, 10, 0}}, {{10, 12, 0}}}),
         {{10, 10}, {10, 12}}},
        {"252: black samples with a black neighbour are not",
         252,
         FlatWith({{{10, 10, 0}}, {{10, 12, 0}}}),
         {}},
        {"samples within 2 of the edge are never listed",
         253,
         FlatWith({{{1, 10, 3000}}, {{10, 18, 3000}}, {{2, 5, 3000}}, {{10, 17, 3000}}}),
         {{2, 5}, {10, 17}}},
        {"a wider filter finds the same sample",
         253,
         FlatWith({{{10, 10, 3000}}}),
         {{10, 10}},
         {2, 500, -300}},
        {"a higher threshold passes it over",
         253,
         FlatWith({{{10, 10, 3000}}}),
         {},
         {1, 2000, -300}},
        // Rows of 20 hold 10 samples of a colour: a radius of 5 needs 11.
        {"a filter wider than the rows lists nothing",
         253,
         FlatWith({{{10, 10, 3000}}}),
         {},
         {5, 500, -300}},
        {"a radius beyond 20 lists nothing",
         253,
         FlatWith({{{10, 10, 3000}}}),
         {},
         {21, 500, -300}},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        if (!c.params.empty())
            test::SetParam(*engine, c.code, {c.params[0], c.params[1], c.params[2]});
        Image plane = c.plane;
        Lists lists;
        lists.Point(3, 3).Point(4, 4);  // what an earlier run left: replaced
        ASSERT_EQ(engine->RunMoireMask(c.code, &plane.plane, &lists), 1) << c.name;
        EXPECT_EQ(test::Points(lists), c.expected) << c.name;
        EXPECT_EQ(lists.pointCount, static_cast<int>(c.expected.size())) << c.name;
        EXPECT_EQ(lists.rows, 20);
        EXPECT_TRUE(plane == c.plane) << c.name;  // the plane is only read
    }
}

TEST(MoireMasks, PlanesTheFilterCannotTakeListNothing) {
    // Four columns hold two samples of a colour per row, fewer than the radius of 3 writes at
    // the end of each sequence.
    auto engine = CreateColorPipeline(0x3fff);
    test::SetParam(*engine, PIPE_MOIRE_MASK_253, {3, 500, -300});
    Image narrow = test::Flat(40, 4, 1000);
    narrow(20, 2) = 3000;
    Lists lists;
    lists.Point(1, 1);
    ASSERT_EQ(engine->RunMoireMask(253, &narrow.plane, &lists), 1);
    EXPECT_EQ(lists.pointCount, 0);
    EXPECT_EQ(lists.pointList.Count(), 0);
    // A full scale below 2 leaves no middle to measure deviations from.
    test::SetParam(*engine, PIPE_FULL_SCALE, {1});
    Image plane = FlatWith({{{10, 10, 3000}}});
    ASSERT_EQ(engine->RunMoireMask(252, &plane.plane, &lists), 1);
    EXPECT_EQ(lists.pointCount, 0);
    ImagePlane empty(20, 20, nullptr);
    EXPECT_EQ(engine->RunMoireMask(252, &empty, &lists), PIPE_ERR_INVALID);
    EXPECT_EQ(engine->RunMoireMask(252, &plane.plane, nullptr), PIPE_ERR_INVALID);
}

TEST(BinomialFilter, RadiusOneIsTheQuarterHalfQuarterMeanOfEachColour) {
    // Same-colour samples two apart: rows, then columns, each (1, 2, 1) / 4. Multiples of 16
    // keep every halving exact.
    const Image source = test::MakeImage(16, 16, [](int r, int c) {
        return 16 * ((r * 7 + c * 3) % 11) + (c % 2 ? 4000 : 0) + (r % 2 ? 8000 : 0);
    });
    Image rows = test::Zero(16, 16), out = test::Zero(16, 16);
    ASSERT_EQ(BinomialFilter(1, source.plane, out.plane), 1);
    auto mean = [](const Image& s, int r, int c, int dr, int dc) {
        return (s(r - dr, c - dc) + 2 * s(r, c) + s(r + dr, c + dc)) / 4;
    };
    for (int r = 0; r < 16; ++r)
        for (int c = 2; c < 14; ++c) rows(r, c) = static_cast<uint16_t>(mean(source, r, c, 0, 2));
    for (int r = 2; r < 14; ++r)
        for (int c = 2; c < 14; ++c) EXPECT_EQ(out(r, c), mean(rows, r, c, 2, 0)) << r << " " << c;
}

TEST(BinomialFilter, KeepsAFlatPlaneAndRefusesWhatItCannotTake) {
    const Image flat = test::Flat(50, 50, 777);
    for (int n : {1, 3, 12}) {
        Image out = test::Zero(50, 50);
        ASSERT_EQ(BinomialFilter(n, flat.plane, out.plane), 1) << n;
        EXPECT_TRUE(out == flat) << n;  // the narrowed windows at both ends included
    }
    Image out = test::Zero(50, 50), other = test::Zero(50, 49);
    EXPECT_EQ(BinomialFilter(1, flat.plane, other.plane), -1);
    EXPECT_EQ(BinomialFilter(0, flat.plane, out.plane), -2);
    EXPECT_EQ(BinomialFilter(21, flat.plane, out.plane), -2);
    EXPECT_EQ(BinomialFilter(13, flat.plane, out.plane), -2);  // 25 samples of a colour
    EXPECT_TRUE(out == test::Zero(50, 50));
}

}  // namespace
}  // namespace colour
