/*
 * Joins a simulated bus device to the kernel peer in both directions. Host requests enter through
 * the responder that Plug registers, queue under lock_, and are worked off one at a time by the
 * Serve thread, which calls the device without the lock and answers through the peer. The other
 * way, the device uses the Port handed to it at attach, on its own calling thread. Each Plug makes
 * a fresh Port, and Unplug closes it for good.
 */
#include "support/fw_sim_node.h"

#include <atomic>
#include <cstring>

#include "platform/clock.h"

namespace testsupport {

namespace bus = platform::bus1394;

// The device's way back to the host while it is plugged in.
class FwSimNode::Port final : public sim::BusPort {
  public:
    Port(FwKernelPeer& peer, std::string name, uint32_t card)
        : peer_(peer), name_(std::move(name)), card_(card) {}

    void Close() { open_ = false; }

    bus::Status WriteToHost(uint64_t offset, const void* data, uint32_t length) override {
        if (!open_) return bus::kDeviceGone;
        FwKernelPeer::Inbound request;
        request.from = name_;
        // A payload of exactly 4 bytes goes as a quadlet request; 8 bytes, or 2, go as a block.
        request.tcode = length == 4 ? TCODE_WRITE_QUADLET_REQUEST : TCODE_WRITE_BLOCK_REQUEST;
        request.offset = offset;
        const auto* bytes = static_cast<const uint8_t*>(data);
        request.data.assign(bytes, bytes + length);
        const auto answer = peer_.RequestToHost(request);
        // No answer within the peer's default wait counts as an error, just like a refusal.
        return answer && answer->rcode == RCODE_COMPLETE ? bus::kOk : bus::kErrorGeneric;
    }

    bus::Status ReadFromHost(uint64_t offset, void* data, uint32_t length) override {
        if (!open_) return bus::kDeviceGone;
        FwKernelPeer::Inbound request;
        request.from = name_;
        request.tcode = length == 4 ? TCODE_READ_QUADLET_REQUEST : TCODE_READ_BLOCK_REQUEST;
        request.offset = offset;
        request.length = length;
        const auto answer = peer_.RequestToHost(request);
        // The size check keeps the copy below from reading past a short answer; `data` stays
        // untouched on failure.
        if (!answer || answer->rcode != RCODE_COMPLETE || answer->data.size() != length)
            return bus::kErrorGeneric;
        std::memcpy(data, answer->data.data(), length);
        return bus::kOk;
    }

    bool SendIsoPacket(uint32_t, const void* packet, uint32_t length) override {
        return open_ && peer_.SendIsoPacket(card_, static_cast<const uint8_t*>(packet), length);
    }

    // The kernel knows no frames: a short one simply ends before the next frame starts.
    void EndIsoFrame(uint32_t) override {}

  private:
    FwKernelPeer& peer_;
    const std::string name_;
    const uint32_t card_;
    // Atomic because Unplug clears it while another thread may be sending through the port.
    std::atomic<bool> open_{true};
};

// The thread runs Serve at once, so thread_ must stay the last member: the lock, queue and stop
// flag it uses are then already built.
FwSimNode::FwSimNode(FwKernelPeer& peer, std::string name, uint16_t nodeId,
                     std::shared_ptr<sim::BusDevice> device, uint32_t card)
    : peer_(peer),
      name_(std::move(name)),
      nodeId_(nodeId),
      card_(card),
      device_(std::move(device)),
      thread_([this] { Serve(); }) {}

FwSimNode::~FwSimNode() {
    Unplug();
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void FwSimNode::Plug() {
    if (port_) return;
    port_ = std::make_shared<Port>(peer_, name_, card_);
    // Attached before the node is added, since a host may send requests as soon as the node file
    // appears.
    device_->OnAttach(port_);
    FwKernelPeer::Node node;
    node.name = name_;
    node.guid = device_->UniqueId();
    node.nodeId = nodeId_;
    node.card = card_;
    // Runs in the sender's thread, so it only queues; the device's handlers and their delays stay
    // on the Serve thread.
    peer_.AddNode(node, [this](const FwKernelPeer::Request& request) {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
        wake_.notify_all();
    });
}

void FwSimNode::Unplug() {
    if (!port_) return;
    port_->Close();
    device_->OnDetach();
    peer_.RemoveNode(name_);
    port_.reset();
    std::lock_guard<std::mutex> guard(lock_);
    // Drops what Serve has not yet taken, so a later Plug does not start with stale requests.
    requests_.clear();
}

void FwSimNode::ResetBus() {
    peer_.ResetBus(card_);
    device_->OnBusReset();
}

void FwSimNode::Serve() {
    for (;;) {
        FwKernelPeer::Request request;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [&] { return stop_ || !requests_.empty(); });
            // Stopping wins over requests still queued, which then get no answer.
            if (stop_) return;
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        const bool read = request.tcode == TCODE_READ_QUADLET_REQUEST ||
                          request.tcode == TCODE_READ_BLOCK_REQUEST;
        std::vector<uint8_t> data(request.length);
        const sim::Reply reply =
            read ? device_->Read(request.offset, data.data(), request.length)
                 : device_->Write(request.offset, request.data.data(), request.length);
        // A node that does not answer: the kernel gives the transaction up after its split
        // time-out.
        if (reply.silent) {
            // The sleep also holds up the requests queued behind this one, which keeps their
            // order.
            platform::SleepMs(100);
            peer_.Respond(request, RCODE_CANCELLED);
            continue;
        }
        if (reply.delayMs > 0) platform::SleepMs(reply.delayMs);
        // Every device error reaches the host as the same response code.
        if (reply.status != bus::kOk) {
            peer_.Respond(request, RCODE_CONFLICT_ERROR);
        } else {
            peer_.Respond(request, RCODE_COMPLETE, read ? data : std::vector<uint8_t>{});
        }
    }
}

}  // namespace testsupport
