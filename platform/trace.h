// Debugger output of the libraries: off by default, stderr when CORVANE_TRACE=1, and a capture
// hook through which tests read every text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Writes one text as it stands (texts carry their own line ends).
void DebugOut(std::string_view text);

// printf-style composition, bounded to 2000 characters like the libraries' shared text buffer.
void DebugOutF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a std::string with printf rules (no length limit).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

using TraceSink = std::function<void(std::string_view)>;
// Installs a sink that sees every text (nullptr removes it). Tests only.
void SetTraceSink(TraceSink sink);

}  // namespace platform
