/*
 * Reads a feature bit from the processor, then lets the ini file veto it. Nothing is cached, so
 * each query reads both again and can show the message again.
 */
#include "grabber/util/u_processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "grabber/util/xhlp_sys.h"

namespace ulxgrab {

namespace {

bool CpuidEdxBit(unsigned bit) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Fails when the processor does not offer leaf 1; the feature then counts as absent.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (edx >> bit) & 1u;
#else
    (void)bit;
    return false;
#endif
}

}  // namespace

void ProcessorOverride(bool& flag, const std::string& name) {
    TXIniFile ini(HostIniPath());
    // Without an ini file the processor's own answer stands.
    if (!FileExistsFF(ini.FileName())) return;
    const int32_t setting = ini.ReadInteger("Processor", name, -1);
    if (setting == 0) {
        flag = false;
    } else if (setting == 1 && !flag) {
        ShowGrabberMessage("no " + name + " available!");
    }
}

bool CpuHasSSE2() {
    bool flag = CpuidEdxBit(26);
    ProcessorOverride(flag, "SSE2");
    return flag;
}

bool CpuHasMMX() {
    bool flag = CpuidEdxBit(23);
    ProcessorOverride(flag, "MMX");
    return flag;
}

}  // namespace ulxgrab
