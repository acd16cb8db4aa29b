// Anti-moire 4007, the pass the engine runs after demosaicing, and 4008: stripe patterns of the
// green plane are marked, green is smoothed beside the marks at the green sites and then at the
// colour sites, and red and blue keep their share of the colour. 4008 measures the deviations
// relative to the centre's value. Both report progress.
#pragma once

#include "colour-pipeline/anti_moire_4003.h"

namespace colour {

class AntiMoire4007 : public AntiMoire4003 {
  public:
    explicit AntiMoire4007(int fullScale = 0x3fff);

  protected:
    void RunWalks() override;
    void CorrectGreenSite(ptrdiff_t s, ptrdiff_t o);
    void CorrectColourSite(ptrdiff_t o);
    // Red and blue at output index o rescaled so their share of red + green + blue stays what
    // it was with the old green.
    void KeepShares(ptrdiff_t o, int oldGreen, int newGreen);
};

class AntiMoire4008 : public AntiMoire4007 {
  public:
    explicit AntiMoire4008(int fullScale = 0x3fff);
};

}  // namespace colour
