// Process attach and detach of libCorvane.so.
//
// At process exit the destructors of function-local statics run before this unload hook, so
// every object the unload touches (slot tables, threads, the bus, the message registry, ...) is
// made once and never destroyed (platform/immortal.h).
#include "camera-link/library.h"

namespace {
__attribute__((constructor)) void OnLoad() {
    corvane::LibraryAttach();
}
__attribute__((destructor)) void OnUnload() {
    corvane::LibraryDetach();
}
}  // namespace
