// Device files of kernel drivers that a library drives with numbered requests (the port-I/O
// frame grabber's "\\.\Fg32Dev"). There is no such driver here: a device "\\.\Name" is handed to
// a driver module found through dynlib as Name.dll (libName.so), which opens it and serves the
// requests. No module, or a module that refuses, and the open fails as it would without the
// driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::portio {

using Handle = int32_t;
inline constexpr Handle kInvalidHandle = -1;

// What a driver module exports, by these names. A module opens a device under the name it was
// given and answers its requests: `returned` receives the bytes written to `out`.
extern "C" {
// A device number of the module's own (0 or more); negative when the module refuses the name.
using DriverOpenFn = int32_t (*)(const char* device);
// Non-zero when the request succeeded.
using DriverControlFn = int32_t (*)(int32_t device, uint32_t code, const void* in, uint32_t inSize,
                                    void* out, uint32_t outSize, uint32_t* returned);
using DriverCloseFn = int32_t (*)(int32_t device);
}
inline constexpr const char* kDriverOpenName = "portio_open";
inline constexpr const char* kDriverControlName = "portio_control";
inline constexpr const char* kDriverCloseName = "portio_close";

// The driver module of a device name, "\\.\Fg32Dev" gives "Fg32Dev.dll"; empty for names of any
// other form (a name with a path separator or without the device prefix).
std::string DriverModuleName(std::string_view device);

// Opens the device; kInvalidHandle when no driver module is found, it lacks an entry or it
// refuses the device. Every handle is above 0 and stays valid until CloseDevice.
Handle OpenDevice(std::string_view device);
// One request of the device. False for a handle that is not open and when the driver fails;
// `returned` (when not null) is 0 then unless the driver said otherwise.
bool DeviceIoControl(Handle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* returned);
// False for a handle that is not open.
bool CloseDevice(Handle handle);

}  // namespace platform::portio
