// The kernel's FireWire character devices as the Linux bus backend reaches them: the node files
// of /dev with their open, ioctl, event reads and isochronous buffer mapping, the inotify watch
// on the device directory, and the nodes' sysfs attributes. The system's form goes to the
// kernel; a test puts a peer here that plays the kernel's side with the kernel's own structures
// (<linux/firewire-cdev.h>, <sys/inotify.h>), so that everything above it is the real code.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bus1394 {

// "fw" and a decimal number: how the kernel names its FireWire node files.
bool IsNodeFileName(std::string_view name);

class DeviceFiles {
  public:
    virtual ~DeviceFiles() = default;

    // Names of the FireWire node files present ("fw0", "fw1", ...), in no particular order.
    virtual std::vector<std::string> DeviceNames() = 0;
    // A descriptor on the node file `name`, which poll(2) can wait on, or -errno.
    virtual int Open(const std::string& name) = 0;
    // Closes a descriptor of Open or WatchDeviceDirectory.
    virtual void Close(int fd) = 0;
    // The ioctl's non-negative result, or -errno.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    // One event (for a watch: whole inotify records) into `buffer`: the bytes read, 0 when the
    // file has ended, or -errno.
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
    // A shared mapping of the descriptor's isochronous buffer, or null.
    virtual void* Map(int fd, size_t length, int protection) = 0;
    virtual void Unmap(void* address, size_t length) = 0;
    // A descriptor that delivers inotify records whenever a node file appears, vanishes or
    // changes its permissions, or -errno.
    virtual int WatchDeviceDirectory() = 0;
    // The node's sysfs attribute (is_local, guid), without its line end; empty when unreadable.
    virtual std::string ReadAttribute(const std::string& name, const char* attribute) = 0;
};

// /dev, /sys/bus/firewire and the kernel itself.
std::shared_ptr<DeviceFiles> SystemDeviceFiles();

}  // namespace platform::bus1394
