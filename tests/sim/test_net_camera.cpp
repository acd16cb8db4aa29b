// The simulated network camera as a plain client sees it: commands over TCP, frames as datagrams
// with the 28-byte header, and each fault switch doing what it says on the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "sim/net_camera.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

// The first five header words in wire order, then the sender's address in host order and the full
// datagram size. Receive fills it by position, so the order of the members matters.
struct Seen {
    uint32_t flags, frame, number, length, compression, from;
    size_t size;
};

// Each test starts with a connected command socket and a bound UDP socket whose port the camera
// has been told. Tests send text with Say and collect the resulting datagrams with Receive.
class NetCameraWire : public ::testing::Test {
  protected:
    void SetUp() override {
        udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        // The port is left at zero, so the system picks a free one. getsockname reads it back
        // below, because the camera has to be told where to send.
        ASSERT_EQ(::bind(udp_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        // Asks for 4 MiB. Receive starts reading only after the frames have been sent, so whole
        // frames have to wait in the socket's queue, and UDP drops what does not fit.
        const int queue = 4 << 20;
        ::setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
        socklen_t length = sizeof at;
        ::getsockname(udp_, reinterpret_cast<sockaddr*>(&at), &length);
        tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(camera_.CommandPort());
        ASSERT_EQ(::connect(tcp_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // Two commands in one send, each ended by a carriage return. A block size of 1400 leaves
        // 1372 data bytes after the 28-byte header.
        Say(":udp 127.0.0.1," + std::to_string(ntohs(at.sin_port)) + "\r:bsize 1400\r");
        // Makes sure the destination is set before a test asks for frames. These two commands also
        // count in every later WaitForCommands.
        ASSERT_TRUE(camera_.WaitForCommands(2, 10s));
    }
    void TearDown() override {
        ::close(tcp_);
        ::close(udp_);
    }
    void Say(const std::string& text) {
        // A failed ASSERT returns from Say only; the calling test goes on.
        ASSERT_EQ(::send(tcp_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    // Every datagram of the frames sent so far.
    std::vector<Seen> Receive(uint32_t frames, std::vector<uint8_t>* payload = nullptr) {
        // The count is the total since the camera started, not the number of new frames. EXPECT is
        // needed because this function returns a value.
        EXPECT_TRUE(camera_.WaitForFrames(frames, 10s));
        std::vector<Seen> seen;
        // Larger than any UDP payload, so recvfrom never cuts a datagram and n is its true size.
        std::vector<uint8_t> bytes(70000);
        pollfd p{udp_, POLLIN, 0};
        // Collecting ends after 100 ms without a datagram; each arrival starts the wait anew.
        while (::poll(&p, 1, 100) > 0) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(udp_, bytes.data(), bytes.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) break;
            const auto at = [&](size_t i) {
                // A word that a short datagram does not fully contain reads as 0 instead of stale
                // bytes from the previous one.
                return static_cast<size_t>(n) >= i + 4 ? platform::LoadLE32(&bytes[i]) : 0u;
            };
            seen.push_back(Seen{at(0), at(4), at(8), at(12), at(16), ntohl(from.sin_addr.s_addr),
                                static_cast<size_t>(n)});
            // Data is appended in order of arrival, so it equals the image only if the datagrams
            // came in sequence. Datagrams with nothing behind the header add nothing.
            if (payload != nullptr && n > 28)
                payload->insert(payload->end(), &bytes[28], &bytes[n]);
        }
        return seen;
    }

    NetCamera camera_;
    int udp_ = -1;
    int tcp_ = -1;
};

// 76800 image bytes at 1372 per datagram make 55 full ones, 75460 bytes, and a last one with 1340.
TEST_F(NetCameraWire, SnapIsThePatternInFiftySixDatagrams) {
    Say("?snap\r");
    std::vector<uint8_t> payload;
    const std::vector<Seen> seen = Receive(1, &payload);
    ASSERT_EQ(seen.size(), 56u);
    for (uint32_t n = 0; n < 56; ++n) {
        EXPECT_EQ(seen[n].number, n);
        EXPECT_EQ(seen[n].flags, 0u);
        EXPECT_EQ(seen[n].compression, 0u);
        EXPECT_EQ(seen[n].length + 28, seen[n].size);
        EXPECT_EQ(seen[n].from, 0x7F000001u);
    }
    EXPECT_EQ(seen.back().size, 28u + 76800 - 55 * 1372);
    EXPECT_EQ(payload, NetCamera::Pattern(0, 76800));
    EXPECT_EQ(camera_.Commands().back(), "?snap");
}

// Two frames are requested with the faults set once. The first must show all of them and the
// second none.
TEST_F(NetCameraWire, FaultsChangeOnlyTheFramesTheyAreSetFor) {
    NetCamera::Faults faults;
    faults.drop = {1};
    faults.duplicate = {2};
    // Datagram 3 is cut to 20 bytes in all, and datagram 4 gets a new number in its header.
    faults.truncate = {{3, 20}};
    faults.renumber = {{4, 0xFFFFFFFFu}};
    faults.bufferBit = true;
    faults.compressed = true;
    faults.foreign = true;
    faults.reverse = true;
    camera_.SetFaults(faults);
    Say("?snap\r?snap\r");
    const std::vector<Seen> seen = Receive(2);
    // The first frame loses datagram 1 and repeats datagram 2, so it still comes to 56.
    ASSERT_EQ(seen.size(), 56u + 56u);
    // The first frame backwards: 55 .. 5, then 4 renumbered, 3 cut, 2 twice, no 1, then 0.
    EXPECT_EQ(seen[50].number, 5u);
    EXPECT_EQ(seen[51].number, 0xFFFFFFFFu);
    EXPECT_EQ(seen[52].size, 20u);
    EXPECT_EQ(seen[53].number, 2u);
    EXPECT_EQ(seen[54].number, 2u);
    EXPECT_EQ(seen[55].number, 0u);
    EXPECT_EQ(seen[0].flags, 1u);
    EXPECT_EQ(seen[0].compression, 1u);
    // In reverse order the first arrival is datagram 55, the short one with 1340 bytes.
    EXPECT_EQ(seen[0].length, 4u + 1340) << "the unpacked length, then the bytes";
    EXPECT_EQ(seen[0].from, 0x7F000002u);
    EXPECT_EQ(seen[56].number, 0u);
    EXPECT_EQ(seen[56].from, 0x7F000001u);
    EXPECT_EQ(seen[56].compression, 0u);
}

TEST_F(NetCameraWire, GrabOnStreamsAlternatingBuffersUntilGrabOff) {
    camera_.SetGrabInterval(1ms);
    Say(":grab on\r");
    ASSERT_TRUE(camera_.WaitForFrames(3, 10s));
    Say(":grab off\r");
    // The two commands from SetUp plus grab on and grab off.
    ASSERT_TRUE(camera_.WaitForCommands(4, 10s));
    const std::vector<Seen> seen = Receive(3);
    std::set<uint32_t> frames;
    for (const Seen& d : seen) {
        // The lowest bit of the frame number selects the buffer, so frames 0, 1, 2 carry flags 0,
        // 1, 0.
        EXPECT_EQ(d.flags, d.frame % 2) << "frame " << d.frame;
        frames.insert(d.frame);
    }
    // More frames may have gone out before the camera handled grab off, so three is only the lower
    // bound.
    EXPECT_GE(frames.size(), 3u);
}

}  // namespace
}  // namespace sim
