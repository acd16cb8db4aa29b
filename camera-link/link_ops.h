// The camera operations behind the connection and command exports, shared with the other
// camera-link components that talk to a camera (stream starts, the hot-plug threads, start-up).
#pragma once

#include <cstdint>

#include "camera-link/cam_slots.h"

namespace corvane {

// One enumeration with retries every `stepMs` for at most `limitMs`, stored in FoundCams and
// given to the slots. Fills count and serials (5 at most) when they are given.
void FindCamerasInto(uint32_t limitMs, uint32_t stepMs, int32_t* count, int32_t* serials);

// Gives the cameras of the last enumeration to the slots that can take them.
void AssignFoundCamsToSlots(const FoundCamList& found);

// The serials (low 16 bits of GuidHi) of the first `n` cameras of `found`, when `serials` is
// given.
void CopySerials(const FoundCamList& found, int n, int32_t* serials);

// crvn_open_connect: the handle of the slot whose camera has `serial` and is now connected, or
// a LINK_* code.
int32_t OpenConnect(int32_t serial);
// crvn_close_connect on a slot the export frame found; a LINK_* code.
int32_t CloseConnect(CameraSlot& slot, CrvnDev& dev);

// CrvnDev::Connect, asked again every 300 ms while it answers "retry", at most 15 more times.
CamStatus ConnectWithRetries(CrvnDev& dev, uint32_t guidHi, uint32_t guidLo);

// The command exchange of crvn_operate_command on a connected camera; returns a LINK_* code.
int32_t OperateCommand(CrvnDev& dev, const char* command, char* answer, int32_t timeoutMs);

// The version check that follows a successful open.
void CheckCameraVersion(CrvnDev& dev);

}  // namespace corvane
