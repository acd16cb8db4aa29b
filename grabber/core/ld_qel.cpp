#include "grabber/core/ld_qel.h"

#include <memory>

#include "platform/dynlib.h"

namespace ulxgrab {

namespace {

std::unique_ptr<platform::DynLib> g_library;
QelEntries g_entries;

}  // namespace

const QelEntries& Qel() {
    return g_entries;
}

bool LoadQel() {
    // Bind the new copy before letting the old one go, so the entries never point into a
    // released library.
    std::unique_ptr<platform::DynLib> library = platform::DynLib::Load("Qel.dll");
    QelEntries entries;
    bool complete = false;
    if (library) {
        entries.startprocessLive = library->Bind<QelStartProcessLiveFn>("startprocessLive");
        entries.processLive = library->Bind<QelProcessLiveFn>("processLive");
        complete = entries.startprocessLive && entries.processLive &&
                   library->Symbol("processSingleImage") && library->Symbol("processImageGroup") &&
                   library->Symbol("readOffsetMatrix");
    }
    g_entries = entries;
    g_library = std::move(library);
    return complete;
}

void UnloadQel() {
    g_entries = QelEntries();
    g_library.reset();
}

}  // namespace ulxgrab
