// Process attach and detach of libCorvane.so.
#include "camera-link/library.h"

namespace {
__attribute__((constructor)) void OnLoad() { corvane::LibraryAttach(); }
__attribute__((destructor)) void OnUnload() { corvane::LibraryDetach(); }
}  // namespace
