/*
 * Creates the picasso.dll loader unit on first use and loads it on request; the step after binding
 * drops both answers.
 */
#include "grabber/devices/boards/picasso/ld_pcss.h"

namespace ulxgrab {

void PcssPolicy::AfterBind(const PcssEntries& entries) {
    uint32_t version = 0;
    entries.PcssGetVersion(&version);
    uint16_t cards = 0;
    entries.GetNumPcssCards(&cards);
}

PcssUnit& PcssLoader() {
    static PcssUnit& unit = *new PcssUnit("picasso.dll");
    return unit;
}

bool LoadPcss() {
    return PcssLoader().Load();
}

}  // namespace ulxgrab
