#include "camera-link/library.h"

namespace corvane {

void LibraryAttach() {}
void LibraryDetach() {}

}  // namespace corvane
