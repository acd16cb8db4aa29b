/*
 * Extends the anti-moire run by a walk that also smooths green at the colour sites, between green
 * smoothing and colour re-estimation.
 */
#include "colour-pipeline/anti_moire_4006.h"

namespace colour {

AntiMoire4006::AntiMoire4006(int fullScale) : AntiMoire4004(fullScale) {
    markRule = MarkRule::Even;
    doneRule = DoneRule::Add;
    // ColourSiteGreen weighs the green neighbours by these marks, so they must outlive the green
    // walk.
    keepGreenMark = true;
}

void AntiMoire4006::RunWalks() {
    passIndex = 0;
    WalkColourSites([this](ptrdiff_t s, ptrdiff_t o) { ClassifyAndMark(s, o); });
    LogStep(2, "Klassifikation");
    passIndex = 0;
    WalkGreenSites([this](ptrdiff_t s, ptrdiff_t o) { SmoothGreenSite(s, o); });
    LogStep(3, "Gruenkorrektur Gruenpixel");
    WalkColourSites([this](ptrdiff_t, ptrdiff_t o) { SmoothColourSite(o); });
    LogStep(4, "Gruenkorrektur Farbpixel");
    WalkColourSites([this](ptrdiff_t, ptrdiff_t o) { ReestimateAround(o); });
    LogStep(5, "Rot-Blau Korrektur");
}

void AntiMoire4006::SmoothColourSite(ptrdiff_t o) {
    if (mark.Plane().pixels[o] == 0) return;
    int old = 1;
    const int green = ColourSiteGreen(o, &old);
    for (ImagePlane* plane : {out[0], out[2]}) {
        uint16_t& v = plane->pixels[o];
        // Red and blue follow green to keep their ratio: green going from 1000 to 1200 turns 600
        // into 720.
        v = static_cast<uint16_t>(ClampSample(int64_t{green} * v / old));
    }
    out[1]->pixels[o] = static_cast<uint16_t>(green);
}

}  // namespace colour
