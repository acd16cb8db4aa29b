// Library start-up and shut-down of the camera link. The shared library's load and unload hooks
// call these; tests call them directly, and repeatedly.
#pragma once

namespace corvane {

void LibraryAttach();
void LibraryDetach();

}  // namespace corvane
