/*
 * Computes full colour planes from a Bayer mosaic by refining interpolated values until they
 * follow a ratio to a reference plane. Run takes the greens from GreenWalks, corrects them against
 * the source in GreenPeakIterations, then lets RedBlueSteps interpolate red and blue from the
 * finished greens and correct those in turn. Both refinements alternate between an output plane
 * and an activity plane borrowed as the second buffer, so the stages must run in this order. Each
 * walk runs either cell by cell here or through the row kernels, as RowKernels decides.
 */
#include "colour-pipeline/demosaic_2027.h"

#include <algorithm>
#include <cmath>

#include "colour-pipeline/mosaic_samples.h"
#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

// Three green walks, two green peak iterations, the colour initialisation and two red/blue peak
// iterations, at the default peakIterations.
constexpr int kPasses = 8;

}  // namespace

Demosaic2027::Demosaic2027() {
    SetPasses(kPasses);
}

// The two relative differences are averaged and scaled by the green at x. With greens 100 and 200,
// colours 120 and 180 and g0 150, they are 0.2 and -0.1, so v is 150 + 150 x 0.1 / 2 = 157.5,
// which truncates to 157. Where one green is 0, the other side counts alone.
int Demosaic2027::ColourByDifference(const uint16_t* g, ptrdiff_t kg, const uint16_t* c,
                                     ptrdiff_t kc) const {
    const double gl = g[-kg], gr = g[kg], cl = c[-kc], cr = c[kc], g0 = g[0];
    // This plain mean stands only where both greens are 0, since no ratio can be formed there.
    double v = (cl + cr) / 2;
    // A relative difference is only taken where its green is not 0.
    if (gl != gr) {
        const double rr = gr > 0 ? (cr - gr) / gr : 0.0;
        if (gl > 0) {
            const double rl = (cl - gl) / gl;
            v = gr > 0 ? g0 + g0 * (rl + rr) / 2 : g0 + rl * g0;
        } else if (gr > 0) {
            v = g0 + rr * g0;
        }
    } else if (gl > 0) {
        v = gl + g0 * ((cl + cr) - 2 * gl) / (2 * gl);
    }
    // A green of 1 beside a bright colour gives a ratio near 65535, and times g0 that exceeds 32
    // bits, hence the 64-bit value before the clamp.
    return ClampOut(static_cast<int64_t>(std::trunc(v)));
}

double Demosaic2027::DirectionalRatio(double a, double b, double c, double d, double e,
                                      double f) const {
    return RelativeRatio(a, b, c, d, e, f);
}

// b pairs with e and c with f, so swapping only one pair mixes the two sides. With d = 100, b =
// 110 over e = 100 and c = 230 over f = 200, the result is 100 + 50 x (0.15 + 0.1) = 112.5.
double Demosaic2027::RelativeRatio(double a, double b, double c, double d, double e, double f) {
    if (e != f) {
        // Counts the sides that can be divided by; with one reference at 0, d / n is the whole of
        // d and the other side decides alone.
        const int n = (f > 0) + (e > 0);
        if (n == 0) return a;
        return d + d / n * ((f > 0 ? (c - f) / f : 0.0) + (e > 0 ? (b - e) / e : 0.0));
    }
    // With e equal to f both sides share one denominator; when that is 0 too, the sample a is
    // returned unchanged.
    if (f != 0) return (b + c - 2 * f) / (2 * f) * d + f;
    return a;
}

// On a tie the row estimate wins. With v = 1000, estimates 1100 and 953 and a weight of 0.8, 953
// is closer and the blend 190.6 + 800 = 990.6 truncates to 990.
int Demosaic2027::PullTowards(double v, double rowEstimate, double columnEstimate) const {
    const double pick =
        std::fabs(v - rowEstimate) > std::fabs(v - columnEstimate) ? columnEstimate : rowEstimate;
    const double blended = pick * (1 - ratioWeight) + v * ratioWeight;
    // Far outside the sample range the estimate saturates before it is truncated.
    return ClampOut(static_cast<int64_t>(std::trunc(std::clamp(blended, -1e9, 1e9))));
}

// The steps are two samples because the same Bayer colour recurs at that distance; source and
// output planes have their own row strides. Both pointers need two readable samples in all four
// directions.
int Demosaic2027::PeakCorrect(const uint16_t* s, const uint16_t* g) const {
    const ptrdiff_t sv = 2 * sourceRow, gv = 2 * outRow;
    const double ch = DirectionalRatio(g[0], g[2], g[-2], s[0], s[2], s[-2]);
    const double cv = DirectionalRatio(g[0], g[gv], g[-gv], s[0], s[sv], s[-sv]);
    return PullTowards(g[0], ch, cv);
}

// The roles are swapped against PeakCorrect: the colour is estimated and green is the reference.
// Both lie in output planes, so one row stride serves for both.
int Demosaic2027::RedBluePeak(const uint16_t* g, const uint16_t* c) const {
    const ptrdiff_t v = 2 * outRow;
    const double ch = DirectionalRatio(c[0], c[2], c[-2], g[0], g[2], g[-2]);
    const double cv = DirectionalRatio(c[0], c[v], c[-v], g[0], g[v], g[-v]);
    return PullTowards(c[0], ch, cv);
}

bool Demosaic2027::RowKernels() const {
    return !referenceWalks && -1e9 <= lowClamp && lowClamp <= fullScale && fullScale <= 1e9;
}

void Demosaic2027::FillAroundWalk(ImagePlane& plane, uint16_t value) const {
    if (!plane.pixels) return;
    // The walk covers whole 2x2 cells, so odd sizes round down: outTop 6 with walkRows 101 gives
    // rows 6 to 105. Clamping to the plane keeps the fill ranges in order.
    const int top = std::clamp(outTop, 0, plane.rows);
    const int bottom = std::clamp(outTop + walkRows / 2 * 2, top, plane.rows);
    const int left = std::clamp(outLeft, 0, plane.cols);
    const int right = std::clamp(outLeft + walkCols / 2 * 2, left, plane.cols);
    for (int r = 0; r < plane.rows; ++r) {
        uint16_t* row = plane.Row(r);
        if (r < top || r >= bottom) {
            std::fill(row, row + plane.cols, value);
        } else {
            std::fill(row, row + left, value);
            std::fill(row + right, row + plane.cols, value);
        }
    }
}

// The plane about to be written still holds the values from two iterations back, so its difference
// from the plane being read is the change made by the last iteration. That is why no separate
// change map is needed, and why the old value must be compared before it is overwritten.
int Demosaic2027::GreenPeakIterations(int step, bool byActivity, int firstFill) {
    const ptrdiff_t sr = sourceRow, d = outRow, tl = 0, tr = 1, bl = d, br = d + 1;
    // The cursors walk R and G; the planes read and written by an iteration share their offsets.
    auto offset = [](const uint16_t* p, const ImagePlane* plane) { return p - plane->pixels; };
    // A sample is recomputed only where it moved by more than the threshold in the last
    // iteration; the first fill moves every sample.
    auto iterate = [&](const uint16_t* read, uint16_t* written, const uint16_t* moved,
                       auto&& correct) {
        if (byActivity ? *moved > colourThreshold : Abs(*written - *read) > flatThreshold)
            *written = static_cast<uint16_t>(correct());
        else
            *written = *read;
    };
    uint16_t* const green = out2->pixels;
    uint16_t* const previousGreen = activityH.Plane().pixels;
    // The row kernels write every sample of the first walk's window: the fill goes around it.
    const bool rows = RowKernels();
    // With no iteration to run, nothing would write the window, so the plane is then filled whole
    // instead.
    const bool fillAround = firstFill >= 0 && rows && peakIterations > 0;
    if (firstFill >= 0 && !fillAround) activityH.Fill(static_cast<uint16_t>(firstFill));
    for (peakIteration = 0; peakIteration < peakIterations; ++peakIteration, ++step) {
        // Iteration 0 writes the activity plane and iteration 1 writes back to out2. An even count
        // therefore ends with the newest greens in out2, where the colour steps read them.
        const bool even = peakIteration % 2 == 0;
        uint16_t* const readBase = even ? green : previousGreen;
        uint16_t* const writeBase = even ? previousGreen : green;
        if (rows) {
            const bool first = fillAround && peakIteration == 0;
            GreenPeakRows(readBase, writeBase, byActivity, first ? firstFill : -1);
            // Must be done before the next iteration, which reads this plane up to two samples
            // outside the window.
            if (first) FillAroundWalk(activityH.Plane(), static_cast<uint16_t>(firstFill));
            PlainLog(step, "Gruen Pik-Iteration");
            continue;
        }
        WalkCells([&](const Cell& c) {
            const ptrdiff_t i = offset(c.out2, out2);
            const uint16_t* rd = readBase + i;
            uint16_t* wr = writeBase + i;
            // The measured greens are carried over unchanged, so that the written plane is
            // complete when it becomes the one read.
            wr[tr] = rd[tr];
            wr[bl] = rd[bl];
            const uint16_t* moved = byActivity ? activityV.Plane().pixels + i : wr;
            iterate(rd + tl, wr + tl, moved + tl, [&] { return PeakCorrect(c.source, rd + tl); });
            iterate(rd + br, wr + br, moved + br,
                    [&] { return PeakCorrect(c.source + sr + 1, rd + br); });
        });
        PlainLog(step, "Gruen Pik-Iteration");
    }

    return step;
}

int Demosaic2027::RedBlueSteps(int step) {
    const ptrdiff_t d = outRow, tl = 0, tr = 1, bl = d, br = d + 1;
    // The cursors walk R and G; the planes read and written by an iteration share their offsets.
    auto offset = [](const uint16_t* p, const ImagePlane* plane) { return p - plane->pixels; };
    auto iterate = [this](const uint16_t* read, uint16_t* written, const uint16_t*,
                          auto&& correct) {
        // In the first iteration the written plane counts as 257 throughout: a sample of 1000 has
        // moved by 743, while one within the flat threshold of 257 is copied.
        if (Abs(*written - *read) > flatThreshold)
            *written = static_cast<uint16_t>(correct());
        else
            *written = *read;
    };
    const bool rows = RowKernels();
    if (!rows)
        WalkCells([&](const Cell& c) {
            CopyColours(c);
            ColoursByDifference(c);
        });
    else
        ColourDifferenceRows();
    PlainLog(step++, "Rot-Blau Initialisierung");

    uint16_t* const red = out1->pixels;
    uint16_t* const blue = out3->pixels;
    // Both activity planes are overwritten from here on, including the older greens in activityH,
    // so the green iterations must be finished.
    uint16_t* const previousRed = activityV.Plane().pixels;
    uint16_t* const previousBlue = activityH.Plane().pixels;
    // Both planes hold this before the first iteration; the row kernels write every sample of
    // its window, so that the fill goes around it.
    constexpr uint16_t kUnwritten = 257;
    const bool fillAround = rows && peakIterations > 0;
    if (!fillAround) {
        activityV.Fill(kUnwritten);
        activityH.Fill(kUnwritten);
    }
    for (peakIteration = 0; peakIteration < peakIterations; ++peakIteration, ++step) {
        const bool even = peakIteration % 2 == 0;
        uint16_t* const readR = even ? red : previousRed;
        uint16_t* const writeR = even ? previousRed : red;
        uint16_t* const readB = even ? blue : previousBlue;
        uint16_t* const writeB = even ? previousBlue : blue;
        if (rows) {
            const bool first = fillAround && peakIteration == 0;
            RedBluePeakRows(readR, writeR, readB, writeB, first ? kUnwritten : -1);
            if (first) {
                FillAroundWalk(activityV.Plane(), kUnwritten);
                FillAroundWalk(activityH.Plane(), kUnwritten);
            }
            PlainLog(step, "Rot-Blau Pikiteration");
            continue;
        }
        WalkCells([&](const Cell& c) {
            const ptrdiff_t i = offset(c.out1, out1);
            const uint16_t* g = c.out2;
            auto sample = [&](const uint16_t* rd, uint16_t* wr, ptrdiff_t at) {
                iterate(rd + i + at, wr + i + at, wr + i + at,
                        [&] { return RedBluePeak(g + at, rd + i + at); });
            };
            // Both colours are refined at all four sites. The reads come from the read planes and
            // green only, so the order of these calls does not affect the result.
            sample(readR, writeR, tl);
            sample(readB, writeB, br);
            sample(readR, writeR, tr);
            sample(readR, writeR, bl);
            sample(readR, writeR, br);
            sample(readB, writeB, tr);
            sample(readB, writeB, bl);
            sample(readB, writeB, tl);
        });
        PlainLog(step, "Rot-Blau Pikiteration");
    }
    return step;
}

void Demosaic2027::Run() {
    PlainLog(0, "Start BMI");
    static constexpr const char* kGreenSteps[] = {"Gruen Kruemmungs-IP", "Gruen Richtungswichtung",
                                                  "Gruen Richtungsmittelung"};
    GreenWalks([this](int walk) { PlainLog(walk, kGreenSteps[walk - 1]); });

    // The green walks took steps 1 to 3. With two iterations this returns 6, and RedBlueSteps then
    // returns 9 for the closing step.
    int step = GreenPeakIterations(4, false, 65535);
    step = RedBlueSteps(step);
    // Stages whose edge the engine's border bands redo leave it as the walks did.
    if (mirrorEdges) ShrinkAndMirror(1, 1, 1, 1);
    PlainLog(step, " Bildcopy oder Randspiegelung");
    CarryRemainder();
}

}  // namespace colour
