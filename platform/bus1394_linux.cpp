/*
 * Presents the kernel's FireWire node files as device lists, open device handles and arrival or
 * removal broadcasts. Core keeps the table of known nodes, which Rescan brings up to date before a
 * list is made, at a count and when the watch sees node files change. An open FwDevice owns a
 * descriptor and a pump thread that reads its events; calls register what they wait for under
 * lock_, and the pump completes it under the same lock. Isochronous reception has a second
 * descriptor, mapping and pump. A running pump must be stopped without holding lock_, because its
 * callbacks take that lock.
 */
#include "platform/bus1394_linux.h"

#include <linux/firewire-cdev.h>
#include <linux/firewire-constants.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/trace.h"

namespace platform::bus1394 {

namespace {

// The interface version this backend is written for: REQUEST2 events with their sender (4) and
// isochronous headers that are never dropped (5).
constexpr uint32_t kAbiVersion = 5;
// Compared with the version the kernel reports, while kAbiVersion is what GetInfo announces to it:
// a kernel that reports 3 is refused by Probe, one that reports 4 is accepted.
constexpr uint32_t kOldestUsableAbi = 4;
constexpr size_t kEventBufferBytes = 64 * 1024;
// Offsets have 48 bits. A range or transfer may end exactly at this limit, but not beyond it.
constexpr uint64_t kOffsetLimit = uint64_t{1} << 48;
// Driver memory is real memory here: a range larger than this is refused rather than allocated.
constexpr uint32_t kMaxDriverMemory = 16u << 20;
constexpr uint32_t kBusName1394 = 0x31333934;  // "1394", quadlet 1 of a bus information block
constexpr uint32_t kMaxAsyncPayload = 4096;    // the kernel's bound on any request's payload
// The reception's packet slots in the mapped buffer, and how often a completed slot raises an
// event: 1024 packets are 128 ms of a stream that sends one packet per cycle.
constexpr uint32_t kIsoSlots = 1024;
// One event per 32 slots makes 32 events per turn of the ring. At one packet per 125 microsecond
// cycle that is an event every 4 ms, which leaves most of the ring as reserve when the pump is
// late.
constexpr uint32_t kIsoInterruptEvery = 32;
constexpr uint32_t kResourceWaitMs = 1000;
// Identifies the context and its resource requests on the reception's own descriptor. nextClosure_
// starts from this value and is incremented before use, so ranges and transactions get 2 and up.
constexpr uint64_t kIsoClosure = 1;

std::chrono::duration<double, std::milli> RealDuration(uint32_t tickMs) {
    return std::chrono::duration<double, std::milli>(tickMs / TimeScale());
}

// A newer generation, counted modulo 2^32 as the kernel counts it.
bool Newer(uint32_t generation, uint32_t than) {
    // The signed difference keeps the order across the wrap: generation 1 is newer than 0xFFFFFFFF
    // because the difference is 2. Equal generations give 0 and are not newer.
    return static_cast<int32_t>(generation - than) > 0;
}

// The name is also part of the key that ReportOpenFailure reports under. Errors outside this list
// share "errno", so two of them on one node are reported once.
const char* ErrnoName(int error) {
    switch (error) {
        case EACCES:
            return "EACCES";
        case EPERM:
            return "EPERM";
        case ENOENT:
            return "ENOENT";
        case ENODEV:
            return "ENODEV";
        case ENXIO:
            return "ENXIO";
        case EBUSY:
            return "EBUSY";
        case EIO:
            return "EIO";
        case EINVAL:
            return "EINVAL";
        case EMFILE:
            return "EMFILE";
        case ENFILE:
            return "ENFILE";
        case ENOMEM:
            return "ENOMEM";
        default:
            return "errno";
    }
}

std::string ErrnoText(int error) {
    return Format("%s (%s)", std::strerror(error), ErrnoName(error));
}

// Takes the negative errno form of the DeviceFiles results. ENOENT counts too, because the node
// file disappears along with its device.
bool LeftTheBus(int result) {
    return result == -ENODEV || result == -ENOENT;
}

// A request that got no acknowledgement or was cancelled by the kernel reads as a timeout. A stale
// generation stays distinct, so that a caller can tell a bus reset from a device that does not
// answer.
Status FromRcode(uint32_t rcode) {
    switch (rcode) {
        case RCODE_COMPLETE:
            return kOk;
        case RCODE_GENERATION:
            return kGenerationError;
        case RCODE_CANCELLED:
        case RCODE_NO_ACK:
            return kTimeout;
        default:
            return kErrorGeneric;
    }
}

// The fixed part of a kernel event record; false when the record is shorter than that.
template <class Event>
bool FixedPart(const uint8_t* bytes, size_t size, size_t fixedBytes, Event& event) {
    // The copy avoids reading the record through a cast pointer. fixedBytes may be less than
    // sizeof event, and must not be more: the data of a response event starts at offset 20, inside
    // the padding of a 24-byte structure, so its callers pass the offset of the data and not the
    // size.
    if (size < fixedBytes) return false;
    std::memcpy(&event, bytes, fixedBytes);
    return true;
}

// The kernel's speed codes for the driver kit's: 1, 2, 4, 8 for S100 to S800.
uint32_t SpeedCode(uint32_t kitSpeed) {
    switch (kitSpeed) {
        case 1:
            return SCODE_100;
        case 2:
            return SCODE_200;
        case 8:
            return SCODE_800;
        default:
            return SCODE_400;
    }
}

// Bandwidth allocation units of one packet per cycle: a unit is a quadlet at S1600, that is, a
// byte at S400; a packet adds its header and two CRC quadlets to the payload.
uint32_t BandwidthUnits(uint32_t payloadBytes, uint32_t speed) {
    // A payload of 1001 bytes is padded to 1004 and becomes 1016 units at S400. The same packet
    // occupies the bus twice as long at S200, 2032 units, and half as long at S800, 508 units.
    const uint32_t s400Bytes = ((payloadBytes + 3) & ~3u) + 12;
    return speed <= SCODE_400 ? s400Bytes << (SCODE_400 - speed) : s400Bytes >> (speed - SCODE_400);
}

// What GET_INFO tells of a node file.
struct NodeInfo {
    // The kernel's current generation and node IDs, in the form of a bus reset event. A handle
    // starts from this generation and counts only newer ones as resets.
    fw_cdev_event_bus_reset reset{};
    uint32_t card = 0;
    uint32_t version = 0;
    bool hasGuid = false;
    uint32_t guidHi = 0;
    uint32_t guidLo = 0;
};

// Returns 0 or a negative errno. Card, version and unique ID are set only on success. Calling it
// also tells the kernel which interface version this descriptor follows, so it has to run on each
// descriptor before events are used.
int GetInfo(DeviceFiles& files, int fd, NodeInfo& info) {
    std::array<uint32_t, 256> rom{};  // the kernel copies the quadlets in host order
    fw_cdev_get_info request{};
    request.version = kAbiVersion;
    request.rom_length = sizeof rom;
    request.rom = reinterpret_cast<uintptr_t>(rom.data());
    request.bus_reset = reinterpret_cast<uintptr_t>(&info.reset);
    const int result = files.Ioctl(fd, FW_CDEV_IOC_GET_INFO, &request);
    if (result < 0) return result;
    info.card = request.card;
    info.version = request.version;
    // The bus information block: its name, then the node's unique ID in quadlets 3 and 4.
    const size_t romBytes = std::min<size_t>(request.rom_length, sizeof rom);
    // The kernel reports the full length of the ROM even when it copied less, hence the bound
    // above. 20 bytes are five quadlets, the least that makes rom[3] and rom[4] valid.
    info.hasGuid = romBytes >= 20 && rom[1] == kBusName1394;
    if (info.hasGuid) {
        info.guidHi = rom[3];
        info.guidLo = rom[4];
    }
    return 0;
}

// One thread that reads the events of one descriptor until it is told to stop (through an
// eventfd) or the descriptor ends. The callbacks run on that thread; they never stop it.
class EventPump {
  public:
    using OnEvent = std::function<void(const uint8_t* event, size_t bytes)>;
    using OnEnd = std::function<void()>;

    EventPump() = default;
    ~EventPump() { Stop(); }
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    bool Running() const { return thread_.joinable(); }

    bool Start(DeviceFiles& files, int fd, OnEvent onEvent, OnEnd onEnd) {
        // A second Start leaves the running thread and its callbacks as they are. This holds also
        // after the thread ended by itself, since it stays joinable until Stop; an ended pump is
        // therefore not restarted by EnsurePump.
        if (thread_.joinable()) return true;
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return false;
        files_ = &files;
        fd_ = fd;
        onEvent_ = std::move(onEvent);
        onEnd_ = std::move(onEnd);
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // Wakes the thread through the eventfd and joins it. The caller must not hold a lock that the
    // callbacks take, or the join waits for a thread that waits for the caller. Without a started
    // thread, or when called again, it finds nothing to do.
    void Stop() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
    }

  private:
    void Run() {
        // 64-bit elements align the buffer for the event structures that the kernel writes into
        // it.
        std::vector<uint64_t> storage(kEventBufferBytes / sizeof(uint64_t));
        auto* buffer = reinterpret_cast<uint8_t*>(storage.data());
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                onEnd_();
                return;
            }
            // Checked before the data, so a stop request wins over events that are still queued;
            // those are left unread.
            if (fds[1].revents != 0) return;
            // Readable data is taken before a hang-up is looked at, so events queued before the
            // device left still reach the callback.
            if ((fds[0].revents & POLLIN) != 0) {
                const ssize_t got = files_->Read(fd_, buffer, kEventBufferBytes);
                if (got > 0) {
                    onEvent_(buffer, static_cast<size_t>(got));
                    continue;
                }
                // A wake-up without data or an interrupted read is no end of the descriptor. Zero
                // bytes or another error is, and ends the thread after one call of onEnd_.
                if (got == -EAGAIN || got == -EINTR) continue;
                onEnd_();
                return;
            }
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                onEnd_();
                return;
            }
        }
    }

    DeviceFiles* files_ = nullptr;
    int fd_ = -1;
    int wake_ = -1;
    OnEvent onEvent_;
    OnEnd onEnd_;
    std::thread thread_;
};

}  // namespace

// One node file as the last scan of the device directory found it.
struct NodeRecord {
    std::string name;
    // Sorted by number and not by name, so that fw2 comes before fw10. Device indices follow this
    // order.
    unsigned long number = 0;
    // Tells records of one node file apart: the kernel gives a number to the next device once
    // the last one left it, so a name alone does not say the node stayed.
    uint64_t serial = 0;
    bool hasGuid = false;
    uint32_t guidHi = 0;
    uint32_t guidLo = 0;
    uint32_t card = 0;
    // Set for the controller's own node. Such a node supplies the host's unique ID and gets no
    // interface classes, so it does not appear in a device list.
    bool local = false;
    std::vector<Guid> classes;
    // A handle on it saw the device leave; the next scan forgets it.
    std::atomic<bool> gone{false};

    bool Lists(const Guid& interfaceClass) const {
        // The flag is atomic because handles set it under their own lock, while this runs under
        // the lock of the core.
        return !gone.load() &&
               std::find(classes.begin(), classes.end(), interfaceClass) != classes.end();
    }
};

using NodeList = std::vector<std::shared_ptr<NodeRecord>>;

// Shared by the bus, its watch, its lists and its open devices, so a device can outlive the bus
// that opened it. The mutex guards the members declared after it; files and rules do not change
// after construction.
struct LinuxBus::Core {
    Core(std::shared_ptr<DeviceFiles> f, std::vector<InterfaceRule> r)
        : files(std::move(f)), rules(std::move(r)) {}

    const std::shared_ptr<DeviceFiles> files;
    const std::vector<InterfaceRule> rules;
    IsoCounters counters;

    std::mutex lock;
    NodeList nodes;  // by node number
    bool anyNodeFile = false;
    std::set<std::string> reported;
    std::map<uint32_t, uint64_t> hostIds;  // by card, from the controllers' own nodes
    std::vector<uint64_t> sysfsHostIds;    // controllers' nodes that cannot be opened
    uint64_t lastSerial = 0;

    // Each text once per bus: a node that stays unreadable is not reported at every scan.
    void ReportOnce(const std::string& key, const std::string& text) {
        // The caller holds lock, as the set of keys is shared between threads.
        if (reported.insert(key).second) DebugOut(text);
    }
    void ReportOpenFailure(const std::string& name, int error) {
        // The key includes the error's name, so a node that first fails with EACCES and later with
        // EBUSY is reported for both.
        ReportOnce(name + ":" + ErrnoName(error), Format("bus1394: /dev/%s cannot be opened: %s\n",
                                                         name.c_str(), ErrnoText(error).c_str()));
    }

    // Brings the node table up to the device directory: nodes that left are forgotten, new ones
    // are read once. Node files named in `replaced` were deleted since the last scan: whatever
    // has that name now is another device, even if it is there again.
    void Rescan(const std::vector<std::string>& replaced = {}) {
        // The directory is read before the lock is taken, so other threads do not wait for it.
        std::vector<std::string> names = files->DeviceNames();
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return !IsNodeFileName(n); }),
                    names.end());
        std::lock_guard<std::mutex> guard(lock);
        anyNodeFile = !names.empty();
        auto among = [](const std::vector<std::string>& list, const std::string& name) {
            return std::find(list.begin(), list.end(), name) != list.end();
        };
        // Example: fw1 is unplugged and another camera takes its name before the watch runs. The
        // name is present again, but it is also in `replaced`, so the old record goes and the loop
        // below probes fw1 as a new node with a new serial.
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [&](const std::shared_ptr<NodeRecord>& n) {
                                       return n->gone.load() || !among(names, n->name) ||
                                              among(replaced, n->name);
                                   }),
                    nodes.end());
        for (const std::string& name : names) {
            const bool known = std::any_of(nodes.begin(), nodes.end(),
                                           [&](const auto& n) { return n->name == name; });
            // A node that could not be probed gets no record, so the next scan tries it again.
            // That is how a node whose permissions are set late is still found.
            if (!known) Probe(name);
        }
        std::sort(nodes.begin(), nodes.end(),
                  [](const auto& a, const auto& b) { return a->number < b->number; });
    }

    // Runs under lock. The descriptor is open only for the time of the query; a device that is
    // opened later gets its own.
    void Probe(const std::string& name) {
        const int fd = files->Open(name);
        if (fd < 0) {
            // The node left between the directory listing and this open, which is ordinary
            // unplugging and not worth a report.
            if (LeftTheBus(fd)) return;
            ReportOpenFailure(name, -fd);
            NoteSysfsHostId(name);
            return;
        }
        NodeInfo info;
        const int result = GetInfo(*files, fd, info);
        files->Close(fd);
        if (result < 0) {
            if (!LeftTheBus(result)) {
                ReportOnce(name + ":info", Format("bus1394: /dev/%s tells nothing of itself: %s\n",
                                                  name.c_str(), ErrnoText(-result).c_str()));
            }
            return;
        }
        if (info.version < kOldestUsableAbi) {
            ReportOnce(name + ":abi",
                       Format("bus1394: /dev/%s: the kernel's FireWire interface is version %u, "
                              "version %u or later is needed\n",
                              name.c_str(), info.version, kOldestUsableAbi));
            return;
        }
        auto node = std::make_shared<NodeRecord>();
        node->name = name;
        // Skips the two letters of the name: "fw12" gives 12.
        node->number = std::strtoul(name.c_str() + 2, nullptr, 10);
        // Serials are not reused within a bus, which lets the watch tell a new device from an old
        // one with the same name.
        node->serial = ++lastSerial;
        node->hasGuid = info.hasGuid;
        node->guidHi = info.guidHi;
        node->guidLo = info.guidLo;
        node->card = info.card;
        // The kernel names both the node behind the file and the host's own node on that bus; they
        // are equal for the controller.
        node->local = info.reset.node_id == info.reset.local_node_id;
        if (node->local && node->hasGuid) {
            hostIds[node->card] = (uint64_t{node->guidHi} << 32) | node->guidLo;
        }
        if (!node->local && node->hasGuid) {
            for (const InterfaceRule& rule : rules) {
                // All bits of the rule must be set in the ID, while further bits are ignored. With
                // rule bits 5, an ID part of 7 matches and 3 does not. Zero bits match every ID. A
                // node that satisfies several rules is listed under each of their classes.
                if ((node->guidHi & rule.guidHiBits) == rule.guidHiBits &&
                    (node->guidLo & rule.guidLoBits) == rule.guidLoBits) {
                    node->classes.push_back(rule.interfaceClass);
                }
            }
        }
        nodes.push_back(std::move(node));
    }

    // A controller's node is often readable by root only; its unique ID is public in sysfs.
    void NoteSysfsHostId(const std::string& name) {
        // Both attributes must arrive without a trailing newline: this comparison and the end
        // check below would refuse one.
        if (files->ReadAttribute(name, "is_local") != "1") return;
        const std::string text = files->ReadAttribute(name, "guid");
        char* end = nullptr;
        const uint64_t id = std::strtoull(text.c_str(), &end, 16);
        if (text.empty() || end == nullptr || *end != '\0' || id == 0) return;
        // An unreadable node is probed again at each scan, so its ID is added just once. HostId
        // depends on this, because it uses the list only when it holds exactly one entry.
        if (std::find(sysfsHostIds.begin(), sysfsHostIds.end(), id) == sysfsHostIds.end())
            sysfsHostIds.push_back(id);
    }

    // Returns shared records in node number order. A later scan may drop them from the table
    // without invalidating the caller's list.
    NodeList Listed(const Guid& interfaceClass) {
        std::lock_guard<std::mutex> guard(lock);
        NodeList listed;
        for (const auto& n : nodes) {
            if (n->Lists(interfaceClass)) listed.push_back(n);
        }
        return listed;
    }

    bool HostId(uint32_t card, uint64_t& id) {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = hostIds.find(card);
        if (it != hostIds.end()) {
            id = it->second;
            return true;
        }
        // These IDs are not tied to a card number. A single one is taken as the host's; with two
        // or more there is no telling which controller the device hangs on, and the call fails.
        if (sysfsHostIds.size() == 1) {
            id = sysfsHostIds.front();
            return true;
        }
        ReportOnce("host",
                   "bus1394: the host's unique ID is unknown: its controller's node "
                   "cannot be read\n");
        return false;
    }
};

namespace {

using Core = LinuxBus::Core;

// One open node file.
class FwDevice final : public Device {
  public:
    // Takes ownership of fd. Generation and node ID come from the query made on this same
    // descriptor, so a later bus reset shows up as a newer generation.
    FwDevice(std::shared_ptr<Core> core, std::shared_ptr<NodeRecord> node, int fd,
             const NodeInfo& info)
        : core_(std::move(core)),
          files_(*core_->files),
          node_(std::move(node)),
          fd_(fd),
          card_(info.card),
          generation_(info.reset.generation),
          nodeId_(info.reset.node_id & 0xFFFF) {}

    ~FwDevice() override {
        // Stopped before lock_ is taken, because the pump's callbacks need it. After this no event
        // of the main descriptor can touch the queues.
        pump_.Stop();
        std::unique_ptr<Iso> iso;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Moved out under the lock, so that an event still running on the reception's pump
            // finds iso_ changed and returns. The reception is closed after the lock is released,
            // since closing joins that pump.
            iso = std::move(iso_);
            CompleteRangeRequests(kRequestAborted);
            if (iso) {
                iso->assembler.CompleteAll(kRequestAborted);
                ReleaseIsoResources(*iso);
            }
        }
        if (iso) CloseIso(*iso);
        files_.Close(fd_);
    }

    Status ReadConfigInfo(ConfigInfo& info) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (gone_) return kDeviceGone;
        info.fill(0);
        // The node ID fills the upper half of the first quadlet: 0xFFC1 is stored as the bytes FF
        // C1 00 00. Bytes not set here stay zero.
        StoreBE32(info.data(), uint32_t{nodeId_} << 16);
        StoreBE32(info.data() + 4, generation_);
        StoreBE32(info.data() + 12, node_->guidLo);
        StoreBE32(info.data() + 16, node_->guidHi);
        return kOk;
    }

    Status GetHostInfo(uint32_t selector, uint32_t& idHigh, uint32_t& idLow) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (gone_) return kDeviceGone;
        }
        if (selector != 0) return kBadParameter;
        uint64_t id = 0;
        // lock_ is released before the core's lock is taken, so the two are not nested.
        if (!core_->HostId(card_, id)) return kErrorGeneric;
        idHigh = static_cast<uint32_t>(id >> 32);
        idLow = static_cast<uint32_t>(id);
        return kOk;
    }

    Status AsyncWrite(const AsyncRequest& request, const void* data, uint32_t timeoutMs) override {
        return Transact(false, request, const_cast<void*>(data), timeoutMs);
    }

    Status AsyncRead(const AsyncRequest& request, void* data, uint32_t timeoutMs) override {
        return Transact(true, request, data, timeoutMs);
    }

    Status CreateRange(const RangeSpec& spec) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (gone_) return kDeviceGone;
        // A handle holds one range or one reception. The new range would otherwise overwrite the
        // handle and closure of the existing one.
        if (hasRange_ || iso_) return kHandleBusy;
        // The kernel takes quadlet-aligned ranges of whole quadlets only.
        if (spec.length == 0 || spec.offset + spec.length > kOffsetLimit ||
            (spec.offset & 3) != 0 || (spec.length & 3) != 0 ||
            (spec.mode != RangeMode::DriverMemory && spec.mode != RangeMode::QueuedBuffers) ||
            (spec.mode == RangeMode::DriverMemory && spec.length > kMaxDriverMemory)) {
            return kBadParameter;
        }
        // The pump has to run before the range exists, because device requests are held in the
        // kernel until they are answered.
        if (!EnsurePump()) return kErrorGeneric;
        fw_cdev_allocate allocate{};
        allocate.offset = spec.offset;
        // A fresh number for each range. Requests still queued for a deleted range carry the old
        // one and are refused by HandleRequest.
        allocate.closure = ++nextClosure_;
        allocate.length = spec.length;
        allocate.region_end = spec.offset + spec.length;  // exactly there, nowhere else
        const int result = files_.Ioctl(fd_, FW_CDEV_IOC_ALLOCATE, &allocate);
        if (result < 0) {
            if (result == -EBUSY) return kAddressInUse;
            if (result == -EINVAL) return kBadParameter;
            return LeftTheBus(result) ? kDeviceGone : kErrorGeneric;
        }
        // The device may write as soon as the kernel call returns. Its event waits for lock_, so
        // it sees the range either not at all or completely set up.
        hasRange_ = true;
        rangeEnabled_ = true;
        range_ = spec;
        rangeHandle_ = allocate.handle;
        rangeClosure_ = allocate.closure;
        if (spec.mode == RangeMode::DriverMemory) memory_.assign(spec.length, 0);
        return kOk;
    }

    Status EnableRange(bool enable) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (gone_) return kDeviceGone;
        if (!hasRange_) return kErrorGeneric;
        // Just a flag on this side: the kernel keeps the address range, and requests into it are
        // answered with an address error while the flag is off. A new range starts enabled.
        rangeEnabled_ = enable;
        return kOk;
    }

    Status DeleteRange() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (gone_) return kDeviceGone;
        if (!hasRange_) return kErrorGeneric;
        fw_cdev_deallocate deallocate{};
        deallocate.handle = rangeHandle_;
        files_.Ioctl(fd_, FW_CDEV_IOC_DEALLOCATE, &deallocate);
        // Once these are completed the caller may free the buffers. The pump cannot be writing
        // into them, as it writes under lock_.
        CompleteRangeRequests(kRequestAborted);
        ReleaseRange();
        return kOk;
    }

    Status ReadRangeMemory(uint32_t offset, void* data, uint32_t length) override {
        std::lock_guard<std::mutex> guard(lock_);
        const Status s = CheckMemory(offset, data, length);
        // Copied under lock_, so a device write is seen either whole or not yet.
        if (s == kOk) std::memcpy(data, memory_.data() + offset, length);
        return s;
    }

    Status WriteRangeMemory(uint32_t offset, const void* data, uint32_t length) override {
        std::lock_guard<std::mutex> guard(lock_);
        const Status s = CheckMemory(offset, data, length);
        if (s == kOk) std::memcpy(memory_.data() + offset, data, length);
        return s;
    }

    Status QueueAddressEventWait(AddressEvent& event, IoRequest& request) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (gone_) return kDeviceGone;
        if (!hasRange_ || range_.mode != RangeMode::DriverMemory) return kErrorGeneric;
        // There is room for one waiter. A device write that arrives while none is queued still
        // lands in the range memory, but it raises no event later.
        if (eventRequest_ != nullptr) return kHandleBusyPending;
        if (Queued(&request)) return kBadParameter;
        // The request covers the data part alone; the head is filled separately when a write
        // arrives. Both the event and the request must stay alive until completion.
        request.Arm(event.data.data(), AddressEvent::kDataBytes);
        event_ = &event;
        eventRequest_ = &request;
        return kOk;
    }

    Status QueueRangeBuffer(IoRequest& request) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (gone_) return kDeviceGone;
        if (!hasRange_ || range_.mode != RangeMode::QueuedBuffers) return kErrorGeneric;
        if (request.buffer() == nullptr || request.size() == 0) return kNoBuffer;
        if (Queued(&request)) return kBadParameter;
        // Clears the result of the previous round, so that a completed request can be queued again
        // over the same buffer. The request is not owned and has to outlive its place in the
        // queue.
        request.Arm(request.buffer(), request.size());
        rangeBuffers_.push_back(&request);
        return kOk;
    }

    // Ends the waits but keeps the range or reception, so new requests can be queued afterwards.
    // For a device that left, LeaveBus has already completed what was queued at that time.
    Status AbortRequests() override {
        std::lock_guard<std::mutex> guard(lock_);
        CompleteRangeRequests(kRequestAborted);
        if (iso_) iso_->assembler.CompleteAll(kRequestAborted);
        return gone_ ? kDeviceGone : kOk;
    }

    Status IsoAllocateResources(const IsoParams& params) override;
    Status IsoFreeResources() override;
    Status IsoAttachBuffer(IoRequest& request) override;
    Status IsoListen() override;
    Status IsoStop() override;

    Status BusReset(uint32_t flags) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (gone_) return kDeviceGone;
        }
        fw_cdev_initiate_bus_reset reset{};
        // Bit 0 of the flags selects the short reset; the other bits have no effect here.
        reset.type = (flags & 1) != 0 ? FW_CDEV_SHORT_RESET : FW_CDEV_LONG_RESET;
        const int result = files_.Ioctl(fd_, FW_CDEV_IOC_INITIATE_BUS_RESET, &reset);
        if (result >= 0) return kOk;
        return LeftTheBus(result) ? kDeviceGone : kErrorGeneric;
    }

    Status WaitBusReset(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> guard(lock_);
        if (!gone_) {
            if (!EnsurePump()) return kErrorGeneric;
            // A reset the pump has yet to read is taken in now.
            Refresh();
        }
        // Resets since the last wait returned are pending, as the kernel queues its events: one
        // that came while nobody waited ends this wait at once (several as one).
        auto over = [&] { return gone_ || cancelPending_ || resets_ != resetsSeen_; };
        if (timeoutMs == kNoTimeout) {
            changed_.wait(guard, over);
        } else if (!changed_.wait_for(guard, RealDuration(timeoutMs), over)) {
            return kTimeout;
        }
        // Departure comes before a cancel, and a cancel before a reset. A cancelled wait does not
        // take in the reset count, so a reset that came at the same time ends the next wait.
        if (gone_) return kDeviceGone;
        if (cancelPending_) {
            // Kept until a wait sees it, so that a cancel just before the wait still ends it.
            cancelPending_ = false;
            return kCancelled;
        }
        // With 5 resets counted and 2 seen, this wait returns once and marks 5 as seen; the next
        // one waits for the sixth.
        resetsSeen_ = resets_;
        return kBusResetOccurred;
    }

    void CancelWaits() override {
        std::lock_guard<std::mutex> guard(lock_);
        cancelPending_ = true;
        changed_.notify_all();
    }

  private:
    // Lives on the stack of SendOne, and `out` is the caller's buffer. Its entry in pending_ must
    // therefore be gone before SendOne returns, or a late response would write into dead memory.
    struct Pending {
        bool read = false;
        uint8_t* out = nullptr;
        uint32_t length = 0;
        uint32_t generation = 0;
        bool done = false;
        Status status = kOk;
    };

    // An isochronous reception: a node file of its own for the context and its mapped buffer.
    struct Iso {
        explicit Iso(IsoCounters& counters) : assembler(counters) {}
        int fd = -1;
        EventPump pump;
        uint8_t* map = nullptr;
        size_t mapBytes = 0;
        uint32_t context = 0;
        uint32_t headerSize = 0;
        uint32_t slotBytes = 0;
        uint32_t oldest = 0;  // the slot the next completed packet lies in
        bool queued = false;
        bool running = false;
        int32_t heldChannel = -1;
        uint32_t heldBandwidth = 0;
        // Counts the resource manager's answers. The waiter compares it with the value before its
        // request, so an answer is recognised even if it arrives before the wait begins.
        uint64_t resourceEvents = 0;
        fw_cdev_event_iso_resource lastResource{};
        IsoAssembler assembler;
    };

    Status Transact(bool read, const AsyncRequest& request, void* data, uint32_t timeoutMs);
    Status SendOne(bool read, uint64_t offset, uint8_t* data, uint32_t length, uint32_t timeoutMs);
    uint32_t MaxPayload();

    // Called under lock_, which keeps two callers from starting the thread at once. The new
    // thread's callbacks block on that lock until the caller releases it or waits.
    bool EnsurePump() {
        return pump_.Start(
            files_, fd_, [this](const uint8_t* bytes, size_t size) { OnEvent(bytes, size); },
            [this] {
                std::lock_guard<std::mutex> guard(lock_);
                LeaveBus();
            });
    }

    void OnEvent(const uint8_t* bytes, size_t size);
    void OnRequest(const fw_cdev_event_request2& request, const uint8_t* data, size_t available);
    uint32_t HandleRequest(const fw_cdev_event_request2& request, const uint8_t* data,
                           size_t available, std::vector<uint8_t>& reply);
    uint32_t WriteIntoRange(const fw_cdev_event_request2& request, const uint8_t* data);
    bool FromOurDevice(const fw_cdev_event_request2& request);
    void OnIsoEvent(const Iso* self, const uint8_t* bytes, size_t size);
    void QueueSlots(Iso& iso, uint32_t first, uint32_t count);
    void ReleaseIsoResources(Iso& iso);
    void CloseIso(Iso& iso);

    // Takes a generation newer than the one known (under lock_): a bus reset happened, so the
    // requests sent before it cannot complete any more.
    void AdoptGeneration(uint32_t generation, uint32_t nodeId) {
        // The same reset can be learned twice, from an event and through Refresh. The second
        // report is not newer and changes nothing, so a reset is counted once.
        if (!Newer(generation, generation_)) return;
        generation_ = generation;
        nodeId_ = nodeId & 0xFFFF;
        ++resets_;
        // A reset can change the topology, so the speed is asked for again before the next
        // transfer.
        speed_ = -1;
        for (auto it = pending_.begin(); it != pending_.end();) {
            // A request sent in generation 7 is ended as soon as generation 8 is adopted. Its
            // waiter gets kGenerationError at once instead of running into its timeout.
            if (it->second->generation != generation_) {
                it->second->status = kGenerationError;
                it->second->done = true;
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        changed_.notify_all();
    }

    // The bus as the kernel sees it now (under lock_).
    void Refresh() {
        NodeInfo info;
        // A failed query leaves the known generation in place; a device that really left is
        // noticed when the pump's descriptor ends.
        if (GetInfo(files_, fd_, info) == 0)
            AdoptGeneration(info.reset.generation, info.reset.node_id);
    }

    // The device left the bus (under lock_): everything waiting on it ends.
    void LeaveBus() {
        if (gone_) return;
        gone_ = true;
        // Marks the shared record as well: lists refuse to open it, and the next scan drops it.
        node_->gone = true;
        for (auto& [closure, pending] : pending_) {
            pending->status = kDeviceGone;
            pending->done = true;
        }
        pending_.clear();
        CompleteRangeRequests(kDeviceGone);
        if (iso_) iso_->assembler.CompleteAll(kDeviceGone);
        changed_.notify_all();
    }

    // Keeps one request out of two queues, where it would be completed twice and its buffer filled
    // after the owner had taken it back.
    bool Queued(const IoRequest* r) const {
        return r == eventRequest_ ||
               std::find(rangeBuffers_.begin(), rangeBuffers_.end(), r) != rangeBuffers_.end() ||
               (iso_ && iso_->assembler.Attached(r));
    }

    void CompleteRangeRequests(Status status) {
        // The owner may destroy a request as soon as it is completed. The list is cleared
        // afterwards without looking through its pointers again.
        for (IoRequest* r : rangeBuffers_) r->Complete(status, 0);
        rangeBuffers_.clear();
        if (eventRequest_ != nullptr) eventRequest_->Complete(status, 0);
        eventRequest_ = nullptr;
        event_ = nullptr;
    }

    void ReleaseRange() {
        hasRange_ = false;
        rangeEnabled_ = false;
        memory_.clear();
        // clear alone keeps the capacity, which may be up to 16 MiB of range memory.
        memory_.shrink_to_fit();
    }

    Status CheckMemory(uint32_t offset, const void* data, uint32_t length) const {
        if (gone_) return kDeviceGone;
        if (!hasRange_ || range_.mode != RangeMode::DriverMemory) return kErrorGeneric;
        // The sum is formed in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits
        // and pass.
        if (data == nullptr || static_cast<uint64_t>(offset) + length > memory_.size())
            return kBadParameter;
        return kOk;
    }

    const std::shared_ptr<Core> core_;
    DeviceFiles& files_;
    const std::shared_ptr<NodeRecord> node_;
    const int fd_;
    const uint32_t card_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    uint32_t generation_;
    uint32_t nodeId_;
    uint64_t resets_ = 0;
    uint64_t resetsSeen_ = 0;  // resets_ when a bus-reset wait last returned
    bool cancelPending_ = false;
    bool gone_ = false;
    // A kernel speed code, or -1 when it has to be asked for.
    int speed_ = -1;
    uint64_t nextClosure_ = kIsoClosure;
    std::map<uint64_t, Pending*> pending_;  // the waiters' own records, by closure

    bool hasRange_ = false;
    bool rangeEnabled_ = false;
    RangeSpec range_;
    uint32_t rangeHandle_ = 0;
    uint64_t rangeClosure_ = 0;
    std::vector<uint8_t> memory_;
    std::deque<IoRequest*> rangeBuffers_;
    AddressEvent* event_ = nullptr;
    IoRequest* eventRequest_ = nullptr;

    std::unique_ptr<Iso> iso_;

    // Last: it calls back into the members above until it is stopped.
    EventPump pump_;
};

// Splits a transfer into blocks that share one time limit. A failing block ends the transfer with
// its status, and the blocks before it remain done. The loop tests at its end, so a transfer of
// length 0 still sends one request.
Status FwDevice::Transact(bool read, const AsyncRequest& request, void* data, uint32_t timeoutMs) {
    if (request.length > 0 && data == nullptr) return kBadParameter;
    const uint64_t offset =
        (static_cast<uint64_t>(request.offsetHigh & 0xFFFF) << 32) | request.offsetLow;
    if (offset + request.length > kOffsetLimit) return kBadParameter;
    auto* bytes = static_cast<uint8_t*>(data);
    const uint32_t start = TickCount();
    uint32_t done = 0;
    // A block larger than one packet may carry travels as consecutive blocks.
    do {
        uint32_t wait = timeoutMs;
        if (timeoutMs != kNoTimeout) {
            // The unsigned difference stays right when the tick count wraps. With a limit of 500
            // ms and 180 ms spent, the next block may wait 320 ms; with the limit used up it is
            // sent with a wait of 0.
            const uint32_t spent = TickCount() - start;
            wait = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        // At S400 a block carries up to 2048 bytes, so 5000 bytes travel as 2048, 2048 and 904.
        // The size is asked for per block, as a bus reset in between may change the speed.
        const uint32_t n = std::min(request.length - done, MaxPayload());
        const Status s = SendOne(read, offset + done, bytes + done, n, wait);
        if (s != kOk) return s;
        done += n;
    } while (done < request.length);
    return kOk;
}

uint32_t FwDevice::MaxPayload() {
    std::lock_guard<std::mutex> guard(lock_);
    if (speed_ < 0) {
        const int speed = files_.Ioctl(fd_, FW_CDEV_IOC_GET_SPEED, nullptr);
        // When the speed cannot be learned, the slowest one is assumed: its 512-byte blocks are
        // allowed at the faster speeds too.
        speed_ = speed >= 0 && speed <= SCODE_3200 ? speed : SCODE_100;
    }
    // The limit doubles with each speed step, from 512 bytes at S100 to 4096 at S800; the kernel's
    // bound holds it there for faster links.
    return std::min<uint32_t>(kMaxAsyncPayload, 512u << speed_);
}

// Sends one transaction and sleeps on changed_ until the pump has stored the result. lock_ is held
// from the registration to the wait, so the response cannot be handled before the wait is set up.
Status FwDevice::SendOne(bool read, uint64_t offset, uint8_t* data, uint32_t length,
                         uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (gone_) return kDeviceGone;
    if (!EnsurePump()) return kErrorGeneric;
    Pending pending;
    pending.read = read;
    pending.out = data;
    pending.length = length;
    pending.generation = generation_;
    // Four bytes at an aligned offset go as a quadlet transaction: at 0x400 they do, at 0x402 they
    // become a block transaction.
    const bool quadlet = length == 4 && (offset & 3) == 0;
    fw_cdev_send_request request{};
    request.tcode = read ? (quadlet ? TCODE_READ_QUADLET_REQUEST : TCODE_READ_BLOCK_REQUEST)
                         : (quadlet ? TCODE_WRITE_QUADLET_REQUEST : TCODE_WRITE_BLOCK_REQUEST);
    request.length = length;
    request.offset = offset;
    request.closure = ++nextClosure_;
    request.data = reinterpret_cast<uintptr_t>(data);
    // Ties the request to the bus numbering known here. If a reset has happened meanwhile, the
    // kernel refuses it with a generation error instead of sending it to whichever node now has
    // that ID.
    request.generation = generation_;
    pending_[request.closure] = &pending;
    const int result = files_.Ioctl(fd_, FW_CDEV_IOC_SEND_REQUEST, &request);
    if (result < 0) {
        pending_.erase(request.closure);
        if (LeftTheBus(result)) return kDeviceGone;
        return result == -EIO || result == -EINVAL ? kBadParameter : kErrorGeneric;
    }
    auto done = [&] { return pending.done; };
    if (timeoutMs == kNoTimeout) {
        changed_.wait(guard, done);
    } else if (!changed_.wait_for(guard, RealDuration(timeoutMs), done)) {
        // The kernel still ends the transaction; its response finds no waiter.
        pending_.erase(request.closure);
        return kTimeout;
    }
    return pending.status;
}

void FwDevice::OnEvent(const uint8_t* bytes, size_t size) {
    fw_cdev_event_common common{};
    if (!FixedPart(bytes, size, sizeof common, common)) return;
    switch (common.type) {
        case FW_CDEV_EVENT_BUS_RESET: {
            fw_cdev_event_bus_reset reset{};
            if (!FixedPart(bytes, size, sizeof reset, reset)) return;
            std::lock_guard<std::mutex> guard(lock_);
            AdoptGeneration(reset.generation, reset.node_id);
            return;
        }
        case FW_CDEV_EVENT_RESPONSE: {
            fw_cdev_event_response response{};
            const size_t fixed = offsetof(fw_cdev_event_response, data);
            if (!FixedPart(bytes, size, fixed, response)) return;
            std::lock_guard<std::mutex> guard(lock_);
            const auto it = pending_.find(response.closure);
            // The waiter has timed out, or a bus reset or departure has already ended it. Its
            // buffer must not be touched any more.
            if (it == pending_.end()) return;
            Pending& pending = *it->second;
            pending.status = FromRcode(response.rcode);
            if (pending.read && pending.status == kOk) {
                // Only what the event holds, and never more than was asked for.
                const size_t got = std::min<size_t>(response.length, size - fixed);
                std::memcpy(pending.out, bytes + fixed, std::min<size_t>(got, pending.length));
                // A read that brings fewer bytes than asked is a failure, although the bytes that
                // came are already in the caller's buffer.
                if (got < pending.length) pending.status = kErrorGeneric;
            }
            pending.done = true;
            pending_.erase(it);
            // Transactions, bus reset waits and resource waits share one condition variable, so
            // all are woken and each checks its own condition.
            changed_.notify_all();
            return;
        }
        case FW_CDEV_EVENT_REQUEST2: {
            fw_cdev_event_request2 request{};
            const size_t fixed = offsetof(fw_cdev_event_request2, data);
            if (!FixedPart(bytes, size, fixed, request)) return;
            // Called without lock_, which OnRequest takes itself for the handling and releases
            // before it answers the kernel.
            OnRequest(request, bytes + fixed, size - fixed);
            return;
        }
        default:
            return;
    }
}

void FwDevice::OnRequest(const fw_cdev_event_request2& request, const uint8_t* data,
                         size_t available) {
    // Reads are copied into this buffer under the lock, so the answer below can be sent without it
    // even if the range is deleted meanwhile. For writes it stays empty.
    std::vector<uint8_t> reply;
    uint32_t rcode;
    {
        std::lock_guard<std::mutex> guard(lock_);
        rcode = HandleRequest(request, data, available, reply);
    }
    // Every request is answered, refusals too: the kernel holds it until then.
    fw_cdev_send_response response{};
    response.rcode = rcode;
    response.length = static_cast<uint32_t>(reply.size());
    response.data = reinterpret_cast<uintptr_t>(reply.data());
    response.handle = request.handle;
    files_.Ioctl(fd_, FW_CDEV_IOC_SEND_RESPONSE, &response);
}

bool FwDevice::FromOurDevice(const fw_cdev_event_request2& request) {
    if (request.card != card_) return false;
    // A request of a generation this handle has not heard of yet: the bus was reset.
    if (request.generation != generation_) Refresh();
    // Node IDs are handed out anew at a bus reset, so an ID means something only within its
    // generation. A request left over from an older one is refused even if its number matches.
    return request.generation == generation_ && (request.source_node_id & 0xFFFF) == nodeId_;
}

uint32_t FwDevice::HandleRequest(const fw_cdev_event_request2& request, const uint8_t* data,
                                 size_t available, std::vector<uint8_t>& reply) {
    // Covers requests queued in the kernel before their range was deleted or replaced.
    if (!hasRange_ || request.closure != rangeClosure_) return RCODE_ADDRESS_ERROR;
    // The range was made for the camera of this handle; nobody else writes into it.
    if (!FromOurDevice(request)) return RCODE_TYPE_ERROR;
    // The whole request has to lie inside the range. The copies below rely on this check for their
    // offsets.
    if (!rangeEnabled_ || request.offset < range_.offset ||
        request.offset + request.length > range_.offset + range_.length) {
        return RCODE_ADDRESS_ERROR;
    }
    switch (request.tcode) {
        case TCODE_WRITE_QUADLET_REQUEST:
        case TCODE_WRITE_BLOCK_REQUEST:
            if ((range_.access & kAccessWrite) == 0) return RCODE_TYPE_ERROR;
            // The event must hold the bytes it announces.
            if (request.length > available) return RCODE_DATA_ERROR;
            if (request.tcode == TCODE_WRITE_QUADLET_REQUEST && request.length != 4)
                return RCODE_DATA_ERROR;
            return WriteIntoRange(request, data);
        case TCODE_READ_QUADLET_REQUEST:
        case TCODE_READ_BLOCK_REQUEST: {
            // Reads need stored bytes to answer with, which just the driver-memory mode has.
            if ((range_.access & kAccessRead) == 0 || range_.mode != RangeMode::DriverMemory)
                return RCODE_TYPE_ERROR;
            const size_t at = static_cast<size_t>(request.offset - range_.offset);
            reply.assign(memory_.begin() + static_cast<ptrdiff_t>(at),
                         memory_.begin() + static_cast<ptrdiff_t>(at + request.length));
            return RCODE_COMPLETE;
        }
        default:
            return RCODE_TYPE_ERROR;
    }
}

uint32_t FwDevice::WriteIntoRange(const fw_cdev_event_request2& request, const uint8_t* data) {
    const uint32_t length = request.length;
    if (range_.mode == RangeMode::DriverMemory) {
        // Stored whether or not somebody waits, so ReadRangeMemory sees the latest bytes.
        std::memcpy(memory_.data() + (request.offset - range_.offset), data, length);
        if (eventRequest_ != nullptr) {
            // The event takes at most 2048 bytes. A write of 4096 is stored whole in the range
            // memory, while the event gets its first 2048, head word 3 says 2048 and the request
            // reports 2068 bytes with the head.
            const uint32_t n = std::min<uint32_t>(length, AddressEvent::kDataBytes);
            event_->head = {static_cast<uint32_t>(request.offset),
                            static_cast<uint32_t>(request.offset >> 32),
                            request.source_node_id & 0xFFFF, n, 0};
            std::memcpy(event_->data.data(), data, n);
            // The members are cleared before the completion, after which the owner may destroy the
            // event and the request.
            IoRequest* r = eventRequest_;
            eventRequest_ = nullptr;
            event_ = nullptr;
            r->Complete(kOk, static_cast<uint32_t>(sizeof(AddressEvent::head)) + n);
        }
        return RCODE_COMPLETE;
    }
    // Queued buffers: the oldest one takes the write whole.
    if (rangeBuffers_.empty()) return RCODE_CONFLICT_ERROR;
    IoRequest* r = rangeBuffers_.front();
    // A write too large for the oldest buffer is refused without using the buffer up; it stays
    // first in the queue for the next write.
    if (length > r->size()) return RCODE_DATA_ERROR;
    rangeBuffers_.pop_front();
    std::memcpy(r->buffer(), data, length);
    r->Complete(kOk, length);
    return RCODE_COMPLETE;
}

// Opens a second descriptor on the node, creates the receive context with its mapped ring and
// pump, then asks the bus for channel and bandwidth. Packets do not flow before IsoListen. The
// wait for the bus's answer releases lock_, so the state has to be examined again after it.
Status FwDevice::IsoAllocateResources(const IsoParams& params) {
    std::unique_lock<std::mutex> guard(lock_);
    if (gone_) return kDeviceGone;
    if (iso_) return kIsoResourcesHeld;
    if (hasRange_) return kHandleBusy;
    // The channel limit also keeps the shift that builds the 64-bit channel mask in range.
    if (params.channel > 63 || params.bufferSize == 0 || params.bytesPerPacket == 0 ||
        params.bytesPerPacket > 0xFFFF || params.quadletsToStrip == 0 ||
        params.quadletsToStrip > 16) {
        return kBadParameter;
    }
    auto iso = std::make_unique<Iso>(core_->counters);
    // The kernel strips the packet header, adds a time stamp and strips the payload quadlets
    // beyond the first stripped one into the headers of its events.
    iso->headerSize = 4 * (params.quadletsToStrip + 1);
    // Slots start at quadlet boundaries: packets of 1001 bytes get slots of 1004.
    iso->slotBytes = (params.bytesPerPacket + 3) & ~3u;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Mappings consist of whole pages. A ring of 1024 slots of 1004 bytes has 1028096 bytes,
    // exactly 251 pages of 4096, but with pages of 16384 it is rounded up to 63 pages, 1032192
    // bytes.
    iso->mapBytes = (static_cast<size_t>(kIsoSlots) * iso->slotBytes + page - 1) / page * page;
    iso->fd = files_.Open(node_->name);
    if (iso->fd < 0) return LeftTheBus(iso->fd) ? kDeviceGone : kErrorGeneric;
    // The interface version is the file's: its isochronous events follow the one it names.
    NodeInfo info;
    const int told = GetInfo(files_, iso->fd, info);

    fw_cdev_create_iso_context create{};
    create.type = FW_CDEV_ISO_CONTEXT_RECEIVE;
    create.header_size = iso->headerSize;
    create.channel = params.channel;
    create.speed = SpeedCode(params.speedCode);
    create.closure = kIsoClosure;
    const int created =
        told < 0 ? told : files_.Ioctl(iso->fd, FW_CDEV_IOC_CREATE_ISO_CONTEXT, &create);
    if (created >= 0) {
        iso->context = create.handle;
        iso->map = static_cast<uint8_t*>(files_.Map(iso->fd, iso->mapBytes, PROT_READ));
    }
    // The callbacks compare this pointer with iso_ under the lock and do nothing once the
    // reception has been replaced or freed.
    Iso* self = iso.get();
    if (created < 0 || iso->map == nullptr ||
        !iso->pump.Start(
            files_, iso->fd,
            [this, self](const uint8_t* bytes, size_t size) { OnIsoEvent(self, bytes, size); },
            [this, self] {
                std::lock_guard<std::mutex> lock(lock_);
                if (iso_.get() == self) LeaveBus();
            })) {
        // May run under lock_, because no pump thread exists on this path: it was either not
        // started or failed to start.
        CloseIso(*iso);
        if (LeftTheBus(created)) return kDeviceGone;
        return kErrorGeneric;
    }
    // One stripped quadlet is the packet header itself, which is not part of the payload; the
    // assembler is told of those beyond it.
    iso->assembler.Configure(params.channel, params.bytesPerPacket, params.quadletsToStrip - 1);
    // The pump already runs, but its callbacks wait for lock_, so no event is dropped for want of
    // iso_.
    iso_ = std::move(iso);

    // The channel and bandwidth at the bus's resource manager, for this bus generation. The
    // camera chose the channel; a manager that refuses leaves the reception as it is.
    fw_cdev_allocate_iso_resource resource{};
    resource.closure = kIsoClosure;
    resource.channels = uint64_t{1} << params.channel;
    resource.bandwidth = BandwidthUnits(params.bytesPerPacket, SpeedCode(params.speedCode));
    const uint64_t before = self->resourceEvents;
    const int asked = files_.Ioctl(self->fd, FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE, &resource);
    const bool answered =
        asked >= 0 && changed_.wait_for(guard, RealDuration(kResourceWaitMs), [&] {
            return gone_ || iso_.get() != self || self->resourceEvents != before;
        });
    // Another thread may have freed the reception during the wait. `self` is compared here before
    // it is used, as it may point to freed memory.
    if (iso_.get() != self) return gone_ ? kDeviceGone : kErrorGeneric;
    if (answered && self->resourceEvents != before &&
        self->lastResource.type == FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED) {
        // The kernel reports channel -1 or bandwidth 0 for a part that was not granted. What is
        // noted here is what ReleaseIsoResources gives back later.
        self->heldChannel = self->lastResource.channel;
        self->heldBandwidth = self->lastResource.bandwidth > 0
                                  ? static_cast<uint32_t>(self->lastResource.bandwidth)
                                  : 0;
    }
    if (self->heldChannel < 0 || self->heldBandwidth == 0) {
        DebugOutF(
            "bus1394: /dev/%s: channel %u or its bandwidth is not allocated at the "
            "resource manager; receiving anyway\n",
            node_->name.c_str(), params.channel);
    }
    return kOk;
}

void FwDevice::ReleaseIsoResources(Iso& iso) {
    if (iso.heldChannel < 0 && iso.heldBandwidth == 0) return;
    // Given back without waiting for the manager's answer: nothing here depends on it.
    fw_cdev_allocate_iso_resource resource{};
    resource.closure = kIsoClosure;
    resource.channels = iso.heldChannel >= 0 ? uint64_t{1} << iso.heldChannel : 0;
    resource.bandwidth = iso.heldBandwidth;
    files_.Ioctl(iso.fd, FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE, &resource);
    // Reset so that a second call returns at the top and does not release what another node may
    // hold by then.
    iso.heldChannel = -1;
    iso.heldBandwidth = 0;
}

// The pump goes first, since its thread reads both the mapping and the descriptor. lock_ must be
// free while the pump runs. The reset members make a repeated call harmless to descriptors that
// were opened since.
void FwDevice::CloseIso(Iso& iso) {
    iso.pump.Stop();
    if (iso.map != nullptr) files_.Unmap(iso.map, iso.mapBytes);
    iso.map = nullptr;
    if (iso.fd >= 0) files_.Close(iso.fd);
    iso.fd = -1;
}

Status FwDevice::IsoFreeResources() {
    std::unique_ptr<Iso> iso;
    bool gone;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!iso_) return gone_ ? kDeviceGone : kErrorGeneric;
        // From here on the pump's callbacks see a different iso_ and return, so the reception
        // belongs to this call alone.
        iso = std::move(iso_);
        gone = gone_;
        iso->assembler.CompleteAll(kRequestAborted);
        // A device that left takes its context and its reservations with it, so the kernel is not
        // asked to stop or release them.
        if (!gone) {
            if (iso->running) {
                fw_cdev_stop_iso stop{};
                stop.handle = iso->context;
                files_.Ioctl(iso->fd, FW_CDEV_IOC_STOP_ISO, &stop);
            }
            ReleaseIsoResources(*iso);
        }
    }
    // Its pump calls back under lock_: stopped without it.
    CloseIso(*iso);
    return gone ? kDeviceGone : kOk;
}

Status FwDevice::IsoAttachBuffer(IoRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    if (gone_) return kDeviceGone;
    if (!iso_) return kErrorGeneric;
    if (request.buffer() == nullptr || request.size() == 0) return kNoBuffer;
    if (Queued(&request)) return kBadParameter;
    request.Arm(request.buffer(), request.size());
    // Buffers may be attached before or during reception; the assembler fills them in the order
    // they come.
    iso_->assembler.Attach(request);
    return kOk;
}

Status FwDevice::IsoListen() {
    std::lock_guard<std::mutex> guard(lock_);
    if (gone_) return kDeviceGone;
    if (!iso_) return kErrorGeneric;
    // The ring is handed to the kernel once per reception. A restart after IsoStop continues with
    // the slots still queued, and queuing them again would break the match between slots and
    // headers.
    if (!iso_->queued) {
        iso_->oldest = 0;
        QueueSlots(*iso_, 0, kIsoSlots);
        iso_->queued = true;
    }
    fw_cdev_start_iso start{};
    // -1 starts reception at once instead of at a given bus cycle.
    start.cycle = -1;
    start.sync = 0;
    start.tags = FW_CDEV_ISO_CONTEXT_MATCH_ALL_TAGS;
    start.handle = iso_->context;
    const int result = files_.Ioctl(iso_->fd, FW_CDEV_IOC_START_ISO, &start);
    if (result < 0) return LeftTheBus(result) ? kDeviceGone : kErrorGeneric;
    iso_->running = true;
    return kOk;
}

Status FwDevice::IsoStop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (gone_) return kDeviceGone;
    if (!iso_) return kErrorGeneric;
    fw_cdev_stop_iso stop{};
    stop.handle = iso_->context;
    files_.Ioctl(iso_->fd, FW_CDEV_IOC_STOP_ISO, &stop);
    // The slots and the attached buffers stay queued, so IsoListen can go on with them.
    // AbortRequests or IsoFreeResources ends the waits on those buffers.
    iso_->running = false;
    return kOk;
}

void FwDevice::QueueSlots(Iso& iso, uint32_t first, uint32_t count) {
    // Consecutive slots in one call each; the ring's end splits a run in two.
    while (count > 0) {
        // With first 1000 and count 64 the first run covers slots 1000 to 1023, 24 of them, and
        // the second covers slots 0 to 39.
        const uint32_t run = std::min(count, kIsoSlots - first);
        std::vector<uint32_t> controls(run);
        for (uint32_t i = 0; i < run; ++i) {
            const uint32_t slot = first + i;
            // The interrupt bit depends on the position in the ring: slots 31, 63 and so on to
            // 1023 carry it, however the queuing is divided into calls.
            controls[i] = FW_CDEV_ISO_PAYLOAD_LENGTH(iso.slotBytes) |
                          FW_CDEV_ISO_HEADER_LENGTH(iso.headerSize) |
                          ((slot + 1) % kIsoInterruptEvery == 0 ? FW_CDEV_ISO_INTERRUPT : 0u);
        }
        fw_cdev_queue_iso queue{};
        queue.packets = reinterpret_cast<uintptr_t>(controls.data());
        queue.data =
            reinterpret_cast<uintptr_t>(iso.map + static_cast<size_t>(first) * iso.slotBytes);
        queue.size = run * static_cast<uint32_t>(sizeof(uint32_t));
        queue.handle = iso.context;
        // The kernel may take part of the packets and says so in the record.
        while (queue.size > 0) {
            const uint32_t left = queue.size;
            // The kernel advances the record past the packets it took. The loop ends on an error,
            // and also when nothing was taken, as it would otherwise spin.
            if (files_.Ioctl(iso.fd, FW_CDEV_IOC_QUEUE_ISO, &queue) < 0 || queue.size >= left)
                break;
        }
        first = (first + run) % kIsoSlots;
        count -= run;
    }
}

void FwDevice::OnIsoEvent(const Iso* self, const uint8_t* bytes, size_t size) {
    fw_cdev_event_common common{};
    if (!FixedPart(bytes, size, sizeof common, common)) return;
    std::lock_guard<std::mutex> guard(lock_);
    // The reception was freed or replaced after this event had been read; its slots and mapping
    // are no longer to be used.
    if (iso_.get() != self) return;
    Iso& iso = *iso_;
    if (common.type == FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED ||
        common.type == FW_CDEV_EVENT_ISO_RESOURCE_DEALLOCATED) {
        if (!FixedPart(bytes, size, sizeof iso.lastResource, iso.lastResource)) return;
        ++iso.resourceEvents;
        changed_.notify_all();
        return;
    }
    if (common.type != FW_CDEV_EVENT_ISO_INTERRUPT || !iso.queued) return;
    fw_cdev_event_iso_interrupt interrupt{};
    const size_t fixed = offsetof(fw_cdev_event_iso_interrupt, header);
    if (!FixedPart(bytes, size, fixed, interrupt)) return;
    // The headers of the packets completed since the last event, oldest first; no more than
    // the event holds and than there are slots queued.
    const size_t headerBytes = std::min<size_t>(interrupt.header_length, size - fixed);
    // At 8 header bytes per packet, an event with 256 bytes reports 32 packets. A trailing part of
    // a header is ignored.
    const uint32_t count =
        static_cast<uint32_t>(std::min<size_t>(headerBytes / iso.headerSize, kIsoSlots));
    const uint8_t* headers = bytes + fixed;
    for (uint32_t i = 0; i < count; ++i) {
        // Headers come without slot numbers. They are matched by order alone, which works because
        // slots complete in the order in which they were queued.
        const uint32_t slot = (iso.oldest + i) % kIsoSlots;
        iso.assembler.Packet(LoadBE32(headers + static_cast<size_t>(i) * iso.headerSize),
                             iso.map + static_cast<size_t>(slot) * iso.slotBytes);
    }
    // Returned only after the whole batch has gone to the assembler, since the controller may
    // overwrite a slot once it is queued again.
    QueueSlots(iso, iso.oldest, count);
    // Moves on as the ring does: from slot 1000, 64 packets lead to slot 40.
    iso.oldest = (iso.oldest + count) % kIsoSlots;
}

// A snapshot of the interfaces of one class, taken when the list is made: indices stay with
// their nodes while the list lives.
class FwDeviceList final : public DeviceList {
  public:
    FwDeviceList(std::shared_ptr<Core> core, NodeList nodes)
        : core_(std::move(core)), nodes_(std::move(nodes)) {}

    Status Open(uint32_t index, std::unique_ptr<Device>& device) override {
        device.reset();
        // The index has to meet both bounds: at most 63 interfaces can be opened, even if the
        // snapshot holds more.
        if (index > kMaxInterfaceIndex || index >= nodes_.size()) return kNoSuchInterface;
        const std::shared_ptr<NodeRecord>& node = nodes_[index];
        if (node->gone.load()) return kDeviceGone;
        DeviceFiles& files = *core_->files;
        const int fd = files.Open(node->name);
        if (fd < 0) {
            if (LeftTheBus(fd)) {
                node->gone = true;
                return kDeviceGone;
            }
            // Taken for the set of reported texts, which scans on other threads use as well.
            std::lock_guard<std::mutex> guard(core_->lock);
            core_->ReportOpenFailure(node->name, -fd);
            return kErrorGeneric;
        }
        NodeInfo info;
        const int result = GetInfo(files, fd, info);
        // The kernel gives a node's number to the next device once it left.
        if (result < 0 || !info.hasGuid || info.guidHi != node->guidHi ||
            info.guidLo != node->guidLo) {
            // The unique ID decides whether this is still the device of the snapshot. A mismatch
            // marks the record as gone, so the next scan reads the node afresh.
            files.Close(fd);
            node->gone = true;
            return kDeviceGone;
        }
        device = std::make_unique<FwDevice>(core_, node, fd, info);
        return kOk;
    }

  private:
    std::shared_ptr<Core> core_;
    NodeList nodes_;
};

}  // namespace

// Watches the device directory and tells the application's windows of camera interfaces that
// arrive and leave, as the driver's device-change broadcasts do.
class LinuxBus::Watch {
  public:
    explicit Watch(std::shared_ptr<Core> core) : core_(std::move(core)) {
        // Devices present at the start count as announced, so windows hear only of later changes.
        announced_ = Interfaces();
        fd_ = core_->files->WatchDeviceDirectory();
        if (fd_ < 0) {
            DebugOutF(
                "bus1394: /dev cannot be watched (%s): devices plugged in later are not "
                "announced\n",
                ErrnoText(-fd_).c_str());
            // Without the watch the bus still works, as lists and counts scan the directory
            // themselves.
            return;
        }
        if (!pump_.Start(
                *core_->files, fd_,
                [this](const uint8_t* bytes, size_t size) { OnRecords(bytes, size); }, [] {})) {
            DebugOut("bus1394: no thread for the watch of /dev\n");
        }
    }

    ~Watch() {
        // The pump's thread uses the descriptor and the core, so it ends before either is given
        // up.
        pump_.Stop();
        if (fd_ >= 0) core_->files->Close(fd_);
    }

  private:
    // A camera unplugged and plugged back in before the watch looks again may come back under
    // its old name: the record's serial makes it a removal and an arrival, not no change.
    struct Interface {
        std::string name;
        uint64_t serial = 0;
        Guid classGuid;
        bool operator==(const Interface&) const = default;
    };

    std::vector<Interface> Interfaces() {
        std::vector<Interface> all;
        std::lock_guard<std::mutex> guard(core_->lock);
        for (const auto& n : core_->nodes) {
            if (n->gone.load()) continue;
            // One entry per class, so a node with two classes is announced twice, each time with
            // its own class.
            for (const Guid& c : n->classes) all.push_back({n->name, n->serial, c});
        }
        return all;
    }

    void OnRecords(const uint8_t* bytes, size_t size) {
        bool relevant = false;
        std::vector<std::string> deleted;
        size_t at = 0;
        while (at + sizeof(inotify_event) <= size) {
            inotify_event record{};
            std::memcpy(&record, bytes + at, sizeof record);
            // Records follow one another, each with a name field of its own length: a 16-byte head
            // with a 16-byte name field puts the next record 32 bytes on. A record that would
            // reach past the data ends the loop.
            const size_t next = at + sizeof record + record.len;
            if (next > size) break;
            const char* name = reinterpret_cast<const char*>(bytes + at + sizeof record);
            // The name field is padded with zero bytes, so its length is not that of the name.
            const std::string_view file(name, strnlen(name, record.len));
            // After an overflow the kernel has dropped records, and a full scan is the way to
            // catch up. Changes to other device files do not cause one.
            if ((record.mask & IN_Q_OVERFLOW) != 0 || IsNodeFileName(file)) relevant = true;
            if ((record.mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && IsNodeFileName(file)) {
                deleted.emplace_back(file);
            }
            at = next;
        }
        if (!relevant) return;
        core_->Rescan(deleted);
        // Compared with what was last announced and not with the table before this scan, because
        // OpenDeviceList and CountDevices may have updated the table already.
        const std::vector<Interface> now = Interfaces();
        auto among = [](const std::vector<Interface>& list, const Interface& i) {
            return std::find(list.begin(), list.end(), i) != list.end();
        };
        // Removals go out before arrivals. A camera replugged under its old name has serial 3 in
        // the old list and 7 in the new one, so windows hear that it left and then that it came.
        for (const Interface& i : announced_) {
            if (!among(now, i)) Broadcast(DBT_DEVICEREMOVECOMPLETE, i);
        }
        for (const Interface& i : now) {
            if (!among(announced_, i)) Broadcast(DBT_DEVICEARRIVAL, i);
        }
        announced_ = now;
    }

    static void Broadcast(uint32_t event, const Interface& i) {
        DeviceBroadcast b;
        b.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
        b.classGuid = i.classGuid;
        b.name = "/dev/" + i.name;
        BroadcastDeviceChange(event, b);
    }

    std::shared_ptr<Core> core_;
    int fd_ = -1;
    std::vector<Interface> announced_;  // watch thread only, after construction
    EventPump pump_;
};

LinuxBus::LinuxBus(std::shared_ptr<DeviceFiles> files, std::vector<InterfaceRule> rules)
    : core_(std::make_shared<Core>(std::move(files), std::move(rules))) {
    // The first scan precedes the watch, which takes the table it finds as already announced.
    core_->Rescan();
    if (!core_->anyNodeFile) {
        DebugOut(
            "bus1394: no /dev/fw* exists: no FireWire controller, or its driver "
            "(firewire-ohci) is not loaded\n");
    }
    watch_ = std::make_unique<Watch>(core_);
}

LinuxBus::~LinuxBus() {
    // Ends the watch thread first. Lists and devices that are still open keep the core and its
    // files alive.
    watch_.reset();
}

std::unique_ptr<DeviceList> LinuxBus::OpenDeviceList(const Guid& interfaceClass) {
    core_->Rescan();
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        // Null means that there are no node files whatever. If there are some but none has this
        // class, the caller gets an empty list instead.
        if (!core_->anyNodeFile) return nullptr;
    }
    return std::make_unique<FwDeviceList>(core_, core_->Listed(interfaceClass));
}

uint32_t LinuxBus::CountDevices(const Guid& interfaceClass) {
    core_->Rescan();
    return static_cast<uint32_t>(core_->Listed(interfaceClass).size());
}

const IsoCounters& LinuxBus::Counters() const {
    return core_->counters;
}

}  // namespace platform::bus1394
