/*
 * Turns readiness of non-blocking sockets into window messages for the thread that opened them.
 * Each watched socket has an EventWatch whose own thread polls it, posts the result to a window
 * and then ignores the socket until that window's procedure has run, so the TcpClient and
 * UdpServer code behind it runs on the pumping thread. An eventfd breaks the poll when the watched
 * events, the rearm flag or the stop flag change. Owners must drop the watch before they close its
 * descriptor, and a shared registry lets the polling threads be stopped together.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/immortal.h"
#include "platform/messages.h"

namespace platform::net {

namespace {

// Works out as 0x0400 + 0x7A00 = 0x7E00, inside the range from WM_USER up to 0x7FFF that window
// classes have for their own messages.
constexpr uint32_t kSocketEvent = WM_USER + 0x7A00;
// Datagrams taken in one event; the rest wait for the next one, so that a sender faster than the
// receiver cannot keep a pump from returning.
constexpr int kDatagramsPerEvent = 1024;
// How long a send waits for room in a full socket, in milliseconds.
constexpr int kSendWaitMs = 2000;
constexpr int kReceiveBufferBytes = 4 << 20;

Endpoint EndpointOf(const sockaddr_in& a) {
    return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

sockaddr_in SockaddrOf(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Watches one socket from a thread of its own and posts what it sees to a window of the thread
// that opened the socket, one event at a time: the next is posted only after that thread has
// dispatched the last one, as a window-message socket does.
class EventWatch {
  public:
    // The order matters: Run uses wake_ and window_, so both exist before the thread starts.
    // Inserting the watch and starting its thread under one lock means StopAll finds either no
    // watch or one whose thread it can join.
    EventWatch(int fd, short events, std::function<void(short)> onEvent)
        : fd_(fd), events_(events), onEvent_(std::move(onEvent)) {
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        window_ = CreateWindow("TSocketEvents", [this](Hwnd, uint32_t msg, uintptr_t w, intptr_t) {
            if (msg == kSocketEvent) {
                onEvent_(static_cast<short>(w));
                // Rearms only after the handler has run. poll reports a level, not a change, so
                // rearming earlier would report the same waiting datagrams again.
                armed_ = true;
                Wake();
            }
            return intptr_t{0};
        });
        std::lock_guard<std::mutex> guard(Live().lock);
        Live().watches.insert(this);
        thread_ = std::thread([this] { Run(); });
    }

    // The thread is joined first, as it uses both the window and wake_ until it ends. fd_ belongs
    // to the socket's owner and stays open here.
    ~EventWatch() {
        {
            std::lock_guard<std::mutex> guard(Live().lock);
            Live().watches.erase(this);
            StopLocked();
        }
        DestroyWindow(window_);  // drops an event still queued for it
        CloseFd(wake_);
    }

    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    void SetEvents(short events) {
        events_ = events;
        Wake();
    }

    static void StopAll() {
        std::lock_guard<std::mutex> guard(Live().lock);
        for (EventWatch* watch : Live().watches) watch->StopLocked();
    }

  private:
    struct Registry {
        std::mutex lock;
        std::set<EventWatch*> watches;
    };
    static Registry& Live() { return Immortal<Registry>(); }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    // Called with the registry's lock held, so that unload and destruction never join twice.
    void StopLocked() {
        // Not joinable after an earlier join, so a watch stopped by StopAll passes through its
        // destructor without a second one. Run itself takes no registry lock, so joining it while
        // holding that lock does not make the two wait for each other.
        if (!thread_.joinable()) return;
        stop_ = true;
        Wake();
        thread_.join();
    }

    void Run() {
        while (!stop_) {
            // Unarmed, or with no events wanted, the socket's slot gets descriptor -1, which poll
            // skips; the thread then sleeps until wake_ is written.
            const short wanted = armed_ ? events_.load() : short{0};
            pollfd fds[2] = {{wake_, POLLIN, 0}, {wanted != 0 ? fd_ : -1, wanted, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Reading resets the eventfd's counter to 0; left unread, it would make each later
            // poll return at once.
            if (fds[0].revents != 0) {
                uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            if (stop_) return;
            if (fds[1].fd >= 0 && fds[1].revents != 0) {
                // Cleared before posting: the window's thread may handle the message at once, and
                // its armed_ = true must not be overwritten.
                armed_ = false;
                if (!PostMessage(window_, kSocketEvent, static_cast<uint16_t>(fds[1].revents), 0))
                    return;
            }
        }
    }

    int fd_;
    int wake_ = -1;
    std::atomic<short> events_;
    std::atomic<bool> armed_{true};
    std::atomic<bool> stop_{false};
    std::function<void(short)> onEvent_;
    Hwnd window_ = 0;
    std::thread thread_;
};

std::string DottedAddress(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<uint32_t> ResolveIpv4(const std::string& host) {
    if (host.empty()) return std::nullopt;
    in_addr parsed{};
    // A dotted address is parsed directly, so getaddrinfo, which may block on a name lookup, runs
    // only for other text.
    if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1) return ntohl(parsed.s_addr);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    std::optional<uint32_t> result;
    if (found->ai_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in a;
        std::memcpy(&a, found->ai_addr, sizeof a);
        result = ntohl(a.sin_addr.s_addr);
    }
    ::freeaddrinfo(found);
    return result;
}

// ---- TcpClient ----

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() {
    Close();
}

bool TcpClient::Open(const std::string& host, uint16_t port) {
    Close();
    // Set up front so that the early returns below leave Failed; only a connect that succeeds or
    // is under way changes it.
    state_ = State::Failed;
    const std::optional<uint32_t> address = ResolveIpv4(host);
    if (!address) return false;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const sockaddr_in to = SockaddrOf(*address, port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        state_ = State::Active;
        return true;
    }
    if (errno != EINPROGRESS) {
        CloseFd(fd_);
        return false;
    }
    state_ = State::Connecting;
    watch_ =
        std::make_unique<EventWatch>(fd_, POLLOUT, [this](short revents) { OnEvent(revents); });
    return true;
}

void TcpClient::OnEvent(short /*revents*/) {
    if (state_ != State::Connecting) return;
    // POLLOUT comes up both for a finished connect and for a failed one; SO_ERROR tells them
    // apart, with 0 for success.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    state_ = error == 0 ? State::Active : State::Failed;
    // The library reads no answers: nothing more to watch.
    watch_->SetEvents(0);
}

bool TcpClient::Send(std::string_view data) {
    if (state_ != State::Active) return false;
    while (!data.empty()) {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        // The wait of 2000 ms applies to each stop at a full socket, not to the whole call. When
        // it runs out, part of the data may already be sent, so the connection turns Failed and
        // later sends are refused instead of continuing mid-stream.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kSendWaitMs) > 0) continue;
        }
        state_ = State::Failed;
        return false;
    }
    return true;
}

namespace {

// The address getsockname or getpeername gives for a socket.
template <typename Query>
std::optional<Endpoint> EndpointFrom(int fd, Query query) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (query(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET)
        return std::nullopt;
    return EndpointOf(a);
}

}  // namespace

std::optional<Endpoint> TcpClient::LocalEndpoint() const {
    if (state_ != State::Active) return std::nullopt;
    return EndpointFrom(fd_, ::getsockname);
}

std::optional<Endpoint> TcpClient::PeerEndpoint() const {
    if (state_ != State::Active) return std::nullopt;
    return EndpointFrom(fd_, ::getpeername);
}

void TcpClient::Close() {
    // Joins the polling thread before the descriptor is closed; otherwise poll could watch a
    // number the system has meanwhile given to another file.
    watch_.reset();
    CloseFd(fd_);
    state_ = State::Closed;
}

// ---- UdpServer ----

UdpServer::UdpServer() = default;

UdpServer::~UdpServer() {
    Close();
}

bool UdpServer::Open(uint16_t port, std::span<uint8_t> receiveBuffer, Handler handler) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // A larger queue rides out the pauses between the thread's pumps; the system may grant less.
    const int bytes = kReceiveBufferBytes;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    const sockaddr_in at = SockaddrOf(INADDR_ANY, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        CloseFd(fd_);
        return false;
    }
    buffer_ = receiveBuffer;
    handler_ = std::move(handler);
    watch_ = std::make_unique<EventWatch>(fd_, POLLIN, [this](short) { ReceiveWaiting(); });
    return true;
}

void UdpServer::ReceiveWaiting() {
    if (fd_ < 0) return;
    for (int i = 0; i < kDatagramsPerEvent; ++i) {
        sockaddr_in from{};
        // Reset on each round, because recvfrom overwrites it with the size of the sender's
        // address.
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer_.data(), buffer_.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more waiting
        }
        // A result of 0 is an empty datagram, not an end, and still reaches the handler as an
        // empty span.
        if (handler_) handler_(buffer_.first(static_cast<size_t>(n)), EndpointOf(from));
    }
}

void UdpServer::Close() {
    watch_.reset();
    CloseFd(fd_);
    handler_ = nullptr;
    buffer_ = {};
}

void StopEventThreads() {
    EventWatch::StopAll();
}

}  // namespace platform::net
