// IEEE 1394 bus access as the camera link needs it: device lists by interface class, device
// handles, asynchronous block reads and writes, host address ranges that a device writes into,
// isochronous reception into caller buffers, and bus resets. Only what standard 1394 transactions
// do, so that a libraw1394 backend can sit behind the same interface as the simulated bus.
//
// Every operation returns a Status, 0 for success. A device handle holds at most one address
// range or one isochronous reception, so a camera uses several handles.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/guid.h"

namespace platform::bus1394 {

using Status = uint32_t;

constexpr Status kOk = 0;
constexpr Status kErrorGeneric = 0xE0000001;      // request failed / handle not usable
constexpr Status kIsoResourcesHeld = 0xE0000030;  // isochronous resources are held already
constexpr Status kNoBuffer = 0xE0000100;          // no buffer given
constexpr Status kDeviceGone = 0xE0000200;        // the device left the bus
constexpr Status kBadParameter = 0xE0000300;
constexpr Status kBusResetOccurred = 0xE0000350;   // a wait for a bus reset saw one
constexpr Status kGenerationError = 0xE0000351;    // a bus reset ended the request's generation
constexpr Status kHandleBusy = 0xE0000340;         // the handle holds a range or reception already
constexpr Status kHandleBusyPending = 0xE0000341;  // the handle has requests outstanding
constexpr Status kAddressInUse = 0xE0000360;       // the host address range overlaps another
constexpr Status kTimeout = 0xE0008003;
constexpr Status kNoSuchInterface = 0xE0008010;  // no interface has that index
constexpr Status kCancelled = 0xE0008020;        // a wait was cancelled by its owner
// Completion status of a request that was aborted (the system's "operation aborted").
constexpr Status kRequestAborted = 995;

constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
constexpr uint32_t kMaxInterfaceIndex = 62;

// Offset low, offset high, byte length, flags of every asynchronous register access.
struct AsyncRequest {
    uint32_t offsetLow = 0;
    uint32_t offsetHigh = 0;
    uint32_t length = 0;
    uint32_t flags = 16;
};

enum class RangeMode : uint32_t { DriverMemory = 0, QueuedBuffers = 1 };
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 2;

// A host address range that devices write into.
struct RangeSpec {
    RangeMode mode = RangeMode::DriverMemory;
    uint64_t offset = 0;  // 48-bit host offset
    uint32_t length = 0;
    uint32_t access = kAccessWrite;
    uint32_t notifyFlags = 32;
    uint32_t triggerOffset = 0;
};

struct IsoParams {
    uint32_t flags = 0x22;
    uint32_t channel = 0;  // 0..63
    uint32_t speedCode = 4;
    uint32_t bytesPerPacket = 0;  // payload bytes per packet after stripping
    uint32_t bufferCount = 0;
    uint32_t bufferSize = 0;
    uint32_t quadletsToStrip = 1;  // header quadlets removed from the front of every packet
};

// Node address and config info: bytes 12..15 / 16..19 hold the node's unique ID low / high
// quadlet, big-endian.
using ConfigInfo = std::array<uint8_t, 56>;

// One overlapped request over a caller buffer: an address-event wait, a queued range buffer or an
// isochronous listen buffer. The bus fills the buffer in place and completes the request.
class IoRequest {
  public:
    IoRequest() = default;
    IoRequest(const IoRequest&) = delete;
    IoRequest& operator=(const IoRequest&) = delete;

    // Arms the request over `buffer` (not owned) of `size` bytes.
    void Arm(uint8_t* buffer, uint32_t size);
    // True when the request completed within `ms` tick milliseconds.
    bool Wait(uint32_t ms = kNoTimeout);
    bool Done() const;
    Status status() const;
    uint32_t transferred() const;
    uint8_t* buffer() const { return buffer_; }
    uint32_t size() const { return size_; }

    // Bus side.
    void Complete(Status status, uint32_t transferred);

  private:
    uint8_t* buffer_ = nullptr;
    uint32_t size_ = 0;
    mutable std::mutex lock_;
    std::condition_variable done_;
    bool complete_ = false;
    Status status_ = kOk;
    uint32_t transferred_ = 0;
};

// The 2068-byte record of an address-event wait: a 20-byte head and up to 2048 data bytes.
// Head word 3 holds the number of data bytes the device wrote.
struct AddressEvent {
    static constexpr uint32_t kDataBytes = 2048;
    std::array<uint32_t, 5> head{};
    std::array<uint8_t, kDataBytes> data{};
    uint32_t length() const { return head[3]; }
};

// One open device handle.
class Device {
  public:
    virtual ~Device() = default;

    virtual Status ReadConfigInfo(ConfigInfo& info) = 0;
    // The host adapter's 64-bit unique ID (selector 0).
    virtual Status GetHostInfo(uint32_t selector, uint32_t& idHigh, uint32_t& idLow) = 0;

    virtual Status AsyncWrite(const AsyncRequest& request, const void* data,
                              uint32_t timeoutMs) = 0;
    virtual Status AsyncRead(const AsyncRequest& request, void* data, uint32_t timeoutMs) = 0;

    // The handle's host address range: created at spec.offset, accepting writes from this
    // handle's device only.
    virtual Status CreateRange(const RangeSpec& spec) = 0;
    virtual Status EnableRange(bool enable) = 0;
    virtual Status DeleteRange() = 0;
    virtual Status ReadRangeMemory(uint32_t offset, void* data, uint32_t length) = 0;
    virtual Status WriteRangeMemory(uint32_t offset, const void* data, uint32_t length) = 0;

    // Driver-memory ranges: the next device write into the range completes `event` with its
    // bytes. One wait may be queued at a time.
    virtual Status QueueAddressEventWait(AddressEvent& event, IoRequest& request) = 0;
    // Queued-buffer ranges: each device write fills and completes the oldest queued request.
    virtual Status QueueRangeBuffer(IoRequest& request) = 0;
    // Completes every queued request of the handle with kRequestAborted.
    virtual Status AbortRequests() = 0;

    virtual Status IsoAllocateResources(const IsoParams& params) = 0;
    virtual Status IsoFreeResources() = 0;
    // Queues a listen buffer: packets of the channel fill it in order, `bufferSize` bytes each.
    virtual Status IsoAttachBuffer(IoRequest& request) = 0;
    virtual Status IsoListen() = 0;
    virtual Status IsoStop() = 0;

    virtual Status BusReset(uint32_t flags) = 0;
    // Waits for a bus reset: kBusResetOccurred, kDeviceGone when the device left, kTimeout, or
    // kCancelled after CancelWaits. Resets are queued on the handle like the driver's events:
    // one that came since the handle's last wait returned (or since it was opened) ends the
    // wait at once, several of them as one.
    virtual Status WaitBusReset(uint32_t timeoutMs) = 0;
    // Ends a WaitBusReset of another thread (used at shut-down).
    virtual void CancelWaits() = 0;
};

// The driver's list of device interfaces of one class.
class DeviceList {
  public:
    virtual ~DeviceList() = default;
    // kNoSuchInterface when no interface has `index` (0..62).
    virtual Status Open(uint32_t index, std::unique_ptr<Device>& device) = 0;
};

class Bus {
  public:
    virtual ~Bus() = default;
    // Null when no device list can be made for the class.
    virtual std::unique_ptr<DeviceList> OpenDeviceList(const Guid& interfaceClass) = 0;
    // Number of devices of the class present (the driver's registry count).
    virtual uint32_t CountDevices(const Guid& interfaceClass) = 0;
};

// The bus of this process. Until one is installed, an empty bus on which no device exists.
Bus& CurrentBus();
std::shared_ptr<Bus> CurrentBusShared();
void InstallBus(std::shared_ptr<Bus> bus);

// A thread that hands every queued buffer of a queued-buffer range to its client: the data slave
// of the driver kit. The client decides per completed buffer whether reception goes on.
class DataSlave {
  public:
    class Client {
      public:
        virtual ~Client() = default;
        // Before a buffer is (re-)queued; false keeps it out of the queue.
        virtual bool OnBeforeQueue(IoRequest& request) = 0;
        // After a buffer completed; true re-queues it, false ends reception.
        virtual bool OnRequestComplete(IoRequest& request) = 0;
    };

    DataSlave() = default;
    ~DataSlave() { Stop(); }
    DataSlave(const DataSlave&) = delete;
    DataSlave& operator=(const DataSlave&) = delete;

    // Queues `count` buffers of `size` bytes on `device` (whose range is up) and starts the thread.
    bool Start(Device& device, Client& client, uint32_t count, uint32_t size);
    // Ends the thread: aborts the outstanding buffers and waits for it.
    void Stop();
    bool Running() const { return thread_.joinable(); }

  private:
    void Run();

    Device* device_ = nullptr;
    Client* client_ = nullptr;
    std::unique_ptr<uint8_t[]> memory_;
    std::unique_ptr<IoRequest[]> requests_;
    uint32_t count_ = 0;
    uint32_t size_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace platform::bus1394
