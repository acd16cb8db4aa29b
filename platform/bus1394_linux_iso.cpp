// The isochronous packets of the Linux backend into the buffers of a reception.
#include <linux/firewire-constants.h>

#include <algorithm>
#include <cstring>

#include "platform/bus1394_linux.h"

namespace platform::bus1394 {

void IsoAssembler::Configure(uint32_t channel, uint32_t payloadBytes, uint32_t strippedQuadlets) {
    channel_ = channel;
    payloadBytes_ = payloadBytes;
    // The header's data length counts the stripped quadlets as well.
    expectedLength_ = payloadBytes + 4 * strippedQuadlets;
    fill_ = 0;
    marked_ = false;
    resync_ = false;
}

void IsoAssembler::Attach(IoRequest& request) {
    buffers_.push_back(&request);
}

bool IsoAssembler::Attached(const IoRequest* request) const {
    return std::find(buffers_.begin(), buffers_.end(), request) != buffers_.end();
}

void IsoAssembler::CompleteAll(Status status) {
    bool front = true;
    for (IoRequest* r : buffers_) {
        r->Complete(status, front ? fill_ : 0);
        front = false;
    }
    buffers_.clear();
    fill_ = 0;
}

void IsoAssembler::GiveUpFrame() {
    if (fill_ != 0) counters_.droppedFrames.fetch_add(1, std::memory_order_relaxed);
    fill_ = 0;
    resync_ = marked_;
}

void IsoAssembler::Packet(uint32_t headerQuadlet, const uint8_t* payload) {
    const uint32_t length = headerQuadlet >> 16;
    // A cycle in which the talker had nothing to send.
    if (length == 0) return;
    const uint32_t channel = (headerQuadlet >> 8) & 0x3F;
    const uint32_t tcode = (headerQuadlet >> 4) & 0xF;
    if (channel != channel_ || tcode != TCODE_STREAM_DATA) {
        counters_.lostPackets.fetch_add(1, std::memory_order_relaxed);
        GiveUpFrame();
        return;
    }
    // Every packet of a frame carries the same payload: anything else is not one of them.
    if (length != expectedLength_) {
        auto& counter =
            length < expectedLength_ ? counters_.shortPackets : counters_.overlongPackets;
        counter.fetch_add(1, std::memory_order_relaxed);
        GiveUpFrame();
        return;
    }
    if ((headerQuadlet & 0xF) != 0) {
        // A frame starts here; the one in progress came out short.
        marked_ = true;
        GiveUpFrame();
        resync_ = false;
    } else if (resync_) {
        counters_.lostPackets.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Packets fill the attached buffers back to back; one that overflows a buffer goes on in
    // the next.
    uint32_t left = payloadBytes_;
    while (left > 0) {
        if (buffers_.empty()) {
            counters_.lostPackets.fetch_add(1, std::memory_order_relaxed);
            resync_ = marked_;
            return;
        }
        IoRequest* r = buffers_.front();
        const uint32_t n = std::min(left, r->size() - fill_);
        std::memcpy(r->buffer() + fill_, payload, n);
        fill_ += n;
        payload += n;
        left -= n;
        if (fill_ == r->size()) {
            buffers_.pop_front();
            fill_ = 0;
            r->Complete(kOk, r->size());
        }
    }
}

}  // namespace platform::bus1394
