/*
 * Plays a camera over TCP and UDP on the loopback interface. The server thread reads commands that
 * end in a carriage return and hands them to OnCommand, which records them and changes the
 * settings that later frames use. Frames leave as UDP datagrams, from the server thread for a snap
 * and from the grabber thread while grabbing is on, and both go through SendFrame. lock_ guards
 * settings and counters, while sendLock_ keeps the datagrams of one frame together; where both are
 * needed, sendLock_ is taken first. No frame goes out until a command has named a destination.
 */
#include "sim/net_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"

namespace sim {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// A second loopback address, so that a datagram can arrive from a source other than the camera's
// own. Both constants are in host byte order; Address converts them.
constexpr uint32_t kForeign = 0x7F000002;
// The largest payload of a frame sent in one datagram (datagram size 28 or less).
constexpr size_t kMaxSinglePayload = 65000;

sockaddr_in Address(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// Port 0 lets the system pick a free port, which PortOf reads back. Returns -1 on failure, with no
// descriptor left open.
int BoundSocket(int type, uint32_t address) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in at = Address(address, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

// "a.b.c.d,port"
bool ParseDestination(const std::string& text, uint32_t& address, uint16_t& port) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.substr(0, comma).c_str(), &parsed) != 1) return false;
    const int value = std::atoi(text.c_str() + comma + 1);
    if (value < 1 || value > 65535) return false;
    address = ntohl(parsed.s_addr);
    port = static_cast<uint16_t>(value);
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

NetCamera::NetCamera() {
    listener_ = BoundSocket(SOCK_STREAM, kLoopback);
    if (listener_ >= 0 && ::listen(listener_, 4) != 0) CloseFd(listener_);
    commandPort_ = PortOf(listener_);
    sender_ = BoundSocket(SOCK_DGRAM, kLoopback);
    foreignSender_ = BoundSocket(SOCK_DGRAM, kForeign);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The threads start last because they use the descriptors opened above.
    server_ = std::thread([this] { Serve(); });
    grabber_ = std::thread([this] { Grab(); });
}

NetCamera::~NetCamera() {
    {
        // Setting the flag under the lock keeps Grab from missing the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    const uint64_t one = 1;
    // Serve blocks in poll and doesn't look at quit_, so it needs this event to wake. The
    // descriptors are closed after both joins, when no thread can still be using them.
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    server_.join();
    grabber_.join();
    CloseFd(listener_);
    CloseFd(sender_);
    CloseFd(foreignSender_);
    CloseFd(stop_);
}

// The probing socket is closed before the return, so the port is not reserved for the caller.
uint16_t NetCamera::FreeUdpPort() {
    int fd = BoundSocket(SOCK_DGRAM, INADDR_ANY);
    const uint16_t port = PortOf(fd);
    CloseFd(fd);
    return port;
}

std::vector<std::string> NetCamera::Commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

// Counts from construction, not from the call: commands that came earlier satisfy the wait at
// once.
bool NetCamera::WaitForCommands(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return commands_.size() >= count; });
}

int NetCamera::Connections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return connections_;
}

void NetCamera::SetFrameBytes(size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    frameBytes_ = bytes;
}

std::vector<uint8_t> NetCamera::Pattern(uint32_t frame, size_t bytes) {
    std::vector<uint8_t> pattern(bytes);
    // The i >> 8 term keeps blocks of 256 bytes from being identical, so a misplaced piece shows:
    // in frame 0, byte 0 is 1 and byte 256 is 4.
    for (size_t i = 0; i < bytes; ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 3 + frame * 41 + 1);
    return pattern;
}

uint32_t NetCamera::FramesSent() const {
    std::lock_guard<std::mutex> guard(lock_);
    return framesSent_;
}

// Waits on framesDone_, which rises after a frame's last datagram; framesSent_ already rises when
// the frame is built.
bool NetCamera::WaitForFrames(uint32_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return framesDone_ >= count; });
}

void NetCamera::SetFaults(const Faults& faults, int frames) {
    std::lock_guard<std::mutex> guard(lock_);
    faults_ = faults;
    faultFrames_ = frames;
}

void NetCamera::SetFramesPerSnap(int frames) {
    std::lock_guard<std::mutex> guard(lock_);
    framesPerSnap_ = frames;
}

void NetCamera::SetGrabInterval(std::chrono::microseconds interval) {
    std::lock_guard<std::mutex> guard(lock_);
    grabInterval_ = interval;
}

void NetCamera::SetDatagramGap(std::chrono::microseconds gap) {
    std::lock_guard<std::mutex> guard(lock_);
    gap_ = gap;
}

std::vector<NetCamera::Datagram> NetCamera::BuildFrame(int buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    Faults faults;
    // Each frame built uses up one of the faulty frames; at zero the default, faultless set
    // applies.
    if (faultFrames_ > 0) {
        faults = faults_;
        --faultFrames_;
    }
    const uint32_t frame = framesSent_++;
    const std::vector<uint8_t> pixels = Pattern(frame, frameBytes_);
    // With pieces of 400 bytes, a frame of 1000 splits into 400, 400 and 200. A block size no
    // larger than the header means one datagram, up to the payload limit.
    const size_t piece = bsize_ > static_cast<int>(kHeaderSize)
                             ? static_cast<size_t>(bsize_) - kHeaderSize
                             : std::min(frameBytes_, kMaxSinglePayload);
    const bool packed = zip_ || faults.compressed;

    std::vector<Datagram> datagrams;
    // The second condition gives an empty frame one datagram without pixels.
    for (uint32_t n = 0; size_t{n} * piece < pixels.size() || (n == 0 && pixels.empty()); ++n) {
        const size_t from = size_t{n} * piece;
        const size_t length = std::min(piece, pixels.size() - from);
        std::vector<uint8_t> payload;
        if (packed) {
            // Stored as a packed block: the unpacked length, then the bytes.
            payload.resize(4);
            platform::StoreLE32(payload.data(), static_cast<uint32_t>(length));
        }
        payload.insert(payload.end(), pixels.begin() + static_cast<ptrdiff_t>(from),
                       pixels.begin() + static_cast<ptrdiff_t>(from + length));
        Datagram d;
        d.foreign = faults.foreign;
        d.bytes.resize(kHeaderSize);
        const uint32_t bit = faults.bufferBit ? 1u : static_cast<uint32_t>(buffer & 1);
        platform::StoreLE32(&d.bytes[0], bit);
        platform::StoreLE32(&d.bytes[4], frame);
        // The fault tables are looked up by the true position n, even when the header carries
        // another number.
        const auto renamed = faults.renumber.find(n);
        platform::StoreLE32(&d.bytes[8], renamed != faults.renumber.end() ? renamed->second : n);
        platform::StoreLE32(&d.bytes[12], static_cast<uint32_t>(payload.size()));
        platform::StoreLE32(&d.bytes[16], packed ? 1u : 0u);
        d.bytes.insert(d.bytes.end(), payload.begin(), payload.end());
        // Cutting comes after the header is filled in, so the header still states the full payload
        // length.
        if (const auto cut = faults.truncate.find(n); cut != faults.truncate.end())
            d.bytes.resize(std::min(cut->second, d.bytes.size()));
        if (faults.drop.count(n) != 0) continue;
        datagrams.push_back(d);
        if (faults.duplicate.count(n) != 0) datagrams.push_back(d);
    }
    if (faults.reverse) std::reverse(datagrams.begin(), datagrams.end());
    return datagrams;
}

bool NetCamera::Send(const Datagram& datagram) {
    uint32_t address;
    uint16_t port;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!destinationKnown_) return false;
        address = destAddress_;
        port = destPort_;
    }
    const int fd = datagram.foreign ? foreignSender_ : sender_;
    const sockaddr_in to = Address(address, port);
    return ::sendto(fd, datagram.bytes.data(), datagram.bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(datagram.bytes.size());
}

bool NetCamera::SendFrame(int buffer) {
    std::lock_guard<std::mutex> wire(sendLock_);
    std::chrono::microseconds gap;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Leaving here uses up neither a frame number nor a faulty frame.
        if (!destinationKnown_) return false;
        gap = gap_;
    }
    bool sent = true;
    int count = 0;
    for (const Datagram& d : BuildFrame(buffer)) {
        // Send stands first so that the remaining datagrams still go out after one has failed.
        sent = Send(d) && sent;
        if (++count % 8 == 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++framesDone_;
    }
    changed_.notify_all();
    return sent;
}

bool NetCamera::SendDatagram(const std::vector<uint8_t>& bytes, bool foreign) {
    // Waits for a frame in progress, so the datagram can't land in the middle of it.
    std::lock_guard<std::mutex> wire(sendLock_);
    return Send(Datagram{bytes, foreign});
}

void NetCamera::OnCommand(const std::string& command) {
    int snaps = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        commands_.push_back(command);
        if (command.rfind(":udp ", 0) == 0) {
            // A destination that doesn't parse also cancels the previous one, which stops frames
            // until a valid one arrives.
            destinationKnown_ = ParseDestination(command.substr(5), destAddress_, destPort_);
        } else if (command.rfind(":bsize ", 0) == 0) {
            bsize_ = std::atoi(command.c_str() + 7);
        } else if (command == ":zip on") {
            zip_ = true;
        } else if (command == ":zip off") {
            zip_ = false;
        } else if (command == "?snap") {
            snaps = framesPerSnap_;
        } else if (command == ":grab on") {
            grabbing_ = true;
        } else if (command == ":grab off") {
            grabbing_ = false;
        }
    }
    changed_.notify_all();
    // Sent after lock_ is released, because SendFrame takes it again. The server thread reads no
    // further command until the snaps are out.
    for (int i = 0; i < snaps; ++i) SendFrame(0);
}

void NetCamera::Serve() {
    int connection = -1;
    std::string pending;
    for (;;) {
        // One client is served at a time: while it is connected the listener isn't polled, and
        // others wait in the backlog. poll ignores a negative descriptor, so without a listener
        // the thread just waits for the stop event.
        pollfd fds[2] = {{stop_, POLLIN, 0}, {connection >= 0 ? connection : listener_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents == 0) continue;
        if (connection < 0) {
            connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                std::lock_guard<std::mutex> guard(lock_);
                ++connections_;
            }
            pending.clear();
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        // A closed connection and a receive error end the session alike, and grabbing ends with
        // it.
        if (n <= 0) {
            CloseFd(connection);
            StopGrabbing();
            continue;
        }
        pending.append(chunk, static_cast<size_t>(n));
        // One read may hold several commands or part of one: ":zip on\r?sn" runs the first and
        // keeps "?sn" for the next read.
        for (size_t end; (end = pending.find('\r')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            OnCommand(command);
            if (command == ":quit") {
                CloseFd(connection);
                StopGrabbing();
                break;
            }
        }
    }
    CloseFd(connection);
}

void NetCamera::StopGrabbing() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        grabbing_ = false;
    }
    changed_.notify_all();
}

void NetCamera::Grab() {
    int buffer = 0;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return quit_ || grabbing_; });
        if (quit_) return;
        const auto interval = grabInterval_;
        // SendFrame locks lock_ itself, so holding it here would deadlock.
        guard.unlock();
        SendFrame(buffer);
        // Successive grabbed frames alternate between buffers 0 and 1, whereas snaps use 0.
        buffer ^= 1;
        guard.lock();
        // The interval is a pause after sending, not a frame period, and it ends early when
        // grabbing stops or the camera is destroyed.
        changed_.wait_for(guard, interval, [&] { return quit_ || !grabbing_; });
    }
}

}  // namespace sim
