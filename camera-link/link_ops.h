// Operations behind the connection and command exports, shared with the other camera-link
// components that talk to a camera (stream starts, the hot-plug threads, start-up).
#pragma once

#include <cstdint>

#include "camera-link/cam_slots.h"

namespace corvane {

// One enumeration with retries every `stepMs` for at most `limitMs`, stored in FoundCams and
// given to the slots. Fills count and serials (5 at most) when they are given.
void FindCamerasInto(uint32_t limitMs, uint32_t stepMs, int32_t* count, int32_t* serials);

// Gives the cameras of the last enumeration to the slots that can take them.
void AssignFoundCamsToSlots(const FoundCamList& found);

// CrvnDev::Connect, asked again every 300 ms while it answers "retry", at most 15 more times.
int ConnectWithRetries(CrvnDev& dev, uint32_t guidHi, uint32_t guidLo);

// The command exchange of crvn_operate_command on a connected camera; returns a LINK_* code.
int32_t OperateCommand(CrvnDev& dev, const char* command, char* answer, int32_t timeoutMs);

// The version check that follows a successful open.
void CheckCameraVersion(CrvnDev& dev);

}  // namespace corvane
