// Process attach and detach of libulxgrab.so.
#include "grabber/core/library.h"

namespace {

__attribute__((constructor)) void OnLoad() {
    ulxgrab::LibraryAttach();
}
__attribute__((destructor)) void OnUnload() {
    ulxgrab::LibraryDetach();
}

}  // namespace
