// Region fills of a raw plane, through the engine's correction chain (504: no point or run is
// listed, so only the two fills act).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "defect_support.h"

namespace colour {
namespace {

using test::Image;
using test::Lists;

struct Sample {
    int r, c, value;
};

Image Planted(Image image, std::initializer_list<Sample> samples) {
    for (const Sample& s : samples) image(s.r, s.c) = static_cast<uint16_t>(s.value);
    return image;
}

TEST(RegionFills, EdgeCases) {
    struct Case {
        const char* name;
        Image plane;  // defects planted
        std::function<void(Lists&)> lists;
        std::vector<Sample> expected;
        int fitLimit = 400;
    };
    Image ridge = test::Flat(30, 30, 1000);
    // The left ray sees a bump two samples away: alone it would extrapolate to 1200. The right
    // ray is straight and bends less, so the merged rays give 1000.
    ridge(10, 8) = 1100;
    ridge(10, 10) = 5000;
    Image steep = test::Ramp(30, 30, 0, 500, 1000);  // every ray has a slope of 1000 or more
    steep(10, 10) = 0;
    const Case cases[] = {
        {"a single sample comes from its rays in pass 1",
         ridge,
         [](Lists& l) { l.Region(10, 10, 1, 1); },
         {{10, 10, 1000}}},
        // The middle of a 3 x 3 block waits for its border, then extrapolates with half the
        // slope: 1090 + 0.5 x 20 on a ramp of 10 per column. It fits its lines well, so the
        // second fill keeps it.
        {"a block fills from its border inwards",
         test::Ramp(30, 30, 1000, 0, 10),
         [](Lists& l) { l.Region(10, 10, 3, 3); },
         {{10, 10, 1100}, {11, 10, 1100}, {11, 11, 1100}, {12, 12, 1120}}},
        // The left ray's slope of 2000 needs a threshold of 2800, two passes later, by when the
        // extrapolation is damped to a quarter: 13000 + 2000 / 4 (the second fill's limit is
        // raised out of the way).
        {"rays that disagree wait for the threshold to grow",
         steep,
         [](Lists& l) { l.Region(10, 10, 1, 1); },
         {{10, 10, 13500}},
         100000},
        // The same sample fits none of its lines within 400: the second fill takes the mean of
        // its neighbours two samples away along the best.
        {"a sample that fits no line takes the mean along the best",
         steep,
         [](Lists& l) { l.Region(10, 10, 1, 1); },
         {{10, 10, 15000}}},
        // Detectors leave more bits in their masks than the one that marks a sample.
        {"a mask byte of 0x81 marks a sample to fill",
         ridge,
         [](Lists& l) { l.Region(10, 10, 1, 1, {0x81}); },
         {{10, 10, 1000}}},
        {"mask bytes of 2 mark samples to fill",
         Planted(test::Flat(30, 30, 700), {{10, 10, 9000}, {11, 11, 9000}}),
         [](Lists& l) {
             l.Region(10, 10, 2, 2, {2, 2, 2, 2});
         },
         {{10, 10, 700}, {11, 11, 700}}},
        // 16-bit rays that bend: merging weighs 60000 by 65535, past 32 bits.
        {"16-bit rays merge in 64 bits",
         Planted(test::Flat(30, 30, 60000), {{10, 6, 60000},
                                             {10, 7, 0},
                                             {10, 8, 60000},
                                             {10, 9, 65535},
                                             {10, 10, 0},
                                             {10, 11, 65535},
                                             {10, 12, 60000},
                                             {10, 13, 0},
                                             {10, 14, 60000}}),
         [](Lists& l) { l.Region(10, 10, 1, 1); },
         {{10, 10, 60000}}},
        {"a region within 4 of the edge is skipped",
         Planted(test::Flat(30, 30, 700), {{3, 10, 9000}, {11, 26, 9000}, {10, 10, 9000}}),
         [](Lists& l) { l.Region(3, 10, 2, 2).Region(10, 25, 2, 2).Region(10, 10, 1, 1); },
         {{3, 10, 9000}, {11, 26, 9000}, {10, 10, 700}}},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        test::SetParam(*engine, PIPE_FULL_SCALE, {65535});
        test::SetParam(*engine, PIPE_POINT_CORRECT_504, {800, c.fitLimit});
        Image plane = c.plane;
        Lists lists;
        c.lists(lists);
        ASSERT_EQ(engine->RunPointCorrect(504, &plane.plane, &lists), 1) << c.name;
        for (const Sample& s : c.expected)
            EXPECT_EQ(plane(s.r, s.c), s.value) << c.name << " at " << s.r << ", " << s.c;
    }
}

TEST(RegionFills, OnlyMaskedSamplesChange) {
    const Image clean = test::Ramp(40, 40, 3000, 7, -5);
    Image plane = clean;
    // An L of defects inside a 4 x 4 rectangle; the rest of the rectangle is known.
    const std::vector<uint8_t> mask = {1, 0, 0, 0,  //
                                       1, 0, 0, 0,  //
                                       1, 0, 0, 0,  //
                                       1, 1, 1, 1};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (mask[static_cast<size_t>(r * 4 + c)]) plane(12 + r, 15 + c) = 9000;
    Lists lists;
    lists.Region(12, 15, 4, 4, mask);
    auto engine = CreateColorPipeline(0x3fff);
    ASSERT_EQ(engine->RunPointCorrect(505, &plane.plane, &lists), 1);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c) {
            const bool masked = r >= 12 && r < 16 && c >= 15 && c < 19 &&
                                mask[static_cast<size_t>((r - 12) * 4 + c - 15)];
            if (masked)
                EXPECT_NEAR(plane(r, c), clean(r, c), 12) << r << ", " << c;
            else
                ASSERT_EQ(plane(r, c), clean(r, c)) << r << ", " << c;
        }
}

TEST(RegionFills, UnsoundItemsAreSkipped) {
    struct Case {
        const char* name;
        RegionItem item;
    };
    auto item = [](int top, int left, int height, int width, size_t maskBytes) {
        RegionItem i;
        i.top = top, i.left = left, i.height = height, i.width = width;
        i.mask.assign(maskBytes, 1);
        return i;
    };
    const Case cases[] = {
        {"a mask shorter than the rectangle", item(10, 10, 3, 3, 8)},
        {"a rectangle whose bottom overflows", item(INT_MAX - 1, 10, 3, 1, 3)},
        {"a rectangle whose right overflows", item(10, INT_MAX - 1, 1, 3, 3)},
        {"an origin shift that overflows", item(INT_MIN, INT_MIN, 1, 1, 1)},
        {"no height", item(10, 10, 0, 3, 0)},
        {"a negative width", item(10, 10, 3, -2, 0)},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        test::SetParam(*engine, PIPE_POINT_CORRECT_503, {5, 5});
        Image plane = test::Flat(30, 30, 700);
        plane(10, 10) = 9000;
        Lists lists;
        lists.regionList.WorkList<RegionItem>::Add(c.item);
        lists.regionCount = 1;
        const Image before = plane;
        ASSERT_EQ(engine->RunPointCorrect(504, &plane.plane, &lists), 1) << c.name;
        EXPECT_TRUE(plane == before) << c.name;
    }
}

TEST(RegionFills, ParametersRoundTrip) {
    auto engine = CreateColorPipeline(0x3fff);
    int block1[10] = {1234, 567};
    double block2[10] = {};
    const int words[2] = {321, 25};
    std::memcpy(block2, words, sizeof words);
    engine->SetParam(PIPE_POINT_CORRECT_504, block1, block2);
    int got1[10] = {};
    double got2[10] = {};
    engine->GetParam(PIPE_POINT_CORRECT_504, got1, got2);
    int gotWords[2];
    std::memcpy(gotWords, got2, sizeof gotWords);
    EXPECT_EQ(got1[0], 1234);
    EXPECT_EQ(got1[1], 567);
    EXPECT_EQ(gotWords[0], 321);
    EXPECT_EQ(gotWords[1], 25);
    // Zeroed words keep the defaults: a threshold step that cannot grow the threshold, and a
    // damping that would drop every slope.
    const int never[2] = {0, 0};
    std::memcpy(block2, never, sizeof never);
    engine->SetParam(PIPE_POINT_CORRECT_504, block1, block2);
    engine->GetParam(PIPE_POINT_CORRECT_504, got1, got2);
    std::memcpy(gotWords, got2, sizeof gotWords);
    EXPECT_EQ(gotWords[0], 1000);
    EXPECT_EQ(gotWords[1], 50);
}

}  // namespace
}  // namespace colour
