// The board libraries' loader units at library load and unload.
#pragma once

namespace ulxgrab {

// Forgets each unit's first entry, so that the next grabber of the kind loads its library.
void AttachBoardLoaders();
// Releases each library whose first entry is bound.
void DetachBoardLoaders();

}  // namespace ulxgrab
