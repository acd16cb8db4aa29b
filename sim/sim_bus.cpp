/*
 * Simulates a bus in memory, with host handles and device models meeting in a shared Core. Host
 * requests go through SimHandle straight into the device's Read or Write, whose reply decides
 * delay and status; in the other direction a device uses its Port to fill ranges and buffers that
 * handles have set up. Core::lock guards nodes, handle states and queues, and requests are
 * completed while it is held. plugLock is taken before it where both are needed, and stays held
 * during OnAttach, OnDetach and OnBusReset, while lock is free so that those callbacks can use the
 * port.
 */
#include "sim/sim_bus.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/trace.h"

namespace sim {

using bus::AddressEvent;
using bus::IoRequest;
using bus::Status;

namespace {

// Offsets have 48 bits: a range or access may end exactly at this value but not beyond it.
constexpr uint64_t kOffsetLimit = uint64_t{1} << 48;
// Driver memory is real memory here: a range larger than this is refused rather than allocated.
constexpr uint32_t kMaxDriverMemory = 16u << 20;
constexpr uint64_t kDefaultHostId = 0x0011060000C0FFEEull;

// Tick milliseconds to real time, so that waits follow the test time scale.
std::chrono::duration<double, std::milli> RealDuration(uint32_t tickMs) {
    // At a time scale of 10, 200 tick milliseconds become 20 real ones.
    return std::chrono::duration<double, std::milli>(tickMs / platform::TimeScale());
}

}  // namespace

// Built from the unique ID and the class alone, so a replugged device keeps its name. The ID
// 0x0000000100000002 appears as "0000000100000002", high half first.
std::string BusDevice::InterfaceName() const {
    const uint64_t id = UniqueId();
    return platform::Format("\\\\?\\1394#%08x%08x#%s", static_cast<uint32_t>(id >> 32),
                            static_cast<uint32_t>(id), InterfaceClass().ToString().c_str());
}

// The state of one open host handle. Owned by its SimHandle, registered with the core while the
// handle lives; every field is guarded by the core's lock.
struct HandleState {
    SimBus::DeviceId device = 0;
    uint64_t generation = 0;
    // Set when the device leaves and not cleared by a replug: the host has to open a new handle
    // then.
    bool gone = false;

    bool hasRange = false;
    bool rangeEnabled = false;
    bus::RangeSpec range;
    std::vector<uint8_t> memory;  // driver-memory ranges
    // The queues hold plain pointers to the caller's requests, so a request and its buffer must
    // stay alive until it is completed.
    std::deque<IoRequest*> rangeBuffers;
    // Set and cleared together with eventRequest; the event is where the completed wait finds its
    // data.
    AddressEvent* event = nullptr;
    IoRequest* eventRequest = nullptr;

    bool isoHeld = false;
    bool listening = false;
    bus::IsoParams iso;
    std::deque<IoRequest*> isoBuffers;
    uint32_t isoFill = 0;    // bytes already in the front buffer
    bool isoResync = false;  // packets were lost: wait for the next frame's first packet

    bool cancelPending = false;
    uint64_t resetsSeen = 0;  // the core's reset count when a wait of the handle last returned

    // The access has to lie wholly inside. In a range of 0x100 bytes at 0x1000, 0x10 bytes at
    // 0x10F0 fit exactly, and 0x11 bytes do not.
    bool Covers(uint64_t offset, uint32_t length) const {
        return hasRange && offset >= range.offset && offset + length <= range.offset + range.length;
    }
    // The queueing methods ask this first, because a request queued twice would be completed
    // twice, the second time perhaps after its owner has let it go.
    bool Queued(const IoRequest* r) const {
        return r == eventRequest ||
               std::find(rangeBuffers.begin(), rangeBuffers.end(), r) != rangeBuffers.end() ||
               std::find(isoBuffers.begin(), isoBuffers.end(), r) != isoBuffers.end();
    }
    // Completes every pending request with `status`; nothing touches their buffers afterwards.
    void CompleteAll(Status status) {
        for (IoRequest* r : rangeBuffers) r->Complete(status, 0);
        rangeBuffers.clear();
        if (eventRequest != nullptr) eventRequest->Complete(status, 0);
        eventRequest = nullptr;
        event = nullptr;
        // Only the front buffer can be partly filled, so it reports the bytes it has received and
        // those behind it report 0.
        bool front = true;
        for (IoRequest* r : isoBuffers) {
            r->Complete(status, front ? isoFill : 0);
            front = false;
        }
        isoBuffers.clear();
        isoFill = 0;
    }
    void ReleaseRange() {
        hasRange = false;
        rangeEnabled = false;
        memory.clear();
        // clear() alone would keep the capacity, which can be as much as kMaxDriverMemory, for as
        // long as the handle is open.
        memory.shrink_to_fit();
    }
    void ReleaseIso() {
        isoHeld = false;
        listening = false;
    }
};

// Handles and device lists share ownership of the core, so they can outlive the SimBus and still
// lock it; their devices are simply gone by then.
struct SimBus::Core : std::enable_shared_from_this<SimBus::Core> {
    struct Node {
        DeviceId id = 0;
        std::shared_ptr<BusDevice> device;
        uint64_t uniqueId = 0;
        platform::Guid interfaceClass;
        bool present = false;
        uint64_t generation = 0;  // grows at every plug: handles of an earlier plug stay gone
        uint64_t plugOrder = 0;   // interface indices follow it
    };

    mutable std::mutex lock;
    std::condition_variable changed;  // presence, bus resets, cancelled waits
    std::vector<Node> nodes;
    // Points into the SimHandle objects. They register when constructed and remove themselves when
    // destroyed, both under lock.
    std::vector<HandleState*> handles;
    // Starts at 1 because 0 means "no device" in the results of Attach and FindDevice.
    DeviceId nextId = 1;
    uint64_t nextPlug = 1;
    uint64_t resetCount = 0;
    uint64_t hostId = kDefaultHostId;
    bool hostInfoFails = false;
    uint64_t droppedPackets = 0;

    // Serialises plugging, unplugging and the device side of bus resets, so that a device is
    // never attached and detached at the same time.
    std::mutex plugLock;

    // The caller holds lock, and may use the pointer only as long as it does: attaching or
    // forgetting a device moves the nodes.
    Node* FindNode(DeviceId id) {
        for (Node& n : nodes) {
            if (n.id == id) return &n;
        }
        return nullptr;
    }
    // The generation must match as well, so a port kept from before an unplug stays dead after the
    // device has been plugged in again.
    bool Present(DeviceId id, uint64_t generation) {
        Node* n = FindNode(id);
        return n != nullptr && n->present && n->generation == generation;
    }
    // CreateRange refuses overlaps, so at most one handle matches. An access that crosses from one
    // range into an adjacent one matches none and fails.
    HandleState* RangeAt(uint64_t offset, uint32_t length) {
        for (HandleState* h : handles) {
            if (h->Covers(offset, length)) return h;
        }
        return nullptr;
    }
    // IsoAllocateResources gives a channel to one handle at a time, so the first match is the only
    // one.
    HandleState* Listener(uint32_t channel) {
        for (HandleState* h : handles) {
            if (h->isoHeld && h->listening && h->iso.channel == channel && !h->gone) return h;
        }
        return nullptr;
    }

    void ResetBus() {
        std::unique_lock<std::mutex> plug(plugLock);
        ResetBusPlugLocked();
    }
    // A device's own thread may be the one that plugging waits for: it does not wait.
    bool TryResetBus() {
        std::unique_lock<std::mutex> plug(plugLock, std::try_to_lock);
        if (!plug) return false;
        ResetBusPlugLocked();
        return true;
    }
    // The caller holds plugLock. The devices are copied out under lock and called without it, as a
    // device may write to the host from OnBusReset and the port locks the core for that.
    void ResetBusPlugLocked() {
        std::vector<std::shared_ptr<BusDevice>> present;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Counted before the waiters are woken, since WaitBusReset recognises a reset by the
            // changed count.
            ++resetCount;
            for (const Node& n : nodes) {
                if (n.present) present.push_back(n.device);
            }
        }
        changed.notify_all();
        for (auto& d : present) d->OnBusReset();
    }
};

namespace {

// The device's port back to the host. It holds the core weakly: a device that keeps its port
// after the bus is gone only sees its writes fail.
class Port final : public BusPort {
  public:
    Port(std::weak_ptr<SimBus::Core> core, SimBus::DeviceId id, uint64_t generation)
        : core_(std::move(core)), id_(id), generation_(generation) {}

    Status WriteToHost(uint64_t offset, const void* data, uint32_t length) override {
        return Access(offset, data, length, bus::kAccessWrite, [&](HandleState& h, uint64_t at) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            if (h.range.mode == bus::RangeMode::DriverMemory) {
                // Access has checked the bounds, and the memory is as long as the range, so the
                // copy fits. The bytes are stored whether or not the host is waiting for an event.
                std::memcpy(h.memory.data() + at, bytes, length);
                if (h.eventRequest != nullptr) {
                    // The event carries at most kDataBytes of the write, while the range memory
                    // has taken all of it. Its head names the address in two halves: offset
                    // 0xFFFFF0001000 gives 0xF0001000 and then 0xFFFF.
                    const uint32_t n = std::min<uint32_t>(length, AddressEvent::kDataBytes);
                    h.event->head = {static_cast<uint32_t>(offset),
                                     static_cast<uint32_t>(offset >> 32), id_, n, 0};
                    std::memcpy(h.event->data.data(), bytes, n);
                    IoRequest* r = h.eventRequest;
                    // A wait serves one write; the host queues another for the next. Writes that
                    // come in between change the memory without leaving an event behind.
                    h.eventRequest = nullptr;
                    h.event = nullptr;
                    // The reported count includes the head, although the request was armed with
                    // the data part alone.
                    r->Complete(bus::kOk, static_cast<uint32_t>(sizeof(AddressEvent::head)) + n);
                }
                return bus::kOk;
            }
            // Queued buffers: the oldest one takes the write whole, or the write fails.
            if (h.rangeBuffers.empty()) return bus::kErrorGeneric;
            IoRequest* r = h.rangeBuffers.front();
            // A write that is too long fails before the buffer is taken off the queue, so the
            // buffer remains for the next write.
            if (length > r->size()) return bus::kErrorGeneric;
            h.rangeBuffers.pop_front();
            std::memcpy(r->buffer(), bytes, length);
            r->Complete(bus::kOk, length);
            return bus::kOk;
        });
    }

    Status ReadFromHost(uint64_t offset, void* data, uint32_t length) override {
        return Access(offset, data, length, bus::kAccessRead, [&](HandleState& h, uint64_t at) {
            // Queued buffers only take writes; there is no lasting memory behind them that a
            // device could read.
            if (h.range.mode != bus::RangeMode::DriverMemory) return bus::kErrorGeneric;
            std::memcpy(data, h.memory.data() + at, length);
            return bus::kOk;
        });
    }

    // False means that nobody listens on the channel, the device or bus has gone, or the packet is
    // null. A packet lost for want of a buffer still returns true, since the sender of an
    // isochronous packet gets no acknowledgement; such losses show in droppedPackets.
    bool SendIsoPacket(uint32_t channel, const void* packet, uint32_t length) override {
        auto core = core_.lock();
        if (!core) return false;
        std::lock_guard<std::mutex> guard(core->lock);
        HandleState* h = core->Present(id_, generation_) ? core->Listener(channel) : nullptr;
        if (h == nullptr || packet == nullptr) {
            ++core->droppedPackets;
            return false;
        }
        // A listener that ran out of buffers lost part of a frame; it starts again with the
        // packet that marks a frame's start (the sy field of the header quadlet), so that
        // every buffer still begins at a frame.
        const bool frameStart = length >= 4 && (platform::LoadBE32(packet) & 0xF) != 0;
        if (h->isoResync && !frameStart) {
            ++core->droppedPackets;
            return true;
        }
        // Cleared before the length is checked, so a frame's first packet ends the search even
        // when nothing is left of it after stripping.
        h->isoResync = false;
        // With one quadlet to strip, a packet of 1028 bytes loses its first 4 and stores 1024. A
        // packet no longer than the stripped part stores nothing and does not count as dropped.
        const uint64_t strip = uint64_t{h->iso.quadletsToStrip} * 4;
        if (length <= strip) return true;
        const auto* p = static_cast<const uint8_t*>(packet) + strip;
        uint32_t left = length - static_cast<uint32_t>(strip);
        // Packets fill the attached buffers back to back, the way the adapter's buffer-fill
        // mode does; a packet that overflows one buffer continues in the next.
        while (left > 0) {
            // Bytes that went into earlier buffers stay there; only the rest of the packet is
            // lost, and it counts as one dropped packet. isoFill is 0 here, so a buffer attached
            // later starts empty.
            if (h->isoBuffers.empty()) {
                ++core->droppedPackets;
                h->isoResync = true;
                return true;
            }
            IoRequest* r = h->isoBuffers.front();
            // Example: a buffer of 1000 bytes holds 900 and 300 are left. The first turn copies
            // 100 and completes it, the second puts 200 into the next buffer, and isoFill ends at
            // 200.
            const uint32_t n = std::min(left, r->size() - h->isoFill);
            std::memcpy(r->buffer() + h->isoFill, p, n);
            h->isoFill += n;
            p += n;
            left -= n;
            if (h->isoFill == r->size()) {
                h->isoBuffers.pop_front();
                h->isoFill = 0;
                r->Complete(bus::kOk, r->size());
            }
        }
        return true;
    }

    // Does not block: false means that the bus is gone or that a plug, unplug or other reset is
    // under way, and then no reset has happened.
    bool ResetBus() override {
        auto core = core_.lock();
        return core && core->TryResetBus();
    }

    void EndIsoFrame(uint32_t channel) override {
        auto core = core_.lock();
        if (!core) return;
        std::lock_guard<std::mutex> guard(core->lock);
        HandleState* h = core->Present(id_, generation_) ? core->Listener(channel) : nullptr;
        // A frame that exactly filled its last buffer has completed it already and left isoFill at
        // 0, so no empty completion follows.
        if (h == nullptr || h->isoBuffers.empty() || h->isoFill == 0) return;
        IoRequest* r = h->isoBuffers.front();
        h->isoBuffers.pop_front();
        const uint32_t n = h->isoFill;
        h->isoFill = 0;
        // Completed short, with the bytes received so far, so that the next frame starts in a
        // fresh buffer.
        r->Complete(bus::kOk, n);
    }

  private:
    // A block access of the device to a host range: `access(range, offset in range)` runs under
    // the core's lock once the bytes are known to lie in an enabled range of a handle opened on
    // this device that allows the access. Anything else is an address error.
    template <class Run>
    Status Access(uint64_t offset, const void* data, uint32_t length, uint32_t mode, Run access) {
        // The shared pointer keeps the core alive for the whole call; it is declared before the
        // guard, so the mutex is unlocked before the core can go.
        auto core = core_.lock();
        if (!core) return bus::kDeviceGone;
        if (length == 0 || data == nullptr || offset + length > kOffsetLimit) {
            return bus::kBadParameter;
        }
        std::lock_guard<std::mutex> guard(core->lock);
        if (!core->Present(id_, generation_)) return bus::kDeviceGone;
        HandleState* h = core->RangeAt(offset, length);
        // A device reaches only ranges of handles opened on itself; one that belongs to another
        // device's handle counts as unmapped.
        if (h == nullptr || h->gone || h->device != id_ || !h->rangeEnabled ||
            (h->range.access & mode) == 0) {
            return bus::kErrorGeneric;
        }
        return access(*h, offset - h->range.offset);
    }

    // A shared pointer would close a circle, as the core owns the node, the node the device, and
    // the device may keep its port.
    std::weak_ptr<SimBus::Core> core_;
    SimBus::DeviceId id_;
    uint64_t generation_;
};

// One open device handle of the host.
class SimHandle final : public bus::Device {
  public:
    SimHandle(std::shared_ptr<SimBus::Core> core, std::shared_ptr<BusDevice> device,
              SimBus::DeviceId id, uint64_t generation)
        : core_(std::move(core)), device_(std::move(device)) {
        state_.device = id;
        state_.generation = generation;
        // Starts at the present count, so resets from before the handle was opened do not end its
        // first wait.
        state_.resetsSeen = core_->resetCount;  // the caller holds the core's lock
        // The core keeps this address, so the handle must stay where it was built.
        core_->handles.push_back(&state_);
    }

    ~SimHandle() override {
        std::lock_guard<std::mutex> guard(core_->lock);
        // Pending requests end here, before the state leaves the list; afterwards nothing in the
        // core refers to them.
        state_.CompleteAll(bus::kRequestAborted);
        auto& hs = core_->handles;
        hs.erase(std::remove(hs.begin(), hs.end(), &state_), hs.end());
    }

    Status ReadConfigInfo(bus::ConfigInfo& info) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        info.fill(0);
        const uint64_t id = device_->UniqueId();
        // The device number goes into the six bits from 16 up: device 5 gives 0xFFC50000. Numbers
        // above 63 wrap, so device 65 reads like device 1.
        platform::StoreBE32(info.data(), 0xFFC00000u | (state_.device & 0x3F) << 16);
        // The low half of the unique ID comes first and the high half after it, each stored
        // big-endian.
        platform::StoreBE32(info.data() + 12, static_cast<uint32_t>(id));
        platform::StoreBE32(info.data() + 16, static_cast<uint32_t>(id >> 32));
        return bus::kOk;
    }

    Status GetHostInfo(uint32_t selector, uint32_t& idHigh, uint32_t& idLow) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (selector != 0) return bus::kBadParameter;
        if (core_->hostInfoFails) return bus::kErrorGeneric;
        idHigh = static_cast<uint32_t>(core_->hostId >> 32);
        idLow = static_cast<uint32_t>(core_->hostId);
        return bus::kOk;
    }

    Status AsyncWrite(const bus::AsyncRequest& request, const void* data,
                      uint32_t timeoutMs) override {
        if (request.length > 0 && data == nullptr) return bus::kBadParameter;
        // The device is called without the core's lock, so it may write to the host through its
        // port while it handles the request.
        return Transact(request, timeoutMs, [&](uint64_t offset) {
            return device_->Write(offset, static_cast<const uint8_t*>(data), request.length);
        });
    }

    Status AsyncRead(const bus::AsyncRequest& request, void* data, uint32_t timeoutMs) override {
        if (request.length > 0 && data == nullptr) return bus::kBadParameter;
        return Transact(request, timeoutMs, [&](uint64_t offset) {
            return device_->Read(offset, static_cast<uint8_t*>(data), request.length);
        });
    }

    Status CreateRange(const bus::RangeSpec& spec) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        // A handle has either an address range or isochronous resources, not both;
        // IsoAllocateResources makes the same check from its side.
        if (state_.hasRange || state_.isoHeld) return bus::kHandleBusy;
        if (spec.length == 0 || spec.offset + spec.length > kOffsetLimit ||
            (spec.mode != bus::RangeMode::DriverMemory &&
             spec.mode != bus::RangeMode::QueuedBuffers) ||
            (spec.mode == bus::RangeMode::DriverMemory && spec.length > kMaxDriverMemory)) {
            return bus::kBadParameter;
        }
        for (const HandleState* h : core_->handles) {
            // Checked against the handles of every device, as they share one host address space.
            // Ranges that merely touch are allowed: one ending at 0x1100 and one starting there do
            // not overlap.
            if (h->hasRange && spec.offset < h->range.offset + h->range.length &&
                h->range.offset < spec.offset + spec.length) {
                return bus::kAddressInUse;
            }
        }
        state_.hasRange = true;
        state_.rangeEnabled = true;
        state_.range = spec;
        // Driver memory starts as zeros. A range of queued buffers has none, and its writes go to
        // the requests.
        if (spec.mode == bus::RangeMode::DriverMemory) state_.memory.assign(spec.length, 0);
        return bus::kOk;
    }

    Status EnableRange(bool enable) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (!state_.hasRange) return bus::kErrorGeneric;
        // Switches only the device's access. Memory and queued requests are kept, and the host can
        // still read and write the memory of a disabled range.
        state_.rangeEnabled = enable;
        return bus::kOk;
    }

    Status DeleteRange() override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (!state_.hasRange) return bus::kErrorGeneric;
        // The requests are completed before the range is released, so that no caller is left
        // waiting for a range that no longer exists.
        for (IoRequest* r : state_.rangeBuffers) r->Complete(bus::kRequestAborted, 0);
        state_.rangeBuffers.clear();
        if (state_.eventRequest != nullptr) state_.eventRequest->Complete(bus::kRequestAborted, 0);
        state_.eventRequest = nullptr;
        state_.event = nullptr;
        state_.ReleaseRange();
        return bus::kOk;
    }

    Status ReadRangeMemory(uint32_t offset, void* data, uint32_t length) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        // Neither the enabled flag nor the access rights count here; they apply to the device's
        // side.
        const Status s = CheckMemory(offset, data, length);
        if (s == bus::kOk) std::memcpy(data, state_.memory.data() + offset, length);
        return s;
    }

    Status WriteRangeMemory(uint32_t offset, const void* data, uint32_t length) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        const Status s = CheckMemory(offset, data, length);
        if (s == bus::kOk) std::memcpy(state_.memory.data() + offset, data, length);
        return s;
    }

    Status QueueAddressEventWait(AddressEvent& event, IoRequest& request) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (!state_.hasRange || state_.range.mode != bus::RangeMode::DriverMemory) {
            return bus::kErrorGeneric;
        }
        // One event wait per handle: a second one is refused and the first stays queued.
        if (state_.eventRequest != nullptr) return bus::kHandleBusyPending;
        if (state_.Queued(&request)) return bus::kBadParameter;
        // Armed before it is stored, and both under the lock, so a device's write cannot complete
        // a request that is not ready.
        request.Arm(event.data.data(), AddressEvent::kDataBytes);
        state_.event = &event;
        state_.eventRequest = &request;
        return bus::kOk;
    }

    Status QueueRangeBuffer(IoRequest& request) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (!state_.hasRange || state_.range.mode != bus::RangeMode::QueuedBuffers) {
            return bus::kErrorGeneric;
        }
        if (request.buffer() == nullptr || request.size() == 0) return bus::kNoBuffer;
        if (state_.Queued(&request)) return bus::kBadParameter;
        request.Arm(request.buffer(), request.size());
        state_.rangeBuffers.push_back(&request);
        return bus::kOk;
    }

    Status AbortRequests() override {
        std::lock_guard<std::mutex> guard(core_->lock);
        // Requests of a gone device were completed when it left; aborting is still harmless.
        state_.CompleteAll(bus::kRequestAborted);
        return state_.gone ? bus::kDeviceGone : bus::kOk;
    }

    Status IsoAllocateResources(const bus::IsoParams& params) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (state_.isoHeld) return bus::kIsoResourcesHeld;
        if (state_.hasRange) return bus::kHandleBusy;
        if (params.channel > 63 || params.bufferSize == 0) return bus::kBadParameter;
        for (const HandleState* h : core_->handles) {
            // Channels belong to the bus, so one held by another device's handle is taken too.
            if (h->isoHeld && h->iso.channel == params.channel) return bus::kErrorGeneric;
        }
        state_.isoHeld = true;
        state_.listening = false;
        state_.iso = params;
        return bus::kOk;
    }

    Status IsoFreeResources() override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (!state_.isoHeld) return bus::kErrorGeneric;
        bool front = true;
        for (IoRequest* r : state_.isoBuffers) {
            // As in CompleteAll, the front buffer reports the part of a frame it already holds.
            r->Complete(bus::kRequestAborted, front ? state_.isoFill : 0);
            front = false;
        }
        state_.isoBuffers.clear();
        state_.isoFill = 0;
        state_.ReleaseIso();
        return bus::kOk;
    }

    Status IsoAttachBuffer(IoRequest& request) override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        // Buffers may be attached before IsoListen, and should be when no packet may be missed: a
        // listener without buffers drops what arrives.
        if (!state_.isoHeld) return bus::kErrorGeneric;
        if (request.buffer() == nullptr || request.size() == 0) return bus::kNoBuffer;
        if (state_.Queued(&request)) return bus::kBadParameter;
        request.Arm(request.buffer(), request.size());
        state_.isoBuffers.push_back(&request);
        return bus::kOk;
    }

    Status IsoListen() override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (!state_.isoHeld) return bus::kErrorGeneric;
        state_.listening = true;
        return bus::kOk;
    }

    Status IsoStop() override {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (state_.gone) return bus::kDeviceGone;
        if (!state_.isoHeld) return bus::kErrorGeneric;
        // The attached buffers and the fill of the front one stay as they are. Packets sent while
        // stopped are dropped and counted.
        state_.listening = false;
        return bus::kOk;
    }

    Status BusReset(uint32_t) override {
        {
            // The guard ends before ResetBus, which takes plugLock and then this lock; holding it
            // here would deadlock.
            std::lock_guard<std::mutex> guard(core_->lock);
            if (state_.gone) return bus::kDeviceGone;
        }
        core_->ResetBus();
        return bus::kOk;
    }

    Status WaitBusReset(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> guard(core_->lock);
        // Resets since the last wait returned are pending: one that came while nobody waited
        // ends the next wait at once (several count as one).
        auto over = [&] {
            return state_.gone || state_.cancelPending || core_->resetCount != state_.resetsSeen;
        };
        // kNoTimeout is a marker and not a duration, so it gets a wait of its own.
        if (timeoutMs == bus::kNoTimeout) {
            core_->changed.wait(guard, over);
        } else if (!core_->changed.wait_for(guard, RealDuration(timeoutMs), over)) {
            return bus::kTimeout;
        }
        // The order decides when several reasons meet: gone before cancelled, cancelled before
        // reset. A cancelled wait leaves resetsSeen alone, so a reset that came as well ends the
        // next wait.
        if (state_.gone) return bus::kDeviceGone;
        if (state_.cancelPending) {
            // A cancel is kept until a wait sees it, so one issued just before the wait began
            // still ends it.
            state_.cancelPending = false;
            return bus::kCancelled;
        }
        // With 3 resets seen and 5 counted, this wait returns once and the next one blocks until
        // the sixth.
        state_.resetsSeen = core_->resetCount;
        return bus::kBusResetOccurred;
    }

    void CancelWaits() override {
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            state_.cancelPending = true;
        }
        core_->changed.notify_all();
    }

  private:
    // Calls the device first and plays out the delay afterwards, so a request that times out has
    // still reached the device.
    template <class Call>
    Status Transact(const bus::AsyncRequest& request, uint32_t timeoutMs, Call call) {
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            if (state_.gone) return bus::kDeviceGone;
        }
        // The upper 16 bits of offsetHigh are ignored: 0xFFFF and 0xF0000000 make 0xFFFFF0000000.
        const uint64_t offset =
            (static_cast<uint64_t>(request.offsetHigh & 0xFFFF) << 32) | request.offsetLow;
        const Reply reply = call(offset);
        const bool limited = timeoutMs != bus::kNoTimeout;
        // A delay equal to the time-out still succeeds: with a limit of 200, a reply after 200 is
        // delivered, and one after 300 ends in kTimeout once 200 have passed.
        if (reply.silent || (limited && reply.delayMs > timeoutMs)) {
            // The response does not come in time: wait out the time-out (without one, until the
            // device leaves the bus).
            return WaitGone(limited ? timeoutMs : bus::kNoTimeout) ? bus::kDeviceGone
                                                                   : bus::kTimeout;
        }
        if (reply.delayMs > 0 && WaitGone(reply.delayMs)) return bus::kDeviceGone;
        return reply.status;
    }

    // Waits `ms` tick milliseconds or until the device left; true when it left.
    bool WaitGone(uint32_t ms) {
        // Bus resets and CancelWaits signal the same condition, but the predicate looks only at
        // gone, so they do not cut a transaction short.
        std::unique_lock<std::mutex> guard(core_->lock);
        auto gone = [&] { return state_.gone; };
        if (ms == bus::kNoTimeout) {
            core_->changed.wait(guard, gone);
            return true;
        }
        return core_->changed.wait_for(guard, RealDuration(ms), gone);
    }

    // The caller holds the core's lock.
    Status CheckMemory(uint32_t offset, const void* data, uint32_t length) const {
        if (state_.gone) return bus::kDeviceGone;
        if (!state_.hasRange || state_.range.mode != bus::RangeMode::DriverMemory) {
            return bus::kErrorGeneric;
        }
        // Added in 64 bits, because in 32 bits an offset of 0xFFFFFFF0 plus 0x20 would wrap to
        // 0x10 and pass.
        if (data == nullptr || static_cast<uint64_t>(offset) + length > state_.memory.size()) {
            return bus::kBadParameter;
        }
        return bus::kOk;
    }

    std::shared_ptr<SimBus::Core> core_;
    std::shared_ptr<BusDevice> device_;
    HandleState state_;
};

class SimDeviceList final : public bus::DeviceList {
  public:
    SimDeviceList(std::shared_ptr<SimBus::Core> core, platform::Guid interfaceClass)
        : core_(std::move(core)), class_(interfaceClass) {}

    Status Open(uint32_t index, std::unique_ptr<bus::Device>& device) override {
        // Must come before the lock: if the pointer still holds a handle of this bus, its
        // destructor takes the same mutex.
        device.reset();
        if (index > bus::kMaxInterfaceIndex) return bus::kNoSuchInterface;
        std::lock_guard<std::mutex> guard(core_->lock);
        std::vector<const SimBus::Core::Node*> present;
        // The list is worked out anew at each call, so after an unplug the devices behind it move
        // down by one index.
        for (const auto& n : core_->nodes) {
            if (n.present && n.interfaceClass == class_) present.push_back(&n);
        }
        if (index >= present.size()) return bus::kNoSuchInterface;
        // Nodes stand in the order they were attached; sorting by plug order puts a replugged
        // device last.
        std::sort(present.begin(), present.end(),
                  [](auto* a, auto* b) { return a->plugOrder < b->plugOrder; });
        const auto* n = present[index];
        // The lock is still held here, as the constructor of SimHandle requires.
        device = std::make_unique<SimHandle>(core_, n->device, n->id, n->generation);
        return bus::kOk;
    }

  private:
    std::shared_ptr<SimBus::Core> core_;
    platform::Guid class_;
};

// Called after Core::lock has been released, so a receiver can count or open devices, but with
// plugLock still held.
void Broadcast(uint32_t event, const BusDevice& device) {
    platform::DeviceBroadcast b;
    b.deviceType = platform::DBT_DEVTYP_DEVICEINTERFACE;
    b.classGuid = device.InterfaceClass();
    b.name = device.InterfaceName();
    platform::BroadcastDeviceChange(event, b);
}

}  // namespace

SimBus::SimBus() : core_(std::make_shared<Core>()) {}

SimBus::~SimBus() {
    // Devices returns a copy, so Leave can erase nodes during the loop. Open handles turn to gone,
    // and no removal is broadcast.
    for (DeviceId id : Devices()) Leave(id, true, false);
}

SimBus::DeviceId SimBus::Attach(std::shared_ptr<BusDevice> device) {
    if (!device) return 0;
    DeviceId id;
    {
        std::lock_guard<std::mutex> plug(core_->plugLock);
        std::lock_guard<std::mutex> guard(core_->lock);
        // The node enters the list as not present, so the host cannot see it until Plug has
        // finished. The locks end before Plug, which takes them itself.
        id = core_->nextId++;
        Core::Node n;
        n.id = id;
        n.device = std::move(device);
        n.uniqueId = n.device->UniqueId();
        n.interfaceClass = n.device->InterfaceClass();
        core_->nodes.push_back(std::move(n));
    }
    Plug(id, true);
    return id;
}

void SimBus::Detach(DeviceId id) {
    Leave(id, true, true);
}
void SimBus::Unplug(DeviceId id) {
    // The node and its number are kept for Replug, whereas Detach forgets them.
    Leave(id, false, true);
}
void SimBus::Replug(DeviceId id) {
    Plug(id, true);
}

// Works in three steps: raise the generation, let the device take its port without lock, then make
// it visible. Unknown devices and those already present are left alone.
void SimBus::Plug(DeviceId id, bool arrival) {
    std::lock_guard<std::mutex> plug(core_->plugLock);
    std::shared_ptr<BusDevice> device;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        Core::Node* n = core_->FindNode(id);
        if (n == nullptr || n->present) return;
        generation = ++n->generation;
        device = n->device;
    }
    // The device is ready for its port before the host can see it.
    device->OnAttach(std::make_shared<Port>(core_, id, generation));
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        // No null check is needed: plugLock is held throughout, and nodes are removed only under
        // it. Until present is set, calls through the new port fail.
        Core::Node* n = core_->FindNode(id);
        n->present = true;
        n->plugOrder = core_->nextPlug++;
    }
    core_->changed.notify_all();
    if (arrival) Broadcast(platform::DBT_DEVICEARRIVAL, *device);
}

// Presence, handles and queues change in one locked step, so no packet can reach a buffer whose
// request has been completed as gone.
void SimBus::Leave(DeviceId id, bool forget, bool broadcast) {
    std::lock_guard<std::mutex> plug(core_->plugLock);
    std::shared_ptr<BusDevice> device;
    bool wasPresent = false;
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        Core::Node* n = core_->FindNode(id);
        if (n == nullptr) return;
        // This reference keeps the device alive for OnDetach after its node has been erased.
        device = n->device;
        wasPresent = n->present;
        n->present = false;
        for (HandleState* h : core_->handles) {
            if (h->device != id || h->gone) continue;
            h->gone = true;
            h->CompleteAll(bus::kDeviceGone);
            h->ReleaseRange();
            h->ReleaseIso();
        }
        if (forget) {
            auto& ns = core_->nodes;
            ns.erase(std::remove_if(ns.begin(), ns.end(), [&](auto& x) { return x.id == id; }),
                     ns.end());
        }
    }
    // Wakes bus-reset waits and transactions on the handles just marked gone.
    core_->changed.notify_all();
    // A device already unplugged has had its OnDetach and its broadcast; detaching it now only
    // removes the node.
    if (!wasPresent) return;
    device->OnDetach();
    if (broadcast) Broadcast(platform::DBT_DEVICEREMOVECOMPLETE, *device);
}

bool SimBus::IsPresent(DeviceId id) const {
    std::lock_guard<std::mutex> guard(core_->lock);
    const Core::Node* n = core_->FindNode(id);
    return n != nullptr && n->present;
}

std::shared_ptr<BusDevice> SimBus::Device(DeviceId id) const {
    std::lock_guard<std::mutex> guard(core_->lock);
    const Core::Node* n = core_->FindNode(id);
    // Also returned while it is unplugged; null only for an unknown or forgotten number.
    return n != nullptr ? n->device : nullptr;
}

std::vector<SimBus::DeviceId> SimBus::Devices() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    std::vector<DeviceId> ids;
    for (const auto& n : core_->nodes) ids.push_back(n.id);
    return ids;
}

// Finds unplugged devices too. If two share an ID, the one attached first wins.
SimBus::DeviceId SimBus::FindDevice(uint64_t uniqueId) const {
    std::lock_guard<std::mutex> guard(core_->lock);
    for (const auto& n : core_->nodes) {
        if (n.uniqueId == uniqueId) return n.id;
    }
    return 0;
}

void SimBus::ResetBus() {
    // Waits for plugLock, so a device must not call this from OnAttach, OnDetach or OnBusReset;
    // the port offers a reset that does not wait.
    core_->ResetBus();
}

void SimBus::SetHostUniqueId(uint64_t id) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->hostId = id;
}

uint64_t SimBus::HostUniqueId() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->hostId;
}

void SimBus::SetHostInfoFails(bool fails) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->hostInfoFails = fails;
}

uint64_t SimBus::DroppedIsoPackets() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    // Counts packets, not bytes, over all channels and since the bus was made.
    return core_->droppedPackets;
}

std::unique_ptr<bus::DeviceList> SimBus::OpenDeviceList(const platform::Guid& interfaceClass) {
    return std::make_unique<SimDeviceList>(core_, interfaceClass);
}

uint32_t SimBus::CountDevices(const platform::Guid& interfaceClass) {
    std::lock_guard<std::mutex> guard(core_->lock);
    uint32_t count = 0;
    for (const auto& n : core_->nodes) {
        // The same test as in SimDeviceList::Open, so indices below the count can be opened as
        // long as no device comes or goes in between.
        if (n.present && n.interfaceClass == interfaceClass) ++count;
    }
    return count;
}

}  // namespace sim
