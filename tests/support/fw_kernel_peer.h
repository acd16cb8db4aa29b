// A stand-in for the kernel's FireWire stack at the level of its character devices, for the
// Linux bus backend's tests: node files with the kernel's ioctls and event records
// (<linux/firewire-cdev.h>), the device directory with its inotify records, and sysfs
// attributes. Tests play the far end of the cable through it, event by event: they answer the
// host's requests, write into and read from the host's ranges as a node, send isochronous
// packets, reset the bus and take nodes away. Only the kernel is stood in for: the backend
// above it is the real code.
//
// Each node file is one end of a datagram socket pair, so poll(2) and read(2) behave as on the
// kernel's files (one event per read, the end of the file once the node left).
#pragma once

#include <linux/firewire-constants.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fw_device_files.h"

namespace testsupport {

class FwKernelPeer final : public platform::bus1394::DeviceFiles {
  public:
    // One SEND_REQUEST of the host.
    struct Request {
        std::string node;
        int fd = -1;
        uint64_t closure = 0;
        uint32_t tcode = 0;
        uint64_t offset = 0;
        uint32_t length = 0;
        uint32_t generation = 0;
        std::vector<uint8_t> data;  // what a write carries
    };
    // Takes the requests to a node instead of NextRequest; called in the sender's thread.
    using Responder = std::function<void(const Request&)>;

    struct Node {
        std::string name;  // "fw1"
        uint64_t guid = 0;
        uint16_t nodeId = 0xFFC0;  // bus 0x3FF, the physical ID in the low six bits
        uint32_t card = 0;
        bool local = false;        // the controller's own node
        bool busInfoBlock = true;  // false: a minimal config ROM, without a unique ID
        int openError = 0;         // the errno every open gives (EACCES), 0 none
        uint32_t speed = SCODE_400;
        std::map<std::string, std::string> attributes;  // sysfs
    };

    // A node's request into the host's address space: a REQUEST2 event for the file whose
    // range holds it.
    struct Inbound {
        std::string from;
        uint32_t tcode = TCODE_WRITE_BLOCK_REQUEST;
        uint64_t offset = 0;
        std::vector<uint8_t> data;  // the payload of a write
        uint32_t length = 0;        // of a read; a write's is its payload's
        // Fields of the event that may lie.
        std::optional<uint32_t> claimedLength;
        std::optional<uint16_t> sourceNodeId;
        std::optional<uint32_t> generation;
        // Delivered to the range that holds `offset` even when the request runs past its end
        // (the kernel would answer that itself).
        bool pastRangeEnd = false;
    };
    struct Answer {
        uint32_t rcode = 0;
        std::vector<uint8_t> data;
    };

    FwKernelPeer();
    ~FwKernelPeer() override;
    FwKernelPeer(const FwKernelPeer&) = delete;
    FwKernelPeer& operator=(const FwKernelPeer&) = delete;

    // The node file appears (an IN_CREATE record to every watch); `responder`, when given, takes
    // the requests to it.
    void AddNode(const Node& node, Responder responder = nullptr);
    // The device leaves: its files end, their ioctls fail with ENODEV, the file goes (IN_DELETE).
    void RemoveNode(const std::string& name);
    // Every later open gives `error` (0: opens again); an IN_ATTRIB record.
    void SetOpenError(const std::string& name, int error);
    // While held, the records for watchers of the device directory pile up; the release writes
    // them as one, as the kernel does for a watcher that is slow to read.
    void HoldWatchRecords();
    void ReleaseWatchRecords();
    // A bus reset on the card: the next generation, the given nodes' new IDs, and a BUS_RESET
    // event to every file that asked GET_INFO.
    void ResetBus(uint32_t card = 0, const std::map<std::string, uint16_t>& nodeIds = {});
    uint32_t Generation(uint32_t card = 0) const;

    void SetResponder(const std::string& node, Responder responder);
    // The oldest request to a node without a responder.
    std::optional<Request> NextRequest(uint32_t waitMs = 5000);
    // The RESPONSE event of a request; nothing when its file is closed.
    void Respond(const Request& request, uint32_t rcode, const std::vector<uint8_t>& data = {});

    // The host's answer, or nothing when it gave none within `waitMs` (or its file closed).
    std::optional<Answer> RequestToHost(const Inbound& request, uint32_t waitMs = 5000);

    // One isochronous packet on the card, header quadlet first as on the wire (its channel field
    // picks the reception). False when no started reception takes that channel.
    bool SendIsoPacket(uint32_t card, const uint8_t* packet, size_t bytes);

    int OpenFiles() const;      // node files and watches open now
    int Opens() const;          // node files opened so far
    int UnknownCloses() const;  // closes of descriptors that were not open
    int MapsLeft() const;       // mappings not unmapped
    uint32_t BusResetsAsked() const;
    size_t Allocations() const;     // address ranges allocated now
    uint64_t IsoOverruns() const;   // packets that found no queued slot
    size_t IsoSlotsQueued() const;  // slots the started receptions have queued now
    uint32_t InfoRequests() const;  // GET_INFO calls so far
    bool ChannelHeld(uint32_t card, uint32_t channel) const;
    uint32_t BandwidthLeft(uint32_t card) const;

    // DeviceFiles
    std::vector<std::string> DeviceNames() override;
    int Open(const std::string& name) override;
    void Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    void* Map(int fd, size_t length, int protection) override;
    void Unmap(void* address, size_t length) override;
    int WatchDeviceDirectory() override;
    std::string ReadAttribute(const std::string& name, const char* attribute) override;

  private:
    struct Endpoint;
    struct File;
    struct NodeState;
    struct Allocation;
    struct InboundWait;
    struct Outgoing;

    NodeState* FindNode(const std::string& name);
    const NodeState* FindNode(const std::string& name) const;
    File* FindFile(int fd);
    uint16_t LocalNodeId(uint32_t card) const;
    std::vector<uint8_t> BusResetEvent(const NodeState& node, uint64_t closure) const;
    void Watchers(uint32_t mask, const std::string& name);
    void Flush(std::vector<Outgoing>& out);
    int FileIoctl(File& file, NodeState& node, unsigned long request, void* argument,
                  std::vector<Outgoing>& out, std::optional<Request>& toResponder);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<NodeState>> nodes_;
    std::map<int, std::unique_ptr<File>> files_;
    std::vector<std::shared_ptr<Endpoint>> watchers_;
    bool holdWatchRecords_ = false;
    std::vector<uint8_t> heldWatchRecords_;
    std::vector<Allocation> allocations_;
    std::map<uint32_t, InboundWait> inbound_;
    std::map<void*, size_t> maps_;
    std::deque<Request> requests_;
    std::map<uint32_t, uint32_t> generations_;  // by card
    std::map<uint32_t, uint64_t> channelsHeld_;
    std::map<uint32_t, uint32_t> bandwidthLeft_;
    uint32_t nextHandle_ = 1;
    int opens_ = 0;
    int unknownCloses_ = 0;
    uint32_t busResetsAsked_ = 0;
    uint64_t isoOverruns_ = 0;
    uint32_t infoRequests_ = 0;
};

}  // namespace testsupport
