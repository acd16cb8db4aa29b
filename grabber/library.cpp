#include "grabber/library.h"

#include "grabber/ld_qel.h"

namespace ulxgrab {

void LibraryAttach() {}

void LibraryDetach() {
    UnloadQel();
}

}  // namespace ulxgrab
