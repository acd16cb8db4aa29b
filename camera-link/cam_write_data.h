// The data-block transfer of one camera: the host opens a range for the data and a small range
// for the camera's ready message, describes both in a descriptor written to register 0xE0 and
// waits for the ReadyMsg. One transfer at a time; the caller serialises them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/bus1394.h"
#include "protocol/camera_wire.h"

namespace corvane {

class CrvnDev;

class CamWriteData final : public platform::bus1394::DataSlave::Client {
  public:
    enum class Direction { HostToCamera, CameraToHost };

    // The transfer types the exports take; both tables travel as the camera's table type, the
    // offset table answered as a camera-to-host transfer.
    static constexpr uint8_t kTypeRegisterBlock = kTransferTypeRegisterBlock;
    static constexpr uint8_t kTypeGainTable = kTransferTypeTable;
    static constexpr uint8_t kTypeOffsetTable = 0xFD;
    static constexpr uint32_t kDescriptorQuadlets = kTransferDescriptorBytes / 4;
    static constexpr uint32_t kReadyBytes = kReadyMsgBytes;
    static constexpr uint32_t kReadyRequests = 2;

    explicit CamWriteData(CrvnDev& owner);
    ~CamWriteData() override;
    CamWriteData(const CamWriteData&) = delete;
    CamWriteData& operator=(const CamWriteData&) = delete;

    // Sets one transfer up and writes its descriptor; true when the descriptor was written. The
    // block holds `quadlets` data quadlets (after the address quadlet for 'R'), for a write
    // already big-endian; it must stay valid until Close.
    bool Transfer(uint32_t* block, uint32_t quadlets, uint8_t type, uint8_t argument,
                  Direction direction);
    // Releases everything the transfer holds and gives its host addresses back. Idempotent.
    void Close();

    void ClearReady();
    // Whether the ready message arrived; its two words in host order when it did.
    bool Ready(std::array<uint32_t, 2>& readyMsg) const;
    // The data the camera wrote into the range, still as it arrived (big-endian quadlets).
    bool CopyData(uint32_t* dst, uint32_t quadlets);

    // Word 0 of the descriptor and of the ReadyMsg the camera answers a successful transfer with.
    static uint32_t DescriptorWord0(uint8_t type, Direction direction);
    static uint32_t ExpectedReadyWord0(uint8_t type, uint8_t argument, Direction direction);

  private:
    bool OnBeforeQueue(platform::bus1394::IoRequest& request) override;
    bool OnRequestComplete(platform::bus1394::IoRequest& request) override;
    // Places `range` and counts the host address bytes the cursor moved by.
    void Place(platform::bus1394::RangeSpec& range, platform::bus1394::Device& handle);
    bool TableAddress(uint8_t type, uint32_t& address);

    CrvnDev& owner_;
    std::unique_ptr<platform::bus1394::Device> dataHandle_;
    bool dataRangeUp_ = false;
    uint32_t* dataRequest_ = nullptr;  // the caller's data, not owned
    uint32_t dataBytes_ = 0;
    platform::bus1394::RangeSpec dataRange_;
    platform::bus1394::RangeSpec readyRange_;
    std::unique_ptr<platform::bus1394::Device> readyHandle_;
    bool readyRangeUp_ = false;
    platform::bus1394::DataSlave slave_;
    uint64_t allocatedBytes_ = 0;

    mutable std::mutex lock_;
    bool readyFlag_ = false;
    std::array<uint32_t, 2> readyMsg_{};
};

}  // namespace corvane
