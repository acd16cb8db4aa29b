// The library side of the grabber exports: the GrabberTable's size and what load and unload do
// with it. The exports themselves are declared in include/ulxgrab.h.
#pragma once

namespace ulxgrab {

constexpr int kGrabberHandles = 10;

// Empties the table at load without freeing what it held: grabbers never released are not freed
// (nor closed) by the library.
void ForgetGrabbers();

}  // namespace ulxgrab
