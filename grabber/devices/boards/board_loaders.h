// The board libraries' loader units at library load and unload.
#pragma once

namespace ulxgrab {

// Each unit's attach rule: most forget their first entry, so that the next grabber of the kind
// loads its library.
void AttachBoardLoaders();
// Each unit's detach rule: most release their library while its first entry is bound.
void DetachBoardLoaders();

}  // namespace ulxgrab
