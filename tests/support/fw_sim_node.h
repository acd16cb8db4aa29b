// A simulated device (sim::BusDevice, the simulated camera) on the far end of the kernel peer's
// cable: the host's requests reach its register handlers in order, on a thread of the node, and
// its writes into the host's ranges and its isochronous packets travel as the kernel delivers
// them.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/sim_bus.h"
#include "support/fw_kernel_peer.h"

namespace testsupport {

class FwSimNode {
  public:
    FwSimNode(FwKernelPeer& peer, std::string name, uint16_t nodeId,
              std::shared_ptr<sim::BusDevice> device, uint32_t card = 0);
    // Unplugs.
    ~FwSimNode();
    FwSimNode(const FwSimNode&) = delete;
    FwSimNode& operator=(const FwSimNode&) = delete;

    // The node file appears with the device ready behind it.
    void Plug();
    // The device stops its threads, then its node file goes.
    void Unplug();
    // A bus reset on the node's card, which the device hears of as well.
    void ResetBus();

  private:
    class Port;
    void Serve();

    FwKernelPeer& peer_;
    const std::string name_;
    const uint16_t nodeId_;
    const uint32_t card_;
    const std::shared_ptr<sim::BusDevice> device_;
    std::shared_ptr<Port> port_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<FwKernelPeer::Request> requests_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace testsupport
