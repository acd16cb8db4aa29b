#include "grabber/core/ld_qel.h"

#include <memory>

#include "platform/dynlib.h"
#include "platform/immortal.h"

namespace ulxgrab {

namespace {

// Reached from the unload hook, which runs after static destructors at process exit.
struct QelBinding {
    std::unique_ptr<platform::DynLib> library;
    QelEntries entries;
};

QelBinding& Binding() {
    return platform::Immortal<QelBinding>();
}

}  // namespace

const QelEntries& Qel() {
    return Binding().entries;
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
    Binding().entries = entries;
    Binding().library = std::move(library);
    return complete;
}

void UnloadQel() {
    Binding().entries = QelEntries();
    Binding().library.reset();
}

}  // namespace ulxgrab
