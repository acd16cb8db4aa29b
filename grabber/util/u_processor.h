// Processor feature tests, each of which the host program's ini file can switch off.
#pragma once

#include <string>

namespace ulxgrab {

// The processor's feature bit, then ProcessorOverride with "SSE2" or "MMX".
bool CpuHasSSE2();
bool CpuHasMMX();

// Section "Processor" of the host program's ini file (HostIniPath), key `name`, read as an
// integer (default -1): 0 clears the flag; 1 with the flag clear shows
// "no <name> available!" and leaves it clear; other values change nothing.
void ProcessorOverride(bool& flag, const std::string& name);

}  // namespace ulxgrab
