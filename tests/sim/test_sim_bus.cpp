// The simulated 1394 bus seen from both sides: a probe device that records what the host does
// and talks back through its port, and the host side through the bus1394 interface.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "sim/sim_bus.h"

namespace {

using namespace platform::bus1394;
using sim::SimBus;

// Parse's result is dereferenced without a check while the program starts, so both literals must
// be well formed.
const platform::Guid kClassA = *platform::Guid::Parse("{A4786125-13A4-46A0-BE64-D0F79F8D332C}");
const platform::Guid kClassB = *platform::Guid::Parse("{73B2915E-8C25-4BF8-8B02-A9D51F7D369D}");

// Stands in for real hardware on the bus. Host accesses arrive in Read and Write, which record
// them and return the reply the test prepared; the port received in OnAttach is the way back to
// the host.
class ProbeDevice final : public sim::BusDevice {
  public:
    ProbeDevice(uint64_t id, platform::Guid cls) : id_(id), class_(cls) {}

    uint64_t UniqueId() const override { return id_; }
    platform::Guid InterfaceClass() const override { return class_; }

    sim::Reply Read(uint64_t offset, uint8_t* data, uint32_t length) override {
        lastOffset = offset;
        // Every byte is the low eight bits of its own address, so a test can tell from the data
        // which offset was read.
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(offset + i);
        return reply;
    }
    sim::Reply Write(uint64_t offset, const uint8_t* data, uint32_t length) override {
        lastOffset = offset;
        // Keeps a copy, so the test can compare the bytes after the call has returned.
        written.assign(data, data + length);
        return reply;
    }
    void OnAttach(std::shared_ptr<sim::BusPort> p) override {
        // Held until OnDetach. Tests use it to write, read and send packets as this device.
        port = std::move(p);
        ++attaches;
    }
    void OnDetach() override {
        port.reset();
        ++detaches;
    }
    void OnBusReset() override { ++resets; }

    // Returned by both Read and Write. It is not locked, so tests change it before they start an
    // access.
    sim::Reply reply;
    std::atomic<uint64_t> lastOffset{0};
    std::vector<uint8_t> written;
    std::shared_ptr<sim::BusPort> port;
    // Atomic because the callbacks may come from a thread other than the one that checks the
    // counts.
    std::atomic<int> attaches{0}, detaches{0}, resets{0};

  private:
    uint64_t id_;
    platform::Guid class_;
};

// Opens the index-th interface of a class and gives null when that fails, with the reason in
// status if the caller wants it. The device list is a temporary that ends with the statement, so
// the handle has to work without it.
std::unique_ptr<Device> OpenAt(SimBus& bus, const platform::Guid& cls, uint32_t index,
                               Status* status = nullptr) {
    std::unique_ptr<Device> d;
    const Status s = bus.OpenDeviceList(cls)->Open(index, d);
    if (status != nullptr) *status = s;
    return d;
}

// Joins the two big-endian words of the unique id: the high half is at byte 16 and the low half at
// byte 12. For 0x0006000100044C00 these are 0x00060001 and 0x00044C00.
uint64_t NodeId(Device& d) {
    ConfigInfo info{};
    EXPECT_EQ(d.ReadConfigInfo(info), kOk);
    return (static_cast<uint64_t>(platform::LoadBE32(info.data() + 16)) << 32) |
           platform::LoadBE32(info.data() + 12);
}

// Ranges are writable by the device unless the caller passes another access; fields not set here
// keep their defaults.
RangeSpec Range(RangeMode mode, uint64_t offset, uint32_t length, uint32_t access = kAccessWrite) {
    RangeSpec r;
    r.mode = mode;
    r.offset = offset;
    r.length = length;
    r.access = access;
    return r;
}

// Three probes on one bus, attached in the order A, B, A. The class B device in the middle
// separates the attach position from the index within a class: a2 is attached third but has index
// 1.
class SimBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a1 = std::make_shared<ProbeDevice>(0x0006000100044C00ull, kClassA);
        b1 = std::make_shared<ProbeDevice>(0x0021000200044C00ull, kClassB);
        a2 = std::make_shared<ProbeDevice>(0x0006000300044C00ull, kClassA);
        idA1 = bus.Attach(a1);
        idB1 = bus.Attach(b1);
        idA2 = bus.Attach(a2);
    }

    // Declared before the bus, so it is set up first and undone last, and the scale holds for the
    // bus's whole life.
    platform::ScopedTimeScale fast{50};
    SimBus bus;
    std::shared_ptr<ProbeDevice> a1, b1, a2;
    SimBus::DeviceId idA1 = 0, idB1 = 0, idA2 = 0;
};

TEST_F(SimBusTest, InterfaceIndicesFollowAttachOrderPerClass) {
    EXPECT_EQ(bus.CountDevices(kClassA), 2u);
    EXPECT_EQ(bus.CountDevices(kClassB), 1u);
    EXPECT_EQ(NodeId(*OpenAt(bus, kClassA, 0)), a1->UniqueId());
    EXPECT_EQ(NodeId(*OpenAt(bus, kClassA, 1)), a2->UniqueId());
    EXPECT_EQ(NodeId(*OpenAt(bus, kClassB, 0)), b1->UniqueId());
    // 2 is the first index past the two class A devices; much larger ones must give the same
    // status.
    for (uint32_t index : {2u, 62u, 63u, 1000u}) {
        Status s = kOk;
        EXPECT_EQ(OpenAt(bus, kClassA, index, &s), nullptr);
        EXPECT_EQ(s, kNoSuchInterface) << index;
    }

    // Unplugging moves the later devices down; a replugged device comes last.
    bus.Unplug(idA1);
    EXPECT_EQ(bus.CountDevices(kClassA), 1u);
    EXPECT_EQ(NodeId(*OpenAt(bus, kClassA, 0)), a2->UniqueId());
    // a1 keeps its id but goes behind a2, so it returns at index 1 rather than 0.
    bus.Replug(idA1);
    EXPECT_EQ(NodeId(*OpenAt(bus, kClassA, 1)), a1->UniqueId());
    // One attach from SetUp and one from Replug.
    EXPECT_EQ(a1->attaches, 2);
    EXPECT_EQ(a1->detaches, 1);
    EXPECT_EQ(bus.FindDevice(a1->UniqueId()), idA1);
    // 0 means that no device has this unique id.
    EXPECT_EQ(bus.FindDevice(42), 0u);
}

TEST_F(SimBusTest, HostInfoAndItsFault) {
    auto d = OpenAt(bus, kClassA, 0);
    bus.SetHostUniqueId(0x1122334455667788ull);
    uint32_t hi = 0, lo = 0;
    ASSERT_EQ(d->GetHostInfo(0, hi, lo), kOk);
    EXPECT_EQ(hi, 0x11223344u);
    EXPECT_EQ(lo, 0x55667788u);
    // Only index 0 is accepted; this differs from the switched-on fault below, where a valid
    // request fails.
    EXPECT_EQ(d->GetHostInfo(1, hi, lo), kBadParameter);
    bus.SetHostInfoFails(true);
    EXPECT_NE(d->GetHostInfo(0, hi, lo), kOk);
}

TEST_F(SimBusTest, AsyncAccessReachesTheDeviceAtItsFullOffset) {
    auto d = OpenAt(bus, kClassA, 0);
    AsyncRequest rq;
    // The two parts form one 48-bit address: 0xA000 shifted left by 32 bits plus 0x58 gives
    // 0xA00000000058.
    rq.offsetHigh = 0xA000;
    rq.offsetLow = 0x58;
    rq.length = 4;
    const uint8_t out[4] = {1, 2, 3, 4};
    ASSERT_EQ(d->AsyncWrite(rq, out, 1000), kOk);
    EXPECT_EQ(a1->lastOffset, 0xA00000000058ull);
    EXPECT_EQ(a1->written, std::vector<uint8_t>(out, out + 4));
    uint8_t in[4] = {};
    ASSERT_EQ(d->AsyncRead(rq, in, 1000), kOk);
    // The probe answers with the low byte of the address, so the read went to the same offset as
    // the write.
    EXPECT_EQ(in[0], 0x58);
    EXPECT_EQ(d->AsyncRead(rq, nullptr, 1000), kBadParameter);
    // The status a device replies with must reach the host's caller unchanged.
    a1->reply.status = kErrorGeneric;
    EXPECT_EQ(d->AsyncWrite(rq, out, 1000), kErrorGeneric);
}

struct TimeoutCase {
    bool silent;
    uint32_t delayMs;
    uint32_t timeoutMs;
    Status expected;
};

// Combines the three-device fixture with a parameter, so each case runs on a fresh bus.
class SimBusTimeout : public SimBusTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SimBusTimeout, LateOrMissingResponses) {
    const TimeoutCase c = GetParam();
    a1->reply.silent = c.silent;
    a1->reply.delayMs = c.delayMs;
    auto d = OpenAt(bus, kClassA, 0);
    AsyncRequest rq;
    rq.offsetHigh = 0xA000;
    rq.length = 4;
    uint8_t q[4] = {};
    // Reads and writes must treat a late or missing answer alike, so both use the same
    // expectation.
    EXPECT_EQ(d->AsyncRead(rq, q, c.timeoutMs), c.expected);
    EXPECT_EQ(d->AsyncWrite(rq, q, c.timeoutMs), c.expected);
}

// The delay is compared with the time-out: 2000 against 1000 fails, 500 against 1000 succeeds. The
// last case shows that a time-out of 0 ends at once and is not the same as kNoTimeout.
INSTANTIATE_TEST_SUITE_P(
    Responses, SimBusTimeout,
    ::testing::Values(TimeoutCase{true, 0, 1000, kTimeout},      // never answers
                      TimeoutCase{false, 2000, 1000, kTimeout},  // answers after the time-out
                      TimeoutCase{false, 500, 1000, kOk},        // answers in time
                      TimeoutCase{false, 500, kNoTimeout, kOk},  // waited for without limit
                      TimeoutCase{true, 0, 0, kTimeout}));

TEST_F(SimBusTest, AWriteWithoutTimeoutToASilentDeviceEndsWhenItLeaves) {
    a1->reply.silent = true;
    auto d = OpenAt(bus, kClassA, 0);
    // The write blocks, so it runs on its own thread. The future is declared after the handle and
    // is destroyed before it; its destructor waits for the thread, so the handle outlives the
    // call.
    auto result = std::async(std::launch::async, [&] {
        AsyncRequest rq;
        rq.length = 4;
        uint8_t q[4] = {};
        return d->AsyncWrite(rq, q, kNoTimeout);
    });
    // Still running after 50 ms, which shows that the write ended because of the unplug and not by
    // itself.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    bus.Unplug(idA1);
    EXPECT_EQ(result.get(), kDeviceGone);
}

TEST_F(SimBusTest, RangesRefuseOverlapsAndSecondUses) {
    auto h1 = OpenAt(bus, kClassA, 0);
    auto h2 = OpenAt(bus, kClassA, 0);
    ASSERT_EQ(h1->CreateRange(Range(RangeMode::DriverMemory, 0xA00000000000ull, 16)), kOk);
    // The addresses are free, but a handle holds one range at a time.
    EXPECT_EQ(h1->CreateRange(Range(RangeMode::DriverMemory, 0xA00000001000ull, 16)), kHandleBusy);
    // The first range covers 0x00 to 0x0F, so starting at 0x0F shares just its last byte.
    EXPECT_EQ(h2->CreateRange(Range(RangeMode::DriverMemory, 0xA0000000000Full, 16)),
              kAddressInUse);
    EXPECT_EQ(h2->CreateRange(Range(RangeMode::DriverMemory, 0xA00000000010ull, 0)), kBadParameter);
    // 0xFFFFFFFFFFF8 plus 16 runs past the end of the 48-bit address space.
    EXPECT_EQ(h2->CreateRange(Range(RangeMode::DriverMemory, 0xFFFFFFFFFFF8ull, 16)),
              kBadParameter);
    IsoParams iso;
    iso.channel = 5;
    iso.bufferSize = 64;
    // A range also keeps the handle from taking isochronous resources.
    EXPECT_EQ(h1->IsoAllocateResources(iso), kHandleBusy);
    // Adjacent ranges are fine, and a deleted range frees its addresses.
    EXPECT_EQ(h2->CreateRange(Range(RangeMode::DriverMemory, 0xA00000000010ull, 16)), kOk);
    EXPECT_EQ(h1->DeleteRange(), kOk);
    // The first call removed the range, so there is nothing left to delete.
    EXPECT_EQ(h1->DeleteRange(), kErrorGeneric);
    EXPECT_EQ(h1->CreateRange(Range(RangeMode::DriverMemory, 0xA00000000000ull, 16)), kOk);
}

// The bus stores a device's write in the range's memory and, if a wait is queued, reports it there
// too. Refused writes must leave the wait pending.
TEST_F(SimBusTest, DriverMemoryTakesOnlyItsOwnDevicesWritesAndCompletesTheEventWait) {
    auto h = OpenAt(bus, kClassA, 0);
    const uint64_t base = 0xA00000000100ull;
    ASSERT_EQ(h->CreateRange(Range(RangeMode::DriverMemory, base, 8)), kOk);
    // Both are passed by reference and filled when a later write arrives, so they have to outlive
    // the wait.
    AddressEvent event;
    IoRequest request;
    ASSERT_EQ(h->QueueAddressEventWait(event, request), kOk);
    // A handle takes one address event wait at a time.
    EXPECT_EQ(h->QueueAddressEventWait(event, request), kHandleBusyPending);

    const uint8_t value[4] = {0x00, 0x00, 0x00, 0x2A};
    EXPECT_NE(a2->port->WriteToHost(base, value, 4), kOk);               // not the handle's device
    // Offset 6 plus 4 bytes reaches 10, but the range has 8.
    EXPECT_NE(a1->port->WriteToHost(base + 6, value, 4), kOk);           // runs past the range
    EXPECT_NE(a1->port->WriteToHost(0xB00000000000ull, value, 4), kOk);  // nothing there
    EXPECT_FALSE(request.Done());

    ASSERT_EQ(a1->port->WriteToHost(base + 4, value, 4), kOk);
    ASSERT_TRUE(request.Wait(1000));
    EXPECT_EQ(request.status(), kOk);
    EXPECT_EQ(event.length(), 4u);
    // The event carries the low 32 bits of the address written to: 0xA00000000104 gives
    // 0x00000104.
    EXPECT_EQ(event.head[0], static_cast<uint32_t>(base + 4));
    EXPECT_EQ(platform::LoadBE32(event.data.data()), 0x2Au);
    uint8_t memory[8] = {};
    ASSERT_EQ(h->ReadRangeMemory(0, memory, 8), kOk);
    // The value went to offset 4, so its last byte, 0x2A, is at index 7.
    EXPECT_EQ(memory[7], 0x2A);
    // Reading 8 bytes from offset 4 would end at 12, past the range.
    EXPECT_EQ(h->ReadRangeMemory(4, memory, 8), kBadParameter);

    // Without a queued wait the write still lands in memory.
    ASSERT_EQ(a1->port->WriteToHost(base, value, 4), kOk);
    ASSERT_EQ(h->ReadRangeMemory(0, memory, 4), kOk);
    EXPECT_EQ(memory[3], 0x2A);

    // A disabled range takes no writes.
    ASSERT_EQ(h->EnableRange(false), kOk);
    // Disabling keeps the range in place but turns the device away.
    EXPECT_NE(a1->port->WriteToHost(base, value, 4), kOk);
}

TEST_F(SimBusTest, DeviceReadsOnlyReadableDriverMemory) {
    auto h = OpenAt(bus, kClassA, 0);
    const uint64_t base = 0xA00000000200ull;
    // The explicit read access replaces the helper's default of write.
    ASSERT_EQ(h->CreateRange(Range(RangeMode::DriverMemory, base, 8, kAccessRead)), kOk);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The access flags limit what the device may do; the host can still fill a range that is
    // read-only to the device.
    ASSERT_EQ(h->WriteRangeMemory(0, data, 8), kOk);
    uint8_t got[8] = {};
    ASSERT_EQ(a1->port->ReadFromHost(base, got, 8), kOk);
    EXPECT_EQ(std::memcmp(got, data, 8), 0);
    EXPECT_NE(a2->port->ReadFromHost(base, got, 8), kOk);
    EXPECT_NE(a1->port->WriteToHost(base, data, 8), kOk);  // no write access
}

// Each device write takes the oldest queued request and completes it, even if it does not fill the
// buffer. A refused write must not use up a request.
TEST_F(SimBusTest, QueuedBuffersFillOldestFirstAndFailWhenNoneIsQueued) {
    auto h = OpenAt(bus, kClassA, 0);
    const uint64_t base = 0xA00000000400ull;
    ASSERT_EQ(h->CreateRange(Range(RangeMode::QueuedBuffers, base, 2048)), kOk);
    const uint8_t text[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
    // Unlike driver memory, this mode has nowhere to put data until a buffer is queued.
    EXPECT_NE(a1->port->WriteToHost(base, text, 8), kOk);

    std::vector<uint8_t> m1(16), m2(16);
    IoRequest r1, r2;
    r1.Arm(m1.data(), 16);
    r2.Arm(m2.data(), 16);
    ASSERT_EQ(h->QueueRangeBuffer(r1), kOk);
    ASSERT_EQ(h->QueueRangeBuffer(r2), kOk);
    // The same request cannot be queued twice while it is pending.
    EXPECT_EQ(h->QueueRangeBuffer(r1), kBadParameter);
    // Never armed, so it has no memory to receive into.
    IoRequest empty;
    EXPECT_EQ(h->QueueRangeBuffer(empty), kNoBuffer);

    ASSERT_EQ(a1->port->WriteToHost(base, text, 8), kOk);
    ASSERT_TRUE(r1.Wait(1000));
    // One write completes one request; the second buffer stays queued.
    EXPECT_FALSE(r2.Done());
    EXPECT_EQ(r1.transferred(), 8u);
    EXPECT_EQ(std::memcmp(m1.data(), text, 8), 0);
    uint8_t big[32] = {};
    // 32 bytes fit the 2048-byte range but not the 16-byte buffer at the head of the queue.
    EXPECT_NE(a1->port->WriteToHost(base, big, 32), kOk);  // larger than the buffer
    EXPECT_NE(b1->port->WriteToHost(base, text, 8), kOk);  // another device
    EXPECT_FALSE(r2.Done());

    ASSERT_EQ(h->AbortRequests(), kOk);
    // A wait of 0 passes only if the request had already completed when AbortRequests returned.
    ASSERT_TRUE(r2.Wait(0));
    EXPECT_EQ(r2.status(), kRequestAborted);
}

// The data slave of the platform layer receives the device's blocks through the simulated bus.
TEST_F(SimBusTest, DataSlaveReceivesDeviceWritesInOrder) {
    struct Client : DataSlave::Client {
        // Completed blocks and the polling loop below may meet on different threads, so texts is
        // locked while the slave runs.
        std::mutex lock;
        std::vector<std::string> texts;
        bool OnBeforeQueue(IoRequest&) override { return true; }
        bool OnRequestComplete(IoRequest& r) override {
            if (r.status() != kOk) return false;
            std::lock_guard<std::mutex> g(lock);
            // The blocks are 4 bytes without a terminating zero, so the string needs the
            // transferred length.
            texts.emplace_back(reinterpret_cast<const char*>(r.buffer()), r.transferred());
            return true;
        }
    } client;
    auto h = OpenAt(bus, kClassA, 0);
    const uint64_t base = 0xA00000000800ull;
    ASSERT_EQ(h->CreateRange(Range(RangeMode::QueuedBuffers, base, 64)), kOk);
    {
        // The inner block ends the slave before the handle and the client it uses, and before
        // texts is read without the lock.
        DataSlave slave;
        // Three buffers for seven messages, so the slave has to queue its buffers again to receive
        // them all.
        ASSERT_TRUE(slave.Start(*h, client, 3, 64));
        for (int i = 0; i < 7; ++i) {
            const std::string t = "msg" + std::to_string(i);
            // The slave re-queues after each block; a write that finds no buffer is retried.
            for (int tries = 0; a1->port->WriteToHost(base, t.data(), 4) != kOk && tries < 1000;
                 ++tries) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        // Waits at most about a second for the last block. Leaving the loop too early would let
        // the slave stop with data outstanding.
        for (int tries = 0; tries < 1000; ++tries) {
            {
                std::lock_guard<std::mutex> g(client.lock);
                if (client.texts.size() == 7) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(client.texts.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(client.texts[i], "msg" + std::to_string(i));
}

// Packets form one stream per channel. The listener drops the header quadlet and packs the rest
// into its buffers, so a packet may be split between two of them.
TEST_F(SimBusTest, IsochronousPacketsFillBuffersInOrderAfterStripping) {
    auto listener = OpenAt(bus, kClassA, 0);
    auto other = OpenAt(bus, kClassA, 1);
    IsoParams iso;
    iso.channel = 9;
    iso.bytesPerPacket = 8;
    iso.bufferCount = 2;
    iso.bufferSize = 12;
    // Removes the first 4 bytes of each packet, so a 12-byte packet yields 8. With 12-byte buffers
    // the second packet fills the first buffer and starts the next.
    iso.quadletsToStrip = 1;
    ASSERT_EQ(listener->IsoAllocateResources(iso), kOk);
    // A second allocation on the same handle has its own status, different from a clash with
    // another handle below.
    EXPECT_EQ(listener->IsoAllocateResources(iso), kIsoResourcesHeld);
    EXPECT_NE(other->IsoAllocateResources(iso), kOk);  // one listener per channel
    // Channels run from 0 to 63, so 64 is the first invalid one.
    iso.channel = 64;
    EXPECT_EQ(other->IsoAllocateResources(iso), kBadParameter);

    std::vector<uint8_t> m1(12), m2(12);
    IoRequest r1, r2;
    r1.Arm(m1.data(), 12);
    r2.Arm(m2.data(), 12);
    ASSERT_EQ(listener->IsoAttachBuffer(r1), kOk);
    ASSERT_EQ(listener->IsoAttachBuffer(r2), kOk);

    auto packet = [](uint8_t first) {
        std::vector<uint8_t> p = {0xEE, 0xEE, 0xEE, 0xEE};  // header quadlet
        for (uint8_t i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(first + i));
        return p;
    };
    auto p0 = packet(0);
    EXPECT_FALSE(a1->port->SendIsoPacket(9, p0.data(), 12));  // not listening yet
    ASSERT_EQ(listener->IsoListen(), kOk);
    auto p1 = packet(10), p2 = packet(20);
    EXPECT_TRUE(a1->port->SendIsoPacket(9, p1.data(), 12));
    // Only 8 of the 12 bytes have arrived.
    EXPECT_FALSE(r1.Done());
    EXPECT_TRUE(a2->port->SendIsoPacket(9, p2.data(), 12));  // any node may send on a channel
    ASSERT_TRUE(r1.Wait(0));
    EXPECT_EQ(r1.transferred(), 12u);
    // Eight bytes of the first packet, then the first four of the second, with no header bytes
    // between them.
    EXPECT_EQ(m1, (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23}));

    // The second buffer holds the rest of the packet; an early end of frame completes it short.
    a1->port->EndIsoFrame(9);
    ASSERT_TRUE(r2.Wait(0));
    // Bytes 24 to 27 are left of the second packet.
    EXPECT_EQ(r2.transferred(), 4u);
    EXPECT_EQ(m2[0], 24);

    IoRequest r3;
    std::vector<uint8_t> m3(12);
    r3.Arm(m3.data(), 12);
    ASSERT_EQ(listener->IsoAttachBuffer(r3), kOk);
    EXPECT_TRUE(a1->port->SendIsoPacket(9, p1.data(), 8));  // 4 payload bytes
    ASSERT_EQ(listener->AbortRequests(), kOk);
    ASSERT_TRUE(r3.Wait(0));
    EXPECT_EQ(r3.status(), kRequestAborted);
    // An aborted request still reports what had arrived: 8 bytes less the header quadlet.
    EXPECT_EQ(r3.transferred(), 4u);

    ASSERT_EQ(listener->IsoFreeResources(), kOk);
    // Set back from the 64 used above; freeing the resources must have released channel 9 for
    // another handle.
    iso.channel = 9;
    EXPECT_EQ(other->IsoAllocateResources(iso), kOk);
}

// Once a packet finds no buffer, the listener skips everything up to the next packet marked as the
// first of a frame. Otherwise a buffer could begin in the middle of a frame and hold parts of two.
TEST_F(SimBusTest, AListenerThatRanOutOfBuffersResumesAtAFrameStart) {
    auto listener = OpenAt(bus, kClassA, 0);
    IsoParams iso;
    iso.channel = 3;
    iso.bufferSize = 8;
    ASSERT_EQ(listener->IsoAllocateResources(iso), kOk);
    ASSERT_EQ(listener->IsoListen(), kOk);
    // The first quadlet is overwritten with the mark, which leaves four fill bytes of payload. Two
    // packets fill an 8-byte buffer.
    auto packet = [](bool first, uint8_t fill) {
        std::vector<uint8_t> p(8, fill);
        platform::StoreBE32(p.data(), first ? 1 : 0);  // sy marks a frame's first packet
        return p;
    };
    auto send = [&](bool first, uint8_t fill) {
        auto p = packet(first, fill);
        // The result is ignored because some of these packets are meant to be lost.
        a1->port->SendIsoPacket(3, p.data(), 8);
    };
    std::vector<uint8_t> m1(8), m2(8);
    IoRequest r1, r2;
    r1.Arm(m1.data(), 8);
    r2.Arm(m2.data(), 8);
    ASSERT_EQ(listener->IsoAttachBuffer(r1), kOk);
    send(true, 0xA1);
    send(false, 0xA2);
    ASSERT_TRUE(r1.Wait(0));
    EXPECT_EQ(m1, (std::vector<uint8_t>{0xA1, 0xA1, 0xA1, 0xA1, 0xA2, 0xA2, 0xA2, 0xA2}));

    send(true, 0xB1);  // no buffer: frame B is lost
    ASSERT_EQ(listener->IsoAttachBuffer(r2), kOk);
    send(false, 0xB2);  // the rest of frame B must not start a buffer
    send(true, 0xC1);
    send(false, 0xC2);
    ASSERT_TRUE(r2.Wait(0));
    EXPECT_EQ(m2, (std::vector<uint8_t>{0xC1, 0xC1, 0xC1, 0xC1, 0xC2, 0xC2, 0xC2, 0xC2}));
    // 0xB1 had no buffer and 0xB2 came before a frame start, so both count as dropped.
    EXPECT_EQ(bus.DroppedIsoPackets(), 2u);
}

TEST_F(SimBusTest, ADeviceThatLeavesEndsItsHandlesAndTheirRequests) {
    auto h = OpenAt(bus, kClassA, 0);
    ASSERT_EQ(h->CreateRange(Range(RangeMode::QueuedBuffers, 0xA00000001000ull, 64)), kOk);
    std::vector<uint8_t> m(64);
    IoRequest r;
    r.Arm(m.data(), 64);
    ASSERT_EQ(h->QueueRangeBuffer(r), kOk);
    // Whether this wait begins before or after the unplug, it must end with kDeviceGone; a later
    // wait on the same handle checks the second case.
    auto wait = std::async(std::launch::async, [&] { return h->WaitBusReset(kNoTimeout); });

    bus.Unplug(idA1);
    EXPECT_EQ(wait.get(), kDeviceGone);
    // The unplug has to complete the queued request itself, as nothing else will.
    ASSERT_TRUE(r.Wait(0));
    EXPECT_EQ(r.status(), kDeviceGone);
    ConfigInfo info{};
    AsyncRequest rq;
    uint8_t q[4] = {};
    EXPECT_EQ(h->ReadConfigInfo(info), kDeviceGone);
    EXPECT_EQ(h->AsyncRead(rq, q, 100), kDeviceGone);
    EXPECT_EQ(h->QueueRangeBuffer(r), kDeviceGone);
    EXPECT_EQ(h->WaitBusReset(100), kDeviceGone);

    // Its range is free again, and a replugged device does not revive the old handle.
    auto other = OpenAt(bus, kClassA, 0);
    EXPECT_EQ(other->CreateRange(Range(RangeMode::QueuedBuffers, 0xA00000001000ull, 64)), kOk);
    // a1 is back on the bus, but the old handle stays ended and the host has to open a new one.
    bus.Replug(idA1);
    EXPECT_EQ(h->ReadConfigInfo(info), kDeviceGone);
}

TEST_F(SimBusTest, BusResetWaits) {
    auto h = OpenAt(bus, kClassA, 0);
    // No reset has happened since the handle was opened.
    EXPECT_EQ(h->WaitBusReset(200), kTimeout);

    auto wait = std::async(std::launch::async, [&] { return h->WaitBusReset(kNoTimeout); });
    // Gives the other thread time to enter its wait. The result does not depend on it, because a
    // reset that comes first is kept for the next wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus.ResetBus();
    EXPECT_EQ(wait.get(), kBusResetOccurred);
    EXPECT_EQ(a1->resets, 1);
    EXPECT_EQ(b1->resets, 1);

    // The host may force a reset through any handle.
    wait = std::async(std::launch::async, [&] { return h->WaitBusReset(kNoTimeout); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The reset comes from a handle on another device and still ends this handle's wait, as a
    // reset concerns the whole bus.
    ASSERT_EQ(OpenAt(bus, kClassB, 0)->BusReset(0), kOk);
    EXPECT_EQ(wait.get(), kBusResetOccurred);

    wait = std::async(std::launch::async, [&] { return h->WaitBusReset(kNoTimeout); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h->CancelWaits();
    EXPECT_EQ(wait.get(), kCancelled);
    // A cancel that comes before the wait still ends it, once.
    h->CancelWaits();
    EXPECT_EQ(h->WaitBusReset(kNoTimeout), kCancelled);
    // The early cancel was used up by the wait before, so this one runs to its time-out.
    EXPECT_EQ(h->WaitBusReset(100), kTimeout);
}

TEST_F(SimBusTest, ResetsWhileNobodyWaitsEndTheNextWaitOnce) {
    auto h = OpenAt(bus, kClassA, 0);
    // Resets are remembered as a single pending mark, not as a count of three.
    for (int i = 0; i < 3; ++i) bus.ResetBus();
    EXPECT_EQ(h->WaitBusReset(100), kBusResetOccurred) << "a burst is not lost";
    EXPECT_EQ(h->WaitBusReset(100), kTimeout) << "and counts as one";
    auto late = OpenAt(bus, kClassA, 0);
    EXPECT_EQ(late->WaitBusReset(100), kTimeout) << "a handle sees the resets after its open";
}

TEST_F(SimBusTest, AttachAndDetachBroadcastTheInterface) {
    struct Seen {
        uint32_t event;
        uint32_t type;
        platform::Guid cls;
        std::string name;
    };
    // The handler copies the fields because the broadcast structure is reached through a pointer
    // passed with the message.
    std::vector<Seen> seen;
    const platform::Hwnd w = platform::CreateWindow(
        "SimBusTest", [&](platform::Hwnd, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
            if (msg == platform::WM_DEVICECHANGE) {
                const auto* b = reinterpret_cast<const platform::DeviceBroadcast*>(lp);
                seen.push_back({static_cast<uint32_t>(wp), b->deviceType, b->classGuid, b->name});
            }
            return 0;
        });
    // Registered for class B only and after SetUp has attached its devices, so the two messages
    // expected below belong to the new device.
    const auto note = platform::RegisterDeviceNotification(w, kClassB);

    auto dev = std::make_shared<ProbeDevice>(0x00210ABC00044C00ull, kClassB);
    const SimBus::DeviceId id = bus.Attach(dev);
    bus.Detach(id);
    bus.Detach(id);  // unknown by now: nothing happens
    // Lets the handler receive the queued messages before the notification and the window go away.
    platform::PumpPending();
    platform::UnregisterDeviceNotification(note);
    platform::DestroyWindow(w);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, platform::DBT_DEVICEARRIVAL);
    EXPECT_EQ(seen[1].event, platform::DBT_DEVICEREMOVECOMPLETE);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.type, platform::DBT_DEVTYP_DEVICEINTERFACE);
        EXPECT_EQ(s.cls, kClassB);
        // The interface name contains the unique id as 16 lower-case hex digits.
        EXPECT_NE(s.name.find("00210abc00044c00"), std::string::npos) << s.name;
    }
    EXPECT_EQ(dev->detaches, 1);
    // Detach forgets the id altogether, while an unplugged device can come back through Replug.
    EXPECT_EQ(bus.Device(id), nullptr);
}

// Does without the fixture because the bus has to be destroyed halfway through while the device
// and the handle live on.
TEST(SimBusLifetime, DestroyingTheBusDetachesDevicesAndEndsHandles) {
    auto dev = std::make_shared<ProbeDevice>(0x0006000500044C00ull, kClassA);
    std::unique_ptr<Device> h;
    {
        SimBus bus;
        bus.Attach(dev);
        h = OpenAt(bus, kClassA, 0);
        ASSERT_NE(h, nullptr);
    }
    EXPECT_EQ(dev->detaches, 1);
    // The probe drops its port in OnDetach, so this also shows that the bus made that call.
    EXPECT_EQ(dev->port, nullptr);
    ConfigInfo info{};
    // The handle has outlived its bus and must answer from its own state.
    EXPECT_EQ(h->ReadConfigInfo(info), kDeviceGone);
}

}  // namespace
