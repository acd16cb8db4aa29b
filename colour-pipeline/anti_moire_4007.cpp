/*
 * Marks stripe patterns of the green plane, smooths green at the marked green sites and then at
 * the marked colour sites, and rescales red and blue after each new green. The mark plane links
 * the three walks: both corrections skip samples whose mark is 0, so classification has to finish
 * before they start.
 */
#include "colour-pipeline/anti_moire_4007.h"

#include <algorithm>

namespace colour {

AntiMoire4007::AntiMoire4007(int fullScale) : AntiMoire4003(fullScale) {
    deviation = Deviation::Range;
    markRule = MarkRule::SpreadOnly;
    keepGreenMark = true;
    reportsProgress = true;
    countsInLog = true;
}

AntiMoire4008::AntiMoire4008(int fullScale) : AntiMoire4007(fullScale) {
    // Runs after the 4007 constructor, so it replaces Range and leaves the other settings as they
    // are.
    deviation = Deviation::Relative;
}

void AntiMoire4007::RunWalks() {
    passIndex = 0;
    WalkColourSites([this](ptrdiff_t s, ptrdiff_t o) { ClassifyAndMark(s, o); });
    LogStep(2, "Klassifikation");
    WalkGreenSites([this](ptrdiff_t s, ptrdiff_t o) { CorrectGreenSite(s, o); });
    LogStep(3, "Gruenkorrektur");
    WalkColourSites([this](ptrdiff_t, ptrdiff_t o) { CorrectColourSite(o); });
    LogStep(4, "Gruenkorrektur");
}

void AntiMoire4007::CorrectGreenSite(ptrdiff_t s, ptrdiff_t o) {
    if (mark.Plane().pixels[o] == 0) return;
    const int green = SmoothedGreen(s, o);
    out[1]->pixels[o] = static_cast<uint16_t>(green);
    // The old green comes from the source plane, since the output's has just been overwritten.
    KeepShares(o, in[1]->pixels[s], green);
}

void AntiMoire4007::CorrectColourSite(ptrdiff_t o) {
    if (mark.Plane().pixels[o] == 0) return;
    int old = 1;
    const int green = ColourSiteGreen(o, &old);
    out[1]->pixels[o] = static_cast<uint16_t>(green);
    KeepShares(o, old, green);
}

void AntiMoire4007::KeepShares(ptrdiff_t o, int oldGreen, int newGreen) {
    constexpr int64_t kUnit = 16384;
    uint16_t& red = out[0]->pixels[o];
    uint16_t& blue = out[2]->pixels[o];
    const int64_t sum = int64_t{red} + oldGreen + blue;
    if (sum == 0) return;
    const int64_t r = red * kUnit / sum, b = blue * kUnit / sum;
    // The floor of 1 keeps the next division defined when the old green is 0. Red 100, green 200,
    // blue 100 and a new green of 100 give r = 4096, q = 8192, scaled = 200 and so red 50.
    const int64_t q = std::max<int64_t>(1, oldGreen * kUnit / sum);
    const int64_t scaled = newGreen * kUnit / q;
    // 64-bit products: a share times the rescaled green overflows 32 bits.
    red = static_cast<uint16_t>(ClampSample(r * scaled / kUnit));
    blue = static_cast<uint16_t>(ClampSample(b * scaled / kUnit));
}

}  // namespace colour
