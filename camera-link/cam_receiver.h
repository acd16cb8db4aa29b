// The common part of the answer and message receivers: a queued-buffer host range on a handle
// of its own, whose address is written into a camera register, served by a data slave thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/bus1394.h"
#include "protocol/camera_wire.h"

namespace corvane {

class CrvnDev;

class CamReceiver : public platform::bus1394::DataSlave::Client {
  public:
    static constexpr uint32_t kBlockBytes = kMaxBlockBytes;

    CamReceiver(CrvnDev& owner, uint32_t addressRegister, uint32_t requestCount, uint32_t flagBit);
    ~CamReceiver() override;
    CamReceiver(const CamReceiver&) = delete;
    CamReceiver& operator=(const CamReceiver&) = delete;

    bool Start();
    void Stop();

  protected:
    bool OnBeforeQueue(platform::bus1394::IoRequest& request) override;
    virtual void ClearRing() = 0;

    CrvnDev& owner_;

  private:
    const uint32_t addressRegister_;
    const uint32_t requestCount_;
    const uint32_t flagBit_;
    std::unique_ptr<platform::bus1394::Device> handle_;
    bool rangeUp_ = false;
    platform::bus1394::DataSlave slave_;
};

}  // namespace corvane
