// The named internal statuses of the camera link's operations, and the one function that turns
// the camera operations' statuses into the LINK_* results of the exports.
#pragma once

#include <cstdint>

namespace corvane {

// Internal statuses of the camera operations (MapStatus turns them into LINK_* codes).
enum class CamStatus : int {
    Ok = 0,
    Failed = 1,  // CrvnDev::Connect: retry
    NotFound = 4,
    NoAnswer = 7,
    Timeout = 10,
    NoMessage = 11,
    NoFrame = 13,
};

// The LINK_* code of an internal status; the table also maps the statuses of the original's
// driver layer that no operation here gives.
int32_t MapStatus(int status);
inline int32_t MapStatus(CamStatus status) {
    return MapStatus(static_cast<int>(status));
}

// What one enumeration found (the values are what crvn_get_camguids returns).
enum class FindStatus : int {
    Found = 0,
    IndexMissing = 2,  // none, and an interface index was missing
    NoDeviceList = 3,
    NoneFound = 4,
};

// What a wait for the next bus reset ended with.
enum class BusResetWait : int { Nothing = 0, BusReset = 1, DeviceGone = 2 };

// The device-change registration (the values are what the hot-plug exports return).
enum class NotifyStatus : int { Registered = 0, NotRegistered = 1, Failed = 15 };

}  // namespace corvane
