// The engine's roads driven through stand-in stages put in the places of the stage table: the
// anti-moire branch of Process and the reduction road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

using test::Texts;

// Copies its inputs, the first plus one, and counts seven units of its own.
class StandInAntiMoire : public ColourStage {
  public:
    // One flat index serves all six planes, so the outputs must have the size and layout of in1.
    // Only the first plane is changed, which lets the test tell from the samples alone that the
    // pass ran, and ran once.
    int Execute(const ImageRegion& region, const ImagePlane& in1, const ImagePlane& in2,
                const ImagePlane& in3, ImagePlane& out1, ImagePlane& out2,
                ImagePlane& out3) override {
        // Kept because the region the engine hands to the pass differs from the one the caller
        // gave to Process.
        seenRegion = region;
        for (size_t i = 0; i < in1.SampleCount(); ++i) {
            out1.pixels[i] = static_cast<uint16_t>(in1.pixels[i] + 1);
            out2.pixels[i] = in2.pixels[i];
            out3.pixels[i] = in3.pixels[i];
        }
        // Added rather than assigned, so a second Execute without a SetProgress in between would
        // show as 14.
        done += 7;
        return PIPE_OK;
    }
    int CountWorkUnits(const ImageRegion&, const ImagePlane&) override { return 7; }
    void SetProgress(int, int, int d, int) override { done = d; }
    // Leaves the second figure unwritten. The fixed 3 and the 7 counted by Execute are the last
    // two figures of the Siebmoire entry the test expects.
    void GetProgress(int* remainder, int*, int* d) const override {
        *remainder = 3;
        *d = done;
    }
    ImageRegion seenRegion;
    int done = 0;
};

TEST(AntiMoireBranch, DemosaicsIntoWorkPlanesThenRunsThePass) {
    const Image source = test::RandomImage(140, 150, 21, 255);
    auto engine = CreateColorPipeline(255);
    auto owned = std::make_unique<StandInAntiMoire>();
    // The raw pointer has to be taken before the move gives the stage away. The test reads it
    // after Process, so it relies on the engine still holding the stage then.
    StandInAntiMoire* pass = owned.get();
    ASSERT_TRUE(engine->InstallStage(PIPE_ANTIMOIRE_4007, std::move(owned)));
    const int on[10] = {1};
    engine->SetParam(PIPE_ANTIMOIRE_SWITCH, on, nullptr);

    ImageRegion region = test::WholeRegion(140, 150, 1);
    region.top = 1;  // the work region takes the phase of the region's corner
    // One row fewer than the source, because the region now runs from row 1 to row 139.
    Rgb out(139, 150), plain(139, 150);
    // An unknown code demosaics with 2018 but still takes the anti-moire branch.
    ASSERT_EQ(engine->Process(4242, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                              &out.p[2].plane),
              PIPE_OK);
    const std::vector<std::string> expected = {
        "0 Start : 139 150 0 0",       "1 Kernbereich : 139 150 0 0",
        "2 Linker Rand : 383 304 0 0", "3 Rechter Rand : 383 304 0 0",
        "4 Oberer Rand : 304 394 0 0", "5 Unterer Rand : 304 394 0 0",
        "6 Siebmoire : 139 150 3 7",   "7 SendCounter : 1 1 7 7",
    };
    // The log is asked for under 2018, the code the run fell back to, not under 4242.
    EXPECT_EQ(Texts(*engine->GetRunLog(2018)), expected);
    // Counted from its own corner, the region's 139 rows end at 138. Moving the top down by one
    // row turns phase 1 into phase 3.
    EXPECT_EQ(pass->seenRegion.bottom, 138);
    EXPECT_EQ(pass->seenRegion.bayerPhase, 3);

    // The same run without the pass, with the band width of the unknown code.
    auto reference = CreateColorPipeline(255);
    ASSERT_EQ(reference->Process(4242, &region, &source.plane, &plain.p[0].plane, &plain.p[1].plane,
                                 &plain.p[2].plane),
              PIPE_OK);
    for (size_t i = 0; i < plain.p[0].samples.size(); ++i) plain.p[0].samples[i]++;
    EXPECT_TRUE(out == plain);
}

// Takes every sixth (3002) or third (3008) source column, starting at the region's first.
class StandInReducer : public MosaicStage {
  public:
    explicit StandInReducer(int period) : period(period) {}
    int Execute(const ImageRegion& region, const ImagePlane& source, ImagePlane& out1,
                ImagePlane& out2, ImagePlane& out3) override {
        // Period 3 writes each source row twice: output rows 4 and 5 both come from row 2 of the
        // region.
        const int rowScale = period == 3 ? 2 : 1;
        const int rows = std::min(out1.rows, rowScale * region.Height());
        // Only whole periods give a column, and a narrower output clips them.
        const int cols = std::min(out1.cols, region.Width() / period);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const uint16_t v = source.At(region.top + r / rowScale, region.left + period * c);
                out1.At(r, c) = v;
                out2.At(r, c) = static_cast<uint16_t>(v + 1);
                out3.At(r, c) = static_cast<uint16_t>(v + 2);
            }
        return 1;
    }
    int BorderWidth() const override { return period == 3 ? 10 : 8; }
    int period;
};

TEST(ReductionRoad, BandsAgreeWithTheCoreWhereTheImageIsItsOwn) {
    // Columns stay below 200, so each sample names its own place: row 2, column 7 holds 407. The
    // largest value, 119 * 200 + 149 = 23949, fits 16 bits.
    const Image source = test::MakeImage(120, 150, [](int r, int c) { return r * 200 + c; });
    struct Case {
        int code, period, rowScale, outRows, outCols;
    };
    // At phase 1 the stage's first column is column 1, which leaves 149 of the 150: 149 / 6 = 24
    // and 149 / 3 = 49 output columns.
    for (const Case& c : {Case{3002, 6, 1, 120, 24}, Case{3008, 3, 2, 240, 49}}) {
        auto engine = CreateColorPipeline(0x3fff);
        ASSERT_TRUE(engine->InstallStage(c.code, std::make_unique<StandInReducer>(c.period)));
        const ImageRegion region = test::WholeRegion(120, 150, 1);  // first colour on odd columns
        Rgb out(c.outRows, c.outCols);
        auto run = c.code == 3002 ? &ColorPipeline::Reduce3002 : &ColorPipeline::Reduce3008;
        ASSERT_EQ(((*engine).*run)(c.code, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                                   &out.p[2].plane),
                  PIPE_OK);
        // The borders are checked with the core, so a band pasted one row or column off fails
        // here. For 3008, output (5, 2) must be source (2, 7).
        for (int r = 0; r < c.outRows; ++r)
            for (int col = 0; col < c.outCols; ++col)
                ASSERT_EQ(out.p[0](r, col), source(r / c.rowScale, 1 + c.period * col))
                    << c.code << " at (" << r << ", " << col << ")";
        const std::vector<std::string> expected = {"0 Start",       "1 Kernbereich",
                                                   "2 Linker Rand", "3 Rechter Rand",
                                                   "4 Oberer Rand", "5 Unterer Rand"};
        EXPECT_EQ(Texts(*engine->GetRunLog(c.code)), expected) << c.code;
    }
}

// All three output planes are too narrow here, not only the third. The road still returns PIPE_OK,
// so the log is where the clipping shows.
TEST(ReductionRoad, AClippedThirdPlaneIsLogged) {
    const Image source(120, 150, 9);
    auto engine = CreateColorPipeline(0x3fff);
    engine->InstallStage(3002, std::make_unique<StandInReducer>(6));
    const ImageRegion region = test::WholeRegion(120, 150, 1);
    Rgb narrow(120, 20);  // four output columns short of the region's 24
    ASSERT_EQ(engine->Reduce3002(3002, &region, &source.plane, &narrow.p[0].plane,
                                 &narrow.p[1].plane, &narrow.p[2].plane),
              PIPE_OK);
    // An error entry stands between each two neighbouring band entries and carries the number 2
    // wherever it falls.
    const std::vector<std::string> expected = {
        "0 Start",        "1 Kernbereich",       "2 Linker Rand", "2 Randcopy - Fehler",
        "3 Rechter Rand", "2 Randcopy - Fehler", "4 Oberer Rand", "2 Randcopy - Fehler",
        "5 Unterer Rand"};
    EXPECT_EQ(Texts(*engine->GetRunLog(3002)), expected);
}

TEST(ReductionRoad, WithoutItsStageTheRoadFails) {
    const Image source(120, 150, 9);
    auto engine = CreateColorPipeline(0x3fff);
    const ImageRegion region = test::WholeRegion(120, 150, 1);
    Rgb out(120, 25);
    // A null pointer is accepted for a known code and empties its place, which is what makes the
    // next call return PIPE_ERR_NO_STAGE.
    ASSERT_TRUE(engine->InstallStage(3008, nullptr));  // the reducer taken out
    EXPECT_EQ(engine->Reduce3008(3008, &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                                 &out.p[2].plane),
              PIPE_ERR_NO_STAGE);
    // The place of 3002 was not emptied; here the null source gives the error.
    EXPECT_EQ(engine->Reduce3002(3002, &region, nullptr, &out.p[0].plane, &out.p[1].plane,
                                 &out.p[2].plane),
              PIPE_ERR_INVALID);
    // Code 77 is refused even when there is no stage to install.
    EXPECT_FALSE(engine->InstallStage(77, nullptr));
}

}  // namespace
}  // namespace colour
