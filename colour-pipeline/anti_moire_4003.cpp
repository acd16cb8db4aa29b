/*
 * Reduces colour moire in a copy of the input planes. Execute stores its arguments, has Prepare
 * allocate the mark plane, copies the three planes and starts the walks over the Bayer cells. The
 * first walk writes weights into the mark plane, the second smooths green beside them, and the
 * third rebuilds red and blue from the smoothed green. Each walk needs the results of those before
 * it, so their order is fixed. Subclasses change the rules through protected fields or replace
 * RunWalks.
 */
#include "colour-pipeline/anti_moire_4003.h"

#include <cstdio>
#include <new>

namespace colour {

AntiMoire4003::AntiMoire4003(int fullScale) : AntiMoireBase2(fullScale) {
    passCount = 3;
}

AntiMoire4004::AntiMoire4004(int fullScale) : AntiMoire4003(fullScale) {
    deviation = Deviation::Range;
    // Only the four direct neighbours then get kDone; a diagonal neighbour, itself a colour site,
    // keeps its weight.
    doneRule = DoneRule::SetDirect;
    skipDoneSite = true;
}

int AntiMoire4003::Prepare() {
    const int result = AntiMoireBase2::Prepare();
    if (result != PIPE_OK) return result;
    // A failed allocation becomes an error code, and Execute then calls Finish before returning
    // it.
    try {
        mark.Allocate(outRows, outCols);
    } catch (const std::bad_alloc&) {
        return PIPE_ERR_NO_MEMORY;
    }
    return PIPE_OK;
}

int AntiMoire4003::Finish() {
    mark.Release();
    return 1;
}

void AntiMoire4003::LogStep(int step, const char* label) {
    if (!countsInLog) {
        log->Add(step, label);
        return;
    }
    char text[TimingLog::kTextSize * 2];
    std::snprintf(text, sizeof text, "%s : %d %d %d %d", label, walkRows, walkCols,
                  progress.remainder, progress.done);
    log->Add(step, text);
}

int AntiMoire4003::Execute(const ImageRegion& r, const ImagePlane& i1, const ImagePlane& i2,
                           const ImagePlane& i3, ImagePlane& o1, ImagePlane& o2, ImagePlane& o3) {
    log->Reset();
    Store(r, i1, i2, i3, o1, o2, o3);
    LogStep(0, "Start Antimoire");
    const int result = Prepare();
    if (result != PIPE_OK) {
        Finish();
        return result;
    }
    // The walks change only marked surroundings, so the copy supplies every other sample of the
    // output.
    CopyRegion(i2, o2);
    CopyRegion(i1, o1);
    CopyRegion(i3, o3);
    LogStep(1, "erstellen der Bildcopy");
    RunWalks();
    Finish();
    return PIPE_OK;
}

void AntiMoire4003::RunWalks() {
    passIndex = 0;
    WalkColourSites([this](ptrdiff_t s, ptrdiff_t o) { ClassifyAndMark(s, o); });
    LogStep(2, "Klassifikation");
    passIndex = 0;
    WalkGreenSites([this](ptrdiff_t s, ptrdiff_t o) { SmoothGreenSite(s, o); });
    LogStep(3, "Gruenkorrektur");
    WalkColourSites([this](ptrdiff_t, ptrdiff_t o) { ReestimateAround(o); });
    LogStep(4, "Rot-Blau Korrektur");
}

void AntiMoire4003::ClassifyAndMark(ptrdiff_t s, ptrdiff_t o) {
    MarkSite(Classify(in[1]->pixels + s, sourceCols).s2, s, o);
}

void AntiMoire4003::MarkSite(int weight, ptrdiff_t s, ptrdiff_t o) {
    if (weight <= 0) return;
    const ptrdiff_t D = outStride;
    // Weight 32 moves a colour of 300 with green 500 to (300 * 96 + 500 * 32) / 128 = 350.
    if (markRule != MarkRule::SpreadOnly) {
        // The colour is pulled towards the green value by weight / 128.
        const int green = in[1]->pixels[s];
        for (ImagePlane* plane : {out[0], out[2]}) {
            uint16_t& v = plane->pixels[o];
            v = static_cast<uint16_t>(ClampSample((v * (128 - weight) + green * weight) >> 7));
        }
    }
    uint16_t* m = mark.Plane().pixels + o;
    // The direct neighbours are green sites. The distinct values let their sum tell who marked
    // them: 9 = 1 + 8 means the colour sites to the right and above.
    const bool directions = markRule == MarkRule::Directions;
    AddSaturated(m[-1], directions ? 1 : weight);
    AddSaturated(m[1], directions ? 2 : weight);
    AddSaturated(m[-D], directions ? 4 : weight);
    AddSaturated(m[D], directions ? 8 : weight);
    for (ptrdiff_t n : {-D - 1, -D + 1, D - 1, D + 1}) AddSaturated(m[n], weight);
    // A colour site thus carries four times its own weight plus the weights of its diagonal
    // neighbours, so it can count as marked without a weight of its own.
    AddSaturated(m[0], 4 * weight);
}

int AntiMoire4003::SmoothedGreen(ptrdiff_t s, ptrdiff_t o) const {
    const ptrdiff_t S = sourceCols, D = outStride;
    const uint16_t* g = in[1]->pixels;
    const uint16_t* m = mark.Plane().pixels;
    const ptrdiff_t sourceSteps[4] = {-1, 1, -S, S}, markSteps[4] = {-1, 1, -D, D};
    int64_t weights = 0, sum = 0;
    for (int i = 0; i < 4; ++i) {
        const int w = m[o + markSteps[i]];
        weights += w;
        sum += int64_t{w} * g[s + sourceSteps[i]];
    }
    // The site's own green fills the weights up to 4096. Four neighbours of 1200 with marks of 512
    // and an own green of 1000 give 1100.
    sum += (4096 - weights) * g[s];
    return ClampSample(sum >> 12);
}

void AntiMoire4003::SmoothGreenSite(ptrdiff_t s, ptrdiff_t o) {
    uint16_t& m = mark.Plane().pixels[o];
    if (m == 0) return;
    out[1]->pixels[o] = static_cast<uint16_t>(SmoothedGreen(s, o));
    // ReestimateAround tests green sites only for kDone, so the mark can go. A subclass that still
    // needs it as a weight sets keepGreenMark.
    if (!keepGreenMark) m = 0;
}

int AntiMoire4003::ColourSiteGreen(ptrdiff_t o, int* old) const {
    const ptrdiff_t D = outStride;
    const uint16_t* g = out[1]->pixels;
    const uint16_t* m = mark.Plane().pixels;
    // Never 0, because the caller may divide by it.
    const int g0 = g[o] != 0 ? g[o] : 1;
    int64_t weights = 0, sum = 0;
    for (ptrdiff_t n : {ptrdiff_t{-1}, ptrdiff_t{1}, -D, D}) {
        weights += m[o + n];
        sum += int64_t{m[o + n]} * g[o + n];
    }
    // Same scheme with a total of 2048: own green 1000 and four neighbours of 1400 with marks of
    // 256 give 1200.
    sum += int64_t{g0} * (2048 - weights);
    *old = g0;
    return ClampSample(sum >> 11);
}

int AntiMoire4003::EstimateColour(const uint16_t* green, const uint16_t* colour, ptrdiff_t p,
                                  ptrdiff_t step) const {
    const int gm = green[p - step], gp = green[p + step], g0 = green[p];
    const int cm = colour[p - step], cp = colour[p + step];
    float e = static_cast<float>(cm + cp) * 0.5f;
    // Scales the site's green by the mean colour-to-green ratio of both sides. Greens 100 and 200
    // with colours 150 and 300 give 1.5, so a green of 120 yields 180. A side with green 0 is left
    // out.
    if (gm != gp) {
        float ratios = 0.0f;
        int n = 0;
        if (gm > 0) ratios += static_cast<float>(cm - gm) / static_cast<float>(gm), ++n;
        if (gp > 0) ratios += static_cast<float>(cp - gp) / static_cast<float>(gp), ++n;
        if (n > 0)
            e = static_cast<float>(g0) + static_cast<float>(g0) / static_cast<float>(n) * ratios;
    } else if (gm > 0) {
        const int64_t excess = int64_t{cm} + cp - 2 * int64_t{gm};
        e = static_cast<float>(gm) + static_cast<float>(excess * g0) / static_cast<float>(2 * gm);
    }
    // Clamped while still a float: a large ratio times green lies beyond any int.
    const float low = static_cast<float>(lowClamp), high = static_cast<float>(fullScale);
    return static_cast<int>(e < low ? low : (e > high ? high : e));
}

void AntiMoire4003::ReestimateAround(ptrdiff_t o) {
    uint16_t* m = mark.Plane().pixels;
    if (m[o] == 0 || (skipDoneSite && m[o] >= kDone)) return;
    const ptrdiff_t D = outStride;
    const uint16_t* g = out[1]->pixels;
    // Under SetAll an unmarked diagonal site becomes nonzero and so serves as a centre itself when
    // the walk reaches it later. Add keeps the old weight below the 8192.
    auto done = [&](ptrdiff_t p, bool direct) {
        if (doneRule == DoneRule::Add)
            AddSaturated(m[p], kDone);
        else if (direct || doneRule == DoneRule::SetAll)
            m[p] = kDone;
    };
    // Each diagonal neighbour averages the estimates along both diagonals. These read up to two
    // rows and columns from o, so the walk must keep that distance from the edges.
    for (ptrdiff_t n : {-D - 1, -D + 1, D - 1, D + 1}) {
        const ptrdiff_t p = o + n;
        if (m[p] >= kDone) continue;
        for (ImagePlane* plane : {out[0], out[2]})
            plane->pixels[p] = static_cast<uint16_t>((EstimateColour(g, plane->pixels, p, D + 1) +
                                                      EstimateColour(g, plane->pixels, p, D - 1)) /
                                                     2);
        done(p, false);
    }
    // Each pair is a neighbour's offset and the step along which its two colour sites lie, one of
    // them o itself.
    const ptrdiff_t direct[4][2] = {{-1, 1}, {1, 1}, {-D, D}, {D, D}};
    for (const auto& [n, step] : direct) {
        const ptrdiff_t p = o + n;
        if (m[p] >= kDone) continue;
        for (ImagePlane* plane : {out[0], out[2]})
            plane->pixels[p] = static_cast<uint16_t>(EstimateColour(g, plane->pixels, p, step));
        done(p, true);
    }
}

}  // namespace colour
