// Anti-moire 4006: the 4004 pass with even marks, green smoothed at the green sites and then at
// the colour sites (red and blue following green's change), and marks that add up.
#pragma once

#include "colour-pipeline/anti_moire_4003.h"

namespace colour {

class AntiMoire4006 : public AntiMoire4004 {
  public:
    explicit AntiMoire4006(int fullScale = 0x3fff);

  protected:
    void RunWalks() override;
    // Green at a marked colour site from its neighbours; red and blue keep their ratio to it.
    void SmoothColourSite(ptrdiff_t o);
};

}  // namespace colour
