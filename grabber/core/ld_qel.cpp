#include "grabber/core/ld_qel.h"

#include <memory>

#include "platform/dynlib.h"
#include "platform/immortal.h"

namespace ulxgrab {

namespace {

// The unload hook releases the library: it lives in storage that is never destroyed.
struct QelUnit {
    std::unique_ptr<platform::DynLib> library;
    QelEntries entries;
};

QelUnit& Unit() {
    return platform::Immortal<QelUnit>();
}

}  // namespace

const QelEntries& Qel() {
    return Unit().entries;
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
    Unit().entries = entries;
    Unit().library = std::move(library);
    return complete;
}

void UnloadQel() {
    Unit().entries = QelEntries();
    Unit().library.reset();
}

}  // namespace ulxgrab
