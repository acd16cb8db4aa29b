/*
 * Keeps one library handle and one entry table for Crvn2.dll; loading fills both, and
 * crvn_open_connect decides at unload whether the library is released.
 */
#include "grabber/ld_crvn2.h"

#include <memory>

namespace ulxgrab {

namespace {

std::unique_ptr<platform::DynLib> g_library;
Crvn2Entries g_entries;

}  // namespace

Crvn2Entries& Crvn2() {
    return g_entries;
}

bool LoadCrvn2() {
    return LoadEntries("Crvn2.dll", g_library, g_entries);
}

void StartCrvn2Unit() {
    g_entries.crvn_open_connect = nullptr;
}

void UnloadCrvn2() {
    UnloadEntries(g_library, g_entries, g_entries.crvn_open_connect != nullptr);
}

}  // namespace ulxgrab
