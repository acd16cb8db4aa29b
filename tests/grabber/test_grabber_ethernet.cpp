// The network grabber against the simulated network camera on 127.0.0.1: the commands it sends,
// frames cut into datagrams and put together again, and what lost, repeated, reordered, cut,
// misnumbered, packed or foreign datagrams do to a frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grabber/devices/ethernet/o_grabber_ethernet.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "sim/net_camera.h"
#include "test_support.h"
#include "ulxgrab.h"

namespace ulxgrab {
namespace {

using namespace std::chrono_literals;
using Conf = std::map<std::string, std::string>;
using Faults = sim::NetCamera::Faults;

// Runs the network grabber against a simulated camera over real loopback sockets and compares the
// delivered image with a pattern that depends on the frame number, which shows both damage and
// which frame arrived. The fixture writes the two ini files, opens the grabber and hands it to the
// test; faults are then set on the camera before a snapshot or start. Because datagrams arrive
// asynchronously, a test that goes on after a faulty frame first calls Settle, which sends a
// marker datagram and waits until the handler has seen it. The later cases cover streaming into
// two buffers, closing, and cameras that cannot be reached.
constexpr size_t kFrame = 320 * 240;
// Payload bytes of a full datagram at UDPMaxSize 1400. A frame of 76800 bytes needs 56 of them,
// numbered 0 to 55: 55 * 1372 = 75460, which leaves 1340 bytes for the last.
constexpr size_t kPiece = 1400 - 28;
// A number no frame datagram carries: when it shows in NextPacket, every datagram sent before it
// has been through the handler.
constexpr uint32_t kMarker = 0xABCD;

// Writes one key=value line per entry, in the map's key order. The section header is left to the
// caller, who must put it in front.
std::string Text(const Conf& conf) {
    std::string text;
    for (const auto& [key, value] : conf) text += key + "=" + value + "\n";
    return text;
}

// Frames with different numbers must have different patterns, since tests tell by the content
// which frame they were given.
std::vector<uint8_t> Pattern(uint32_t frame, size_t bytes = kFrame) {
    return sim::NetCamera::Pattern(frame, bytes);
}

class EthernetGrabber : public ::testing::Test {
  protected:
    // InitGrabber waits 900 ms and CloseGrabber 1 s between commands.
    platform::ScopedTimeScale fast_{10};
    sim::NetCamera camera_;
    test::TempDir dir_;
    // The same port goes into the grabber's settings and into the expected ":udp" command, and one
    // row occupies it beforehand to provoke a failure.
    uint16_t udpPort_ = sim::NetCamera::FreeUdpPort();

    // Builds a ready grabber from defaults that the caller can override: conf goes to the camera
    // file, main to the grabber's own section. Both files must be on disk before DLLInit and
    // InitGrabber run. A failure of either step returns null, which callers must check before use.
    std::unique_ptr<TGrabberEthernet> Open(const Conf& conf = {}, const Conf& main = {}) {
        Conf device{{"TCPClientHost", "127.0.0.1"},
                    {"TCPClientPort", std::to_string(camera_.CommandPort())},
                    {"UDPServerPort", std::to_string(udpPort_)},
                    {"UDPMaxSize", "1400"}};
        for (const auto& [key, value] : conf) device[key] = value;
        Conf grabber{{"Device", "ethernet"}, {"Conf", dir_.File("camera.ini")}};
        for (const auto& [key, value] : main) grabber[key] = value;
        dir_.Write("camera.ini", "[Camera]\n" + Text(device));
        // Set after the overrides, so it always matches the [Camera] header written just above.
        grabber["ConfSection"] = "Camera";
        auto g = std::make_unique<TGrabberEthernet>();
        g->IniPath = dir_.Write("grabber.ini", "[Net]\n" + Text(grabber));
        g->IniSection = "Net";
        if (!g->DLLInit() || !g->InitGrabber(0)) return nullptr;
        return g;
    }

    // Waits until the camera has sent `frames` frames and the grabber has handled every datagram
    // of them, so that nothing of one case is left for the next.
    void Settle(TGrabberEthernet& g, uint32_t frames) {
        // A failed ASSERT leaves only this helper, not the calling test, which then carries on
        // with the failure recorded.
        ASSERT_TRUE(camera_.WaitForFrames(frames, 10s));
        // The marker is a header plus one payload byte. Its number sits low byte first in bytes 8
        // and 9, so 0xABCD is stored as CD AB. Naming buffer 1 keeps it out of the byte counts of
        // buffer 0, which tests inspect afterwards.
        std::vector<uint8_t> marker(sim::NetCamera::kHeaderSize + 1, 0);
        marker[0] = 1;  // buffer 1: no snapshot's buffer
        marker[8] = kMarker & 0xFF;
        marker[9] = kMarker >> 8;
        ASSERT_TRUE(camera_.SendDatagram(marker));
        // The limit is real time, not the scaled clock. Messages are pumped while waiting, and
        // NextPacket ends up one above the marker's number, at 0xABCE.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (g.NextPacket != static_cast<int32_t>(kMarker + 1) &&
               std::chrono::steady_clock::now() < end) {
            platform::WaitMessage(10);
            platform::PumpPending();
        }
        ASSERT_EQ(g.NextPacket, static_cast<int32_t>(kMarker + 1));
    }

    // A snapshot expected to fail waits its 15 s of tick time quickly.
    static bool FailingSnap(TGrabberEthernet& g, std::vector<uint8_t>& image) {
        // The faster clock lasts for this one call only; the rest of the test keeps the fixture's
        // scale.
        platform::ScopedTimeScale faster(500);
        return g.SnapPicture(image.data());
    }

    // Sized by what the grabber says it delivers, so it must be made after Open has read the
    // settings.
    static std::vector<uint8_t> Buffer(const TGrabberEthernet& g) {
        return std::vector<uint8_t>(static_cast<size_t>(g.DeliveredBytes()));
    }
};

// Copies the leading bytes for comparison with a pattern. The image must hold at least `bytes`
// bytes, or the range would run past its end.
std::vector<uint8_t> Head(const std::vector<uint8_t>& image, size_t bytes = kFrame) {
    return std::vector<uint8_t>(image.begin(), image.begin() + static_cast<ptrdiff_t>(bytes));
}

struct CommandCase {
    const char* name;
    Conf conf;
    std::vector<std::string> after;  // the commands behind ":udp"
};

class EthernetCommands : public EthernetGrabber,
                         public ::testing::WithParamInterface<CommandCase> {};

// Comparing the whole list checks the order and also that nothing else was sent. These four
// opening commands are why later tests find ":grab on" at index 4 and ":quit" as the fifth
// command.
TEST_P(EthernetCommands, OpeningTellsTheCameraWhereAndHowInOrder) {
    auto g = Open(GetParam().conf);
    ASSERT_NE(g, nullptr);
    std::vector<std::string> expected{":udp 127.0.0.1," + std::to_string(udpPort_)};
    expected.insert(expected.end(), GetParam().after.begin(), GetParam().after.end());
    EXPECT_EQ(camera_.Commands(), expected);
}

// The size 1400 in the first row comes from the fixture's settings, while the delay of 2 is the
// grabber's own default.
INSTANTIATE_TEST_SUITE_P(
    Conf, EthernetCommands,
    ::testing::Values(
        // Packed payloads would never complete a frame: they are not asked for.
        CommandCase{"Defaults", {}, {":delay 2", ":bsize 1400", ":zip off"}},
        CommandCase{"Settings",
                    {{"UDPDelay", "7"}, {"UDPMaxSize", "0"}, {"UDPCompressed", "0"}},
                    {":delay 7", ":bsize 0", ":zip off"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys that are present but empty fall back to the default file and section. No connection is made
// here: only the ini reading runs.
TEST_F(EthernetGrabber, ConfKeysAndFilesDefault) {
    TGrabberEthernet g;
    g.IniPath = dir_.Write("grabber.ini", "[Net]\nDevice=ethernet\nConf=\nConfSection=\n");
    g.IniSection = "Net";
    ASSERT_TRUE(g.DLLInit());
    EXPECT_EQ(g.Conf, "./ethernet.ini");
    EXPECT_EQ(g.ConfSection, "DEFAULT");
    // Cleared first, so that a true value after ReadConf could only come from the camera file,
    // whose ShowErrMsg=1 must have no effect.
    g.ShowErrMsg = false;
    ASSERT_TRUE(g.ReadConf(0, dir_.Write("empty.ini", "[DEFAULT]\nShowErrMsg=1\n"), "DEFAULT"));
    EXPECT_EQ(g.TCPClientHost, "");
    EXPECT_EQ(g.TCPClientPort, 1026);
    EXPECT_EQ(g.UDPServerPort, 1052);
    EXPECT_EQ(g.UDPDelay, 2);
    EXPECT_EQ(g.UDPMaxSize, 0);
    EXPECT_TRUE(g.UDPCompressed);
    EXPECT_FALSE(g.ShowErrMsg);
}

// NextPacket is one more than the last number handled, 55 + 1 = 56. The second picture goes
// through GrabPicture, which in mode 0 asks for a new snapshot and so delivers the next frame.
TEST_F(EthernetGrabber, SnapshotIsThePatternByteForByte) {
    auto g = Open();
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> image = Buffer(*g);
    ASSERT_TRUE(g->SnapPicture(image.data()));
    EXPECT_EQ(Head(image), Pattern(0));
    EXPECT_EQ(g->NextPacket, 56) << "76800 bytes in 56 datagrams of 1372";
    EXPECT_EQ(g->ReceivedBytes[0], static_cast<int64_t>(kFrame));
    ASSERT_TRUE(g->GrabPicture(image.data(), -2)) << "grab mode 0 snaps";
    EXPECT_EQ(Head(image), Pattern(1));
    EXPECT_EQ(camera_.Commands().back(), "?snap");
}

// With everything but number 3 lost, its place in the buffer can be checked alone: 3 * 1372 =
// 4116. The write position ends at 4116 + 1372 = 5488, and the buffer stays in the filling state
// because 1372 of 76800 bytes do not make a frame.
TEST_F(EthernetGrabber, DatagramThreeLandsAtByte4116) {
    auto g = Open();
    ASSERT_NE(g, nullptr);
    Faults only3;
    for (uint32_t n = 0; n < 56; ++n)
        if (n != 3) only3.drop.insert(n);
    camera_.SetFaults(only3);
    std::vector<uint8_t> image = Buffer(*g);
    EXPECT_FALSE(FailingSnap(*g, image));
    // The marker must pass before the grabber's fields are read, to be sure that datagram 3 has
    // been handled.
    Settle(*g, 1);
    const std::vector<uint8_t> frame = Pattern(0);
    EXPECT_TRUE(std::equal(frame.begin() + 4116, frame.begin() + 4116 + kPiece,
                           g->FrameBuf[0].get() + 4116));
    EXPECT_EQ(g->ReceivedBytes[0], static_cast<int64_t>(kPiece));
    EXPECT_EQ(g->WritePos[0], static_cast<int64_t>(4116 + kPiece));
    EXPECT_EQ(g->BufState[0], kBufFilling);
}

// At size zero a datagram's number cannot give it a place beyond the start, so only number 0 is
// usable. The 80 * 60 = 4800 bytes fit in that single datagram.
TEST_F(EthernetGrabber, DatagramSizeZeroPlacesOnlyDatagramZero) {
    camera_.SetFrameBytes(80 * 60);
    auto g = Open({{"UDPMaxSize", "0"}}, {{"GrabWidth", "80"}, {"GrabHeight", "60"}});
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> image = Buffer(*g);
    ASSERT_TRUE(g->SnapPicture(image.data())) << "a frame that fits one datagram";
    EXPECT_EQ(Head(image, 80 * 60), Pattern(0, 80 * 60));
}

// A repeated number with other bytes is the next frame's: the frame starts over with it, so
// the loss in the first frame costs that frame only.
TEST_F(EthernetGrabber, RepeatedNumberStartsTheFrameOver) {
    auto g = Open();
    ASSERT_NE(g, nullptr);
    // One request brings two frames. The first stops at 55 of 56 datagrams, 75428 bytes, and then
    // number 0 comes again with the second frame's bytes.
    camera_.SetFramesPerSnap(2);
    camera_.SetFaults(Faults{.drop = {40}});
    std::vector<uint8_t> image = Buffer(*g);
    ASSERT_TRUE(g->SnapPicture(image.data()));
    EXPECT_EQ(Head(image), Pattern(1));
}

// One row per fault: the snapshot fails (or, for faults a frame survives, is the frame), and a
// good frame still arrives after it.
struct BadDatagramCase {
    const char* name;
    Faults faults;
    bool frameSurvives = false;
    Conf conf = {};
    Conf main = {};
    // Must agree with GrabWidth and GrabHeight in main when a row changes the size, as 80 * 60
    // does below.
    size_t frameBytes = kFrame;
};

class BadDatagrams : public EthernetGrabber,
                     public ::testing::WithParamInterface<BadDatagramCase> {};

TEST_P(BadDatagrams, NeverCorruptAFrameAndTheNextOneArrives) {
    const BadDatagramCase& c = GetParam();
    camera_.SetFrameBytes(c.frameBytes);
    auto g = Open(c.conf, c.main);
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> image = Buffer(*g);
    // Set after opening and not cleared again: the second snapshot below has to arrive whole, so
    // the faults must be limited to the first frame.
    camera_.SetFaults(c.faults);
    if (c.frameSurvives) {
        ASSERT_TRUE(g->SnapPicture(image.data()));
        EXPECT_EQ(Head(image, c.frameBytes), Pattern(0, c.frameBytes));
    } else {
        EXPECT_FALSE(FailingSnap(*g, image));
    }
    // Without this, late datagrams of frame 0 could land in the second snapshot and spoil it.
    Settle(*g, 1);
    ASSERT_TRUE(g->SnapPicture(image.data()));
    EXPECT_EQ(Head(image, c.frameBytes), Pattern(1, c.frameBytes));
}

// A repeat with the same bytes is survivable, unlike one with other bytes, which starts the frame
// over. Renumbering 55 to 56 would place the piece at 56 * 1372 = 76832, past the 76800 bytes of
// the frame. The number 0xFFFFFFFF would wrap to offset -1372 in 32-bit arithmetic, so an upper
// bound check alone could miss it.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadDatagrams,
    ::testing::Values(
        BadDatagramCase{"Reordered", Faults{.reverse = true}, true},
        BadDatagramCase{"Duplicated", Faults{.duplicate = {20}}, true},
        // The copy makes up the byte count of the lost datagram: not a frame with a hole.
        BadDatagramCase{"DuplicateAndLoss", Faults{.drop = {10}, .duplicate = {20}}},
        BadDatagramCase{"ShorterThanItsHeader", Faults{.truncate = {{7, 20}}}},
        BadDatagramCase{"CutPayload", Faults{.truncate = {{7, 100}}}},
        BadDatagramCase{"BufferBitOneInASnapshot", Faults{.bufferBit = true}},
        BadDatagramCase{"EndPastTheBuffer", Faults{.renumber = {{55, 56}}}},
        BadDatagramCase{"NumberAllOnes", Faults{.renumber = {{5, 0xFFFFFFFFu}}}},
        BadDatagramCase{"NumberOneWithDatagramSizeZero",
                        Faults{.renumber = {{0, 1}}},
                        false,
                        {{"UDPMaxSize", "0"}},
                        {{"GrabWidth", "80"}, {"GrabHeight", "60"}},
                        80 * 60},
        BadDatagramCase{"Compressed", Faults{.compressed = true}},
        BadDatagramCase{"ForeignSource", Faults{.foreign = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// 16-bit pixels with AcqModulo 2: the grabbed frame is twice the image. The export's own
// buffer holds the whole frame, and the caller gets the image's bytes of it.
TEST_F(EthernetGrabber, AFrameLargerThanTheImageFitsTheExportsBuffer) {
    // The image has 153600 bytes and the camera sends 307200; the caller's buffer below holds just
    // the image, so copying the whole frame would overrun it.
    constexpr size_t kImage = 320 * 240 * 2;
    camera_.SetFrameBytes(2 * kImage);
    // No ConfSection is given here, and the camera's settings stand under [App] in their own file.
    const std::string ini = dir_.Write(
        "exports.ini", "[App]\nGrabber=App\nDevice=ethernet\nGrabBPP=16\nAcqModulo=2\nConf=" +
                           dir_.File("camera.ini") + "\n");
    dir_.Write("camera.ini",
               "[App]\n" + Text({{"TCPClientHost", "127.0.0.1"},
                                 {"TCPClientPort", std::to_string(camera_.CommandPort())},
                                 {"UDPServerPort", std::to_string(udpPort_)},
                                 {"UDPMaxSize", "1400"}}));
    // The exported functions work on a handle: positive on success, closed first and released
    // last.
    const int32_t h = initgrabber(0, ini.c_str(), "App");
    ASSERT_GT(h, 0);
    std::vector<uint8_t> image(kImage);
    EXPECT_EQ(grabpicture(h, image.data(), -2), 1);
    EXPECT_EQ(image, Pattern(0, kImage));
    closegrabber(h);
    releasegrabber(h);
}

// Grabs until one succeeds (real time: the camera streams at its own pace).
bool GrabWithin(TGrabberEthernet& g, std::vector<uint8_t>& image) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (g.GrabPicture(image.data(), -2)) return true;
        // Gives the camera's sender time between attempts, as this wait is not scaled.
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The faults cover frames 0 to 2, so the first picture delivered must be frame 3 or later. Frames
// may be skipped between two grabs, but the number has to rise each time, which rules out
// delivering one twice.
TEST_F(EthernetGrabber, StreamDeliversWholeFramesOnlyThroughLossAndCopies) {
    camera_.SetGrabInterval(5ms);
    auto g = Open({}, {{"GrabMode", "1"}});
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> image = Buffer(*g);
    EXPECT_FALSE(g->GrabPicture(image.data(), -2)) << "nothing complete before the start";
    camera_.SetFaults(Faults{.drop = {3, 30}, .duplicate = {12}}, 3);
    ASSERT_TRUE(g->StartGrabber());
    EXPECT_TRUE(g->Grabbing);
    int64_t last = -1;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(GrabWithin(*g, image)) << i;
        int64_t frame = -1;
        // Finds which sent frame the image equals. A mixed or incomplete image equals none,
        // leaving -1, and the check below fails.
        for (uint32_t k = 0; k < camera_.FramesSent() && frame < 0; ++k)
            if (Head(image) == Pattern(k)) frame = k;
        ASSERT_GE(frame, 3) << "a whole frame of the camera's, none with a fault";
        EXPECT_GT(frame, last);
        last = frame;
    }
    ASSERT_TRUE(g->StopGrabber());
    EXPECT_FALSE(g->Grabbing);
    // Stopping lets both frame buffers go, so nothing may read them afterwards.
    EXPECT_EQ(g->FrameBuf[0], nullptr);
    EXPECT_EQ(g->FrameBuf[1], nullptr);
    const auto commands = camera_.Commands();
    EXPECT_EQ(commands[4], ":grab on");
    EXPECT_EQ(commands[5], ":grab off");
}

TEST_F(EthernetGrabber, BothBuffersCompleteGiveBufferZeroFirst) {
    camera_.SetGrabInterval(std::chrono::hours(1));  // one frame, to buffer 0
    auto g = Open({}, {{"GrabMode", "1"}});
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->StartGrabber());
    // Not grabbing, the handler keeps a complete buffer instead of making room in the other.
    g->SetGrabbing(false);
    ASSERT_TRUE(camera_.WaitForFrames(1, 10s));
    // The camera sends a second frame by hand, since its next regular one is an hour away; it has
    // to end up in buffer 1.
    ASSERT_TRUE(camera_.SendFrame(1));
    // The marker itself names buffer 1, so the checks below also show that a complete buffer is
    // left alone by it.
    Settle(*g, 2);
    ASSERT_EQ(g->BufState[0], kBufComplete);
    ASSERT_EQ(g->BufState[1], kBufComplete);
    std::vector<uint8_t> image = Buffer(*g);
    // Each grab uses up one complete buffer, so the third finds none and fails.
    ASSERT_TRUE(g->GrabPicture(image.data(), -2));
    EXPECT_EQ(Head(image), Pattern(0));
    ASSERT_TRUE(g->GrabPicture(image.data(), -2));
    EXPECT_EQ(Head(image), Pattern(1));
    EXPECT_FALSE(g->GrabPicture(image.data(), -2));
}

TEST_F(EthernetGrabber, CloseSaysQuitOnceAndSnapsFailAfterwards) {
    auto g = Open();
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->CloseGrabber());
    // The camera receives on its own schedule, so the fifth command is waited for rather than read
    // at once.
    ASSERT_TRUE(camera_.WaitForCommands(5, 10s));
    EXPECT_EQ(camera_.Commands().back(), ":quit");
    EXPECT_EQ(g->UdpServer, nullptr);
    EXPECT_EQ(g->ClientSocket, nullptr);
    EXPECT_TRUE(g->CloseGrabber());
    std::vector<uint8_t> image = Buffer(*g);
    // Neither the second close nor this snapshot may send anything, so the count stays at five.
    EXPECT_FALSE(g->SnapPicture(image.data()));
    EXPECT_EQ(camera_.Commands().size(), 5u);
}

// A listener whose queue is full: the system drops further handshakes, so a connect to it never
// completes.
class SilentListener {
  public:
    SilentListener() {
        // Port 0 lets the system choose a free one. The address is read back after listening, and
        // the fillers then connect to it.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        ::listen(listener_, 0);
        socklen_t length = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        for (int& filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM, 0);
            // The first one fills the queue; the second must not wait for it.
            if (&filler != &fillers_[0]) ::fcntl(filler, F_SETFL, O_NONBLOCK);
            ::connect(filler, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        }
    }
    ~SilentListener() {
        // The sockets stay open until here; closing them earlier would free the queue and let a
        // connect complete.
        for (int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    uint16_t Port() const { return port_; }

  private:
    int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int fillers_[2] = {-1, -1};
    uint16_t port_ = 0;
};

// What stands at the camera's address, set up by the row; what it holds lives through the attempt.
struct UnreachableCase {
    const char* name;
    // Returns the settings to override. Whatever the row must keep alive goes into hold, whose
    // shared pointer still destroys it by its real type.
    std::function<Conf(std::shared_ptr<void>& hold, uint16_t udpPort)> setUp;
};

class UnreachableCamera : public EthernetGrabber,
                          public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableCamera, InitGrabberFailsWithinGrabberTO) {
    // Declared before the attempt, so the obstacle outlives Open and is released only when the
    // test ends.
    std::shared_ptr<void> hold;
    const Conf conf = GetParam().setUp(hold, udpPort_);
    EXPECT_EQ(Open(conf), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, UnreachableCamera,
    ::testing::Values(
        UnreachableCase{"NoListener",
                        [](std::shared_ptr<void>&, uint16_t) {
                            uint16_t port;
                            {
                                // The inner block ends the camera before the attempt, so the
                                // connect meets a port with no listener.
                                sim::NetCamera gone;  // its port is free once it is gone
                                port = gone.CommandPort();
                            }
                            return Conf{{"TCPClientPort", std::to_string(port)}};
                        }},
        UnreachableCase{"ConnectNeverAnswered",
                        [](std::shared_ptr<void>& hold, uint16_t) {
                            auto listener = std::make_shared<SilentListener>();
                            hold = listener;
                            return Conf{{"TCPClientPort", std::to_string(listener->Port())}};
                        }},
        UnreachableCase{"UdpPortInUse",
                        [](std::shared_ptr<void>& hold, uint16_t udpPort) {
                            // Static, because the server that was given this buffer lives on after
                            // the lambda returns.
                            static std::vector<uint8_t> buffer(16);
                            auto other = std::make_shared<platform::net::UdpServer>();
                            EXPECT_TRUE(other->Open(udpPort, buffer, nullptr));
                            hold = other;
                            // The camera itself is reachable here; only the grabber's receiving
                            // port is taken.
                            return Conf{};
                        }},
        UnreachableCase{"NoHost",
                        [](std::shared_ptr<void>&, uint16_t) {
                            return Conf{{"TCPClientHost", ""}};
                        }},
        UnreachableCase{"PortOutOfRange",
                        [](std::shared_ptr<void>&, uint16_t) {
                            // Above 65535. Cut to 16 bits it would become 4464 and point to some
                            // other port, so it has to be refused instead.
                            return Conf{{"TCPClientPort", "70000"}};
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulxgrab
