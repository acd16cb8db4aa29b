/*
 * Checks how the border tilers cut the four edge bands of an image and move samples through a
 * temporary image. Band yields two inclusive rectangles: a source that may reach outside the
 * image, and the band it serves in output coordinates. CopyIn fills the temporary image from the
 * source, mirroring at the edges, and CopyBack takes only the band out of it, one margin in. The
 * band width has to be set first, as margin and rectangles follow from it.
 */
#include <gtest/gtest.h>

#include "colour-pipeline/border_tiler.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;

std::string Describe(const ImageRegion& r) {
    return "(" + std::to_string(r.top) + ", " + std::to_string(r.left) + ", " +
           std::to_string(r.bottom) + ", " + std::to_string(r.right) + ")";
}

TEST(BorderTiler, RectanglesOfTheCameraImageForBandWidth6) {
    const ImagePlane plane(480, 640, nullptr);
    BorderTiler tiler(plane, test::WholeRegion(480, 640, 1));
    tiler.SetBandWidth(6);
    EXPECT_EQ(tiler.Margin(), 14);
    struct Case {
        int side;
        const char* source;
        const char* band;
    };
    // The margin is 2 * 6 + 2 = 14. On the right side the band is the last six columns, 634 to
    // 639, and its source runs from 634 - 14 = 620 to 639 + 14 = 653, both ends included.
    const Case cases[] = {
        {SIDE_LEFT, "(-14, -14, 493, 19)", "(0, 0, 479, 5)"},
        {SIDE_RIGHT, "(-14, 620, 493, 653)", "(0, 634, 479, 639)"},
        {SIDE_TOP, "(-14, -14, 19, 653)", "(0, 0, 5, 639)"},
        {SIDE_BOTTOM, "(460, -14, 493, 653)", "(474, 0, 479, 639)"},
        {17, "(-14, -14, 493, 19)", "(0, 0, 479, 5)"},  // no such side: the left one
    };
    for (const Case& c : cases) {
        ImageRegion src, band;
        EXPECT_EQ(tiler.Band(c.side, &src, &band), 1);
        EXPECT_EQ(Describe(src), c.source) << "side " << c.side;
        EXPECT_EQ(Describe(band), c.band) << "side " << c.side;
    }
}

TEST(BorderTiler, SourceRectanglesCarryThePhaseOfTheirOwnCorner) {
    const ImagePlane plane(480, 640, nullptr);
    BorderTiler tiler(plane, test::WholeRegion(480, 640, 1));
    tiler.SetBandWidth(6);
    ImageRegion src, band;
    tiler.LeftBand(&src, &band);
    EXPECT_EQ(src.bayerPhase, 1);  // corner (-14, -14)
    // Moving the corner one column right turns phase 1 into 0: the phase is counted from the
    // rectangle's own corner, which becomes sample (0, 0) of the temporary image. An even offset
    // such as -14 leaves it unchanged.
    ImageRegion shifted;
    shifted.top = -14;
    shifted.left = -13;
    tiler.SetPhase(&shifted);
    EXPECT_EQ(shifted.bayerPhase, 0);
}

TEST(BorderTiler, BandWidthIsNeverBelowTwo) {
    const ImagePlane plane(40, 40, nullptr);
    BorderTiler tiler(plane, test::WholeRegion(40, 40, 0));
    EXPECT_EQ(tiler.BandWidth(), 3);
    tiler.SetBandWidth(1);
    EXPECT_EQ(tiler.BandWidth(), 2);
    EXPECT_EQ(tiler.Margin(), 6);
}

// An independent statement of the mirror: reflect each coordinate about the edge sample.
int MirrorIndex(int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    // With n = 30, index -1 gives 1 and 30 gives 2 * 29 - 30 = 28. n must be at least 2: for n = 1
    // the indices -1 and 1 would turn into each other for ever.
    return i;
}

TEST(BorderTiler, CopyInMirrorsAboutTheEdgeSampleCornersIncluded) {
    const Image source = test::MakeImage(30, 25, [](int r, int c) { return r * 100 + c; });
    BorderTiler tiler(source.plane, test::WholeRegion(30, 25, 1));
    tiler.SetBandWidth(4);  // margin 10
    for (int side : {SIDE_LEFT, SIDE_RIGHT, SIDE_TOP, SIDE_BOTTOM}) {
        ImageRegion src, band;
        tiler.Band(side, &src, &band);
        // 0xffff lies above the source's highest value, 29 * 100 + 24 = 2924, so a sample that
        // CopyIn leaves unwritten cannot pass for a copied one.
        Image temp(src.Height(), src.Width(), 0xffff);
        ASSERT_EQ(tiler.CopyIn(src, source.plane, temp.plane), 1);
        for (int r = 0; r < temp.rows(); ++r)
            for (int c = 0; c < temp.cols(); ++c)
                ASSERT_EQ(temp(r, c),
                          source(MirrorIndex(src.top + r, 30), MirrorIndex(src.left + c, 25)))
                    << "side " << side << " at (" << r << ", " << c << ")";
    }
    // Row -1 mirrors row 1, never row 0 again.
    ImageRegion above{-2, 0, 0, 24, 0, 0};
    Image temp(3, 25);
    tiler.CopyIn(above, source.plane, temp.plane);
    EXPECT_EQ(temp(0, 3), source(2, 3));
    EXPECT_EQ(temp(1, 3), source(1, 3));
}

TEST(BorderTiler, CopyInRefusesTooSmallTemporariesAndMirrorsLeavingTheImage) {
    const Image source(20, 20, 5);
    BorderTiler tiler(source.plane, test::WholeRegion(20, 20, 0));
    Image temp(10, 10, 9);
    // Rows 0 to 10 are 11 rows for a temporary image of 10. The 9 at its corner has to survive the
    // refusal.
    EXPECT_EQ(tiler.CopyIn(ImageRegion{0, 0, 10, 9, 0, 0}, source.plane, temp.plane), -1);
    EXPECT_EQ(temp(0, 0), 9);
    // 20 rows mirror only 19 deep.
    EXPECT_EQ(tiler.CopyIn(ImageRegion{-20, 0, -11, 9, 0, 0}, source.plane, temp.plane), -1);
    // Row -19 mirrors row 19, the last one; row -20 would need a row 20.
    EXPECT_EQ(tiler.CopyIn(ImageRegion{-19, 0, -10, 9, 0, 0}, source.plane, temp.plane), 1);
}

TEST(BorderTiler, CopyBackTakesTheBandFromTheMarginAndClips) {
    const Image plane(20, 30);
    BorderTiler tiler(plane.plane, test::WholeRegion(20, 30, 0));
    tiler.SetBandWidth(2);  // margin 6
    const Image temp = test::MakeImage(40, 40, [](int r, int c) { return r * 100 + c; });
    Image out(20, 30);
    // The band's corner sits at (6, 6) of the temporary image wherever the band lies in the
    // output, so (19, 29) comes from (6 + 19, 6 + 1).
    EXPECT_EQ(tiler.CopyBack(ImageRegion{0, 28, 19, 29, 0, 0}, temp.plane, out.plane), 1);
    EXPECT_EQ(out(0, 28), temp(6, 6));
    EXPECT_EQ(out(19, 29), temp(25, 7));
    // One column past the plane: copied without it.
    Image clipped(20, 30);
    EXPECT_EQ(tiler.CopyBack(ImageRegion{0, 28, 19, 30, 0, 0}, temp.plane, clipped.plane), 2);
    EXPECT_EQ(clipped(5, 29), temp(11, 7));
    // Cut off at the top: the skipped rows are skipped in the temporary image too.
    Image top(20, 30);
    // Output row 0 is the third row of this band, hence temporary row 6 + 2 = 8.
    EXPECT_EQ(tiler.CopyBack(ImageRegion{-2, 0, 3, 1, 0, 0}, temp.plane, top.plane), 2);
    EXPECT_EQ(top(0, 0), temp(8, 6));
}

}  // namespace
}  // namespace colour

namespace colour {
namespace {

// The camera image through the reduction tilers, with their own band widths.
TEST(ReductionTilers, RectanglesOfTheCameraImage) {
    const ImagePlane plane(480, 640, nullptr);
    const ImageRegion region = test::WholeRegion(480, 640, 1);
    BorderTiler3002 six(plane, region);
    six.SetBandWidth(8);  // margin 18
    BorderTiler3008 three(plane, region);
    three.SetBandWidth(10);  // margin 22
    EXPECT_EQ(Describe(six.Region()),
              "(0, 1, 479, 636)");  // first colour on odd columns, 106 periods
    EXPECT_EQ(Describe(three.Region()), "(0, 1, 479, 639)");
    EXPECT_EQ(three.RegionHeight(), 960);
    EXPECT_EQ(three.RegionWidth(), 213);
    struct Case {
        const BorderTiler* tiler;
        int side;
        const char* source;
        const char* band;
    };
    // Bands are in output samples, sources in camera samples. For 3002 the left band 0 to 7 widens
    // by the margin to -18 to 25, and at 6 camera columns each, counted from column 1, that is 1 -
    // 108 = -107 to 1 + 6 * 26 - 1 = 156. 3008 takes 3 camera columns per output column and gives
    // two output rows per camera row, so its top band is 20 rows high.
    const Case cases[] = {
        {&six, SIDE_LEFT, "(-18, -107, 497, 156)", "(0, 0, 479, 7)"},
        {&six, SIDE_RIGHT, "(-18, 481, 497, 744)", "(0, 98, 479, 105)"},
        {&six, SIDE_TOP, "(-18, -107, 25, 744)", "(0, 0, 7, 105)"},
        {&six, SIDE_BOTTOM, "(454, -107, 497, 744)", "(472, 0, 479, 105)"},
        {&three, SIDE_LEFT, "(-22, -65, 501, 96)", "(0, 0, 959, 9)"},
        {&three, SIDE_RIGHT, "(-22, 544, 501, 705)", "(0, 203, 959, 212)"},
        {&three, SIDE_TOP, "(-22, -65, 31, 705)", "(0, 0, 19, 212)"},
        {&three, SIDE_BOTTOM, "(448, -65, 501, 705)", "(940, 0, 959, 212)"},
    };
    for (const Case& c : cases) {
        ImageRegion src, band;
        c.tiler->Band(c.side, &src, &band);
        EXPECT_EQ(Describe(src), c.source)
            << (c.tiler == &six ? "3002" : "3008") << " side " << c.side;
        EXPECT_EQ(Describe(band), c.band)
            << (c.tiler == &six ? "3002" : "3008") << " side " << c.side;
    }
    int rows = 0, cols = 0;
    // 3002 makes 264 / 6 = 44 columns; 3008 makes 2 * 524 = 1048 rows and 162 / 3 = 54 columns.
    // Rows and columns are packed into one number.
    six.BandOutputSize(516, 264, &rows, &cols);
    EXPECT_EQ(rows * 1000 + cols, 516044);
    three.BandOutputSize(524, 162, &rows, &cols);
    EXPECT_EQ(rows * 1000 + cols, 1048054);
}

TEST(ReductionTilers, TheTwoRowTilerCopiesBackFromTwiceTheMarginAndFitsBandsToTheOutput) {
    const ImagePlane plane(100, 90, nullptr);
    BorderTiler3008 tiler(plane, test::WholeRegion(100, 90, 0));
    tiler.SetBandWidth(2);  // margin 6
    const Image temp = test::MakeImage(60, 30, [](int r, int c) { return r * 100 + c; });
    Image out(200, 30);
    // The margin of 6 camera rows fills 12 output rows, so the band starts at temporary row 12 but
    // column 6.
    EXPECT_EQ(tiler.CopyBack(ImageRegion{0, 0, 3, 1, 0, 0}, temp.plane, out.plane), 1);
    EXPECT_EQ(out(0, 0), temp(12, 6));
    ImageRegion band{0, 28, 150, 29, 0, 0};
    // FitBand stretches a band only along its side: the rows of the right one, the columns of the
    // top one.
    tiler.FitBand(SIDE_RIGHT, &band, out.plane);
    EXPECT_EQ(Describe(band), "(0, 28, 199, 29)");
    band = ImageRegion{0, 0, 3, 17, 0, 0};
    tiler.FitBand(SIDE_TOP, &band, out.plane);
    EXPECT_EQ(Describe(band), "(0, 0, 3, 29)");
}

}  // namespace
}  // namespace colour
