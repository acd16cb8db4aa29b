// Point and blob detectors through RunPointDetect, RunBlobDetect and RunDetect.
#include <gtest/gtest.h>

#include <functional>

#include "colour-pipeline/blob_detector_9.h"
#include "colour-pipeline/point_detector.h"
#include "defect_support.h"

namespace colour {
namespace {

using test::Image;
using test::Lists;

using test::ExpectFound;
using test::Found;
using test::Listing;

// A 40 x 60 plane of 1000 with more set by `shape`.
Image Scene(const std::function<void(Image&)>& shape) {
    // On a level of 1000, ten steps are one percent: a planted 1150 is 15 % above its row and 1050
    // is 5 % above.
    Image image = test::Flat(40, 60, 1000);
    shape(image);
    return image;
}

TEST(BlobDetectors, EdgeCases) {
    struct Case {
        const char* name;
        int code;
        int window;
        Image plane;
        // In brace order: points as row and column; column runs as column, first row, last row;
        // row runs as row, first column, last column; double columns by their left column and row
        // range; and the number of masked regions. Marks joined into one region may come back as
        // separate runs of length one, as {30, 10, 10} and {30, 18, 18} do.
        Found expected;
    };
    const Case cases[] = {
        {"a sample 15 % above its row is a point",
         9,
         8,
         Scene([](Image& i) { i(20, 30) = 1150; }),
         {{{20, 30}}, {}, {}, {}, 0}},
        {"a sample 5 % above its row is nothing",
         9,
         8,
         Scene([](Image& i) { i(20, 30) = 1050; }),
         {}},
        {"a sample 15 % below its row is a point",
         10,
         8,
         Scene([](Image& i) { i(20, 30) = 850; }),
         {{{20, 30}}, {}, {}, {}, 0}},
        {"marks 8 rows apart join one column region",
         9,
         8,
         Scene([](Image& i) { i(10, 30) = i(18, 30) = 2000; }),
         {{}, {{30, 10, 10}, {30, 18, 18}}, {}, {}, 0}},
        {"marks 9 rows apart stay apart",
         9,
         8,
         Scene([](Image& i) { i(10, 30) = i(19, 30) = 2000; }),
         {{{10, 30}, {19, 30}}, {}, {}, {}, 0}},
        {"a vertical line is one column run",
         9,
         8,
         Scene([](Image& i) { test::PlantColumnRun(i, 25, 5, 30, 3000); }),
         {{}, {{25, 5, 30}}, {}, {}, 0}},
        {"10: a vertical line is one column run",
         10,
         8,
         Scene([](Image& i) { test::PlantColumnRun(i, 25, 5, 30, 3000); }),
         {{}, {{25, 5, 30}}, {}, {}, 0}},
        {"10: a horizontal line is one row run",
         10,
         8,
         Scene([](Image& i) { test::PlantRowRun(i, 12, 20, 40, 3000); }),
         {{}, {}, {{12, 20, 40}}, {}, 0}},
        {"9: a double column is one double-column run",
         9,
         8,
         Scene([](Image& i) { test::PlantDoubleColumn(i, 30, 10, 25, 3000); }),
         {{}, {}, {}, {{30, 10, 25}}, 0}},
        // Its top and bottom pairs have no company along one diagonal: they grow into regions
        // of one row.
        {"10: a double column is a double-column run and two row runs",
         10,
         8,
         Scene([](Image& i) { test::PlantDoubleColumn(i, 30, 10, 25, 3000); }),
         {{}, {}, {{10, 30, 31}, {25, 30, 31}}, {{30, 11, 24}}, 0}},
        {"a block is a masked region",
         10,
         8,
         Scene([](Image& i) { test::PlantBlock(i, 20, 30, 4, 5, 3000); }),
         {{}, {}, {}, {}, 1}},
        // Samples 8 apart along a row are company within a window of 10, not of 8.
        {"10: the window sets what keeps company",
         10,
         10,
         Scene([](Image& i) { i(20, 20) = i(20, 28) = 3000; }),
         {{}, {}, {{20, 20, 20}, {20, 28, 28}}, {}, 0}},
        {"10: a negative window lists nothing",
         10,
         -1,
         Scene([](Image& i) { i(20, 30) = 3000; }),
         {}},
        {"10: a window whose padded plane passes 32 bits lists nothing",
         10,
         30000,
         Scene([](Image& i) { i(20, 30) = 3000; }),
         {}},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        Image plane = c.plane;
        Lists lists;
        // One entry of each kind is put in beforehand. A run that did not clear the lists would
        // show them in the comparison, also in the cases where a window of -1 or 30000 lists
        // nothing.
        lists.Point(1, 1).ColumnRun(2, 3, 4).RowRun(5, 6, 7).DoubleColumn(8, 9, 10).Region(1, 1, 1,
                                                                                           1);
        // The window travels in the lists, not in a parameter block. An unusable one is no error:
        // the answer is still 1, with empty lists and the plane's size filled in.
        lists.window = c.window;
        ASSERT_EQ(engine->RunBlobDetect(c.code, &plane.plane, &lists), 1) << c.name;
        ExpectFound(Listing(lists), c.expected, c.name);
        EXPECT_EQ(lists.rows, 40) << c.name;
        EXPECT_EQ(lists.columns, 60) << c.name;
    }
}

TEST(BlobDetectors, ARegionCarriesItsMask) {
    auto engine = CreateColorPipeline(0x3fff);
    Image plane = Scene([](Image& i) {
        test::PlantBlock(i, 20, 30, 3, 3, 3000);
        i(21, 31) = 1000;  // a hole in the middle
    });
    Lists lists;
    lists.window = 8;
    ASSERT_EQ(engine->RunBlobDetect(9, &plane.plane, &lists), 1);
    ASSERT_EQ(lists.regionCount, 1);
    const RegionItem& region = lists.regionList.Get(0);
    EXPECT_EQ(region.top, 20);
    EXPECT_EQ(region.left, 30);
    EXPECT_EQ(region.height, 3);
    EXPECT_EQ(region.width, 3);
    // The mask runs row by row over the 3 by 3 box, so the hole at (21, 31) is element 1 * 3 + 1 =
    // 4, the only 0.
    EXPECT_EQ(region.mask, (std::vector<uint8_t>{1, 1, 1, 1, 0, 1, 1, 1, 1}));
}

TEST(BlobDetectors, SevenScansInsideAndKeepsWhatItDoesNotClear) {
    auto engine = CreateColorPipeline(0x3fff);
    Image plane = Scene([](Image& i) {
        i(20, 30) = 3000;                              // a point
        i(1, 30) = 3000;                               // outside the scan area
        test::PlantDoubleColumn(i, 40, 10, 20, 3000);  // two columns stay a region for 7
    });
    Lists lists;
    // The two entries fare differently: the point stays and the new one is appended after it,
    // while the region is dropped, which leaves the planted double column as the only region.
    lists.Point(5, 5).Region(2, 2, 1, 1);
    ASSERT_EQ(engine->RunDetect(7, &plane.plane, &lists), 1);
    EXPECT_EQ(test::Points(lists), (std::vector<PointItem>{{5, 5}, {20, 30}}));
    EXPECT_EQ(lists.regionCount, 1);
    EXPECT_EQ(lists.regionList.Get(0).left, 40);
    EXPECT_EQ(lists.doubleColumnCount, 0);
}

TEST(BlobDetectors, TheMaskFormTakesThePlaneAsItsMask) {
    BlobDetector9 detector;
    Image mask = test::Zero(40, 40);
    mask(5, 5) = 1;
    // A 7 marks a sample just as a 1 does. No window is set in this test, and rows 20 and 28 still
    // join, so the setting in force without one must reach 8 rows.
    mask(20, 10) = mask(28, 10) = 7;  // 8 rows apart: one column region
    mask(30, 30) = 1, mask(30, 31) = 1;
    Lists lists;
    detector.ExecuteMask(mask.plane, lists);
    ExpectFound(Listing(lists), {{{5, 5}}, {{10, 20, 20}, {10, 28, 28}}, {{30, 30, 31}}, {}, 0},
                "mask form");
}

TEST(BlobDetectors, ThresholdsTravelAsPercentages) {
    auto engine = CreateColorPipeline(0x3fff);
    double block2[10] = {20.0, 20.0, 30.0, 40.0, 30.0, 40.0, 50.0};
    int block1[10] = {};
    engine->SetParam(PIPE_BLOB_DETECT_9, block1, block2);
    // With the outlier limit at 30 %, a sample 20 % above is nothing.
    Image plane = Scene([](Image& i) { i(20, 30) = 1200; });
    Lists lists;
    ASSERT_EQ(engine->RunBlobDetect(9, &plane.plane, &lists), 1);
    // With the default thresholds 15 % above was already a point in the table of cases, so an
    // empty list here shows that the new limit reached the detector.
    EXPECT_EQ(lists.pointCount, 0);
    double got[10] = {};
    engine->GetParam(PIPE_BLOB_DETECT_9, block1, got);
    for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(got[i], block2[i]) << i;
    // Set under 9 and read under 10: both codes report these values, so a change made for one
    // detector shows up at the other.
    engine->GetParam(PIPE_BLOB_DETECT_10, block1, got);
    EXPECT_DOUBLE_EQ(got[2], 30.0);
    EXPECT_DOUBLE_EQ(got[6], 50.0);
}

// ---- the point detector ----

struct Series {
    std::vector<Image> images;
    std::vector<int> abscissae;
    // The pointers refer to the images of this very object. A copy would go on pointing at the
    // original's images, so the table builds each Series in place.
    std::vector<const ImagePlane*> planes;
    Series(std::initializer_list<int> xs, const std::function<int(int x, int r, int c)>& rule)
        : abscissae(xs) {
        for (int x : xs)
            images.push_back(test::MakeImage(10, 12, [&](int r, int c) { return rule(x, r, c); }));
        // Taken only once the vector has its final size; growing it while pointers are out could
        // move the images and leave the pointers dangling.
        for (const Image& i : images) planes.push_back(&i.plane);
    }
};

TEST(PointDetector, ListsPixelsThatLeaveTheirLine) {
    struct Case {
        const char* name;
        Series series;
        std::vector<PointItem> expected;
    };
    // Every pixel 100 + 10 x, but (3, 4) bends at the last exposure.
    auto bent = [](int x, int r, int c) {
        // At x = 1, 3 and 5 the pixel reads 110, 130 and 150 like its neighbours, but at 9 it
        // reads 390 where the line goes on to 190.
        return 100 + 10 * x + (r == 3 && c == 4 && x == 9 ? 200 : 0);
    };
    // A line needs two different abscissae, so 4, 4, 4 and the single image must give an empty
    // list, not a division by zero. In the last case row 0 reads 0 in all three images, a flat
    // line that must not be listed for being black.
    const Case cases[] = {
        {"a pixel that bends is listed", Series({1, 3, 5, 9}, bent), {{3, 4}}},
        {"identical images have no points",
         Series({1, 3, 5}, [](int, int r, int c) { return 50 + r + c; }),
         {}},
        {"equal abscissae fit no line", Series({4, 4, 4}, bent), {}},
        {"one image fits no line", Series({7}, bent), {}},
        {"black pixels count as 1",
         Series({0, 1, 2}, [](int x, int r, int) { return r == 0 ? 0 : 10 * x + 5; }),
         {}},
    };
    for (const Case& c : cases) {
        auto engine = CreateColorPipeline(0x3fff);
        Lists lists;
        lists.Point(0, 0);
        ASSERT_EQ(engine->RunPointDetect(0, static_cast<int>(c.series.planes.size()),
                                         c.series.planes.data(), c.series.abscissae.data(), &lists),
                  1)
            << c.name;
        EXPECT_EQ(test::Points(lists), c.expected) << c.name;
        EXPECT_EQ(lists.rows, 10) << c.name;
        EXPECT_EQ(lists.columns, 12) << c.name;
    }
}

TEST(PointDetector, ImagesOfAnotherSizeAreLeftAlone) {
    auto engine = CreateColorPipeline(0x3fff);
    const Image a = test::Flat(10, 12, 5), b = test::Flat(10, 13, 5);
    const ImagePlane* planes[] = {&a.plane, &b.plane};
    const int xs[] = {1, 2};
    Lists lists;
    lists.Point(4, 4);
    ASSERT_EQ(engine->RunPointDetect(0, 2, planes, xs, &lists), 1);
    // A size mismatch answers 1 and does not even clear the list, unlike a series that fits no
    // line, which empties it.
    EXPECT_EQ(test::Points(lists), (std::vector<PointItem>{{4, 4}}));
    const ImagePlane empty(10, 12, nullptr);
    const ImagePlane* withEmpty[] = {&a.plane, &empty};
    EXPECT_EQ(engine->RunPointDetect(0, 2, withEmpty, xs, &lists), PIPE_ERR_INVALID);
    EXPECT_EQ(engine->RunPointDetect(0, 2, nullptr, xs, &lists), PIPE_ERR_INVALID);
}

TEST(PointDetector, TheResidualForm) {
    PointDetector detector;
    // Pixel (0, 0) reads 100, 100, 400 at x = 0, 1, 2: the line 50 + 150 x misses the second
    // by 100, all of it. Pixel (9, 11) reads 1, 60000, 1: the first misses by 20000 times.
    Series series({0, 1, 2}, [](int x, int r, int c) {
        if (r == 0 && c == 0) return x == 2 ? 400 : 100;
        if (r == 9 && c == 11) return x == 1 ? 60000 : 1;
        return 20 + 3 * x;
    });
    Image out = test::Flat(10, 12, 7);
    ASSERT_EQ(detector.Execute(3, series.planes.data(), series.abscissae.data(), out.plane), 1);
    // The residual is stored as a percentage of the reading: a miss of 100 on a reading of 100
    // gives 100. At (9, 11) a miss of 20000 times the reading would be about 2000000, far beyond
    // 16 bits.
    EXPECT_EQ(out(0, 0), 100);
    EXPECT_EQ(out(5, 5), 0);
    EXPECT_EQ(out(9, 11), 65535);  // saturated
    // Without a line there is no residual.
    const int equal[] = {3, 3, 3};
    // The plane still holds the residuals of the first run, so with equal abscissae the detector
    // has to overwrite it with zeros, not just leave it.
    ASSERT_EQ(detector.Execute(3, series.planes.data(), equal, out.plane), 1);
    EXPECT_TRUE(out == test::Zero(10, 12));
}

}  // namespace
}  // namespace colour
