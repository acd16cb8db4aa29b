/*
 * Opens named devices by loading a driver module for each and forwards numbered requests to the
 * functions it exports. Open devices sit in one process-wide table guarded by its lock, and a
 * handle is just a slot's position in it. Calls into a driver run with the table's lock released,
 * so a slow request on one device does not keep others from being looked up. A closed slot is free
 * again, so its handle value can come back from a later open.
 */
#include "platform/portio.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dynlib.h"
#include "platform/immortal.h"

namespace platform::portio {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
// Handles step by 4 from 4, as the system's handles do: never 0 and never kInvalidHandle.
constexpr Handle kHandleStep = 4;

struct OpenDeviceEntry {
    std::unique_ptr<DynLib> module;
    DriverControlFn control = nullptr;
    DriverCloseFn close = nullptr;
    int32_t device = -1;
};

struct DeviceTable {
    std::mutex lock;
    std::vector<std::unique_ptr<OpenDeviceEntry>> slots;  // index = handle / 4 - 1
};

DeviceTable& Table() {
    return Immortal<DeviceTable>();
}

// The caller holds table.lock. Handle 12 gives index 12 / 4 - 1 = 2; values such as 0, -1 or 6 are
// refused first, and a closed slot yields null.
OpenDeviceEntry* Find(DeviceTable& table, Handle handle) {
    if (handle < kHandleStep || handle % kHandleStep != 0) return nullptr;
    const size_t index = static_cast<size_t>(handle / kHandleStep - 1);
    return index < table.slots.size() ? table.slots[index].get() : nullptr;
}

}  // namespace

std::string DriverModuleName(std::string_view device) {
    if (device.substr(0, kDevicePrefix.size()) != kDevicePrefix) return {};
    const std::string_view name = device.substr(kDevicePrefix.size());
    // Separators and the two dot names are refused, so what is left is a plain file name without a
    // folder.
    if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos || name == "." ||
        name == "..")
        return {};
    return std::string(name) + ".dll";
}

Handle OpenDevice(std::string_view device) {
    const std::string moduleName = DriverModuleName(device);
    if (moduleName.empty()) return kInvalidHandle;
    auto entry = std::make_unique<OpenDeviceEntry>();
    entry->module = DynLib::Load(moduleName);
    if (!entry->module) return kInvalidHandle;
    const auto open = entry->module->Bind<DriverOpenFn>(kDriverOpenName);
    entry->control = entry->module->Bind<DriverControlFn>(kDriverControlName);
    entry->close = entry->module->Bind<DriverCloseFn>(kDriverCloseName);
    if (!open || !entry->control || !entry->close) return kInvalidHandle;
    // The view may lack a terminating zero, which the driver's C string needs.
    const std::string name(device);
    entry->device = open(name.c_str());
    if (entry->device < 0) return kInvalidHandle;

    DeviceTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    size_t index = 0;
    while (index < table.slots.size() && table.slots[index]) ++index;
    if (index == table.slots.size()) table.slots.emplace_back();
    table.slots[index] = std::move(entry);
    return static_cast<Handle>((index + 1) * kHandleStep);
}

bool DeviceIoControl(Handle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* returned) {
    // Stands in for `returned`, so the driver gets a valid pointer even when the caller passes
    // null.
    uint32_t written = 0;
    DriverControlFn control = nullptr;
    int32_t device = -1;
    {
        DeviceTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        if (OpenDeviceEntry* entry = Find(table, handle)) {
            control = entry->control;
            device = entry->device;
        }
    }
    // A request may take a while; the module stays loaded until the handle is closed, which
    // the caller does not do while a request of its own runs.
    const bool ok = control && control(device, code, in, inSize, out, outSize, &written) != 0;
    if (returned) *returned = written;
    return ok;
}

bool CloseDevice(Handle handle) {
    std::unique_ptr<OpenDeviceEntry> entry;
    {
        DeviceTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        if (!Find(table, handle)) return false;
        // Moving the entry out empties the slot, so a second close of the handle returns false.
        // The module object lives on in entry until after the driver's close function has run.
        entry = std::move(table.slots[static_cast<size_t>(handle / kHandleStep - 1)]);
    }
    entry->close(entry->device);
    return true;
}

}  // namespace platform::portio
