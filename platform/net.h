// Sockets as the grabber library's network camera uses them: a TCP client that connects without
// blocking and a UDP server. What happens on a socket (a connect that completes or fails, a
// datagram that arrives) is delivered as an event to the thread that opened it, and only while
// that thread pumps its messages (platform/messages.h), as window-message sockets do. Writes
// never raise SIGPIPE.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::net {

// An IPv4 address and port, both in host byte order.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// "127.0.0.1" for 0x7F000001.
std::string DottedAddress(uint32_t address);
// The first IPv4 address of a dotted address or host name; empty when it has none.
std::optional<uint32_t> ResolveIpv4(const std::string& host);

class EventWatch;

// A command connection to a server.
class TcpClient {
  public:
    enum class State { Closed, Connecting, Active, Failed };

    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Starts connecting to host:port without waiting; the outcome arrives as an event, so the
    // state leaves Connecting only while the thread pumps. False (state Failed) when the host
    // has no address or the attempt fails at once.
    bool Open(const std::string& host, uint16_t port);
    State GetState() const { return state_; }
    // Sends every byte, waiting a little while the socket is full; False when the connection
    // is not active or went away (the state is then Failed).
    bool Send(std::string_view data);
    // The addresses of an active connection.
    std::optional<Endpoint> LocalEndpoint() const;
    std::optional<Endpoint> PeerEndpoint() const;
    void Close();

  private:
    void OnEvent(short revents);

    int fd_ = -1;
    State state_ = State::Closed;
    std::unique_ptr<EventWatch> watch_;
};

// A socket that receives datagrams on a local port.
class UdpServer {
  public:
    // Gets each datagram (cut to the receive buffer) and its sender. It must not close the
    // server it serves.
    using Handler = std::function<void(std::span<const uint8_t> datagram, const Endpoint& from)>;

    UdpServer();
    ~UdpServer();
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    // Binds `port` on every local address (a port in use fails: False). While the thread
    // pumps, every datagram that is waiting is received into `receiveBuffer`, which must
    // outlive the server, and handed to `handler`.
    bool Open(uint16_t port, std::span<uint8_t> receiveBuffer, Handler handler);
    bool IsOpen() const { return fd_ >= 0; }
    // Receives every datagram waiting now, in the calling thread, as the next event would.
    void ReceiveWaiting();
    void Close();

  private:
    int fd_ = -1;
    std::span<uint8_t> buffer_;
    Handler handler_;
    std::unique_ptr<EventWatch> watch_;
};

// Stops the event threads of every socket still open, so that a library being unloaded leaves
// no thread behind that runs its code. Those sockets report nothing more.
void StopEventThreads();

}  // namespace platform::net
