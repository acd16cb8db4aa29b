/*
 * Implements the device access interface with plain system calls on /dev and file reads from
 * sysfs. The object holds no state: descriptors and mappings belong to the caller, who gives them
 * back through Close and Unmap. Open, Ioctl, Read and the directory watch fold errno into their
 * result as a negative number, so a caller need not look at errno itself.
 */
#include "platform/fw_device_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>

namespace platform::bus1394 {

namespace {

constexpr const char* kDeviceDirectory = "/dev";
constexpr const char* kSysfsDevices = "/sys/bus/firewire/devices/";

class SystemFiles final : public DeviceFiles {
  public:
    std::vector<std::string> DeviceNames() override {
        std::vector<std::string> names;
        DIR* dir = opendir(kDeviceDirectory);
        // An unreadable directory looks the same to the caller as one without nodes.
        if (dir == nullptr) return names;
        while (const dirent* entry = readdir(dir)) {
            if (IsNodeFileName(entry->d_name)) names.emplace_back(entry->d_name);
        }
        closedir(dir);
        return names;
    }

    int Open(const std::string& name) override {
        const std::string path = std::string(kDeviceDirectory) + "/" + name;
        // O_CLOEXEC keeps the descriptor out of programs started by exec. A refused open returns
        // -EACCES, for example.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }

    void Close(int fd) override { ::close(fd); }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        // A signal may interrupt the call; it is then repeated with the same argument, so callers
        // do not see -EINTR.
        for (;;) {
            const int result = ::ioctl(fd, request, argument);
            if (result >= 0) return result;
            if (errno != EINTR) return -errno;
        }
    }

    ssize_t Read(int fd, void* buffer, size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            // Zero is passed on as the end of the file, not retried.
            if (n >= 0) return n;
            if (errno != EINTR) return -errno;
        }
    }

    void* Map(int fd, size_t length, int protection) override {
        void* address = ::mmap(nullptr, length, protection, MAP_SHARED, fd, 0);
        // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers
        // that test for null.
        return address == MAP_FAILED ? nullptr : address;
    }

    void Unmap(void* address, size_t length) override { ::munmap(address, length); }

    // The watch covers the whole directory, so records for other devices arrive too, and the
    // reader has to pick out the node names.
    int WatchDeviceDirectory() override {
        const int fd = inotify_init1(IN_CLOEXEC);
        if (fd < 0) return -errno;
        // Permissions change after a node appears, when the device manager applies its rules.
        if (inotify_add_watch(fd, kDeviceDirectory,
                              IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) <
            0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return -error;
        }
        return fd;
    }

    std::string ReadAttribute(const std::string& name, const char* attribute) override {
        std::ifstream in(std::string(kSysfsDevices) + name + "/" + attribute);
        std::string value;
        // If the file did not open, getline leaves the value empty.
        std::getline(in, value);
        return value;
    }
};

}  // namespace

bool IsNodeFileName(std::string_view name) {
    if (name.size() < 3 || name.substr(0, 2) != "fw") return false;
    for (const char c : name.substr(2)) {
        // The cast matters: isdigit is undefined for a negative char other than EOF.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::shared_ptr<DeviceFiles> SystemDeviceFiles() {
    return std::make_shared<SystemFiles>();
}

}  // namespace platform::bus1394
