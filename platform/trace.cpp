/*
 * Passes each text to the installed sink and, if enabled, to stderr; one mutex covers both outputs
 * and the exchange of the sink.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/immortal.h"

namespace platform {
namespace {

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}
TraceSink& Sink() {
    struct SinkTag;
    return Immortal<TraceSink, SinkTag>();
}
bool ToStderr() {
    // Read once, at the first output; later changes to the variable have no effect.
    static const bool on = [] {
        const char* v = std::getenv("CORVANE_TRACE");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return on;
}

}  // namespace

void DebugOut(std::string_view text) {
    std::lock_guard<std::mutex> guard(SinkLock());
    // The sink runs with the lock held, so it must not call DebugOut or SetTraceSink itself.
    if (Sink()) Sink()(text);
    if (ToStderr()) std::fwrite(text.data(), 1, text.size(), stderr);
}

void DebugOutF(const char* format, ...) {
    char buffer[2000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    DebugOut(buffer);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it gets a copy.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One more for the terminator: n = 5 gives 6, then 5 again.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

void SetTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> guard(SinkLock());
    Sink() = std::move(sink);
}

}  // namespace platform
