// Load and unload of the grabber library as plain functions, so that tests can run them
// directly and repeatedly; the shared library's constructor and destructor call them.
#pragma once

namespace ulxgrab {

// The unit initialisations of process attach.
void LibraryAttach();
// The unit finalisations of process detach: the loaded libraries are released. Grabbers still
// open are neither closed nor freed.
void LibraryDetach();

}  // namespace ulxgrab
