#include "grabber/devices/ethernet/o_grabber_ethernet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "grabber/devices/ethernet/u_memory_zip.h"
#include "grabber/util/native_path.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"

namespace ulxgrab {

namespace {

// Datagram header fields.
constexpr size_t kFlagsAt = 0, kNumberAt = 8, kCompressionAt = 16;
// Bytes taken from one datagram beyond the configured datagram size.
constexpr int64_t kDatagramSlack = 10000;
// Room behind a snapshot's frame.
constexpr int64_t kSnapSlack = 1024;
constexpr uint32_t kSnapWaitMs = 15000;

bool IsPort(int32_t port) {
    return port >= 1 && port <= 65535;
}

}  // namespace

TGrabberEthernet::TGrabberEthernet() {
    ImgHeight = 240;
    ImgWidth = 320;
    ImgBPP = 8;
    GrabBPP = 8;
    ImgOffset = 0;
    DeviceKind = ToInt(DeviceKind::Ethernet);
    RecvBuf = std::make_unique<uint8_t[]>(kEthernetRecvBufSize);
}

// The device is not closed here (no ":quit"); the sockets close as they are freed.
TGrabberEthernet::~TGrabberEthernet() = default;

bool TGrabberEthernet::CheckError(int32_t /*code*/, int32_t /*okCode*/,
                                  const std::string& /*message*/) {
    return true;
}

bool TGrabberEthernet::ReadConf(int32_t /*handle*/, const std::string& fileName,
                                const std::string& section) {
    TXIniFile ini(NativePath(fileName));
    TCPClientHost = ini.ReadString(section, "TCPClientHost", "");
    TCPClientPort = ini.ReadInteger(section, "TCPClientPort", 1026);
    UDPServerPort = ini.ReadInteger(section, "UDPServerPort", 1052);
    UDPDelay = ini.ReadInteger(section, "UDPDelay", 2);
    UDPMaxSize = ini.ReadInteger(section, "UDPMaxSize", 0);
    UDPCompressed = ini.ReadBool(section, "UDPCompressed", true);
    return true;
}

bool TGrabberEthernet::DLLInit() {
    ReadGrabModeWithClassConf("ethernet.ini");
    DLLLoaded = true;
    return true;
}

template <typename Done>
bool TGrabberEthernet::PumpUntil(Done&& done, uint32_t ms) {
    const uint32_t start = platform::TickCount();
    for (;;) {
        platform::PumpPending();
        if (done()) return true;
        const uint32_t elapsed = platform::TickCount() - start;
        if (elapsed >= ms) return false;
        platform::WaitMessage(std::min<uint32_t>(ms - elapsed, 50));
    }
}

bool TGrabberEthernet::Command(const std::string& text) {
    return ClientSocket && ClientSocket->Send(text + "\r");
}

void TGrabberEthernet::CloseSockets() {
    UdpServer.reset();
    ClientSocket.reset();
}

bool TGrabberEthernet::InitGrabber(int32_t /*param*/) {
    if (!ReadMainSettings(IniPath, IniSection)) return false;
    ReadConf(DeviceHandle, Conf, ConfSection);
    CloseSockets();
    const std::string camera = TCPClientHost + ":" + IntToStr(TCPClientPort);
    if (!IsPort(TCPClientPort) || !IsPort(UDPServerPort)) {
        FailReason = "TCPClientPort=" + IntToStr(TCPClientPort) +
                     " and UDPServerPort=" + IntToStr(UDPServerPort) + " in [" + ConfSection +
                     "] of \"" + Conf + "\": a port is 1..65535";
        return false;
    }

    ClientSocket = std::make_unique<platform::net::TcpClient>();
    using State = platform::net::TcpClient::State;
    // The original waited for the connection without limit; an unreachable camera now fails
    // the open after GrabberTO.
    if (!ClientSocket->Open(TCPClientHost, static_cast<uint16_t>(TCPClientPort)) ||
        !PumpUntil([&] { return ClientSocket->GetState() != State::Connecting; },
                   static_cast<uint32_t>(std::max(GrabberTO, 0))) ||
        ClientSocket->GetState() != State::Active) {
        FailReason = "no connection to the camera at " + camera +
                     " within GrabberTO=" + IntToStr(GrabberTO) + " ms";
        CloseSockets();
        return false;
    }
    const auto local = ClientSocket->LocalEndpoint();
    const auto peer = ClientSocket->PeerEndpoint();
    if (!local || !peer) {
        CloseSockets();
        return false;
    }
    peerAddress_ = peer->address;

    UdpServer = std::make_unique<platform::net::UdpServer>();
    if (!UdpServer->Open(
            static_cast<uint16_t>(UDPServerPort),
            std::span<uint8_t>(RecvBuf.get(), kEthernetRecvBufSize),
            [this](std::span<const uint8_t> datagram, const platform::net::Endpoint& from) {
                OnDatagram(datagram, from);
            })) {
        FailReason = "UDPServerPort=" + IntToStr(UDPServerPort) + " cannot be opened";
        CloseSockets();
        return false;
    }

    // The address the camera reached us on: the host name's first address may be another
    // interface's, or a loopback alias the camera cannot send to.
    const bool sent = [&] {
        Delay(10);
        if (!Command(":udp " + platform::net::DottedAddress(local->address) + "," +
                     IntToStr(UDPServerPort)))
            return false;
        Delay(20);
        if (!Command(":delay " + IntToStr(UDPDelay))) return false;
        Delay(20);
        if (!Command(":bsize " + IntToStr(UDPMaxSize))) return false;
        Delay(20);
        // Compressed payloads cannot be unpacked here, so they are never asked for.
        if (!Command(":zip " + BoolToOnOff(false))) return false;
        Delay(20);
        return true;
    }();
    if (!sent) {
        FailReason = "the camera at " + camera + " closed the connection while being set up";
        CloseSockets();
    }
    return sent;
}

int64_t TGrabberEthernet::DeliveredBytes() const {
    return std::max(FrameSize(), PipelineBufferSize());
}

bool TGrabberEthernet::NewBuffer(int index, int64_t size) {
    Fill& fill = fills_[static_cast<size_t>(index)];
    FrameBuf[static_cast<size_t>(index)].reset(
        new (std::nothrow) uint8_t[static_cast<size_t>(std::max<int64_t>(size, 1))]);
    fill.size = FrameBuf[static_cast<size_t>(index)] ? size : 0;
    const int64_t stride = int64_t{UDPMaxSize} - static_cast<int64_t>(kDatagramHeaderSize);
    const int64_t slots = stride > 0 && fill.size > 0 ? (fill.size - 1) / stride + 1 : 1;
    fill.placed.assign(static_cast<size_t>(slots), 0);
    ResetBuffer(index, false);
    return fill.size > 0 || size == 0;
}

void TGrabberEthernet::ResetBuffer(int index, bool awaitStart) {
    const auto i = static_cast<size_t>(index);
    ReceivedBytes[i] = 0;
    WritePos[i] = 0;
    BufState[i] = kBufEmpty;
    std::fill(fills_[i].placed.begin(), fills_[i].placed.end(), 0);
    fills_[i].awaitStart = awaitStart;
}

void TGrabberEthernet::FreeBuffers() {
    for (size_t i = 0; i < 2; ++i) {
        FrameBuf[i].reset();
        fills_[i] = Fill{};
    }
}

void TGrabberEthernet::OnDatagram(std::span<const uint8_t> datagram,
                                  const platform::net::Endpoint& from) {
    if (from.address != peerAddress_) return;
    const auto taken = static_cast<size_t>(std::clamp<int64_t>(
        int64_t{UDPMaxSize} + kDatagramSlack, 0, static_cast<int64_t>(kEthernetRecvBufSize)));
    datagram = datagram.first(std::min(datagram.size(), taken));
    if (datagram.size() < kDatagramHeaderSize) return;

    const uint32_t number = platform::LoadLE32(&datagram[kNumberAt]);
    NextPacket = static_cast<int32_t>(number + 1u);
    CurBuf = static_cast<int32_t>(platform::LoadLE32(&datagram[kFlagsAt]) & 1u);
    const auto b = static_cast<size_t>(CurBuf);
    if (!FrameBuf[b]) return;

    std::span<const uint8_t> payload = datagram.subspan(kDatagramHeaderSize);
    std::unique_ptr<uint8_t[]> unpacked;
    if (static_cast<int32_t>(platform::LoadLE32(&datagram[kCompressionAt])) > 0) {
        // The length field (bytes 12-15) is the sender's word; the payload's own length is not.
        const int32_t length = MemUnpack(payload.data(), payload.size(), unpacked);
        if (length <= 0 || !unpacked) return;
        payload = std::span<const uint8_t>(unpacked.get(), static_cast<size_t>(length));
    }
    if (payload.empty()) return;

    Fill& fill = fills_[b];
    // Placement in 64 bits: a datagram size of 28 or less leaves room for datagram 0 only.
    const int64_t stride = int64_t{UDPMaxSize} - static_cast<int64_t>(kDatagramHeaderSize);
    if (number > 0 && stride <= 0) return;
    const int64_t position = number > 0 ? int64_t{number} * stride : 0;
    const auto length = static_cast<int64_t>(payload.size());
    if (position + length > fill.size) return;
    const size_t slot = number > 0 ? number : 0;
    if (slot >= fill.placed.size()) return;
    // A finished frame waits to be taken; the camera's next one must not write over it.
    if (BufState[b] == kBufComplete) return;
    if (fill.awaitStart) {
        if (number != 0) return;
        fill.awaitStart = false;
    }
    uint8_t* at = FrameBuf[b].get() + position;
    if (fill.placed[slot] != 0) {
        if (fill.placed[slot] == payload.size() &&
            std::memcmp(at, payload.data(), payload.size()) == 0)
            return;  // the same datagram once more
        // Another frame's datagram: its frame starts here.
        ResetBuffer(CurBuf, false);
    }
    std::memcpy(at, payload.data(), payload.size());
    fill.placed[slot] = static_cast<uint32_t>(payload.size());
    WritePos[b] = position + length;
    // Count the frame bytes this payload covers up to the next datagram's start, so that
    // overlapping payloads cannot add up to a frame they do not fill.
    const int64_t span = stride > 0 ? std::min(length, stride) : length;
    ReceivedBytes[b] +=
        std::max<int64_t>(0, std::min(position + span, ExpectedBytes[b]) - position);

    if (ReceivedBytes[b] >= ExpectedBytes[b]) {
        BufState[b] = kBufComplete;
        if (GetGrabbing()) {
            CurBuf = 1 - CurBuf;
            ResetBuffer(CurBuf, false);
        }
    } else {
        BufState[b] = kBufFilling;
    }
}

bool TGrabberEthernet::SnapPicture(uint8_t* buffer) {
    if (buffer == nullptr || !ClientSocket || !UdpServer) return false;
    // Datagrams of an earlier frame still waiting go to the buffer about to be replaced.
    platform::PumpPending();
    const int64_t frame = FrameSize();
    if (!NewBuffer(0, frame + kSnapSlack)) return false;
    ExpectedBytes[0] = frame;
    CurBuf = 0;
    if (!Command("?snap")) return false;
    if (!PumpUntil([&] { return BufState[0] == kBufComplete; }, kSnapWaitMs)) return false;
    std::memcpy(buffer, FrameBuf[0].get(), static_cast<size_t>(frame));
    ProcessImage(buffer, static_cast<size_t>(DeliveredBytes()));
    return true;
}

bool TGrabberEthernet::StartGrabber() {
    if (GrabMode != 1) return true;
    const int64_t frame = FrameSize();
    for (int i = 0; i < 2; ++i) {
        if (!NewBuffer(i, frame)) {
            FreeBuffers();
            return false;
        }
        ExpectedBytes[static_cast<size_t>(i)] = frame;
    }
    CurBuf = 0;
    SetGrabbing(true);
    return Command(":grab on");
}

bool TGrabberEthernet::GrabPicture(uint8_t* buffer, int32_t /*frameSelector*/) {
    if (GrabMode == 0) return SnapPicture(buffer);
    if (GrabMode != 1 || buffer == nullptr) return false;
    // No Linux application pumps the library's queue between grabs: take what has arrived,
    // also what the socket's event has not announced yet.
    platform::PumpPending();
    if (UdpServer) UdpServer->ReceiveWaiting();
    for (int i = 0; i < 2; ++i) {
        const auto b = static_cast<size_t>(i);
        if (BufState[b] != kBufComplete || !FrameBuf[b]) continue;
        std::memcpy(buffer, FrameBuf[b].get(), static_cast<size_t>(ExpectedBytes[b]));
        // The camera may be halfway through its next frame for this buffer.
        ResetBuffer(i, true);
        return true;
    }
    return false;
}

bool TGrabberEthernet::StopGrabber() {
    if (GrabMode != 1) return true;
    Command(":grab off");
    SetGrabbing(false);
    Delay(200);
    FreeBuffers();
    return true;
}

bool TGrabberEthernet::CloseGrabber() {
    UdpServer.reset();
    if (ClientSocket) {
        Command(":quit");
        Delay(100);
        ClientSocket.reset();
    }
    return true;
}

bool TGrabberEthernet::DeviceHook() {
    return true;
}

}  // namespace ulxgrab
