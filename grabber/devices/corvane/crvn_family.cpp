/*
 * Stateless helpers that put limits around camera-library calls, buffers and polling. Text
 * commands go through OperateCommand, which turns a failed call into an answer starting with
 * "ERR,"; SendTrigger searches its answer for that mark. GrabTriggeredFrame polls the grabber
 * until a frame's own header shows the trigger.
 */
#include "grabber/devices/corvane/crvn_family.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <variant>

#include "grabber/devices/corvane/ld_corvane.h"
#include "grabber/util/native_path.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "platform/clock.h"
#include "platform/registry.h"

namespace ulxgrab {

namespace {

constexpr size_t kCommandBytes = 110;
constexpr size_t kMessageBytes = 4096;
constexpr int32_t kTriggerTimeoutMs = 2000;
// Header byte of the frame flags; bit 7 marks a triggered frame.
constexpr size_t kFrameFlagsOffset = 1608;
constexpr uint8_t kTriggeredFrame = 0x80;
constexpr int32_t kDeviceWaitLimitMs = 600000;
constexpr int32_t kDeviceWaitStepMs = 500;
// Buffers beyond this are refused: no configuration of these cameras comes near it.
constexpr int64_t kMaxRecordBytes = int64_t{1} << 30;

// Accepts a number, a text or raw bytes read as text. A number above the signed range turns
// negative, which the camera wait treats as no camera yet.
int32_t RegistryInteger(const platform::registry::Value& value) {
    if (const auto* number = std::get_if<uint32_t>(&value)) return static_cast<int32_t>(*number);
    if (const auto* text = std::get_if<std::string>(&value)) return StrToIntSafe(*text);
    const auto& bytes = std::get<std::vector<uint8_t>>(value);
    return StrToIntSafe(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

bool AllocateRecord(std::vector<uint8_t>& buffer, int64_t bytes) {
    // Tested before the cast, which would turn a negative size into a huge one. On refusal the
    // buffer keeps its old size and content.
    if (bytes < 0 || bytes > kMaxRecordBytes) return false;
    try {
        buffer.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void CopyBounded(uint8_t* to, const uint8_t* from, int64_t available, int64_t wanted) {
    // With 100 bytes available and 150 wanted, 100 are copied and 50 zeroed. A negative available
    // count copies nothing and zeroes all 150; a negative wanted count writes nothing.
    const int64_t copy = std::clamp<int64_t>(available, 0, std::max<int64_t>(wanted, 0));
    if (copy > 0) std::memcpy(to, from, static_cast<size_t>(copy));
    if (wanted > copy) std::memset(to + copy, 0, static_cast<size_t>(wanted - copy));
}

void ReadConfWithOrigin(TGrabber& grabber, int32_t handle, const std::string& fileName,
                        const std::string& section) {
    // The qualified name bypasses virtual dispatch, so an override of ReadConf can call this
    // helper without recursing.
    grabber.TGrabber::ReadConf(handle, fileName, section);
    TXIniFile ini(NativePath(fileName));
    grabber.ImgX0 = ini.ReadInteger(section, "ImgX0", 0);
    grabber.ImgY0 = ini.ReadInteger(section, "ImgY0", 0);
}

bool SelectorMatches(int32_t frameSelector, int32_t loopPos) {
    return frameSelector == -2 || frameSelector == -3 || frameSelector == loopPos;
}

void OperateCommand(CrvnOperateCommandFn entry, int32_t handle, const std::string& command,
                    int32_t timeoutMs, std::string& answer) {
    // At most 109 characters pass, which leaves the last byte of the buffer as the terminating
    // zero.
    if (command.size() >= kCommandBytes) {
        answer = "ERR," + IntToStr(LINK_ERR_SEND);
        return;
    }
    char text[kCommandBytes] = {};
    std::memcpy(text, command.data(), command.size());
    char reply[kCrvnAnswerBytes] = {};
    const int32_t result = CallLink(entry, handle, text, reply, timeoutMs);
    // The bounded length keeps the read inside the buffer even if the reply fills it without a
    // terminating zero.
    if (result == 0)
        answer.assign(reply, strnlen(reply, sizeof reply - 1));
    else
        answer = "ERR," + IntToStr(result);
}

void ReceiveMessage(CrvnRecvMessageFn entry, int32_t handle, std::string& message) {
    // Cleared first, so a failed call or a missing entry cannot leave the previous message behind.
    message.clear();
    char text[kMessageBytes] = {};
    if (CallLink(entry, handle, text) == 0) message.assign(text, strnlen(text, sizeof text - 1));
}

int32_t WaitForCameraCount(const std::string& key, int32_t timeoutMs) {
    // 2000 ms gives 4 reads. 300 ms gives 0, yet the loop body still runs once, and each read
    // comes after a 500 ms sleep.
    int32_t attempts = std::min(timeoutMs, kDeviceWaitLimitMs) / kDeviceWaitStepMs;
    int32_t count = 0;
    do {
        platform::SleepMs(kDeviceWaitStepMs);
        const auto value =
            platform::registry::ReadValue(platform::registry::Root::LocalMachine, key, "Count");
        // A missing value counts as 0, so polling goes on until the driver writes one.
        count = value ? RegistryInteger(*value) : 0;
        --attempts;
    } while (count <= 0 && attempts > 0);
    return count;
}

bool GrabTriggeredFrame(TGrabber& grabber, std::vector<uint8_t>& frame) {
    // The flag byte at 1608 is read below, so the frame needs at least 1609 bytes.
    if (frame.size() <= kFrameFlagsOffset) return false;
    const uint32_t start = platform::TickCount();
    for (;;) {
        if (grabber.GrabFrame(frame.data(), -2, 0) &&
            (frame[kFrameFlagsOffset] & kTriggeredFrame) != 0)
            return true;
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. Testing after the grab gives even a zero TriggerTO one attempt.
        if (static_cast<int64_t>(platform::TickCount() - start) >= grabber.TriggerTO) return false;
        platform::SleepMs(1);
    }
}

bool SendTrigger(TGrabber& grabber, bool on) {
    std::string answer;
    grabber.SendCommand(on ? ":trigger 1" : ":trigger 0", kTriggerTimeoutMs, answer);
    return UpperCase(answer).find("ERR") == std::string::npos;
}

}  // namespace ulxgrab
