// The socket layer against plain sockets on 127.0.0.1: events arrive only while the opening
// thread pumps, datagrams come with their sender, writes to a closed peer fail without a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/net.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7F000001;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(port);
    return a;
}

// A plain socket bound to 127.0.0.1 (port 0: one the system picks).
class Socket {
  public:
    explicit Socket(int type, uint16_t port = 0) : fd_(::socket(AF_INET, type, 0)) {
        const sockaddr_in at = Loopback(port);
        // The outcome of the bind is kept rather than asserted, because a constructor cannot use
        // the fatal ASSERT macros; a test that depends on the port checks bound() itself.
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~Socket() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
    // after the system had given it to another socket.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool bound() const { return bound_; }
    // Asks the system instead of storing the constructor's argument, since a socket bound to port
    // 0 learns its real number only from the bind.
    uint16_t port() const {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

  private:
    int fd_;
    bool bound_ = false;
};

// Pumps the calling thread until `done`, in real time.
bool PumpUntil(const std::function<bool()>& done) {
    // The steady clock is independent of ScopedTimeScale, and the limit of ten seconds turns an
    // event that never comes into a failed test instead of a hang.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The short wait keeps coming back to the deadline and to done(), even when no message
        // arrives.
        WaitMessage(10);
        PumpPending();
    }
    return true;
}

// The two vectors run in parallel: the sender at an index belongs to the datagram at the same
// index, because Recorder appends to both on each call.
struct Received {
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<Endpoint> senders;
};

// The handler keeps a reference, so the Received object must outlive the server that calls it. The
// bytes are copied because a span is merely a view of memory owned elsewhere.
UdpServer::Handler Recorder(Received& into) {
    return [&into](std::span<const uint8_t> datagram, const Endpoint& from) {
        into.datagrams.emplace_back(datagram.begin(), datagram.end());
        into.senders.push_back(from);
    };
}

class UdpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The probe finds a port number that is free, and its destructor gives the port up at the
        // end of SetUp so that a test can open it.
        const Socket probe(SOCK_DGRAM);
        port_ = probe.port();
    }
    void SendTo(const Socket& from, const std::vector<uint8_t>& bytes) {
        const sockaddr_in to = Loopback(port_);
        ASSERT_EQ(::sendto(from.fd(), bytes.data(), bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }

    uint16_t port_ = 0;
    // The 16 is a size here; written as a braced initializer it would make a single element of
    // value 16. The buffer and received_ are fixture members, so they outlive a server declared
    // inside a test.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(16);
    Received received_;
};

TEST_F(UdpServerTest, DatagramsArriveOnlyWhileTheThreadPumpsWithTheirSender) {
    UdpServer server;
    ASSERT_TRUE(server.Open(port_, buffer_, Recorder(received_)));
    const Socket sender(SOCK_DGRAM);
    SendTo(sender, {1, 2, 3});
    SendTo(sender, std::vector<uint8_t>(40, 9));
    // Gives both datagrams time to reach the socket, so that the empty list shows the missing pump
    // and not a slow delivery.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(received_.datagrams.empty()) << "nothing without pumping";
    ASSERT_TRUE(PumpUntil([&] { return received_.datagrams.size() == 2; }));
    EXPECT_EQ(received_.datagrams[0], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(received_.datagrams[1], std::vector<uint8_t>(16, 9)) << "cut to the buffer";
    EXPECT_EQ(received_.senders[0], (Endpoint{kLoopback, sender.port()}));
}

TEST_F(UdpServerTest, WaitingDatagramsCanBeTakenWithoutAnEvent) {
    UdpServer server;
    ASSERT_TRUE(server.Open(port_, buffer_, Recorder(received_)));
    const Socket sender(SOCK_DGRAM);
    SendTo(sender, {4});
    SendTo(sender, {5});
    const auto end = std::chrono::steady_clock::now() + 10s;
    // ReceiveWaiting passes datagrams to the same handler without a pump. It is called repeatedly
    // because a datagram may not have arrived at the first call.
    while (received_.datagrams.size() < 2 && std::chrono::steady_clock::now() < end)
        server.ReceiveWaiting();
    ASSERT_EQ(received_.datagrams.size(), 2u);
    EXPECT_EQ(received_.datagrams[1], std::vector<uint8_t>{5});
}

TEST_F(UdpServerTest, APortInUseCannotBeOpened) {
    // Unlike the probe in SetUp, this socket lives to the end of the test and so keeps the port
    // occupied while Open is tried.
    const Socket holder(SOCK_DGRAM, port_);
    ASSERT_TRUE(holder.bound());
    UdpServer server;
    EXPECT_FALSE(server.Open(port_, buffer_, Recorder(received_)));
    EXPECT_FALSE(server.IsOpen());
}

TEST_F(UdpServerTest, StoppedEventThreadsReportNothingMore) {
    UdpServer server;
    ASSERT_TRUE(server.Open(port_, buffer_, Recorder(received_)));
    StopEventThreads();
    const Socket sender(SOCK_DGRAM);
    SendTo(sender, {1});
    std::this_thread::sleep_for(50ms);
    PumpPending();
    EXPECT_TRUE(received_.datagrams.empty());
    // The same port is opened again below, so Close has to release it first.
    server.Close();
    // Sockets opened afterwards have threads of their own.
    ASSERT_TRUE(server.Open(port_, buffer_, Recorder(received_)));
    SendTo(sender, {2});
    EXPECT_TRUE(PumpUntil([&] { return received_.datagrams.size() == 1; }));
}

TEST(TcpClient, ConnectsWhileThePumpRunsAndKnowsBothEnds) {
    const Socket listener(SOCK_STREAM);
    // With a backlog the system completes the connection by itself, which is why the client can
    // become Active before accept is called further down.
    ASSERT_EQ(::listen(listener.fd(), 1), 0);
    TcpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", listener.port()));
    // Waiting for the end of Connecting, not for Active, lets a failed attempt stop the wait at
    // once; the next check then tells which state was reached.
    ASSERT_TRUE(PumpUntil([&] { return client.GetState() != TcpClient::State::Connecting; }));
    ASSERT_EQ(client.GetState(), TcpClient::State::Active);
    EXPECT_EQ(client.PeerEndpoint(), (Endpoint{kLoopback, listener.port()}));
    EXPECT_EQ(DottedAddress(client.LocalEndpoint()->address), "127.0.0.1");

    const int accepted = ::accept(listener.fd(), nullptr, nullptr);
    ASSERT_TRUE(client.Send("?snap\r"));
    // The zeros end the string: recv stores six bytes without a terminator, and EXPECT_STREQ needs
    // one.
    char text[16] = {};
    EXPECT_EQ(::recv(accepted, text, sizeof text, 0), 6);
    EXPECT_STREQ(text, "?snap\r");
    ::close(accepted);
}

TEST(TcpClient, RefusedConnectionFails) {
    uint16_t port;
    {
        // This socket is bound but never listens, and it is closed at the end of the block, so the
        // port number is left without a listener and a connection to it is refused.
        const Socket probe(SOCK_STREAM);
        port = probe.port();
    }
    TcpClient client;
    // The result is not checked here; the state after pumping decides the test.
    client.Open("127.0.0.1", port);
    ASSERT_TRUE(PumpUntil([&] { return client.GetState() != TcpClient::State::Connecting; }));
    EXPECT_EQ(client.GetState(), TcpClient::State::Failed);
    EXPECT_FALSE(client.Send("x"));
}

TEST(TcpClient, WritingToAClosedPeerFailsWithoutASignal) {
    std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test program
    const Socket listener(SOCK_STREAM);
    ASSERT_EQ(::listen(listener.fd(), 1), 0);
    TcpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", listener.port()));
    ASSERT_TRUE(PumpUntil([&] { return client.GetState() != TcpClient::State::Connecting; }));
    ::close(::accept(listener.fd(), nullptr, nullptr));
    bool failed = false;
    // The first writes after the peer has closed can still succeed, because the system accepts the
    // bytes before the peer's reset comes back. Hence up to 100 attempts, a millisecond apart,
    // until one fails.
    for (int i = 0; i < 100 && !failed; ++i) {
        failed = !client.Send(":grab on\r");
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(client.GetState(), TcpClient::State::Failed);
}

TEST(ResolveIpv4, DottedAddressesAndNames) {
    EXPECT_EQ(ResolveIpv4("127.0.0.2"), 0x7F000002u);
    // The top byte is enough, as the whole 127 block is loopback. Without a result value_or gives
    // 0, which fails the comparison.
    EXPECT_EQ(ResolveIpv4("localhost").value_or(0) >> 24, 127u);
    EXPECT_EQ(ResolveIpv4(""), std::nullopt);
}

}  // namespace
}  // namespace platform::net
