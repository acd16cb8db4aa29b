// TGrabberEthernet, the device class of the "ethernet" keyword: a camera on the network that
// takes text commands over TCP and sends its frames as UDP datagrams (a 28-byte header before
// each piece of the frame) to a server the grabber opens. Datagrams are taken while the calling
// thread pumps its messages: in every wait of the class, and at each grab of the stream mode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "grabber/core/o_grabber.h"
#include "platform/net.h"

namespace ulxgrab {

inline constexpr size_t kEthernetRecvBufSize = 100000;
inline constexpr size_t kDatagramHeaderSize = 28;

// BufState values.
inline constexpr uint8_t kBufEmpty = 0;
inline constexpr uint8_t kBufFilling = 1;
inline constexpr uint8_t kBufComplete = 2;

class TGrabberEthernet : public TGrabber {
  public:
    TGrabberEthernet();
    ~TGrabberEthernet() override;

    std::string TCPClientHost;
    int32_t TCPClientPort = 1026;
    int32_t UDPServerPort = 1052;
    int32_t UDPDelay = 2;
    // Datagram size the camera uses, header included: datagram n carries the frame bytes from
    // n x (UDPMaxSize - 28) on.
    int32_t UDPMaxSize = 0;
    // Read, but the camera is always asked for plain payloads: compressed ones cannot be
    // unpacked here and would never complete a frame.
    bool UDPCompressed = true;
    std::array<std::unique_ptr<uint8_t[]>, 2> FrameBuf;
    std::array<int64_t, 2> WritePos{};  // offset behind the last payload placed
    std::array<int64_t, 2> ExpectedBytes{};
    // Frame bytes the payloads of the current fill cover.
    std::array<int64_t, 2> ReceivedBytes{};
    std::array<uint8_t, 2> BufState{kBufFilling, kBufFilling};
    int32_t CurBuf = 0;
    int32_t NextPacket = 0;
    std::unique_ptr<platform::net::TcpClient> ClientSocket;
    std::unique_ptr<platform::net::UdpServer> UdpServer;
    std::unique_ptr<uint8_t[]> RecvBuf;

    bool CheckError(int32_t code, int32_t okCode, const std::string& message) override;
    // The six keys of the class; ShowErrMsg stays False.
    bool ReadConf(int32_t handle, const std::string& fileName, const std::string& section) override;
    // GrabMode, Conf (empty: ethernet.ini in the current directory) and ConfSection (empty:
    // "DEFAULT"). True.
    bool DLLInit() override;
    // Connects to the camera within GrabberTO, opens the UDP server and tells the camera where
    // to send and how. False when the camera cannot be reached, the port cannot be had or the
    // commands cannot be sent.
    bool InitGrabber(int32_t param) override;
    // "?snap", then up to 15 s for the frame. `buffer` must hold DeliveredBytes().
    bool SnapPicture(uint8_t* buffer) override;
    // Grab mode 1: two frame buffers and ":grab on".
    bool StartGrabber() override;
    // Grab mode 0: a snap. Grab mode 1: the datagrams waiting are taken, then the first
    // complete buffer (0 before 1) is copied out and freed for the next frame; none: False.
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    bool StopGrabber() override;
    bool CloseGrabber() override;
    bool DeviceHook() override;

    // The bytes a grab writes into its buffer: the frame and every pipeline step's layout.
    int64_t DeliveredBytes() const;

    // The datagram handler: places one datagram's payload by its number into the frame buffer
    // its flags name. Datagrams from anyone but the camera, too short, compressed, numbered
    // outside their buffer, for a buffer that is not there or holds a finished frame are
    // ignored. A number placed before in the same fill starts the fill anew, unless it brings
    // the very bytes placed already, so that no loss or copy yields a frame with a hole or a
    // frame made of two.
    void OnDatagram(std::span<const uint8_t> datagram, const platform::net::Endpoint& from);

  private:
    // What the current fill of a frame buffer has placed.
    struct Fill {
        int64_t size = 0;              // bytes of the frame buffer
        std::vector<uint32_t> placed;  // payload length by datagram number; 0: not placed
        bool awaitStart = false;       // taken out mid-stream: wait for datagram 0
    };

    bool NewBuffer(int index, int64_t size);
    void ResetBuffer(int index, bool awaitStart);
    void FreeBuffers();
    void CloseSockets();
    bool Command(const std::string& text);
    // Pumps messages until `done` or `ms` milliseconds of tick time are over.
    template <typename Done>
    bool PumpUntil(Done&& done, uint32_t ms);

    std::array<Fill, 2> fills_;
    uint32_t peerAddress_ = 0;
};

}  // namespace ulxgrab
