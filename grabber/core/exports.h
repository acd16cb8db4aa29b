// The library side of the grabber exports: the GrabberTable's size and what load and unload do
// with it. The exports themselves are declared in include/ulxgrab.h.
#pragma once

#include <cstdint>

namespace ulxgrab {

class TGrabber;

constexpr int kGrabberHandles = 10;

// The size of the buffer a grab export hands to the grabber's operation: whatever it delivers,
// the header, the device's frame, every pipeline step's layout, and the margin the original
// gave. Device classes take it as the capacity of that buffer.
int64_t DeliveryBytes(const TGrabber& g);

// Empties the table at load without freeing what it held: grabbers never released are not freed
// (nor closed) by the library.
void ForgetGrabbers();

}  // namespace ulxgrab
