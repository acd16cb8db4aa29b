/*
 * Plays the part of the Linux kernel's FireWire device files inside the process. Open hands out
 * one end of a socket pair, Ioctl acts on the state kept for the node, and events leave through
 * the other end as the kernel's event records. Requests to a node go to its responder or wait for
 * NextRequest and Respond; RequestToHost and SendIsoPacket drive traffic the other way. The state
 * is guarded by lock_, and events gathered under it are sent by Flush once it is released. A
 * packet reaches the mapped buffer after a context was created, the buffer mapped, slots queued
 * and the context started.
 */
#include "support/fw_kernel_peer.h"

#include <fcntl.h>
#include <linux/firewire-cdev.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/bytes.h"

namespace testsupport {

namespace {

// GET_INFO writes this into the version field, whatever version the caller put there.
constexpr uint32_t kKernelAbi = 5;
constexpr uint32_t kBandwidthAvailable = 4915;  // allocation units of a cycle at S1600
constexpr size_t kHeaderBufferBytes = 4096;     // the kernel flushes its iso headers at a page

// Builds one event from a fixed part and an optional tail. Callers with a tail pass the offset of
// the tail member as fixedBytes, not sizeof, because padding at the end of the struct would shift
// the tail: a response's data starts at byte 20, so a quadlet answer makes 24 bytes.
template <class Event>
std::vector<uint8_t> Record(const Event& fixed, size_t fixedBytes, const void* tail = nullptr,
                            size_t tailBytes = 0) {
    std::vector<uint8_t> bytes(fixedBytes + tailBytes);
    std::memcpy(bytes.data(), &fixed, fixedBytes);
    // The tail may be null when it is empty, and memcpy must not get a null pointer.
    if (tailBytes > 0) std::memcpy(bytes.data() + fixedBytes, tail, tailBytes);
    return bytes;
}

std::vector<uint8_t> ResponseEvent(uint64_t closure, uint32_t rcode,
                                   const std::vector<uint8_t>& data) {
    fw_cdev_event_response r{};
    r.closure = closure;
    r.type = FW_CDEV_EVENT_RESPONSE;
    r.rcode = rcode;
    r.length = static_cast<uint32_t>(data.size());
    return Record(r, offsetof(fw_cdev_event_response, data), data.data(), data.size());
}

}  // namespace

// The end of a node file that the peer writes events into; closed once nothing holds it.
struct FwKernelPeer::Endpoint {
    explicit Endpoint(int f) : fd(f) {}
    // Both File and Outgoing share an endpoint, so an event on its way still has an open
    // descriptor when Close drops the file meanwhile.
    ~Endpoint() { ::close(fd); }
    // A copy would close the same descriptor a second time.
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    const int fd;
};

// One event, or the end of a file, put together under lock_ and sent by Flush after the lock is
// released.
struct FwKernelPeer::Outgoing {
    std::shared_ptr<Endpoint> to;
    std::vector<uint8_t> bytes;
    bool end = false;  // the file ends after what went before
};

struct FwKernelPeer::NodeState {
    Node spec;
    // RemoveNode clears this and leaves the entry in nodes_; FindNode skips it, so a node added
    // later under the same name is the one found.
    bool present = true;
    std::vector<uint32_t> rom;  // host-order quadlets, as GET_INFO copies them
    Responder responder;
};

// What stands behind one descriptor handed out by Open or WatchDeviceDirectory; files_ holds it
// until Close.
struct FwKernelPeer::File {
    int fd = -1;
    std::shared_ptr<Endpoint> peer;
    // Empty for a directory watch, which is how Close tells the two kinds apart.
    std::string node;
    // Set by RemoveNode and not cleared again: the old descriptor keeps failing with ENODEV even
    // when a node of the same name comes back.
    bool ended = false;
    // ResetBus passes over a file until GET_INFO has supplied the closure that its events carry.
    bool infoAsked = false;
    uint64_t busResetClosure = 0;

    // The isochronous context and its buffer.
    bool hasContext = false;
    // Bytes reported per packet in the interrupt event; CREATE_ISO_CONTEXT ensures at least 4 and
    // a multiple of 4, which SendIsoPacket relies on.
    uint32_t headerSize = 0;
    uint32_t channel = 0;
    uint64_t isoClosure = 0;
    bool running = false;
    // Borrowed: maps_ keeps the mapping, which may outlive this file.
    uint8_t* map = nullptr;
    size_t mapBytes = 0;
    // Room for one packet's payload; the offset counts from the start of the mapping, and
    // QUEUE_ISO has checked that the slot lies inside it.
    struct Slot {
        size_t offset;
        uint32_t payload;
        bool interrupt;
    };
    std::deque<Slot> slots;
    std::vector<uint8_t> headers;  // of the packets completed since the last event
    // Counts packets that found a slot, not bus time; an overrun does not advance it.
    uint32_t cycle = 0;
};

// An address range [offset, offset + length) that a file listens on; Close frees the ranges of its
// descriptor.
struct FwKernelPeer::Allocation {
    int fd;
    uint64_t closure;
    uint64_t offset;
    uint32_t length;
    uint32_t handle;
};

// A request from RequestToHost that waits for its answer. Done without an answer means that the
// file was closed or its node removed, which ends the wait early.
struct FwKernelPeer::InboundWait {
    int fd = -1;
    bool done = false;
    std::optional<Answer> answer;
};

FwKernelPeer::FwKernelPeer() = default;

// Releases what the user of the peer left mapped or open; the other ends close with their
// Endpoints. No lock is taken, so no other thread may still be using the peer.
FwKernelPeer::~FwKernelPeer() {
    for (auto& [address, length] : maps_) ::munmap(address, length);
    for (auto& [fd, file] : files_) ::close(fd);
}

// The caller holds lock_, here and in the other private helpers that read the state.
FwKernelPeer::NodeState* FwKernelPeer::FindNode(const std::string& name) {
    for (auto& n : nodes_) {
        if (n->spec.name == name && n->present) return n.get();
    }
    return nullptr;
}

const FwKernelPeer::NodeState* FwKernelPeer::FindNode(const std::string& name) const {
    // The cast shares one lookup between both overloads; the other one changes nothing.
    return const_cast<FwKernelPeer*>(this)->FindNode(name);
}

// The pointer is good while lock_ is held, since Close on another thread destroys the File.
FwKernelPeer::File* FwKernelPeer::FindFile(int fd) {
    const auto it = files_.find(fd);
    return it == files_.end() ? nullptr : it->second.get();
}

uint16_t FwKernelPeer::LocalNodeId(uint32_t card) const {
    for (const auto& n : nodes_) {
        if (n->present && n->spec.local && n->spec.card == card) return n->spec.nodeId;
    }
    // With no local node present on the card: the local bus (upper ten bits set) with physical ID
    // 0.
    return 0xFFC0;
}

// Serves both ResetBus and GET_INFO, so both report the same state. The local node is named as bus
// manager, isochronous resource manager and root alike.
std::vector<uint8_t> FwKernelPeer::BusResetEvent(const NodeState& node, uint64_t closure) const {
    fw_cdev_event_bus_reset r{};
    r.closure = closure;
    r.type = FW_CDEV_EVENT_BUS_RESET;
    r.node_id = node.spec.nodeId;
    r.local_node_id = LocalNodeId(node.spec.card);
    r.bm_node_id = r.local_node_id;
    r.irm_node_id = r.local_node_id;
    r.root_node_id = r.local_node_id;
    const auto g = generations_.find(node.spec.card);
    r.generation = g == generations_.end() ? 1 : g->second;
    return Record(r, sizeof r);
}

// Tells the directory watches about a change to a node's name entry, in inotify's record format.
// Adding 16 before rounding down leaves room for at least one zero after the name: 3 characters
// take 16 bytes, 16 characters take 32.
void FwKernelPeer::Watchers(uint32_t mask, const std::string& name) {
    // inotify pads the name with zeros to a multiple of 16 bytes.
    const uint32_t len = static_cast<uint32_t>((name.size() + 16) / 16 * 16);
    std::vector<uint8_t> record(sizeof(inotify_event) + len, 0);
    inotify_event head{};
    head.wd = 1;
    head.mask = mask;
    head.len = len;
    std::memcpy(record.data(), &head, sizeof head);
    std::memcpy(record.data() + sizeof head, name.data(), name.size());
    // Held records are joined in the order they arose, ready to go out together.
    if (holdWatchRecords_) {
        heldWatchRecords_.insert(heldWatchRecords_.end(), record.begin(), record.end());
        return;
    }
    for (const auto& w : watchers_) {
        const ssize_t n = ::write(w->fd, record.data(), record.size());
        (void)n;
    }
}

void FwKernelPeer::HoldWatchRecords() {
    std::lock_guard<std::mutex> guard(lock_);
    holdWatchRecords_ = true;
}

// Sends the held records in one write, so that a reader can find several in a single read. Watches
// opened during the hold get them too.
void FwKernelPeer::ReleaseWatchRecords() {
    std::lock_guard<std::mutex> guard(lock_);
    holdWatchRecords_ = false;
    for (const auto& w : watchers_) {
        const ssize_t n = ::write(w->fd, heldWatchRecords_.data(), heldWatchRecords_.size());
        (void)n;
    }
    heldWatchRecords_.clear();
}

// Must be called without lock_: a send can block until the reader makes room, and the reader may
// need the lock for an ioctl first. The socket keeps record boundaries, so one send is one event
// for the reader.
void FwKernelPeer::Flush(std::vector<Outgoing>& out) {
    for (Outgoing& o : out) {
        if (!o.bytes.empty()) {
            // MSG_NOSIGNAL turns a closed other end into an error instead of a SIGPIPE that would
            // end the process. An interrupted send is repeated; after another error the event is
            // dropped.
            while (::send(o.to->fd, o.bytes.data(), o.bytes.size(), MSG_NOSIGNAL) < 0 &&
                   errno == EINTR) {
            }
        }
        // Comes after the send, so the reader still gets the queued events and then reads 0, the
        // end of the file.
        if (o.end) ::shutdown(o.to->fd, SHUT_RDWR);
    }
    out.clear();
}

void FwKernelPeer::AddNode(const Node& node, Responder responder) {
    std::lock_guard<std::mutex> guard(lock_);
    auto state = std::make_unique<NodeState>();
    state->spec = node;
    state->responder = std::move(responder);
    if (node.busInfoBlock) {
        // Bus information block (four quadlets after its header), then an empty root directory.
        state->rom = {0x04040000,
                      0x31333934,
                      0xE0FF8112,
                      static_cast<uint32_t>(node.guid >> 32),
                      static_cast<uint32_t>(node.guid),
                      0x00000000};
    } else {
        // The minimal ROM is one quadlet: a 1 in the top byte and the vendor ID, the upper 24 bits
        // of the GUID, below it. GUID 0x0011223344556677 gives 0x01001122.
        state->rom = {0x01000000 | (static_cast<uint32_t>(node.guid >> 40) & 0xFFFFFF)};
    }
    // A further node on a known card must not reset that card's generation or bandwidth, hence
    // try_emplace.
    generations_.try_emplace(node.card, 1);
    bandwidthLeft_.try_emplace(node.card, kBandwidthAvailable);
    nodes_.push_back(std::move(state));
    Watchers(IN_CREATE, node.name);
}

// Unplugs a node: its open files end, requests waiting on them are released and the watches hear
// of the deletion. An unknown or already removed name changes nothing.
void FwKernelPeer::RemoveNode(const std::string& name) {
    std::vector<Outgoing> out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        NodeState* node = FindNode(name);
        if (node == nullptr) return;
        node->present = false;
        for (auto& [fd, file] : files_) {
            if (file->node != name || file->ended) continue;
            file->ended = true;
            file->running = false;
            // No bytes, just the end: Flush shuts the socket down.
            out.push_back({file->peer, {}, true});
            for (auto& [handle, wait] : inbound_) {
                // RequestToHost wakes at the notify below and returns no answer instead of waiting
                // out its time.
                if (wait.fd == fd) wait.done = true;
            }
        }
        Watchers(IN_DELETE, name);
        changed_.notify_all();
    }
    Flush(out);
}

// The error is a positive errno that Open returns negated; 0 lets the node open again. Files
// already open are not affected.
void FwKernelPeer::SetOpenError(const std::string& name, int error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (NodeState* node = FindNode(name)) node->spec.openError = error;
    Watchers(IN_ATTRIB, name);
}

// Starts a new generation on the card and sends the event to its files. Nodes missing from nodeIds
// keep their ID. Requests still sent with the old generation then fail with RCODE_GENERATION.
void FwKernelPeer::ResetBus(uint32_t card, const std::map<std::string, uint16_t>& nodeIds) {
    std::vector<Outgoing> out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++generations_[card];
        // The IDs of all nodes change before the first event is built, because each event also
        // names the local node's ID.
        for (auto& n : nodes_) {
            const auto id = nodeIds.find(n->spec.name);
            if (n->present && id != nodeIds.end()) n->spec.nodeId = id->second;
        }
        // Resources allocated once last only for their generation.
        channelsHeld_[card] = 0;
        bandwidthLeft_[card] = kBandwidthAvailable;
        for (auto& [fd, file] : files_) {
            const NodeState* node = FindNode(file->node);
            if (file->ended || !file->infoAsked || node == nullptr || node->spec.card != card)
                continue;
            out.push_back({file->peer, BusResetEvent(*node, file->busResetClosure)});
        }
    }
    Flush(out);
}

uint32_t FwKernelPeer::Generation(uint32_t card) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto g = generations_.find(card);
    return g == generations_.end() ? 1 : g->second;
}

// An empty responder sends the node's later requests to the NextRequest queue; requests already
// queued stay there.
void FwKernelPeer::SetResponder(const std::string& node, Responder responder) {
    std::lock_guard<std::mutex> guard(lock_);
    if (NodeState* n = FindNode(node)) n->responder = std::move(responder);
}

// Hands out, oldest first, the requests to nodes without a responder, or nullopt when none arrives
// in time. changed_ also signals other changes, so the wait checks the queue itself.
std::optional<FwKernelPeer::Request> FwKernelPeer::NextRequest(uint32_t waitMs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!changed_.wait_for(guard, std::chrono::milliseconds(waitMs),
                           [&] { return !requests_.empty(); })) {
        return std::nullopt;
    }
    Request r = std::move(requests_.front());
    requests_.pop_front();
    return r;
}

// Answers through the file that sent the request, with its closure so that the sender can match
// the two. If that file was closed or ended, the answer is dropped. A responder may call this
// directly, as Ioctl runs it without the lock.
void FwKernelPeer::Respond(const Request& request, uint32_t rcode,
                           const std::vector<uint8_t>& data) {
    std::vector<Outgoing> out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        File* file = FindFile(request.fd);
        if (file == nullptr || file->ended) return;
        out.push_back({file->peer, ResponseEvent(request.closure, rcode, data)});
    }
    Flush(out);
}

// Sends a request from a node to the host and waits for the host's SEND_RESPONSE. Returns nullopt
// for an unknown sender, a timeout, or a file that was closed or ended meanwhile.
std::optional<FwKernelPeer::Answer> FwKernelPeer::RequestToHost(const Inbound& in,
                                                                uint32_t waitMs) {
    std::vector<Outgoing> out;
    uint32_t handle = 0;
    std::unique_lock<std::mutex> guard(lock_);
    const NodeState* from = FindNode(in.from);
    if (from == nullptr) return std::nullopt;
    const bool write =
        in.tcode == TCODE_WRITE_QUADLET_REQUEST || in.tcode == TCODE_WRITE_BLOCK_REQUEST;
    // A write is as long as its data; a read carries no data and states its length.
    const uint32_t length = write ? static_cast<uint32_t>(in.data.size()) : in.length;
    const Allocation* range = nullptr;
    for (const Allocation& a : allocations_) {
        const File* file = FindFile(a.fd);
        if (file == nullptr || file->ended) continue;
        // Normally the whole request must fit: with a range of 8 bytes at 0x1000, 8 bytes at
        // 0x1004 end at 0x100C, past 0x1008, and do not match. With pastRangeEnd a start inside
        // the range is enough.
        if (in.offset >= a.offset && in.offset < a.offset + a.length &&
            (in.pastRangeEnd || in.offset + length <= a.offset + a.length)) {
            range = &a;
            break;
        }
    }
    // No range holds it: the kernel answers that itself.
    if (range == nullptr) return Answer{RCODE_ADDRESS_ERROR, {}};
    fw_cdev_event_request2 r{};
    r.closure = range->closure;
    r.type = FW_CDEV_EVENT_REQUEST2;
    r.tcode = in.tcode;
    r.offset = in.offset;
    // The optional fields of the request override the real values here and below, so a test can
    // send a foreign source, a stale generation or a length that differs from the data.
    r.source_node_id = in.sourceNodeId.value_or(from->spec.nodeId);
    r.destination_node_id = LocalNodeId(from->spec.card);
    r.card = from->spec.card;
    r.generation = in.generation.value_or(generations_[from->spec.card]);
    handle = nextHandle_++;
    r.handle = handle;
    r.length = in.claimedLength.value_or(length);
    // Entered before the event goes out, so that even an immediate answer finds its handle. From
    // the unlock on, range must not be used: allocations_ may change.
    inbound_[handle].fd = range->fd;
    out.push_back({FindFile(range->fd)->peer, Record(r, offsetof(fw_cdev_event_request2, data),
                                                     in.data.data(), write ? in.data.size() : 0)});
    guard.unlock();
    Flush(out);
    // An answer that came while the lock was free has already set done, so the wait ends at once.
    guard.lock();
    changed_.wait_for(guard, std::chrono::milliseconds(waitMs),
                      [&] { return inbound_[handle].done; });
    std::optional<Answer> answer = inbound_[handle].answer;
    // A response that arrives after the timeout finds no handle and gets EINVAL.
    inbound_.erase(handle);
    return answer;
}

// Delivers one packet, a big-endian header quadlet and its payload, to the running context on its
// channel. False means a packet too short or no such context; a packet lost for want of a slot
// still returns true and counts as an overrun.
bool FwKernelPeer::SendIsoPacket(uint32_t card, const uint8_t* packet, size_t bytes) {
    if (bytes < 4) return false;
    const uint32_t header = platform::LoadBE32(packet);
    // The channel is in bits 8 to 13, below the two tag bits: header 0x00105FA0 gives 0x1F,
    // channel 31.
    const uint32_t channel = (header >> 8) & 0x3F;
    std::vector<Outgoing> out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        File* file = nullptr;
        // The first match is enough, as CREATE_ISO_CONTEXT refuses a second context on the same
        // channel of a card.
        for (auto& [fd, f] : files_) {
            const NodeState* node = FindNode(f->node);
            if (f->hasContext && f->running && !f->ended && f->channel == channel &&
                node != nullptr && node->spec.card == card) {
                file = f.get();
                break;
            }
        }
        if (file == nullptr) return false;
        if (file->slots.empty()) {
            ++isoOverruns_;
            return true;
        }
        const File::Slot slot = file->slots.front();
        file->slots.pop_front();
        // The stripped header: the packet header, a time stamp, then payload quadlets.
        std::vector<uint8_t> stripped(file->headerSize, 0);
        platform::StoreBE32(stripped.data(), header);
        const uint8_t* payload = packet + 4;
        size_t left = bytes - 4;
        // The stamp keeps the low 13 bits of the count, so 8191 is followed by 0.
        if (file->headerSize > 4) platform::StoreBE32(stripped.data() + 4, file->cycle & 0x1FFF);
        // Payload bytes that go into the header do not go into the buffer as well: with a header
        // size of 16, a payload of 488 bytes puts 8 in the header and 480 in the slot.
        if (file->headerSize > 8) {
            const size_t n = std::min<size_t>(file->headerSize - 8, left);
            std::memcpy(stripped.data() + 8, payload, n);
            payload += n;
            left -= n;
        }
        ++file->cycle;
        // More than the slot takes is dropped; less leaves the rest of the slot as it was.
        std::memcpy(file->map + slot.offset, payload, std::min<size_t>(left, slot.payload));
        file->headers.insert(file->headers.end(), stripped.begin(), stripped.end());
        // The event is due at a slot marked for it, or when one more header would not fit. With
        // 16-byte headers the 256th packet fills 4096 bytes and triggers it.
        if (slot.interrupt || file->headers.size() + file->headerSize > kHeaderBufferBytes) {
            fw_cdev_event_iso_interrupt e{};
            e.closure = file->isoClosure;
            e.type = FW_CDEV_EVENT_ISO_INTERRUPT;
            e.cycle = file->cycle;
            e.header_length = static_cast<uint32_t>(file->headers.size());
            out.push_back({file->peer, Record(e, offsetof(fw_cdev_event_iso_interrupt, header),
                                              file->headers.data(), file->headers.size())});
            file->headers.clear();
        }
    }
    Flush(out);
    return true;
}

// Counts directory watches as well as node files.
int FwKernelPeer::OpenFiles() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(files_.size());
}

// Successful calls of Open; directory watches are not counted.
int FwKernelPeer::Opens() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opens_;
}

// Calls of Close with a descriptor that is not open here, such as a second close of the same one.
int FwKernelPeer::UnknownCloses() const {
    std::lock_guard<std::mutex> guard(lock_);
    return unknownCloses_;
}

// Includes mappings whose file is already closed, since Close does not unmap.
int FwKernelPeer::MapsLeft() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(maps_.size());
}

uint32_t FwKernelPeer::BusResetsAsked() const {
    std::lock_guard<std::mutex> guard(lock_);
    return busResetsAsked_;
}

size_t FwKernelPeer::Allocations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return allocations_.size();
}

uint64_t FwKernelPeer::IsoOverruns() const {
    std::lock_guard<std::mutex> guard(lock_);
    return isoOverruns_;
}

size_t FwKernelPeer::IsoSlotsQueued() const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const auto& [fd, file] : files_) {
        // Slots of a stopped or not yet started context stay queued but are left out of the count.
        if (file->running) n += file->slots.size();
    }
    return n;
}

uint32_t FwKernelPeer::InfoRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return infoRequests_;
}

// Bit n of the card's mask stands for channel n; channel must be below 64, the width of the
// shifted value.
bool FwKernelPeer::ChannelHeld(uint32_t card, uint32_t channel) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = channelsHeld_.find(card);
    return it != channelsHeld_.end() && (it->second >> channel & 1) != 0;
}

uint32_t FwKernelPeer::BandwidthLeft(uint32_t card) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = bandwidthLeft_.find(card);
    return it == bandwidthLeft_.end() ? kBandwidthAvailable : it->second;
}

std::vector<std::string> FwKernelPeer::DeviceNames() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> names;
    for (const auto& n : nodes_) {
        if (n->present) names.push_back(n->spec.name);
    }
    return names;
}

// Returns a descriptor that can be read and polled, or a negative errno.
int FwKernelPeer::Open(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    const NodeState* node = FindNode(name);
    if (node == nullptr) return -ENOENT;
    if (node->spec.openError != 0) return -node->spec.openError;
    int ends[2];
    // SOCK_SEQPACKET keeps events apart: one read returns one event, as a read of the real device
    // file does.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -errno;
    auto file = std::make_unique<File>();
    file->fd = ends[0];
    file->peer = std::make_shared<Endpoint>(ends[1]);
    file->node = name;
    files_[ends[0]] = std::move(file);
    ++opens_;
    return ends[0];
}

void FwKernelPeer::Close(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = files_.find(fd);
    if (it == files_.end()) {
        ++unknownCloses_;
        return;
    }
    // The kernel frees what the file held; a mapping stays until it is unmapped.
    allocations_.erase(std::remove_if(allocations_.begin(), allocations_.end(),
                                      [&](const Allocation& a) { return a.fd == fd; }),
                       allocations_.end());
    // A request waiting on this file can no longer be answered; the notify at the end wakes
    // RequestToHost.
    for (auto& [handle, wait] : inbound_) {
        if (wait.fd == fd) wait.done = true;
    }
    // Without this the watch's endpoint would stay open in watchers_ and go on being written to.
    if (it->second->node.empty()) {
        watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), it->second->peer),
                        watchers_.end());
    }
    files_.erase(it);
    ::close(fd);
    changed_.notify_all();
}

// Does the work in FileIoctl under the lock, then sends the events and runs the responder without
// it. lock_ is not recursive, so a responder that calls Respond would otherwise lock it twice on
// one thread.
int FwKernelPeer::Ioctl(int fd, unsigned long request, void* argument) {
    std::vector<Outgoing> out;
    std::optional<Request> toResponder;
    Responder responder;
    int result;
    {
        std::lock_guard<std::mutex> guard(lock_);
        File* file = FindFile(fd);
        if (file == nullptr) return -EBADF;
        NodeState* node = FindNode(file->node);
        if (file->ended || node == nullptr) return -ENODEV;
        result = FileIoctl(*file, *node, request, argument, out, toResponder);
        if (toResponder) {
            if (node->responder) {
                // A copy, so that SetResponder can replace the node's responder while this one
                // runs.
                responder = node->responder;
            } else {
                requests_.push_back(*toResponder);
                changed_.notify_all();
            }
        }
    }
    Flush(out);
    if (responder) responder(*toResponder);
    return result;
}

// Called with lock_ held. It sends nothing itself: events go into out, and a request for the node
// into toResponder. Returns a negative errno on failure.
int FwKernelPeer::FileIoctl(File& file, NodeState& node, unsigned long request, void* argument,
                            std::vector<Outgoing>& out, std::optional<Request>& toResponder) {
    const uint32_t card = node.spec.card;
    switch (request) {
        case FW_CDEV_IOC_GET_INFO: {
            auto* a = static_cast<fw_cdev_get_info*>(argument);
            ++infoRequests_;
            a->version = kKernelAbi;
            const size_t romBytes = node.rom.size() * 4;
            if (a->rom != 0) {
                std::memcpy(reinterpret_cast<void*>(a->rom), node.rom.data(),
                            std::min<size_t>(a->rom_length, romBytes));
            }
            // On entry this is the room in the caller's buffer, on return the size of the whole
            // ROM, so a caller can see a cut copy: 16 bytes of room for a ROM of six quadlets
            // copies 16 and reports 24.
            a->rom_length = static_cast<uint32_t>(romBytes);
            file.busResetClosure = a->bus_reset_closure;
            if (a->bus_reset != 0) {
                const std::vector<uint8_t> reset = BusResetEvent(node, a->bus_reset_closure);
                std::memcpy(reinterpret_cast<void*>(a->bus_reset), reset.data(), reset.size());
            }
            file.infoAsked = true;
            a->card = card;
            return 0;
        }
        case FW_CDEV_IOC_GET_SPEED:
            // The speed code is the return value itself, not a field of the argument.
            return static_cast<int>(node.spec.speed);
        case FW_CDEV_IOC_SEND_REQUEST: {
            const auto* a = static_cast<const fw_cdev_send_request*>(argument);
            if (a->length > 4096) return -EIO;
            Request r;
            r.node = node.spec.name;
            r.fd = file.fd;
            r.closure = a->closure;
            r.tcode = a->tcode;
            r.offset = a->offset;
            r.length = a->length;
            r.generation = a->generation;
            // The bytes are copied because the request outlives this call, in the queue or with
            // the responder. For a read, data stays empty and length says how much is asked.
            if (a->tcode == TCODE_WRITE_QUADLET_REQUEST || a->tcode == TCODE_WRITE_BLOCK_REQUEST) {
                const auto* data = reinterpret_cast<const uint8_t*>(a->data);
                r.data.assign(data, data + a->length);
            }
            // Sent in a generation that has ended: it fails without reaching the node.
            if (a->generation != generations_[card]) {
                out.push_back({file.peer, ResponseEvent(a->closure, RCODE_GENERATION, {})});
                return 0;
            }
            toResponder = std::move(r);
            return 0;
        }
        case FW_CDEV_IOC_ALLOCATE: {
            auto* a = static_cast<fw_cdev_allocate*>(argument);
            // With region_end 0 the range must lie exactly at offset; otherwise it may lie
            // anywhere in the region where it fits.
            const uint64_t end = a->region_end != 0 ? a->region_end : a->offset + a->length;
            // The mask refuses offsets beyond 48 bits or not on a quadlet boundary.
            if ((a->offset & 0xFFFF000000000003ull) != 0 || a->length == 0 ||
                (a->length & 3) != 0 || end > (uint64_t{1} << 48) || end < a->offset + a->length) {
                return -EINVAL;
            }
            // The first free place of the length inside [offset, end).
            uint64_t at = a->offset;
            // Ranges are not sorted, so passes repeat until one moves nothing; at rises with each
            // move, which ends the loop. With 0x1000-0x10FF and 0x1100-0x11FF taken, a request for
            // 0x100 bytes at 0x1000 moves to 0x1100, then to 0x1200. Ranges of other files count
            // too.
            for (bool moved = true; moved;) {
                moved = false;
                for (const Allocation& x : allocations_) {
                    if (at < x.offset + x.length && x.offset < at + a->length) {
                        at = x.offset + x.length;
                        moved = true;
                    }
                }
            }
            if (at + a->length > end) return -EBUSY;
            // The caller must take its address from here, as it can differ from the one asked for.
            a->offset = at;
            a->handle = nextHandle_++;
            allocations_.push_back({file.fd, a->closure, at, a->length, a->handle});
            return 0;
        }
        case FW_CDEV_IOC_DEALLOCATE: {
            const auto* a = static_cast<const fw_cdev_deallocate*>(argument);
            const auto it = std::find_if(
                allocations_.begin(), allocations_.end(),
                [&](const Allocation& x) { return x.fd == file.fd && x.handle == a->handle; });
            if (it == allocations_.end()) return -EINVAL;
            allocations_.erase(it);
            return 0;
        }
        case FW_CDEV_IOC_SEND_RESPONSE: {
            const auto* a = static_cast<const fw_cdev_send_response*>(argument);
            const auto it = inbound_.find(a->handle);
            // Refuses an unknown or expired handle, a request delivered to another file and a
            // second answer to the same request.
            if (it == inbound_.end() || it->second.fd != file.fd || it->second.done) return -EINVAL;
            const auto* data = reinterpret_cast<const uint8_t*>(a->data);
            it->second.answer = Answer{a->rcode, std::vector<uint8_t>(data, data + a->length)};
            it->second.done = true;
            changed_.notify_all();
            return 0;
        }
        case FW_CDEV_IOC_INITIATE_BUS_RESET:
            // Merely counted: the generation stays as it is and no event goes out until the test
            // calls ResetBus.
            ++busResetsAsked_;
            return 0;
        case FW_CDEV_IOC_CREATE_ISO_CONTEXT: {
            auto* a = static_cast<fw_cdev_create_iso_context*>(argument);
            if (file.hasContext) return -EBUSY;
            if (a->type != FW_CDEV_ISO_CONTEXT_RECEIVE || a->header_size < 4 ||
                a->header_size % 4 != 0 || a->channel > 63) {
                return -EINVAL;
            }
            // A channel takes one listening context per card; contexts of ended files do not block
            // it.
            for (const auto& [fd, f] : files_) {
                const NodeState* n = FindNode(f->node);
                if (f->hasContext && !f->ended && f->channel == a->channel && n != nullptr &&
                    n->spec.card == card) {
                    return -EBUSY;
                }
            }
            file.hasContext = true;
            file.headerSize = a->header_size;
            file.channel = a->channel;
            file.isoClosure = a->closure;
            // A file has at most one context, so its handle is 0, and the later isochronous ioctls
            // refuse another value.
            a->handle = 0;
            return 0;
        }
        case FW_CDEV_IOC_QUEUE_ISO: {
            auto* a = static_cast<fw_cdev_queue_iso*>(argument);
            if (!file.hasContext || a->handle != 0 || file.map == nullptr) return -EINVAL;
            const auto* controls = reinterpret_cast<const uint32_t*>(a->packets);
            const size_t count = a->size / sizeof(uint32_t);
            uint64_t data = a->data;
            const auto base = reinterpret_cast<uint64_t>(file.map);
            for (size_t i = 0; i < count; ++i) {
                // Each control word describes one packet: payload length in the low 16 bits,
                // header length in the top byte, and the interrupt flag between them.
                const uint32_t control = controls[i];
                const uint32_t payload = control & 0xFFFF;
                if ((control >> 24) != file.headerSize) return -EINVAL;
                if (data < base || data + payload > base + file.mapBytes) return -EFAULT;
                file.slots.push_back({static_cast<size_t>(data - base), payload,
                                      (control & FW_CDEV_ISO_INTERRUPT) != 0});
                // Payloads lie back to back: two of 480 bytes from the start of the mapping get
                // offsets 0 and 480, and data ends 960 further on.
                data += payload;
            }
            // Moves the caller's pointers past what was taken and leaves size at 0, to show that
            // nothing remains to be queued.
            a->packets += count * sizeof(uint32_t);
            a->data = data;
            a->size = 0;
            return 0;
        }
        case FW_CDEV_IOC_START_ISO: {
            const auto* a = static_cast<const fw_cdev_start_iso*>(argument);
            if (!file.hasContext || a->handle != 0) return -EINVAL;
            file.running = true;
            return 0;
        }
        case FW_CDEV_IOC_STOP_ISO: {
            const auto* a = static_cast<const fw_cdev_stop_iso*>(argument);
            if (!file.hasContext || a->handle != 0) return -EINVAL;
            // The queued slots stay, so a new start goes on with them.
            file.running = false;
            return 0;
        }
        // Both requests use the same struct and path. Success or refusal is told by the event,
        // while the ioctl itself returns 0 either way.
        case FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE:
        case FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE: {
            const auto* a = static_cast<const fw_cdev_allocate_iso_resource*>(argument);
            const bool allocate = request == FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE;
            uint64_t& held = channelsHeld_[card];
            uint32_t& left = bandwidthLeft_[card];
            fw_cdev_event_iso_resource e{};
            e.closure = a->closure;
            e.type = allocate ? FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED
                              : FW_CDEV_EVENT_ISO_RESOURCE_DEALLOCATED;
            e.handle = 0xFFFFFFFFu;
            // Channel -1 and bandwidth 0 stand in the event unless the request succeeds below.
            e.channel = -1;
            int channel = -1;
            for (int c = 0; c < 64 && channel < 0; ++c) {
                const bool candidate = (a->channels >> c & 1) != 0;
                const bool taken = (held >> c & 1) != 0;
                // Takes the lowest candidate that is free when allocating, or held when freeing.
                // With candidates 1 and 2 and channel 1 held, allocating picks 2 and freeing picks
                // 1.
                if (candidate && taken != allocate) channel = c;
            }
            const bool bandwidthOk = allocate ? a->bandwidth <= left : true;
            // Channel and bandwidth together, or neither.
            if ((a->channels == 0 || channel >= 0) && bandwidthOk) {
                if (channel >= 0) {
                    // The loop chose a bit in the opposite state, so flipping it serves both
                    // allocating and freeing.
                    held ^= uint64_t{1} << channel;
                    e.channel = channel;
                }
                left = allocate ? left - a->bandwidth
                                : std::min(kBandwidthAvailable, left + a->bandwidth);
                e.bandwidth = static_cast<int32_t>(a->bandwidth);
            }
            out.push_back({file.peer, Record(e, sizeof e)});
            return 0;
        }
        default:
            return -ENOTTY;
    }
}

// Takes no lock, because a read can block until an event arrives and the methods that produce
// events need lock_. Returns 0 at the end of a file whose node was removed.
ssize_t FwKernelPeer::Read(int fd, void* buffer, size_t size) {
    const ssize_t n = ::read(fd, buffer, size);
    return n >= 0 ? n : -errno;
}

// Gives plain anonymous memory in place of the device's buffer. It is writable whatever protection
// was asked for, since SendIsoPacket stores payloads through it. A file can have one mapping at a
// time.
void* FwKernelPeer::Map(int fd, size_t length, int /*protection*/) {
    std::lock_guard<std::mutex> guard(lock_);
    File* file = FindFile(fd);
    if (file == nullptr || file->ended || file->map != nullptr || length == 0) return nullptr;
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    file->map = static_cast<uint8_t*>(map);
    file->mapBytes = length;
    maps_[map] = length;
    return map;
}

// Takes the exact address and length that Map dealt with; otherwise the mapping stays and MapsLeft
// keeps counting it.
void FwKernelPeer::Unmap(void* address, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = maps_.find(address);
    if (it == maps_.end() || it->second != length) return;
    for (auto& [fd, file] : files_) {
        if (file->map == address) {
            file->map = nullptr;
            // Slots are offsets into the mapping; if they stayed, SendIsoPacket would copy through
            // a null pointer.
            file->slots.clear();
        }
    }
    ::munmap(address, length);
    maps_.erase(it);
}

int FwKernelPeer::WatchDeviceDirectory() {
    std::lock_guard<std::mutex> guard(lock_);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    auto file = std::make_unique<File>();
    file->fd = ends[0];
    file->peer = std::make_shared<Endpoint>(ends[1]);
    watchers_.push_back(file->peer);
    files_[ends[0]] = std::move(file);
    return ends[0];
}

// An unknown node and a missing attribute both give an empty string.
std::string FwKernelPeer::ReadAttribute(const std::string& name, const char* attribute) {
    std::lock_guard<std::mutex> guard(lock_);
    const NodeState* node = FindNode(name);
    if (node == nullptr) return "";
    const auto it = node->spec.attributes.find(attribute);
    return it == node->spec.attributes.end() ? "" : it->second;
}

}  // namespace testsupport
