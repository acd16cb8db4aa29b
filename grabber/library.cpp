#include "grabber/library.h"

#include "grabber/exports.h"
#include "grabber/ld_qel.h"

namespace ulxgrab {

void LibraryAttach() { ForgetGrabbers(); }

void LibraryDetach() {
    UnloadQel();
}

}  // namespace ulxgrab
