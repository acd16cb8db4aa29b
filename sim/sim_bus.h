// An in-process IEEE 1394 bus: simulated devices attach to it, the host side sees them through
// the platform::bus1394 interface (device lists, handles, address ranges, isochronous channels).
// A device model implements BusDevice; it talks back to the host through the BusPort it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus1394.h"
#include "platform/guid.h"

namespace sim {

namespace bus = platform::bus1394;

// How a device answered one register access of the host.
struct Reply {
    bus::Status status = bus::kOk;
    uint32_t delayMs = 0;  // tick milliseconds before the response arrives
    bool silent = false;   // no response at all: the host's request times out
};

// The device's way back to the host, valid while it is attached. Thread-safe.
class BusPort {
  public:
    virtual ~BusPort() = default;
    // A block write into a host address range. Fails (non-zero) when no range of a handle opened
    // on this device covers the bytes, when a queued-buffer range has no buffer queued, or when
    // the device has left the bus.
    virtual bus::Status WriteToHost(uint64_t offset48, const void* data, uint32_t length) = 0;
    // A block read from a driver-memory range with read access.
    virtual bus::Status ReadFromHost(uint64_t offset48, void* data, uint32_t length) = 0;
    // One isochronous packet (header quadlet first, big-endian; a non-zero sy field in its low
    // four bits marks the first packet of a frame). False when nobody listens on the channel.
    virtual bool SendIsoPacket(uint32_t channel, const void* packet, uint32_t length) = 0;
    // The end of a frame that came out shorter than the listener's buffer: completes the
    // partly filled buffer with what it holds.
    virtual void EndIsoFrame(uint32_t channel) = 0;
    // A bus reset the device initiates, as any node may. May be called from the device's own
    // thread: while a device is being plugged or unplugged it resets nothing (false), nor does a
    // port that cannot reset its bus.
    virtual bool ResetBus() { return false; }
};

// A simulated node. Register handlers run in the host's calling thread without any bus lock
// held; they may be called concurrently with OnAttach / OnDetach and must be thread-safe.
class BusDevice {
  public:
    virtual ~BusDevice() = default;

    virtual uint64_t UniqueId() const = 0;  // GuidHi in the high, GuidLo in the low half
    virtual platform::Guid InterfaceClass() const = 0;  // the class the node is published under
    virtual std::string InterfaceName() const;          // path in device-change broadcasts

    virtual Reply Read(uint64_t offset48, uint8_t* data, uint32_t length) = 0;
    virtual Reply Write(uint64_t offset48, const uint8_t* data, uint32_t length) = 0;

    // The device is on the bus from OnAttach to OnDetach. OnDetach must stop every thread of the
    // device that uses the port before it returns.
    virtual void OnAttach(std::shared_ptr<BusPort> port) = 0;
    virtual void OnDetach() = 0;
    virtual void OnBusReset() {}
};

class SimBus final : public bus::Bus {
  public:
    using DeviceId = uint32_t;

    SimBus();
    // Detaches every device (their threads end) and marks every open handle gone.
    ~SimBus() override;
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Plugs the device in and broadcasts its arrival; the id stays valid until Detach.
    DeviceId Attach(std::shared_ptr<BusDevice> device);
    // Unplugs (removal broadcast) and forgets the device.
    void Detach(DeviceId id);
    // The device leaves the bus but stays known, so that Replug can bring it back; handles opened
    // on it stay gone. Both broadcast. Neither may be called from a device's own thread.
    void Unplug(DeviceId id);
    void Replug(DeviceId id);
    bool IsPresent(DeviceId id) const;
    std::shared_ptr<BusDevice> Device(DeviceId id) const;
    std::vector<DeviceId> Devices() const;  // attach order, present or not
    // 0 when no device has that unique ID.
    DeviceId FindDevice(uint64_t uniqueId) const;

    // A bus reset: completes every WaitBusReset with kBusResetOccurred and tells the devices.
    void ResetBus();

    void SetHostUniqueId(uint64_t id);
    uint64_t HostUniqueId() const;
    void SetHostInfoFails(bool fails);

    // Packets that reached no listening buffer, per bus (for tests of the stream's pacing).
    uint64_t DroppedIsoPackets() const;

    // bus1394::Bus
    std::unique_ptr<bus::DeviceList> OpenDeviceList(const platform::Guid& interfaceClass) override;
    uint32_t CountDevices(const platform::Guid& interfaceClass) override;

    struct Core;

  private:
    void Plug(DeviceId id, bool arrival);
    void Leave(DeviceId id, bool forget, bool broadcast);

    std::shared_ptr<Core> core_;
};

}  // namespace sim
