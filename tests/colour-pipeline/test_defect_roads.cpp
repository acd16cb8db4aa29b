// The engine's detector and correction roads: what they refuse, the counts they trust, the
// border bands of Correct, and a whole 640 x 480 plane from detection to repair.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "defect_support.h"

namespace colour {
namespace {

using test::Image;
using test::Lists;

std::vector<std::string> Texts(const TimingLog& log) {
    std::vector<std::string> texts;
    for (int i = 0; i < log.Count(); ++i)
        texts.push_back(std::to_string(log.Step(i)) + " " + log.Text(i));
    return texts;
}

TEST(DefectRoads, MissingOrEmptyPlanesAreRefused) {
    auto engine = CreateColorPipeline(0x3fff);
    Image plane = test::Flat(60, 60, 100);
    ImagePlane empty(60, 60, nullptr), noRows(0, 60, plane.samples.data());
    Lists lists;
    using Run = int (ColorPipeline::*)(int, ImagePlane*, ListSet*);
    const std::pair<const char*, Run> runs[] = {
        {"RunBlobDetect", &ColorPipeline::RunBlobDetect},
        {"RunDetect", &ColorPipeline::RunDetect},
        {"RunEdgeDetect", &ColorPipeline::RunEdgeDetect},
        {"RunMoireMask", &ColorPipeline::RunMoireMask},
        {"Correct", &ColorPipeline::Correct},
        {"RunPointCorrect", &ColorPipeline::RunPointCorrect},
        {"RunPointCorrectOnly", &ColorPipeline::RunPointCorrectOnly},
    };
    for (const auto& [name, run] : runs) {
        EXPECT_EQ(((*engine).*run)(505, nullptr, &lists), PIPE_ERR_INVALID) << name;
        EXPECT_EQ(((*engine).*run)(505, &empty, &lists), PIPE_ERR_INVALID) << name;
        EXPECT_EQ(((*engine).*run)(505, &noRows, &lists), PIPE_ERR_INVALID) << name;
        EXPECT_EQ(((*engine).*run)(505, &plane.plane, nullptr), PIPE_ERR_INVALID) << name;
    }
    // The border bands mirror up to 42 samples beyond the edge: smaller planes are refused.
    Image small = test::Flat(42, 60, 100);
    EXPECT_EQ(engine->Correct(505, &small.plane, &lists), PIPE_ERR_INVALID);
    Image justLargeEnough = test::Flat(43, 43, 100);
    EXPECT_EQ(engine->Correct(505, &justLargeEnough.plane, &lists), PIPE_OK);
}

TEST(DefectRoads, CountsBeyondTheListsReadOnlyTheItems) {
    // A ListSet whose count fields say 5 while its lists hold 2 items (and one saying -3):
    // every stage takes the items there are.
    struct Case {
        const char* name;
        std::function<int(ColorPipeline&, Image&, Lists&)> run;
        std::function<void(Image&, Lists&)> plant;  // two defects, listed
        std::function<void(Lists&, int)> count;
    };
    auto correct = [](int code) {
        return [code](ColorPipeline& e, Image& i, Lists& l) {
            return e.RunPointCorrect(code, &i.plane, &l);
        };
    };
    auto tile = [](int code) {
        return [code](ColorPipeline& e, Image& i, Lists& l) {
            return e.CorrectTile(code, i.plane, l);
        };
    };
    const Case cases[] = {
        {"points 503", correct(503),
         [](Image& i, Lists& l) {
             i(10, 10) = i(20, 20) = 9000;
             l.Point(10, 10).Point(20, 20);
         },
         [](Lists& l, int n) { l.pointCount = n; }},
        {"column runs 505", correct(505),
         [](Image& i, Lists& l) {
             test::PlantColumnRun(i, 10, 5, 8, 9000), test::PlantColumnRun(i, 20, 5, 8, 9000);
             l.ColumnRun(10, 5, 8).ColumnRun(20, 5, 8);
         },
         [](Lists& l, int n) { l.columnRunCount = n; }},
        {"row runs 509", correct(509),
         [](Image& i, Lists& l) {
             test::PlantRowRun(i, 10, 5, 8, 9000), test::PlantRowRun(i, 20, 5, 8, 9000);
             l.RowRun(10, 5, 8).RowRun(20, 5, 8);
         },
         [](Lists& l, int n) { l.rowRunCount = n; }},
        {"regions", correct(504),
         [](Image& i, Lists& l) {
             i(10, 10) = i(20, 20) = 9000;
             l.Region(10, 10, 1, 1).Region(20, 20, 1, 1);
         },
         [](Lists& l, int n) { l.regionCount = n; }},
        {"double columns 509", tile(509),
         [](Image& i, Lists& l) {
             test::PlantDoubleColumn(i, 10, 10, 12, 9000);
             test::PlantDoubleColumn(i, 20, 10, 12, 9000);
             l.DoubleColumn(10, 10, 12).DoubleColumn(20, 10, 12);
         },
         [](Lists& l, int n) { l.doubleColumnCount = n; }},
        {"double columns 803",
         [](ColorPipeline& e, Image& i, Lists& l) {
             return e.RunDirInterp(803, &i.plane, &i.plane, &i.plane, &l);
         },
         [](Image& i, Lists& l) {
             test::PlantDoubleColumn(i, 10, 10, 12, 9000);
             test::PlantDoubleColumn(i, 20, 10, 12, 9000);
             l.DoubleColumn(10, 10, 12).DoubleColumn(20, 10, 12);
         },
         [](Lists& l, int n) { l.doubleColumnCount = n; }},
    };
    for (const Case& c : cases) {
        for (int count : {5, -3}) {
            auto engine = CreateColorPipeline(0x3fff);
            Image plane = test::Flat(40, 40, 700);
            Lists lists;
            c.plant(plane, lists);
            c.count(lists, count);
            const Image planted = plane;
            ASSERT_EQ(c.run(*engine, plane, lists), 1) << c.name;
            if (count > 0)
                EXPECT_TRUE(plane == test::Flat(40, 40, 700)) << c.name;
            else
                EXPECT_TRUE(plane == planted) << c.name << " with a negative count";
        }
    }
}

TEST(DefectRoads, CorrectLogsItsBandsAndKeepsTheOrigin) {
    auto engine = CreateColorPipeline(0x3fff);
    test::SetParam(*engine, PIPE_POINT_CORRECT_503, {1000, 2000});
    // A tile of a larger image at (1000, 2000): its listed items are in image coordinates.
    // The mirrored bands keep the two colours of a row in place.
    const Image clean = test::TwoColour(80, 90, 500, 1000);
    Image plane = clean;
    plane(0, 0) = plane(79, 89) = plane(40, 1) = 9999;
    Lists lists;
    lists.Point(1000, 2000).Point(1079, 2089).Point(1040, 2001);
    ASSERT_EQ(engine->Correct(503, &plane.plane, &lists), PIPE_OK);
    EXPECT_TRUE(plane == clean);
    const std::vector<std::string> expected = {"0 Start",        "1 Kernbereich", "2 Linker Rand",
                                               "3 Rechter Rand", "4 Oberer Rand", "5 Unterer Rand"};
    EXPECT_EQ(Texts(*engine->GetRunLog(503)), expected);
    EXPECT_EQ(engine->LastBandRows(), 42 + 20 + 42);
    EXPECT_EQ(engine->LastBandCols(), 42 + 90 + 42);
    int origin[10] = {};
    engine->GetParam(PIPE_POINT_CORRECT_503, origin, nullptr);
    EXPECT_EQ(origin[0], 1000);
    EXPECT_EQ(origin[1], 2000);
}

// Throws a code from inside the chain, as a stage that runs out of memory does.
class Throwing : public ListStage {
  public:
    int Execute(ImagePlane&, ListSet&) override { throw static_cast<int>(PIPE_ERR_NO_MEMORY); }
};

TEST(DefectRoads, AThrownCodeIsTheResultAndTheOriginComesBack) {
    auto engine = CreateColorPipeline(0x3fff);
    test::SetParam(*engine, PIPE_POINT_CORRECT_503, {7, 9});
    ASSERT_TRUE(engine->InstallStage(PIPE_POINT_CORRECT_505, std::make_unique<Throwing>()));
    Image plane = test::Flat(60, 60, 100);
    Lists lists;
    EXPECT_EQ(engine->Correct(505, &plane.plane, &lists), PIPE_ERR_NO_MEMORY);
    EXPECT_EQ(engine->CorrectBorder(SIDE_TOP, 503, plane.plane, lists), 1);
    int origin[10] = {};
    engine->GetParam(PIPE_POINT_CORRECT_503, origin, nullptr);
    EXPECT_EQ(origin[0], 7);
    EXPECT_EQ(origin[1], 9);
    EXPECT_EQ(engine->RunPointCorrect(505, &plane.plane, &lists), PIPE_ERR_NO_MEMORY);
    // Without the stage the chain cannot run.
    ASSERT_TRUE(engine->InstallStage(PIPE_POINT_CORRECT_505, nullptr));
    EXPECT_EQ(engine->Correct(505, &plane.plane, &lists), PIPE_ERR_NO_STAGE);
    EXPECT_EQ(engine->RunBlobDetect(9, &plane.plane, &lists), 1);
    ASSERT_TRUE(engine->InstallStage(PIPE_BLOB_DETECT_9, nullptr));
    EXPECT_EQ(engine->RunBlobDetect(9, &plane.plane, &lists), PIPE_ERR_NO_STAGE);
}

TEST(DefectRoads, ParametersRoundTrip) {
    auto engine = CreateColorPipeline(0x3fff);
    struct Case {
        int code;
        std::vector<int> set, got;
    };
    const Case cases[] = {
        {PIPE_POINT_CORRECT_503, {12, -34}, {12, -34}},
        {PIPE_MOIRE_MASK_252, {2, 250, -200}, {2, 250, -200}},
        {PIPE_MOIRE_MASK_253, {3, 600, -100}, {3, 600, -100}},
        {PIPE_EDGE_DETECT_PARAM, {777}, {777}},
    };
    for (const Case& c : cases) {
        int set[10] = {}, got[10] = {};
        std::copy(c.set.begin(), c.set.end(), set);
        EXPECT_EQ(engine->SetParam(c.code, set, nullptr), 1);
        EXPECT_EQ(engine->GetParam(c.code, got, nullptr), 1);
        EXPECT_EQ(std::vector<int>(got, got + c.got.size()), c.got) << c.code;
    }
    // 7, 9 and 10 share the factors of 5, the blob thresholds and the point threshold, all
    // but the factors as percentages; 7 and 9 answer with 9's thresholds, 10 with its own.
    const double set9[10] = {11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 17.0};
    const double set10[10] = {21.0, 22.0, 23.0, 24.0, 25.0, 26.0, 27.0};
    const int ints[10] = {};
    engine->SetParam(PIPE_BLOB_DETECT_9, ints, set9);
    auto expectBlock = [&](int code, const double* expected) {
        int block1[10] = {};
        double got[10] = {};
        engine->GetParam(code, block1, got);
        for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(got[i], expected[i]) << code << " " << i;
    };
    expectBlock(PIPE_BLOB_DETECT_7, set9);
    expectBlock(PIPE_BLOB_DETECT_9, set9);
    engine->SetParam(PIPE_BLOB_DETECT_10, ints, set10);
    expectBlock(PIPE_BLOB_DETECT_10, set10);
    // The full scale reaches the stages that clamp to it, not 503.
    test::SetParam(*engine, PIPE_FULL_SCALE, {4095});
    for (int code : {252, 253, 505, 509, 802, 803})
        EXPECT_EQ(engine->Stage(code)->FullScale(), 4095) << code;
    EXPECT_EQ(engine->Stage(503)->FullScale(), 0x3fff);
}

// ---- a whole plane: detection, then repair ----

// A smooth 640 x 480 mosaic: three gently sloping colours in the camera link's phase.
Image SmoothMosaic() {
    return test::MakeImage(480, 640, [](int r, int c) {
        switch (test::SiteColour(r, c, 1)) {
            case 0:
                return 3000 + 3 * c + r;
            case 1:
                return 5000 + 2 * r + c;
            default:
                return 2000 + 4 * r - c;
        }
    });
}

struct Planted {
    Image plane;
    std::set<std::pair<int, int>> defects;
};

Planted PlantDefects(const Image& clean) {
    Planted p{clean, {}};
    auto set = [&](int r, int c, int v) {
        p.plane(r, c) = static_cast<uint16_t>(v);
        p.defects.insert({r, c});
    };
    set(100, 201, 12000);                                                     // a hot point
    for (int r = 150; r <= 170; ++r) set(r, 300, 0);                          // a dead column run
    for (int r = 200; r <= 230; ++r) set(r, 400, 14000), set(r, 401, 14000);  // a double column
    for (int r = 350; r < 355; ++r)
        for (int c = 500; c < 504; ++c) set(r, c, 15000);  // a blob
    return p;
}

// Every sample some list names.
std::set<std::pair<int, int>> Named(const ListSet& lists) {
    std::set<std::pair<int, int>> named;
    for (const PointItem& p : Listed(lists.pointCount, lists.pointList))
        named.insert({p.row, p.column});
    for (const RunItem& run : Listed(lists.columnRunCount, lists.columnRunList))
        for (int r = run.first; r <= run.last; ++r) named.insert({r, run.line});
    for (const RunItem& run : Listed(lists.rowRunCount, lists.rowRunList))
        for (int c = run.first; c <= run.last; ++c) named.insert({run.line, c});
    for (const RunItem& run : Listed(lists.doubleColumnCount, lists.doubleColumnList))
        for (int r = run.first; r <= run.last; ++r)
            named.insert({r, run.line}), named.insert({r, run.line + 1});
    for (const RegionItem& region : Listed(lists.regionCount, lists.regionList))
        for (int r = 0; r < region.height; ++r)
            for (int c = 0; c < region.width; ++c)
                if (region.mask[static_cast<size_t>(r * region.width + c)])
                    named.insert({region.top + r, region.left + c});
    return named;
}

TEST(DefectRoads, APlaneFromDetectionToRepair) {
    const Image clean = SmoothMosaic();
    const Planted planted = PlantDefects(clean);
    auto engine = CreateColorPipeline(0x3fff);
    Image plane = planted.plane;
    Lists lists;
    lists.window = 8;
    ASSERT_EQ(engine->RunBlobDetect(10, &plane.plane, &lists), 1);
    // What the detector made of them: the point, the run, the double column (its first and
    // last rows as two-sample row runs) and the blob as a region.
    EXPECT_EQ(test::Points(lists), (std::vector<PointItem>{{100, 201}}));
    EXPECT_EQ(test::Runs(lists.columnRunCount, lists.columnRunList),
              (std::vector<RunItem>{{300, 150, 170}}));
    EXPECT_EQ(test::Runs(lists.rowRunCount, lists.rowRunList),
              (std::vector<RunItem>{{200, 400, 401}, {230, 400, 401}}));
    EXPECT_EQ(test::Runs(lists.doubleColumnCount, lists.doubleColumnList),
              (std::vector<RunItem>{{400, 201, 229}}));
    ASSERT_EQ(lists.regionCount, 1);
    const std::set<std::pair<int, int>> named = Named(lists);
    EXPECT_EQ(named, planted.defects);

    // The tolerances: 505 repairs every named sample within 20 levels (half a percent of the
    // plane's level). 509 repairs within 2, but for the two row runs that cap the double
    // column: the chain corrects them before the double column beneath, along lines that
    // cross it, and 509's activities of lines through two colours of different level tell a
    // crossed line from a clean one less sharply. They come back within 8 %.
    auto tolerance = [](int code, int r, int c) {
        if (code == 505) return 20;
        return (r == 200 || r == 230) && (c == 400 || c == 401) ? 370 : 2;
    };
    for (int code : {505, 509}) {
        Image repaired = planted.plane;
        ASSERT_EQ(engine->Correct(code, &repaired.plane, &lists), PIPE_OK) << code;
        for (int r = 0; r < 480; ++r)
            for (int c = 0; c < 640; ++c) {
                if (named.count({r, c}))
                    ASSERT_NEAR(repaired(r, c), clean(r, c), tolerance(code, r, c))
                        << code << " at " << r << ", " << c;
                else
                    ASSERT_EQ(repaired(r, c), clean(r, c)) << code << " at " << r << ", " << c;
            }
    }
}

}  // namespace
}  // namespace colour
