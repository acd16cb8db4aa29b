// The isochronous frame stream of one camera: starts and stops it in the camera, cuts the
// caller's frame ring into receive buffers of one frame each, and runs the receive thread that
// re-queues them and publishes the latest complete frame. Frames are received in place.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera-link/cam_status.h"
#include "platform/bus1394.h"
#include "platform/sync.h"
#include "protocol/camera_wire.h"

namespace corvane {

class CameraSlot;
class CrvnDev;

// Stream modes of CrvnDev::StreamMode.
constexpr int kStreamGrabControl = 0;  // thermal stream through the grab-control register
constexpr int kStreamDcam = 1;         // thermal stream through ":dcam" commands
constexpr int kStreamDisplay = 4;      // the 8-bit display stream

// Packet geometry of a stream.
struct StreamGeometry {
    uint32_t framesInRing = 0;
    uint32_t packetSize = 0;
    uint32_t packetsPerFrame = 0;
    uint32_t totalPackets = 0;  // 16-bit on the wire
    uint32_t endWord = 0;
};

// The geometry for a ring of `ringBytes` holding frames of `frameBytes`; false when the ring
// holds no frame or the packet count does not fit its 16 bits.
bool PrepareGeometry(uint32_t ringBytes, uint32_t frameBytes, StreamGeometry& geometry);

class ReceivePicture {
  public:
    static constexpr uint32_t kDataRate = 13'504'000;
    static constexpr uint32_t kStripCount = 1;
    static constexpr uint32_t kReattachDelay = 5;  // frames that stay readable behind the newest

    ReceivePicture(CrvnDev& owner, CameraSlot& slot);
    ~ReceivePicture();
    ReceivePicture(const ReceivePicture&) = delete;
    ReceivePicture& operator=(const ReceivePicture&) = delete;

    bool Connect();
    void Close();

    bool StartRec(uint8_t* ring, uint32_t ringBytes, uint32_t frameBytes);
    bool FinishRec();
    bool Started() const { return started_.load(); }

    // Ok with the latest frame's address and ring position, or NoFrame when none is published; the
    // position is 0xFFFF then. Flag 2 consumes the frame.
    CamStatus GetLatestFrame(uint8_t** frame, uint16_t* position, int flags);
    // The latest frame copied into `dst` (its first `bytes` bytes) under the lock, so that the
    // receive thread cannot hand its buffer back to the bus meanwhile, and consumed. Ok, or
    // NoFrame when none is published.
    CamStatus TakeLatestFrame(uint8_t* dst, uint32_t bytes);

    // Whether the display stream lost a frame between two frames it received (the camera
    // numbers them modulo 256) since the last call.
    bool TakeDisplayLoss() { return displayLoss_.exchange(false); }

    const StreamGeometry& Geometry() const { return geometry_; }
    uint32_t BufferCount() const { return static_cast<uint32_t>(requests_.size()); }
    uint32_t BufferBytes() const { return bufferBytes_; }
    uint32_t Channel() const { return channel_; }
    uint64_t TotalBytes() const { return totalBytes_.load(); }

    // Isochronous set-up; returns the bus status.
    platform::bus1394::Status IsoSetup(uint8_t* ring, uint32_t packetSize, uint32_t totalPackets,
                                       uint32_t packetsPerBuffer, uint32_t buffers,
                                       uint32_t channel, uint32_t speedCode, uint32_t strip);

  private:
    struct Request {
        platform::bus1394::IoRequest io;
        uint8_t* frame = nullptr;
        uint32_t bytes = 0;
        bool complete = false;
    };

    void StartThread();
    void JoinThread();
    void ThreadRoutine();
    bool OnFrameComplete(Request& request);
    void Attach(Request& request);
    void Publish(int index);
    bool WriteControlBlock();
    bool WaitConfirmation(uint32_t& value, uint32_t& length);
    bool QueueConfirmationWait();
    bool SendAndPoll(const char* command, char* answer);
    bool WaitReady();
    bool AbandonStart();

    CrvnDev& owner_;
    CameraSlot& slot_;
    std::unique_ptr<platform::bus1394::Device> rangeHandle_;
    platform::bus1394::RangeSpec range_;
    std::unique_ptr<platform::bus1394::Device> iso_;

    uint32_t channel_ = 0;
    uint32_t packetSize_ = 0;
    uint32_t bufferBytes_ = 0;
    std::atomic<uint32_t> shortFrames_{0};
    uint32_t stopLimit_ = 1;
    platform::Event startEvent_{true};
    platform::Event readyEvent_{true};
    std::atomic<uint64_t> totalBytes_{0};
    std::array<uint32_t, kGrabControlBytes / 4> control_{};
    StreamGeometry geometry_;

    platform::bus1394::AddressEvent confirmation_;
    platform::bus1394::IoRequest confirmationRequest_;

    std::vector<std::unique_ptr<Request>> requests_;
    uint8_t* cutRing_ = nullptr;
    uint32_t cutTotalPackets_ = 0;

    std::mutex lock_;
    int latest_ = -1;
    std::atomic<uint32_t> headerInd_{0};
    std::atomic<bool> started_{false};

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> threadEnded_{true};
    std::atomic<bool> waitingForStart_{false};
    int lastDisplayNumber_ = -1;  // receive thread only
    std::atomic<bool> displayLoss_{false};
};

}  // namespace corvane
