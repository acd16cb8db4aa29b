// Camera commands as the visible-image, premium and dialog code sends them: one exchange through
// the command channel judged by the answer check, and readers for the answers' numbers and words
// that never overrun or overflow, whatever the camera sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "camera-link/cam_receiver.h"
#include "platform/messages.h"

namespace corvane {

class CrvnDev;

// One command and its answer.
struct Exchange {
    int32_t result = 0;  // the LINK_* result of the exchange
    char answer[CamReceiver::kBlockBytes] = {};
    // Sent, answered in time, and not with "!ERR" (the answer check, without a box).
    bool ok = false;
};

// Sends `command` and waits up to `timeoutMs` for its answer. With `window` a failure shows the
// answer check's warning box over it.
Exchange Command(CrvnDev& dev, const std::string& command, int32_t timeoutMs,
                 platform::Hwnd window = 0);
// Only whether the exchange passed the answer check.
bool CommandOk(CrvnDev& dev, const std::string& command, int32_t timeoutMs,
               platform::Hwnd window = 0);

// Readers of an answer that begins with `prefix` ("!vislvl", "!cmosbyte 16,"): blanks after the
// prefix are skipped. Whole numbers saturate to the int range.
std::optional<int> AnswerInt(const char* answer, std::string_view prefix);
// Two whole numbers separated by a comma ("!smooth %d,%d").
bool AnswerIntPair(const char* answer, std::string_view prefix, int& first, int& second);
std::optional<double> AnswerDouble(const char* answer, std::string_view prefix);
// The word after the prefix (up to the next blank), cut to `maxChars` characters; empty words
// give nothing.
std::optional<std::string> AnswerWord(const char* answer, std::string_view prefix, size_t maxChars);

}  // namespace corvane
