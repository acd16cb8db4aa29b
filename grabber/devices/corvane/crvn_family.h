// What the two Corvane grabbers share: calls through entries that a loaded library may lack, the
// command and message buffers of the camera's text channel, the wait for the driver's camera
// count and the trigger commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane.h"
#include "grabber/core/o_grabber.h"

namespace ulxgrab {

// The result of an entry the loaded library lacks: every caller takes it as a failure.
template <class Fn, class... Args>
int32_t CallLink(Fn entry, Args... args) {
    return entry ? static_cast<int32_t>(entry(args...)) : LINK_ERR_FAILED;
}

// `buffer` holds `bytes` afterwards; False for a size no configuration of these cameras comes
// near, or no memory.
bool AllocateRecord(std::vector<uint8_t>& buffer, int64_t bytes);

// Copies the first `wanted` bytes of a record of which `available` may be read; what the record
// lacks is zero.
void CopyBounded(uint8_t* to, const uint8_t* from, int64_t available, int64_t wanted);

// The base ReadConf (ShowErrMsg), then ImgX0 and ImgY0 of the same section (defaults 0).
void ReadConfWithOrigin(TGrabber& grabber, int32_t handle, const std::string& fileName,
                        const std::string& section);

// -2 and -3 take the latest frame; any other selector names the ring position it must have.
bool SelectorMatches(int32_t frameSelector, int32_t loopPos);

using CrvnOperateCommandFn = decltype(&::crvn_operate_command);
using CrvnRecvMessageFn = int32_t (*)(int32_t handle, char* message);

// The command in a 110-byte buffer and its answer from a cleared 2048-byte one: the answer text,
// or "ERR," and the entry's result. A command that does not fit is refused, not cut (a cut
// command could set another value than the one asked for): "ERR,-141" without a call.
void OperateCommand(CrvnOperateCommandFn entry, int32_t handle, const std::string& command,
                    int32_t timeoutMs, std::string& answer);
// A message from a 4096-byte buffer; empty when none came.
void ReceiveMessage(CrvnRecvMessageFn entry, int32_t handle, std::string& message);

// Reads the registry value Count under `key` (HKEY_LOCAL_MACHINE) every 500 ms until it is above
// 0 or min(timeoutMs, 600000) / 500 reads, at least one, are used; the last count read.
int32_t WaitForCameraCount(const std::string& key, int32_t timeoutMs);

// GrabFrame(frame, -2, 0) every millisecond until a frame whose header flags (byte 1608) carry
// the trigger bit 0x80 arrives (True; the pipeline has run on its image) or TriggerTO ms have
// passed (False). `frame` holds at least the header.
bool GrabTriggeredFrame(TGrabber& grabber, std::vector<uint8_t>& frame);

// ":trigger 1" or ":trigger 0" with 2000 ms; True when the upper-cased answer holds no "ERR".
bool SendTrigger(TGrabber& grabber, bool on);

}  // namespace ulxgrab
