/*
 * Creates the gr4cdll.dll loader unit on first use and passes load requests to it.
 */
#include "grabber/devices/boards/egrabber/ld_egrabber.h"

namespace ulxgrab {

EGrabberUnit& EGrabberLoader() {
    static EGrabberUnit& unit = *new EGrabberUnit("gr4cdll.dll");
    return unit;
}

bool LoadEGrabber() {
    return EGrabberLoader().Load();
}

}  // namespace ulxgrab
