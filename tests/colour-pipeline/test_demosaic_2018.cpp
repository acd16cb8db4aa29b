// The 2018 stage on its own: kernel, walk geometry, mirrored edge, progress figures, limits.
#include <gtest/gtest.h>

#include "colour-pipeline/demosaic_2018.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

// The stage with its protected figures readable.
class Stage2018 : public Demosaic2018 {
  public:
    int RunOn(const ImageRegion& region, const Image& source, Rgb& out) {
        return Execute(region, source.plane, out.p[0].plane, out.p[1].plane, out.p[2].plane);
    }
};

// Every sample outside the written rectangle mirrors one inside it, edge sample repeated.
void ExpectMirroredOutside(const Image& plane, int top, int left, int rows, int cols) {
    // Reflects an index about the nearer edge until it falls inside. With first 3 and n 474, index
    // 2 gives 3, 1 gives 4 and 479 gives 474. The loop repeats for margins wider than the
    // rectangle, and n must be at least 1 or it would not end.
    auto inside = [](int i, int first, int n) {
        while (i < first || i >= first + n)
            i = i < first ? 2 * first - 1 - i : 2 * (first + n) - 1 - i;
        return i;
    };
    // Samples inside are compared with themselves; corners are reflected in both directions at
    // once.
    for (int r = 0; r < plane.rows(); ++r)
        for (int c = 0; c < plane.cols(); ++c)
            ASSERT_EQ(plane(r, c), plane(inside(r, top, rows), inside(c, left, cols)))
                << "at (" << r << ", " << c << ")";
}

// Sample ranges on both sides of the bound up to which the kernel computes in 16 bits, with
// samples spread evenly or only at the extremes.
TEST(Demosaic2018, MatchesTheKernelWrittenOutIndexByIndex) {
    struct Range {
        int largest, fullScale;
        bool extremes;
    };
    // 8191 and 8192 sit on either side of the bound. The last two rows pair samples far above the
    // full scale, where results must be limited, with samples far below it.
    const Range ranges[] = {{1200, 1023, false},   {8191, 8191, true}, {8192, 8191, true},
                            {65535, 65535, false}, {65535, 255, true}, {255, 65535, true}};
    unsigned seed = 1;
    for (const Range& range : ranges)
        for (int phase = 0; phase < 4; ++phase) {
            // One size has an odd width, the other an odd height, so the leftover column and row
            // both occur.
            for (auto [rows, cols] : {std::pair{24, 31}, std::pair{33, 40}}) {
                Image source = test::RandomImage(rows, cols, seed++, range.largest);
                // Splits at half the range: for 8191, samples up to 4095 become 0 and the rest
                // 8191, which drives the differences to their largest size.
                if (range.extremes)
                    for (auto& v : source.samples)
                        v = v > range.largest / 2 ? static_cast<uint16_t>(range.largest) : 0;
                Stage2018 stage;
                stage.SetFullScale(range.fullScale);
                Rgb out(rows, cols), expected(rows, cols);
                ASSERT_EQ(stage.RunOn(test::WholeRegion(rows, cols, phase), source, out), PIPE_OK);
                test::ReferenceWalk2018(source, phase, range.fullScale, expected);
                // Limited to the stage's valid window, because this run also fills the border by
                // mirroring, which is not part of the kernel comparison.
                for (int k = 0; k < 3; ++k)
                    for (int r = stage.OutTop(); r < stage.OutTop() + stage.ValidRows(); ++r)
                        for (int c = stage.OutLeft(); c < stage.OutLeft() + stage.ValidCols(); ++c)
                            ASSERT_EQ(out.p[k](r, c), expected.p[k](r, c))
                                << "plane " << k + 1 << " phase " << phase << " largest "
                                << range.largest << " at (" << r << ", " << c << ")";
            }
        }
}

TEST(Demosaic2018, CameraImageWritesRows3To476AndMirrorsTheRest) {
    const Image source = test::RandomImage(480, 640, 7, 255);
    Stage2018 stage;
    stage.SetFullScale(255);
    Rgb out(480, 640);
    ASSERT_EQ(stage.RunOn(test::WholeRegion(480, 640, 1), source, out), PIPE_OK);
    EXPECT_EQ(stage.OutTop(), 3);
    EXPECT_EQ(stage.OutTop() + stage.ValidRows() - 1, 476);
    EXPECT_EQ(stage.OutLeft(), 4);
    EXPECT_EQ(stage.OutLeft() + stage.ValidCols() - 1, 635);
    for (int k = 0; k < 3; ++k) {
        // Spelled out with fixed rows and columns, so the edge rule is also pinned without the
        // helper's own arithmetic.
        EXPECT_EQ(out.p[k](2, 100), out.p[k](3, 100));
        EXPECT_EQ(out.p[k](1, 100), out.p[k](4, 100));
        EXPECT_EQ(out.p[k](100, 3), out.p[k](100, 4));
        // The rectangle follows from the limits above: rows 3 to 476 are 474, columns 4 to 635 are
        // 632.
        ExpectMirroredOutside(out.p[k], 3, 4, 474, 632);
    }
}

TEST(Demosaic2018, CameraImageCountsAndReportsItsWorkUnits) {
    const Image source(480, 640, 9);
    Stage2018 stage;
    const ImageRegion region = test::WholeRegion(480, 640, 1);
    // The plane has no samples, so counting must work from the dimensions alone.
    EXPECT_EQ(stage.CountWorkUnits(region, ImagePlane(480, 640, nullptr)), 31);
    stage.SetProgress(0, 0, 0, 31);
    Rgb out(480, 640);
    ASSERT_EQ(stage.RunOn(region, source, out), PIPE_OK);
    // The walk covers 238 x 1268 = 301784 samples, one ring more than the 474 x 632 valid window.
    // That is 30 full units of 10000 with 1784 left over, and the count of 31 above includes the
    // unfinished unit.
    EXPECT_EQ(stage.ProgressDone(), 30);
    EXPECT_EQ(stage.ProgressRemainder(), 1784);  // 238 row pairs of 1268 samples
    EXPECT_EQ(stage.BorderWidth(), 6);
}

// A 16 x 16 mosaic of phase 0 with one cell at (8, 8) whose neighbourhood a test sets.
class KernelFixture : public ::testing::Test {
  protected:
    // A new fixture is built for each test, so samples changed in one don't reach the next.
    Image source{16, 16, 100};
    Rgb out{16, 16};
    Stage2018 stage;
    // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. A
    // failed run is reported and the green is still read.
    int RunAndGreenAt(int r, int c) {
        EXPECT_EQ(stage.RunOn(test::WholeRegion(16, 16, 0), source, out), PIPE_OK);
        return out.p[1](r, c);
    }
};

TEST_F(KernelFixture, EqualDifferencesTakeTheVerticalGreen) {
    // Centre and same-colour neighbours are all 100 and each green pair is equal, so both
    // differences are 0. The greens of 10 and 90 then reveal which direction a tie takes.
    source(8, 7) = source(8, 9) = 10;  // horizontal greens
    source(7, 8) = source(9, 8) = 90;  // vertical greens
    EXPECT_EQ(RunAndGreenAt(8, 8), 90);
}

TEST_F(KernelFixture, GreenBelowZeroIsClampedToZero) {
    source(8, 8) = 0;
    source(8, 6) = source(8, 10) = 100;  // dh = -200
    source(6, 8) = source(10, 8) = 200;  // dv = -400: horizontal wins
    // The correction is a quarter of dh, -200 / 4 = -50. Stored unclamped in 16 unsigned bits, -3
    // would turn into 65533.
    source(8, 7) = source(8, 9) = 47;    // 47 - 50 = -3
    EXPECT_EQ(RunAndGreenAt(8, 8), 0);
}

TEST_F(KernelFixture, GreenAboveFullScaleIsClampedToFullScale) {
    stage.SetFullScale(255);
    // Greens are 250 and the other colours 0, so the bright centre alone creates the difference: 2
    // x 255 - 0 - 0 = 510, a quarter of which truncates to 127. The sum 377 has to be limited to
    // 255.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) source(r, c) = test::SiteColour(r, c, 0) == 1 ? 250 : 0;
    source(8, 8) = 255;  // dh = dv = 510: vertical, 250 + 127
    EXPECT_EQ(RunAndGreenAt(8, 8), 255);
}

// Greens 100, third colour 100, first colour 99 and 98 in alternate cells: the colour
// differences -1 and -2 meet at the green sites between them as the odd sum -3.
TEST(Demosaic2018Rules, HalvingANegativeOddSumTruncatesTowardZero) {
    const Image source = test::MakeImage(24, 24, [](int r, int c) {
        if (test::SiteColour(r, c, 0) != 0) return 100;
        return (c / 2) % 2 == 0 ? 99 : 98;
    });
    Stage2018 stage;
    Rgb out(24, 24);
    ASSERT_EQ(stage.RunOn(test::WholeRegion(24, 24, 0), source, out), PIPE_OK);
    // Stays six samples from each edge, away from the mirrored border.
    for (int r = 6; r < 18; ++r)
        for (int c = 6; c < 18; ++c) {
            // Here the differences -1 and -2 meet. Their sum -3 halves to -1 and gives 100 - 1 =
            // 99; an arithmetic shift would round down to -2 and give 98.
            const bool betweenColumns =
                (c & 1) == 1;  // green site of a first-colour row, or a third-colour site
            // In even columns the first colour is the same in the rows above and below, so the
            // mean difference is exact, and clearing the low bit of r finds the row that holds it.
            const int expected = betweenColumns ? 99 : source(r & ~1, c);
            ASSERT_EQ(out.p[0](r, c), expected) << "at (" << r << ", " << c << ")";
            ASSERT_EQ(out.p[1](r, c), 100);
            ASSERT_EQ(out.p[2](r, c), 100);
        }
}

TEST(Demosaic2018Rules, OddWidthLeavesTheLastColumnToTheMirror) {
    const Image source = test::RandomImage(20, 21, 3, 0x3fff);
    Stage2018 stage;
    Rgb out(20, 21);
    ASSERT_EQ(stage.RunOn(test::WholeRegion(20, 21, 0), source, out), PIPE_OK);
    // The sum is one past the last valid column, so column 18 is the furthest the kernel may write
    // and columns 19 and 20 come from the mirror.
    EXPECT_LT(stage.OutLeft() + stage.ValidCols(), 20);
    for (int k = 0; k < 3; ++k)
        ExpectMirroredOutside(out.p[k], stage.OutTop(), stage.OutLeft(), stage.ValidRows(),
                              stage.ValidCols());
}

TEST(Demosaic2018Rules, RefusesWhatItCannotWalkWithoutReadingOutside) {
    Stage2018 stage;
    const Image source(20, 20, 50);
    Rgb out(20, 20);
    Rgb small(19, 20);
    // One column wider than the source, so a walk over it would read past the row ends.
    ImageRegion outside = test::WholeRegion(20, 21, 0);
    EXPECT_EQ(stage.RunOn(outside, source, out), PIPE_ERR_INVALID);
    EXPECT_EQ(stage.RunOn(test::WholeRegion(20, 20, 0), source, small), PIPE_ERR_INVALID);
    // Seven rows fit inside the planes but are too few to walk, while nine rows and columns are
    // accepted below.
    EXPECT_EQ(stage.RunOn(test::WholeRegion(7, 20, 0), source, out), PIPE_ERR_INVALID);
    // Phases run from 0 to 3, so 4 is the first value out of range.
    ImageRegion badPhase = test::WholeRegion(20, 20, 4);
    EXPECT_EQ(stage.RunOn(badPhase, source, out), PIPE_ERR_INVALID);
    // The same stage object still works after the refusals, and a region may be smaller than its
    // planes.
    EXPECT_EQ(stage.RunOn(test::WholeRegion(9, 9, 0), source, out), PIPE_OK);
}

}  // namespace
}  // namespace colour
