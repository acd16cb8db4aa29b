// The camera device of one slot: the connection handshake over the camera's registers, the
// command channel, and the answer, message and frame receivers it owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "camera-link/cam_slots.h"
#include "platform/bus1394.h"
#include "protocol/camera_wire.h"

namespace corvane {

class CamAnswer;
class CamMsg;
class CamWriteData;
class FrameLease;
class ReceivePicture;

// One enumeration of the camera line's interfaces: nodes whose unique ID contains every bit of
// the masks, in bus order, at most kSlotCount.
FindStatus FindCameraDevices(uint32_t maskHi, uint32_t maskLo, FoundCamList& found);

// A bus reset through the first interface of the Corvane line; the bus status.
platform::bus1394::Status ForceBusReset(uint32_t flags);

class CrvnDev {
  public:
    // Flags bits.
    static constexpr uint32_t kFlagConnected = 0x1;
    static constexpr uint32_t kFlagHostInfo = 0x2;
    static constexpr uint32_t kFlagAnswerAddress = 0x4;
    static constexpr uint32_t kFlagMessageAddress = 0x8;
    static constexpr uint32_t kFlagFrameRange = 0x10;
    static constexpr uint32_t kFlagIsoHandle = 0x20;
    static constexpr uint32_t kFlagIsoResources = 0x40;
    static constexpr uint32_t kFlagListening = 0x80;
    static constexpr uint32_t kFlagReceiveEnded = 0x100;
    static constexpr uint32_t kFlagIsoEverAllocated = 0x200;
    static constexpr uint32_t kFlagReadyRange = 0x1000;

    explicit CrvnDev(CameraSlot& slot);
    ~CrvnDev();
    CrvnDev(const CrvnDev&) = delete;
    CrvnDev& operator=(const CrvnDev&) = delete;

    // Ok connected, Failed retry, NotFound not found.
    CamStatus Connect(uint32_t guidHi, uint32_t guidLo);
    CamStatus Disconnect(uint32_t guidHi, uint32_t guidLo);

    // One command-and-answer exchange at a time per camera, across the exports and the
    // library's own commands: the answer ring holds no sender, so an answer belongs to whoever
    // waits for it. Taken after the slot's lock, never before it; nothing that waits for
    // another lock or dispatches window messages runs while it is held.
    std::unique_lock<std::mutex> LockExchange() { return std::unique_lock(exchangeLock_); }

    // Ok written, Failed. Texts longer than 128 characters never reach the block.
    CamStatus SendCommand(std::string_view text);
    CamStatus RecvAnswer(char* text);   // Ok, or NoAnswer when no answer waits
    CamStatus RecvMessage(char* text);  // Ok, or NoMessage when no message waits

    // The isochronous stream into the caller's ring (Ok started / stopped, Failed).
    CamStatus StartGrab(uint32_t guidHi, uint32_t guidLo, uint8_t* ring, uint32_t ringBytes,
                        uint32_t frameBytes);
    CamStatus StopGrab(uint32_t guidHi, uint32_t guidLo);
    // Ok with the latest complete frame, held in `lease` when one is given (frame and ring
    // position), NoFrame when none; flag 2 consumes it.
    CamStatus GetLatestFrame(FrameLease* lease, int flags);
    // The camera's answer to "?dcam": its first value (16 bits), or 0 when it gave none.
    uint32_t QueryDcamMode();

    // One data-block transfer (cam_write_data.cpp): Ok done, Failed or the ReadyMsg did not
    // match, Timeout no ReadyMsg within the time-out. `status` receives the ReadyMsg's status
    // byte.
    CamStatus WriteData(uint32_t guidHi, uint32_t guidLo, uint32_t* block, int32_t quadlets,
                        uint8_t type, uint8_t argument, int32_t timeoutMs, uint8_t* status);
    CamStatus ReadData(uint32_t guidHi, uint32_t guidLo, uint32_t* block, int32_t quadlets,
                       uint8_t type, uint8_t argument, int32_t timeoutMs, uint8_t* status);

    // Register access on the command handle (`offset` one of reg::k*): quadlets in host order,
    // sent big-endian.
    platform::bus1394::Status WriteQuadlets(uint32_t offset, const uint32_t* values, uint32_t count,
                                            uint32_t timeoutMs = platform::bus1394::kNoTimeout);
    platform::bus1394::Status ReadQuadlet(uint32_t offset, uint32_t& value, uint32_t timeoutMs);
    // A host address register: the low 32 bits, then the high 16 bits.
    platform::bus1394::Status WriteHostAddress(uint32_t offset, uint64_t address);
    // One block read or write of the caller's on the command handle, as it stands (the raw
    // bus exports): the driver status, kBadParameter when the request does not fit `length`
    // bytes at `data`, LINK_ERR_NOT_CONNECTED without a handle. `transferred` gets the length
    // of a request that succeeded; timeoutMs -1 waits without limit.
    int32_t BlockAccess(const AsyncRequest* request, void* data, uint32_t length,
                        uint32_t* transferred, int32_t timeoutMs, bool write);

    // Another handle on the interface that matched at connect (receivers use their own).
    std::unique_ptr<platform::bus1394::Device> OpenInterfaceHandle();

    bool HasFlag(uint32_t bit) const { return (Flags.load() & bit) != 0; }
    void SetFlag(uint32_t bit) { Flags.fetch_or(bit); }
    void ClearFlag(uint32_t bit) { Flags.fetch_and(~bit); }

    CamWriteData& WriteDataReceiver() { return *writeData_; }
    CamAnswer& Answer() { return *answer_; }
    CamMsg& Msg() { return *msg_; }
    ReceivePicture& Picture() { return *picture_; }
    std::shared_ptr<platform::bus1394::Device> CommandHandle();

    // Waits for the next bus reset on the command handle.
    BusResetWait CheckBusReset();
    // Registers (window set, enable 1) or drops (null window) the device-change notification of
    // the camera interface: NotRegistered when dropped and for other flags.
    NotifyStatus RegisterDevNotification(platform::Hwnd window, uint32_t flags, int enable);

    CameraSlot& Slot;
    std::atomic<int32_t> OnlyValid{0};
    std::atomic<uint8_t*> GrabRing{nullptr};
    std::atomic<uint32_t> GrabRingBytes{0};
    std::atomic<uint32_t> GrabFrameBytes{0};
    std::atomic<int32_t> StreamMode{0};
    std::atomic<uint32_t> Flags{0};
    std::atomic<int32_t> InterfaceIndex{-1};
    std::atomic<uint32_t> Notification{0};

  private:
    std::mutex exchangeLock_;
    std::mutex handleLock_;  // guards command_ and devList_ against a concurrent connect/close
    std::unique_ptr<platform::bus1394::DeviceList> devList_;
    // Shared with the bus-reset thread while it waits on it.
    std::shared_ptr<platform::bus1394::Device> command_;
    std::unique_ptr<CamWriteData> writeData_;
    std::unique_ptr<CamAnswer> answer_;
    std::unique_ptr<CamMsg> msg_;
    std::unique_ptr<ReceivePicture> picture_;
};

}  // namespace corvane
