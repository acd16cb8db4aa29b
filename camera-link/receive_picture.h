// The isochronous frame stream of one camera: starts and stops it in the camera, cuts the
// caller's frame ring into receive buffers of one frame each, and runs the receive thread that
// re-queues them and publishes the latest complete frame. Frames are received in place.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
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

class ReceivePicture;

// A frame of the ring handed out whole: while the lease lives, the receiver does not queue the
// frame's buffer again, so nothing writes into it. A lease is released before the stream it
// came from is stopped or restarted.
class FrameLease {
  public:
    FrameLease() = default;
    ~FrameLease() { Release(); }
    FrameLease(FrameLease&& other) noexcept { *this = std::move(other); }
    FrameLease& operator=(FrameLease&& other) noexcept;
    FrameLease(const FrameLease&) = delete;
    FrameLease& operator=(const FrameLease&) = delete;

    const uint8_t* Frame() const { return frame_; }
    // The frame's position in the ring.
    uint16_t Position() const { return position_; }
    void Release();

  private:
    friend class ReceivePicture;
    ReceivePicture* owner_ = nullptr;
    const uint8_t* frame_ = nullptr;
    uint16_t position_ = 0xFFFF;
};

class ReceivePicture {
  public:
    static constexpr uint32_t kDataRate = 13'504'000;
    static constexpr uint32_t kStripCount = 1;
    static constexpr uint32_t kReattachDelay = 5;  // frames that stay readable behind the newest
    // Damaged (short) frames in a row after which the stream is given up: Grab or DcamGrab is
    // cleared, so that the caller sees the stream stopped and can start it again.
    static constexpr uint32_t kDamagedRunLimit = 50;

    ReceivePicture(CrvnDev& owner, CameraSlot& slot);
    ~ReceivePicture();
    ReceivePicture(const ReceivePicture&) = delete;
    ReceivePicture& operator=(const ReceivePicture&) = delete;

    bool Connect();
    void Close();

    bool StartRec(uint8_t* ring, uint32_t ringBytes, uint32_t frameBytes);
    bool FinishRec();
    bool Started() const { return started_.load(); }

    // Ok with the latest frame held in `lease` (when given), or NoFrame when none is published.
    // Flag 2 consumes the frame.
    CamStatus GetLatestFrame(FrameLease* lease, int flags);
    // Ok with the frame whose buffer begins at `frame` held in `lease`, when that buffer holds a
    // whole frame that nothing is writing into; NoFrame otherwise.
    CamStatus LeaseFrameAt(const uint8_t* frame, FrameLease& lease);
    // Whether the receive thread gave the stream up after a run of damaged frames (until the
    // next start).
    bool GaveUp() const { return gaveUp_.load(); }
    // The latest frame copied into `dst` (its first `bytes` bytes) while it is leased, so that the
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
        // Under lock_: queued with the adapter and not yet taken back (it may be written at any
        // moment); holding a whole frame; leases on it.
        bool pending = false;
        bool whole = false;
        uint32_t leases = 0;
    };
    enum class Outcome { Whole, Short };

    void StartThread();
    void JoinThread();
    friend class FrameLease;
    void ThreadRoutine();
    Outcome OnFrameComplete(Request& request);
    // Under lock_.
    void Attach(Request& request);
    void Settle(Request& request);
    void SettleCompleted();
    void WaitUnleased(std::unique_lock<std::mutex>& guard, const Request& request);
    void WaitNoLeases(std::unique_lock<std::mutex>& guard);
    void Unlease(uint16_t position);
    void Publish(int index);
    void GiveUp();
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
    std::atomic<uint32_t> shortFrames_{0};  // in a row (receive thread)
    std::atomic<bool> gaveUp_{false};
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

    // Guards the requests' states, the leases and the latest index (and requests_ while it is
    // cut).
    std::mutex lock_;
    std::condition_variable unleased_;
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
