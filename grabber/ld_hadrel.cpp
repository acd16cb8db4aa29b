/*
 * Binds hdzethcon.dll into one entry table that callers reach through Hadrel(); whether unloading
 * releases the library depends on hdzr_open_connect, which StartHadrelUnit sets to null.
 */
#include "grabber/ld_hadrel.h"

#include <memory>

namespace ulxgrab {

namespace {

std::unique_ptr<platform::DynLib> g_library;
HadrelEntries g_entries;

}  // namespace

HadrelEntries& Hadrel() {
    return g_entries;
}

bool LoadHadrel() {
    return LoadEntries("hdzethcon.dll", g_library, g_entries);
}

void StartHadrelUnit() {
    g_entries.hdzr_open_connect = nullptr;
}

void UnloadHadrel() {
    UnloadEntries(g_library, g_entries, g_entries.hdzr_open_connect != nullptr);
}

}  // namespace ulxgrab
