// The bus interface on the Linux kernel's FireWire stack, through its character devices. Each
// node file that is not a controller's own (local) node is one device interface; interface rules
// on the node's unique ID decide the interface classes it is listed under. A handle is one open
// node file with one event thread, started on first need and woken by an eventfd to stop;
// an isochronous reception opens a second file of its own for its context and buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/bus1394.h"
#include "platform/fw_device_files.h"
#include "platform/guid.h"

namespace platform::bus1394 {

// Nodes whose unique ID has every bit of `guidHiBits` in its high and of `guidLoBits` in its low
// quadlet are published under `interfaceClass`.
struct InterfaceRule {
    Guid interfaceClass;
    uint32_t guidHiBits = 0;
    uint32_t guidLoBits = 0;
};

// What the isochronous receptions of a bus refused or lost, summed over its handles.
struct IsoCounters {
    std::atomic<uint64_t> shortPackets{0};     // shorter than the stream's packets
    std::atomic<uint64_t> overlongPackets{0};  // longer than the stream's packets
    std::atomic<uint64_t> lostPackets{0};      // no buffer attached, foreign, or while resyncing
    std::atomic<uint64_t> droppedFrames{0};    // frames given up part-way
};

// The packets of one isochronous reception into the buffers attached to it, back to back, one
// copy per packet. A packet counts only when its header names the stream's channel, the
// isochronous transaction code and exactly the stream's payload; anything else is counted, not
// copied, and gives up the frame in progress. A packet whose sy field is set starts a frame: once
// a stream has marked frames so, reception after a loss resumes at the next mark.
class IsoAssembler {
  public:
    explicit IsoAssembler(IsoCounters& counters) : counters_(counters) {}

    // `payloadBytes` per packet reach the buffers; `strippedQuadlets` payload quadlets beyond
    // the packet header travel in the reception's headers instead.
    void Configure(uint32_t channel, uint32_t payloadBytes, uint32_t strippedQuadlets);
    void Attach(IoRequest& request);
    bool Attached(const IoRequest* request) const;
    // Completes every attached buffer with `status`, the front one with what it holds.
    void CompleteAll(Status status);
    // One packet as the controller received it: its header quadlet and the payload bytes the
    // controller wrote (at least the stream's payload).
    void Packet(uint32_t headerQuadlet, const uint8_t* payload);

  private:
    void GiveUpFrame();

    IsoCounters& counters_;
    uint32_t channel_ = 0;
    uint32_t payloadBytes_ = 0;
    uint32_t expectedLength_ = 0;
    std::deque<IoRequest*> buffers_;
    uint32_t fill_ = 0;
    bool marked_ = false;  // the stream marks frame starts
    bool resync_ = false;
};

class LinuxBus final : public Bus {
  public:
    LinuxBus(std::shared_ptr<DeviceFiles> files, std::vector<InterfaceRule> rules);
    // Ends the directory watch; handles still open keep working until they are closed.
    ~LinuxBus() override;
    LinuxBus(const LinuxBus&) = delete;
    LinuxBus& operator=(const LinuxBus&) = delete;

    // Null while no node file exists at all (no controller, or its driver is not loaded).
    std::unique_ptr<DeviceList> OpenDeviceList(const Guid& interfaceClass) override;
    uint32_t CountDevices(const Guid& interfaceClass) override;

    const IsoCounters& Counters() const;

    struct Core;
    class Watch;

  private:
    std::shared_ptr<Core> core_;
    std::unique_ptr<Watch> watch_;
};

}  // namespace platform::bus1394
