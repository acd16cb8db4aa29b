// The Linux bus backend against the kernel-side peer: enumeration of node files, asynchronous
// requests with their generations, host address ranges with the sender check, isochronous
// reception, bus resets, permissions and the removal of a node, all at the level of the kernel's
// own records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus1394_linux.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/trace.h"
#include "protocol/camera_ids.h"
#include "support/fw_kernel_peer.h"

namespace {

namespace bus = platform::bus1394;
using testsupport::FwKernelPeer;

// Drives a LinuxBus whose kernel side is played by an FwKernelPeer. A test puts nodes on the peer,
// builds the bus on it and opens cameras through a device list. Requests of the host then come out
// at the peer, which answers them by hand, while writes into host memory and isochronous packets
// are fed in from the peer's side. A call that blocks until the peer acts runs in a second thread,
// since the test's own thread plays the peer. The fixtures stack: each sets up its base first, and
// device handles are released before the bus, and the bus before the trace sink.
constexpr uint64_t kHostGuid = 0x0011060000C0FFEEull;
constexpr uint64_t kDiskGuid = 0x0030E00000001234ull;
constexpr uint32_t kChannel = 5;
constexpr uint32_t kPacket = 1688;
constexpr uint32_t kPackets = 91;
// 1688 * 91 = 153608 bytes, so a frame ends exactly on a packet boundary and the packet p of a
// frame lies at byte p * kPacket of its buffer.
constexpr uint32_t kFrame = kPacket * kPackets;

// The serial fills the low 16 bits of the upper word beside the product bits, and the lower word
// is the same for both camera lines. Serial 4711 (0x1267) thus gives an upper word of product |
// 0x1267. The product bits must leave the low 16 bits clear, or serials would run into them.
uint64_t CameraGuid(uint16_t serial, uint32_t product = corvane::kCorvaneProductBits) {
    return (static_cast<uint64_t>(product | serial) << 32) | corvane::kCameraGuidLo;
}

// The node ID carries the bus number in its upper ten bits and the node's number in the lower six:
// 0xFFC1 is node 1 of the local bus 0x3FF. A bus reset may change it, while name and GUID stay
// with the node.
FwKernelPeer::Node NodeOf(const std::string& name, uint64_t guid, uint16_t nodeId,
                          bool local = false) {
    FwKernelPeer::Node n;
    n.name = name;
    n.guid = guid;
    n.nodeId = nodeId;
    n.local = local;
    return n;
}

// One rule for each camera line: the interface class, then the two GUID words that CameraGuid
// builds on, without a serial. Cameras of different serials therefore fall under the same class,
// and the disk and the controller under neither.
std::vector<bus::InterfaceRule> CameraRules() {
    return {{corvane::kCorvaneInterface, corvane::kCorvaneProductBits, corvane::kCameraGuidLo},
            {corvane::kLumetraInterface, corvane::kLumetraProductBits, corvane::kCameraGuidLo}};
}

// Polls about once a millisecond in real time, for at least five seconds, before giving up. The
// predicate runs many times, so one that consumes something, such as window messages, has to keep
// its findings outside itself. The last call catches a condition that came true during the final
// sleep.
template <typename Done>
bool Eventually(Done&& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class LinuxBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink may be called from threads other than the test's, hence the lock around the
        // text. It captures this, so it has to be taken out before the fixture goes.
        platform::SetTraceSink([this](std::string_view text) {
            std::lock_guard<std::mutex> guard(traceLock_);
            trace_.append(text);
        });
    }
    void TearDown() override {
        // The bus goes first, while the sink and its text still exist. traceLock_ and trace_ are
        // declared after bus_ and would otherwise be destroyed before it. The check of the closes
        // comes last so that it also covers the files the bus closes while it is destroyed.
        bus_.reset();
        platform::SetTraceSink(nullptr);
        EXPECT_EQ(peer_->UnknownCloses(), 0) << "a descriptor closed twice";
    }

    // The controller's node, two cameras and a disk.
    void StandardNodes() {
        // The nodes get consecutive IDs from 0xFFC0 on. The disk sits between the cameras, so
        // camera index 1 is fw3 and not fw2: an index counts the devices of a class, not the
        // nodes.
        peer_->AddNode(NodeOf("fw0", kHostGuid, 0xFFC0, true));
        peer_->AddNode(NodeOf("fw1", CameraGuid(4711), 0xFFC1));
        peer_->AddNode(NodeOf("fw2", kDiskGuid, 0xFFC2));
        peer_->AddNode(NodeOf("fw3", CameraGuid(4712), 0xFFC3));
    }
    // The peer is shared with the bus, so a test can go on changing nodes and reading the peer's
    // counts while the bus runs, and still ask it after the bus is gone.
    void MakeBus() { bus_ = std::make_unique<bus::LinuxBus>(peer_, CameraRules()); }

    // Gives null when the class has no list or the device does not open. The inner check is an
    // EXPECT because an ASSERT cannot leave a function that returns a value; callers test the
    // pointer themselves.
    std::unique_ptr<bus::Device> Open(uint32_t index, const platform::Guid& cls) {
        auto list = bus_->OpenDeviceList(cls);
        std::unique_ptr<bus::Device> device;
        if (list) {
            EXPECT_EQ(list->Open(index, device), bus::kOk) << index;
        }
        return device;
    }
    std::unique_ptr<bus::Device> Camera(uint32_t index = 0) {
        return Open(index, corvane::kCorvaneInterface);
    }

    // Reads the identity back through the opened handle, which shows which node an index really
    // led to. Both halves are big-endian quadlets, the upper one at byte 16 and the lower one at
    // byte 12. A failed read gives 0.
    static uint64_t GuidOf(bus::Device& device) {
        bus::ConfigInfo info{};
        if (device.ReadConfigInfo(info) != bus::kOk) return 0;
        return (static_cast<uint64_t>(platform::LoadBE32(info.data() + 16)) << 32) |
               platform::LoadBE32(info.data() + 12);
    }

    std::string Trace() {
        std::lock_guard<std::mutex> guard(traceLock_);
        return trace_;
    }
    // Counts on a copy of the text, so that lines arriving meanwhile do not disturb the search.
    // The search resumes one character after each hit, so overlapping matches would count too.
    size_t TraceCount(const std::string& text) {
        const std::string all = Trace();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    std::shared_ptr<FwKernelPeer> peer_ = std::make_shared<FwKernelPeer>();
    std::unique_ptr<bus::LinuxBus> bus_;
    std::mutex traceLock_;
    std::string trace_;
};

// Five kinds of node share the bus: the controller, cameras of both lines, a disk, and a node
// without a bus information block, which must neither be listed nor stop the listing of those
// after it.
TEST_F(LinuxBackend, CamerasOfEachLineAreListedWithoutTheControllerAndOtherNodes) {
    StandardNodes();
    FwKernelPeer::Node minimal = NodeOf("fw4", 0, 0xFFC4);
    minimal.busInfoBlock = false;
    peer_->AddNode(minimal);
    peer_->AddNode(NodeOf("fw10", CameraGuid(7, corvane::kLumetraProductBits), 0xFFC5));
    MakeBus();

    EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 2u);
    EXPECT_EQ(bus_->CountDevices(corvane::kLumetraInterface), 1u);
    auto list = bus_->OpenDeviceList(corvane::kCorvaneInterface);
    ASSERT_TRUE(list);
    std::unique_ptr<bus::Device> first, second, none;
    ASSERT_EQ(list->Open(0, first), bus::kOk);
    ASSERT_EQ(list->Open(1, second), bus::kOk);
    // Two cameras have the indices 0 and 1, so 2 is the first one past the end. An index above
    // kMaxInterfaceIndex gets the same status.
    EXPECT_EQ(list->Open(2, none), bus::kNoSuchInterface);
    EXPECT_EQ(list->Open(bus::kMaxInterfaceIndex + 1, none), bus::kNoSuchInterface);
    EXPECT_EQ(GuidOf(*first), CameraGuid(4711));
    EXPECT_EQ(GuidOf(*second), CameraGuid(4712));
    EXPECT_EQ(GuidOf(*Open(0, corvane::kLumetraInterface)),
              CameraGuid(7, corvane::kLumetraProductBits));

    uint32_t hi = 0, lo = 0;
    ASSERT_EQ(first->GetHostInfo(0, hi, lo), bus::kOk);
    EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, kHostGuid) << "the controller's own node";
    // The bus has one controller, so index 0 is the only host a camera's handle can ask about.
    EXPECT_EQ(first->GetHostInfo(1, hi, lo), bus::kBadParameter);

    // Both handles have to be closed before the count, as each open camera holds a node file of
    // its own.
    first.reset();
    second.reset();
    EXPECT_EQ(peer_->OpenFiles(), 1) << "only the watch of the device directory";
}

// The two queries hit the same empty directory, yet the reason is traced once, so an application
// that polls for cameras does not flood the trace.
TEST_F(LinuxBackend, WithoutNodeFilesThereIsNoDeviceListAndTheTraceSaysWhy) {
    MakeBus();
    EXPECT_EQ(bus_->OpenDeviceList(corvane::kCorvaneInterface), nullptr);
    EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 0u);
    EXPECT_EQ(TraceCount("no /dev/fw* exists"), 1u) << Trace();
}

TEST_F(LinuxBackend, ANodeThatMayNotBeOpenedIsReportedOnceAndListedOnceItOpens) {
    FwKernelPeer::Node host = NodeOf("fw0", kHostGuid, 0xFFC0, true);
    // The controller's node file stays closed for the whole test. Its GUID can then only come from
    // the attributes given here, which the last checks rely on.
    host.openError = EACCES;
    host.attributes = {{"is_local", "1"}, {"guid", "0x0011060000c0ffee"}};
    peer_->AddNode(host);
    FwKernelPeer::Node camera = NodeOf("fw1", CameraGuid(4711), 0xFFC1);
    camera.openError = EACCES;
    peer_->AddNode(camera);
    MakeBus();
    // Three listings in a row try the same closed nodes; the counts below show one trace line for
    // each node, not one for each attempt.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 0u);
    EXPECT_EQ(TraceCount("bus1394: /dev/fw1 cannot be opened: Permission denied (EACCES)\n"), 1u)
        << Trace();
    EXPECT_EQ(TraceCount("/dev/fw0 cannot be opened"), 1u);

    // Zero lifts the error from fw1 alone. The next listing has to try the file again instead of
    // remembering the earlier refusal.
    peer_->SetOpenError("fw1", 0);
    EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 1u);
    auto device = Camera();
    ASSERT_TRUE(device);
    uint32_t hi = 0, lo = 0;
    ASSERT_EQ(device->GetHostInfo(0, hi, lo), bus::kOk) << "from sysfs";
    EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, kHostGuid);
}

// Opens the first camera, fw1, for each test. The ASSERT in SetUp keeps the test's body from
// running without a handle.
class Requests : public LinuxBackend {
  protected:
    void SetUp() override {
        LinuxBackend::SetUp();
        StandardNodes();
        MakeBus();
        camera_ = Camera();
        ASSERT_TRUE(camera_);
    }
    void TearDown() override {
        // The handle belongs to the bus, so it is released before the base class destroys the bus.
        camera_.reset();
        LinuxBackend::TearDown();
    }
    // A read of the handshake register in another thread.
    std::future<bus::Status> ReadLater(uint8_t* data, uint32_t length,
                                       uint32_t timeoutMs = bus::kNoTimeout) {
        // The read blocks until the peer answers, so it cannot run in the thread that has to
        // answer it. The buffer must live until the future has been read. The first two address
        // fields are the low and the high part of the offset: 0x08 and 0xA000 reach the peer as
        // 0xA00000000008.
        return std::async(std::launch::async, [this, data, length, timeoutMs] {
            return camera_->AsyncRead({0x08, 0xA000, length, 16}, data, timeoutMs);
        });
    }
    std::unique_ptr<bus::Device> camera_;
};

// The length decides the transaction: 4 bytes go out as a quadlet request, 128 bytes as a block.
// The generation is compared with the peer's because the kernel refuses a request that carries an
// old one.
TEST_F(Requests, QuadletReadAndBlockWriteCarryTheCurrentGeneration) {
    uint8_t word[4] = {};
    auto read = ReadLater(word, 4, 1000);
    auto request = peer_->NextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->node, "fw1");
    EXPECT_EQ(request->tcode, static_cast<uint32_t>(TCODE_READ_QUADLET_REQUEST));
    EXPECT_EQ(request->offset, 0xA00000000008ull);
    EXPECT_EQ(request->length, 4u);
    EXPECT_EQ(request->generation, peer_->Generation());
    peer_->Respond(*request, RCODE_COMPLETE, {0x33, 0x33, 0x33, 0x33});
    EXPECT_EQ(read.get(), bus::kOk);
    EXPECT_EQ(platform::LoadBE32(word), 0x33333333u);

    std::vector<uint8_t> block(128);
    // Each byte holds its own index, so a shifted, swapped or cut block would not compare equal at
    // the peer.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    auto write = std::async(std::launch::async, [&] {
        return camera_->AsyncWrite({0x58, 0xA000, 128, 16}, block.data(), bus::kNoTimeout);
    });
    request = peer_->NextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->tcode, static_cast<uint32_t>(TCODE_WRITE_BLOCK_REQUEST));
    EXPECT_EQ(request->offset, 0xA00000000058ull);
    EXPECT_EQ(request->generation, peer_->Generation());
    EXPECT_EQ(request->data, block);
    peer_->Respond(*request, RCODE_COMPLETE);
    EXPECT_EQ(write.get(), bus::kOk);

    const uint32_t connect = 0x11111111;
    // With a time-out of 0 the call returns before any answer can come, but the request has been
    // sent all the same: the peer finds it afterwards. No second thread is needed here.
    EXPECT_EQ(camera_->AsyncWrite({0x08, 0xA000, 4, 16}, &connect, 0), bus::kTimeout);
    request = peer_->NextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->tcode, static_cast<uint32_t>(TCODE_WRITE_QUADLET_REQUEST));
}

// A stale generation keeps a status of its own, so a caller can tell a bus reset from a failure. A
// cancelled request and a missing acknowledge both count as time-outs, and the remaining errors
// fold into the generic one. Each answer carries data, which must not turn an error code into
// success.
TEST_F(Requests, ResponseCodesBecomeStatuses) {
    const std::pair<uint32_t, bus::Status> cases[] = {
        {RCODE_COMPLETE, bus::kOk},
        {RCODE_GENERATION, bus::kGenerationError},
        {RCODE_CANCELLED, bus::kTimeout},
        {RCODE_NO_ACK, bus::kTimeout},
        {RCODE_ADDRESS_ERROR, bus::kErrorGeneric},
        {RCODE_TYPE_ERROR, bus::kErrorGeneric},
    };
    for (const auto& [rcode, status] : cases) {
        uint8_t word[4] = {};
        auto read = ReadLater(word, 4);
        auto request = peer_->NextRequest();
        ASSERT_TRUE(request);
        peer_->Respond(*request, rcode, {1, 2, 3, 4});
        EXPECT_EQ(read.get(), status) << "rcode " << rcode;
    }
}

TEST_F(Requests, AResponseIsCutToTheRequestAndAShortOneFails) {
    // The buffer is twice as long as the first read, and its 0xEE bytes behind the fourth show
    // whether the response wrote past what was asked.
    uint8_t bytes[8];
    std::memset(bytes, 0xEE, sizeof bytes);
    auto read = ReadLater(bytes, 4);
    auto request = peer_->NextRequest();
    ASSERT_TRUE(request);
    peer_->Respond(*request, RCODE_COMPLETE, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(read.get(), bus::kOk);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));

    read = ReadLater(bytes, 8);
    request = peer_->NextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->tcode, static_cast<uint32_t>(TCODE_READ_BLOCK_REQUEST));
    // Four bytes answer a request for eight. The response code says complete, so only the length
    // reveals that half the data is missing.
    peer_->Respond(*request, RCODE_COMPLETE, {9, 9, 9, 9});
    EXPECT_EQ(read.get(), bus::kErrorGeneric);
}

// The answer comes after the caller has left with a time-out, when its buffer may be gone. The
// next read has to return 0x01010101 from its own answer and not the 0x07070707 of the old one.
TEST_F(Requests, ATimedOutRequestIgnoresItsLateResponse) {
    platform::ScopedTimeScale fast(50.0);
    uint8_t word[4] = {};
    auto read = ReadLater(word, 4, 100);
    auto late = peer_->NextRequest();
    ASSERT_TRUE(late);
    EXPECT_EQ(read.get(), bus::kTimeout);
    peer_->Respond(*late, RCODE_COMPLETE, {7, 7, 7, 7});

    read = ReadLater(word, 4);
    auto request = peer_->NextRequest();
    ASSERT_TRUE(request);
    peer_->Respond(*request, RCODE_COMPLETE, {1, 1, 1, 1});
    EXPECT_EQ(read.get(), bus::kOk);
    EXPECT_EQ(platform::LoadBE32(word), 0x01010101u);
}

TEST_F(Requests, ARequestAcrossABusResetFailsWithTheGenerationError) {
    auto other = Camera(1);
    ASSERT_TRUE(other);
    // The wait looks at the bus as it is when it begins: the reset comes after that.
    const uint32_t asked = peer_->InfoRequests();
    auto wait =
        std::async(std::launch::async, [&] { return other->WaitBusReset(bus::kNoTimeout); });
    // The count of info requests rises once the wait has looked at the bus. Resetting before that
    // would let the wait start from the new generation and miss the reset.
    ASSERT_TRUE(Eventually([&] { return peer_->InfoRequests() > asked; }));
    uint8_t word[4] = {};
    auto read = ReadLater(word, 4);  // without a time-out: only the reset ends it
    // Taking the request from the peer proves that it was sent in the old generation; only then
    // may the bus be reset.
    ASSERT_TRUE(peer_->NextRequest());
    peer_->ResetBus();
    EXPECT_EQ(read.get(), bus::kGenerationError);
    EXPECT_EQ(wait.get(), bus::kBusResetOccurred);

    // The next request is sent in the new generation.
    read = ReadLater(word, 4);
    auto request = peer_->NextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->generation, peer_->Generation());
    peer_->Respond(*request, RCODE_COMPLETE, {0, 0, 0, 1});
    EXPECT_EQ(read.get(), bus::kOk);
}

TEST_F(Requests, ResetsWhileNobodyWaitsEndTheNextWaitOnce) {
    platform::ScopedTimeScale fast(50.0);
    // Both resets happen while no wait is running. The first wait reports them at once, and the
    // second finds nothing left and runs into its time-out.
    peer_->ResetBus();
    peer_->ResetBus();
    EXPECT_EQ(camera_->WaitBusReset(100), bus::kBusResetOccurred) << "a burst is not lost";
    EXPECT_EQ(camera_->WaitBusReset(100), bus::kTimeout) << "and counts as one";
}

// A cancel that comes before the wait still ends it; otherwise the wait without a time-out would
// block the test for good.
TEST_F(Requests, BusResetWaitsEndByCancelAndTimeOut) {
    platform::ScopedTimeScale fast(50.0);
    EXPECT_EQ(camera_->WaitBusReset(100), bus::kTimeout);
    camera_->CancelWaits();
    EXPECT_EQ(camera_->WaitBusReset(bus::kNoTimeout), bus::kCancelled) << "a cancel is kept";
    EXPECT_EQ(camera_->BusReset(0), bus::kOk);
    EXPECT_EQ(peer_->BusResetsAsked(), 1u);
}

// A host range of the camera's handle, and writes into it as they come from nodes.
class HostRange : public Requests {
  protected:
    static constexpr uint64_t kOffset = 0xA00000001000ull;

    void Create(bus::RangeMode mode, uint32_t access = bus::kAccessWrite, uint32_t length = 2048) {
        bus::RangeSpec spec;
        spec.mode = mode;
        spec.offset = kOffset;
        spec.length = length;
        spec.access = access;
        ASSERT_EQ(camera_->CreateRange(spec), bus::kOk);
    }
    // Builds a well-formed write from fw1 and leaves the other fields at their defaults. A test
    // then alters just the field it is about.
    FwKernelPeer::Inbound Write(std::vector<uint8_t> data, uint64_t offset = kOffset) {
        FwKernelPeer::Inbound in;
        in.from = "fw1";
        in.offset = offset;
        in.data = std::move(data);
        return in;
    }
    // The 0xFF for a missing answer equals none of the codes the tests expect, so the comparison
    // in the caller fails as well.
    uint32_t Rcode(const FwKernelPeer::Inbound& in) {
        const auto answer = peer_->RequestToHost(in);
        EXPECT_TRUE(answer) << "the host answers every request";
        return answer ? answer->rcode : 0xFF;
    }
};

// One write uses up one buffer, however little it holds: 8 of 2048 bytes complete it. The second
// write then finds the queue empty and is answered with a conflict.
TEST_F(HostRange, AWriteOfTheCameraLandsInTheOldestQueuedBuffer) {
    Create(bus::RangeMode::QueuedBuffers);
    std::vector<uint8_t> memory(2048, 0xEE);
    bus::IoRequest buffer;
    buffer.Arm(memory.data(), static_cast<uint32_t>(memory.size()));
    ASSERT_EQ(camera_->QueueRangeBuffer(buffer), bus::kOk);
    EXPECT_EQ(Rcode(Write({'*', 'n', 'u', 'c', 0, 0, 0, 0})),
              static_cast<uint32_t>(RCODE_COMPLETE));
    ASSERT_TRUE(buffer.Done());
    EXPECT_EQ(buffer.status(), bus::kOk);
    EXPECT_EQ(buffer.transferred(), 8u);
    EXPECT_EQ(std::memcmp(memory.data(), "*nuc", 4), 0);
    EXPECT_EQ(Rcode(Write({1, 2, 3, 4})), static_cast<uint32_t>(RCODE_CONFLICT_ERROR))
        << "no buffer queued";
}

// Each case starts from a valid write and breaks it in one respect, so its code can be traced to
// one check. All of them run against the same queued buffer.
TEST_F(HostRange, WritesFromAnyoneButTheCameraAndOutsideTheRangeAreRefused) {
    Create(bus::RangeMode::QueuedBuffers);
    struct Case {
        const char* what;
        FwKernelPeer::Inbound in;
        uint32_t rcode;
    };
    std::vector<Case> cases;
    auto in = Write({1, 2, 3, 4});
    // An honest write, but from the node of the second camera. The range belongs to a handle on
    // fw1 and takes nothing from other nodes.
    in.from = "fw3";
    cases.push_back({"another camera", in, RCODE_TYPE_ERROR});
    in = Write({1, 2, 3, 4});
    // Here the request comes from fw1 but bears the ID of fw3, so it is the node ID in the event
    // that has to be checked.
    in.sourceNodeId = 0xFFC3;
    cases.push_back({"a forged sender", in, RCODE_TYPE_ERROR});
    in = Write({1, 2, 3, 4});
    // Node IDs hold for one generation only, so a sender ID from an earlier one says nothing about
    // who wrote.
    in.generation = peer_->Generation() - 1;
    cases.push_back({"an ended generation", in, RCODE_TYPE_ERROR});
    in = Write(std::vector<uint8_t>(16, 1), kOffset + 2040);
    // The write starts 8 bytes before the end of the 2048-byte range and is 16 long: 2040 + 16 =
    // 2056, so its last 8 bytes would fall outside.
    in.pastRangeEnd = true;
    cases.push_back({"past the range's end", in, RCODE_ADDRESS_ERROR});
    in = Write({1, 2, 3, 4});
    // The event claims 1024 bytes and holds 4. Trusting the claim would copy memory behind the
    // event into the buffer.
    in.claimedLength = 1024;
    cases.push_back({"a length the event does not hold", in, RCODE_DATA_ERROR});
    in = Write({1, 2, 3, 4, 5, 6, 7, 8});
    in.tcode = TCODE_LOCK_COMPARE_SWAP;
    cases.push_back({"a lock request", in, RCODE_TYPE_ERROR});
    in = Write({});
    in.tcode = TCODE_READ_BLOCK_REQUEST;
    in.length = 16;
    cases.push_back({"a read of a write-only range", in, RCODE_TYPE_ERROR});

    std::vector<uint8_t> memory(2048, 0xEE);
    bus::IoRequest buffer;
    buffer.Arm(memory.data(), static_cast<uint32_t>(memory.size()));
    ASSERT_EQ(camera_->QueueRangeBuffer(buffer), bus::kOk);
    for (const Case& c : cases) EXPECT_EQ(Rcode(c.in), c.rcode) << c.what;
    // A refused request must not use up the buffer or touch its memory, or a stray sender could
    // take the place of the camera's next write.
    EXPECT_FALSE(buffer.Done());
    EXPECT_EQ(memory, std::vector<uint8_t>(2048, 0xEE));

    // Disabling leaves the queue alone: after the range is enabled again, the buffer queued before
    // takes the next write.
    ASSERT_EQ(camera_->EnableRange(false), bus::kOk);
    EXPECT_EQ(Rcode(Write({1, 2, 3, 4})), static_cast<uint32_t>(RCODE_ADDRESS_ERROR))
        << "a disabled range";
    ASSERT_EQ(camera_->EnableRange(true), bus::kOk);
    EXPECT_EQ(Rcode(Write({1, 2, 3, 4})), static_cast<uint32_t>(RCODE_COMPLETE));
    EXPECT_TRUE(buffer.Done());
}

TEST_F(HostRange, AfterABusResetTheCameraWritesUnderItsNewNodeId) {
    Create(bus::RangeMode::QueuedBuffers);
    std::vector<uint8_t> memory(2048);
    bus::IoRequest buffer;
    buffer.Arm(memory.data(), static_cast<uint32_t>(memory.size()));
    ASSERT_EQ(camera_->QueueRangeBuffer(buffer), bus::kOk);
    // The reset gives fw1 a new ID and hands its old one, 0xFFC1, to fw3. A sender check that kept
    // the old ID would now accept fw3 and refuse the camera.
    peer_->ResetBus(0, {{"fw1", 0xFFC7}, {"fw3", 0xFFC1}});
    auto in = Write({1, 2, 3, 4});
    in.from = "fw3";
    EXPECT_EQ(Rcode(in), static_cast<uint32_t>(RCODE_TYPE_ERROR)) << "fw3 took the old ID";
    EXPECT_EQ(Rcode(Write({1, 2, 3, 4})), static_cast<uint32_t>(RCODE_COMPLETE));
}

// The range keeps its own memory here, so no buffer is queued; the wait is queued before the
// write, which completes it and leaves its data and sender in the event.
TEST_F(HostRange, DriverMemoryTakesWritesServesReadsAndCompletesTheAddressEventWait) {
    Create(bus::RangeMode::DriverMemory, bus::kAccessWrite | bus::kAccessRead, 16);
    bus::AddressEvent event;
    bus::IoRequest wait;
    ASSERT_EQ(camera_->QueueAddressEventWait(event, wait), bus::kOk);
    EXPECT_EQ(Rcode(Write({0, 0, 4, 0xFF}, kOffset + 4)), static_cast<uint32_t>(RCODE_COMPLETE));
    ASSERT_TRUE(wait.Done());
    EXPECT_EQ(event.length(), 4u);
    EXPECT_EQ(platform::LoadBE32(event.data.data()), 0x000004FFu);
    EXPECT_EQ(event.head[2], 0xFFC1u) << "the sender";

    FwKernelPeer::Inbound read;
    read.from = "fw1";
    read.tcode = TCODE_READ_BLOCK_REQUEST;
    read.offset = kOffset;
    read.length = 8;
    const auto answer = peer_->RequestToHost(read);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rcode, static_cast<uint32_t>(RCODE_COMPLETE));
    // The read starts at the range's first byte and the write went to byte 4, so four untouched
    // zeros come before the written quadlet.
    EXPECT_EQ(answer->data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 4, 0xFF}));
}

// A handle holds one range, so a second on the same handle is busy whatever its address. On
// another handle the overlap counts: 4 bytes at the start of a 2048-byte range are enough. The
// offset moved by 2 overlaps too, but its alignment is judged first.
TEST_F(HostRange, OverlappingRangesAndBusyHandlesAreRefused) {
    Create(bus::RangeMode::QueuedBuffers);
    bus::RangeSpec spec;
    spec.offset = kOffset;
    spec.length = 4;
    EXPECT_EQ(camera_->CreateRange(spec), bus::kHandleBusy);
    auto other = Camera(1);
    EXPECT_EQ(other->CreateRange(spec), bus::kAddressInUse);
    spec.offset = kOffset + 2;
    EXPECT_EQ(other->CreateRange(spec), bus::kBadParameter) << "not quadlet-aligned";
    // Deleting the range frees its addresses at once, so the other handle gets the same offset,
    // and the peer is left with one allocation.
    EXPECT_EQ(camera_->DeleteRange(), bus::kOk);
    spec.offset = kOffset;
    EXPECT_EQ(other->CreateRange(spec), bus::kOk);
    EXPECT_EQ(peer_->Allocations(), 1u);
}

// An isochronous reception of the camera's packet layout into a ring of two frames.
class IsoReception : public Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        ring_.assign(2 * kFrame, 0xEE);
        bus::IsoParams params;
        params.channel = kChannel;
        params.bytesPerPacket = kPacket;
        params.bufferCount = 2;
        params.bufferSize = kFrame;
        // The order matters: resources first, then the buffers, and listening last, so that the
        // first packet already finds a frame to go into.
        ASSERT_EQ(camera_->IsoAllocateResources(params), bus::kOk);
        for (int i = 0; i < 2; ++i) {
            // Both frames lie back to back in one ring, the second at byte 153608, and are filled
            // in the order they are attached.
            frames_[i].Arm(ring_.data() + static_cast<size_t>(i) * kFrame, kFrame);
            ASSERT_EQ(camera_->IsoAttachBuffer(frames_[i]), bus::kOk);
        }
        ASSERT_EQ(camera_->IsoListen(), bus::kOk);
    }

    // One packet: the header quadlet (its length field as given), then the payload.
    void Send(uint32_t length, uint8_t fill, bool frameStart, uint32_t payloadBytes = 0) {
        // The length goes in the upper 16 bits, then tag 1, the channel, the transaction code and
        // the start mark in the lowest bit. A full first packet has 1688 = 0x698, channel 5 and
        // code 0xA, which gives 0x069845A1.
        const uint32_t header = (length << 16) | (1u << 14) | (kChannel << 8) |
                                (TCODE_STREAM_DATA << 4) | (frameStart ? 1u : 0u);
        // A payloadBytes of 0 means that the payload is as long as the header says. Another value
        // lets the two disagree.
        std::vector<uint8_t> packet(4 + (payloadBytes != 0 ? payloadBytes : length), fill);
        platform::StoreBE32(packet.data(), header);
        ASSERT_TRUE(peer_->SendIsoPacket(0, packet.data(), packet.size()));
        ++sent_;
    }
    void SendFrame(uint8_t fill) {
        // Only the first of the 91 packets carries the start mark, which is how the reception
        // finds the beginning of a frame.
        for (uint32_t p = 0; p < kPackets; ++p) Send(kPacket, fill, p == 0);
    }
    // Empty packets up to the next event of the reception, and until the reception queued its
    // slots again: everything sent has been taken then.
    void Settle() {
        while (sent_ % 32 != 0) Send(0, 0, false);
        // The reception hears of packets in groups of 32. Two frames make 182 packets, so 10 empty
        // ones fill the sixth group up to 192. With all 1024 slots queued again, none of the
        // packets is still waiting to be handled.
        ASSERT_TRUE(Eventually([&] { return peer_->IsoSlotsQueued() == 1024; }));
    }
    const bus::IsoCounters& Counters() const { return bus_->Counters(); }

    std::vector<uint8_t> ring_;
    bus::IoRequest frames_[2];
    uint32_t sent_ = 0;
};

TEST_F(IsoReception, PacketsFillTheFramesOfTheRingInOrder) {
    EXPECT_TRUE(peer_->ChannelHeld(0, kChannel)) << "allocated at the resource manager";
    // 4915 is the bandwidth of a bus on which nothing is allocated; the same figure has to be back
    // once the resources are freed.
    EXPECT_LT(peer_->BandwidthLeft(0), 4915u);
    SendFrame(0x11);
    SendFrame(0x22);
    Settle();
    ASSERT_TRUE(frames_[0].Wait(5000));
    ASSERT_TRUE(frames_[1].Wait(5000));
    EXPECT_EQ(frames_[0].transferred(), kFrame);
    EXPECT_EQ(std::vector<uint8_t>(ring_.begin(), ring_.begin() + kFrame),
              std::vector<uint8_t>(kFrame, 0x11));
    EXPECT_EQ(std::vector<uint8_t>(ring_.begin() + kFrame, ring_.end()),
              std::vector<uint8_t>(kFrame, 0x22));
    // The empty packets that Settle added are in this sum's reach as well: they must not count as
    // short.
    EXPECT_EQ(Counters().shortPackets + Counters().overlongPackets + Counters().lostPackets, 0u);

    EXPECT_EQ(camera_->IsoFreeResources(), bus::kOk);
    EXPECT_FALSE(peer_->ChannelHeld(0, kChannel));
    EXPECT_EQ(peer_->BandwidthLeft(0), 4915u);
    EXPECT_EQ(peer_->MapsLeft(), 0);
    EXPECT_EQ(peer_->OpenFiles(), 2) << "the watch and the handle: the reception's file is closed";
}

TEST_F(IsoReception, ShortAndOverlongPacketsAreCountedAndNeverCopied) {
    struct Case {
        const char* what;
        uint32_t length;   // in the header
        uint32_t payload;  // on the wire
        // A reference to the live counter, not a copy. Two cases share the overlong counter, so
        // each compares against the value read just before it.
        const std::atomic<uint64_t>& counter;
    };
    const Case cases[] = {
        {"short", 1000, 1000, Counters().shortPackets},
        {"overlong", 2000, 2000, Counters().overlongPackets},
        {"overlong by its header only", 4000, kPacket, Counters().overlongPackets},
    };
    uint64_t dropped = 0;
    for (const Case& c : cases) {
        const uint64_t before = c.counter.load();
        // 44 good packets, the bad one, and the rest of the frame: the frame is given up.
        for (uint32_t p = 0; p < 44; ++p) Send(kPacket, 0x33, p == 0);
        // This is packet 44 of the frame. In the last case its payload has the right 1688 bytes
        // and only the header claims 4000, so the header has to be checked too.
        Send(c.length, 0x44, false, c.payload);
        // These packets are well formed but carry no start mark. After the bad one they belong to
        // a frame already given up, so they are neither copied nor counted as another dropped
        // frame.
        for (uint32_t p = 45; p < kPackets; ++p) Send(kPacket, 0x55, false);
        Settle();
        EXPECT_EQ(c.counter.load(), before + 1) << c.what;
        EXPECT_EQ(Counters().droppedFrames.load(), ++dropped) << c.what;
        EXPECT_FALSE(frames_[0].Done()) << c.what;
        // The 44 good packets fill bytes 0 to 74271. The 47 packet places after that must still
        // hold the 0xEE of the set-up, in each round, since the buffer is filled again from its
        // start.
        EXPECT_EQ(std::vector<uint8_t>(ring_.begin() + 44 * kPacket, ring_.begin() + kFrame),
                  std::vector<uint8_t>((kPackets - 44) * kPacket, 0xEE))
            << c.what << ": nothing from the bad packet on";
    }
    // The next frame starts at its mark and arrives whole.
    SendFrame(0x66);
    Settle();
    ASSERT_TRUE(frames_[0].Wait(5000));
    EXPECT_EQ(std::vector<uint8_t>(ring_.begin(), ring_.begin() + kFrame),
              std::vector<uint8_t>(kFrame, 0x66));
}

TEST_F(IsoReception, AbortingCompletesTheFrameInProgressWithWhatItHolds) {
    // 32 packets are exactly one group, so Settle adds no empty ones, and the frame stops at 32 *
    // 1688 = 54016 of its 153608 bytes.
    for (uint32_t p = 0; p < 32; ++p) Send(kPacket, 0x77, p == 0);
    Settle();
    EXPECT_EQ(ring_[31 * kPacket], 0x77);
    EXPECT_EQ(camera_->AbortRequests(), bus::kOk);
    ASSERT_TRUE(frames_[0].Done());
    // The status says aborted, but the byte count still tells how much of the buffer is valid. The
    // second frame was not begun and reports 0.
    EXPECT_EQ(frames_[0].status(), bus::kRequestAborted);
    EXPECT_EQ(frames_[0].transferred(), 32 * kPacket);
    EXPECT_EQ(frames_[1].transferred(), 0u);
    // No buffer: packets are lost, not copied anywhere.
    const uint64_t lost = Counters().lostPackets.load();
    SendFrame(0x78);
    Settle();
    EXPECT_GT(Counters().lostPackets.load(), lost);
}

TEST_F(IsoReception, TheRemovalOfTheNodeEndsEverythingWaitingOnIt) {
    // Everything a camera's handles wait on at once: a request, a bus-reset wait, a range buffer
    // and the frames.
    auto range = Camera();
    bus::RangeSpec spec;
    spec.mode = bus::RangeMode::QueuedBuffers;
    spec.offset = 0xA00000002000ull;
    spec.length = 2048;
    // The range sits on a second handle to the same camera, so the removal has to reach waits on
    // more than one handle.
    ASSERT_EQ(range->CreateRange(spec), bus::kOk);
    std::vector<uint8_t> memory(2048);
    bus::IoRequest buffer;
    buffer.Arm(memory.data(), 2048);
    ASSERT_EQ(range->QueueRangeBuffer(buffer), bus::kOk);
    auto wait =
        std::async(std::launch::async, [&] { return range->WaitBusReset(bus::kNoTimeout); });
    uint8_t word[4];
    auto read = ReadLater(word, 4);
    // The request must have reached the peer before the node goes, so that the removal ends a
    // request in flight and not one about to be sent.
    ASSERT_TRUE(peer_->NextRequest());
    // One full group of packets puts the first frame in progress when the node disappears.
    for (uint32_t p = 0; p < 32; ++p) Send(kPacket, 0x12, p == 0);

    const platform::Hwnd window = platform::CreateWindow("Watcher", [](auto...) { return 0; });
    const auto notification =
        platform::RegisterDeviceNotification(window, corvane::kCorvaneInterface);
    std::vector<platform::Msg> removals;
    peer_->RemoveNode("fw1");
    EXPECT_EQ(read.get(), bus::kDeviceGone);
    EXPECT_EQ(wait.get(), bus::kDeviceGone);
    ASSERT_TRUE(buffer.Wait(5000));
    EXPECT_EQ(buffer.status(), bus::kDeviceGone);
    ASSERT_TRUE(frames_[0].Wait(5000));
    EXPECT_EQ(frames_[0].status(), bus::kDeviceGone);
    EXPECT_EQ(frames_[1].status(), bus::kDeviceGone);
    // Calls made after the removal get the same status instead of blocking or reporting a
    // time-out, the freeing of resources included.
    EXPECT_EQ(camera_->IsoAttachBuffer(frames_[0]), bus::kDeviceGone);
    EXPECT_EQ(camera_->AsyncRead({8, 0xA000, 4, 16}, word, 100), bus::kDeviceGone);
    EXPECT_EQ(camera_->IsoFreeResources(), bus::kDeviceGone);

    // The application's windows hear of it, and the camera is no longer listed.
    bool told = false;
    ASSERT_TRUE(Eventually([&] {
        platform::Msg msg;
        // WaitMessage(0) asks without waiting, so GetMessage is called only when a message is
        // there and the loop ends on an empty queue. The message kind is checked before lParam is
        // read as a broadcast.
        while (platform::WaitMessage(0) && platform::GetMessage(msg)) {
            if (msg.message != platform::WM_DEVICECHANGE) continue;
            const auto* b = reinterpret_cast<const platform::DeviceBroadcast*>(msg.lParam);
            told = msg.wParam == platform::DBT_DEVICEREMOVECOMPLETE && b->name == "/dev/fw1" &&
                   b->classGuid == corvane::kCorvaneInterface;
            if (told) break;
        }
        return told;
    }));
    // Of the two cameras fw3 is left.
    EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 1u);
    platform::UnregisterDeviceNotification(notification);
    platform::DestroyWindow(window);

    // Each of its files is closed once, when its handle goes.
    camera_.reset();
    // The handles outlive the node, and their files and mappings with them. Only once both are
    // released is the directory watch the one open file.
    range.reset();
    EXPECT_EQ(peer_->OpenFiles(), 1);
    EXPECT_EQ(peer_->MapsLeft(), 0);
}

TEST_F(LinuxBackend, ACameraPluggedInIsAnnouncedAndListed) {
    StandardNodes();
    MakeBus();
    const platform::Hwnd window = platform::CreateWindow("Watcher", [](auto...) { return 0; });
    const auto notification =
        platform::RegisterDeviceNotification(window, corvane::kCorvaneInterface);
    // The disk is plugged in ahead of the camera, so an announcement made for any node would show
    // up among the arrivals.
    peer_->AddNode(NodeOf("fw5", kDiskGuid + 1, 0xFFC5));
    peer_->AddNode(NodeOf("fw6", CameraGuid(99), 0xFFC6));
    std::vector<std::string> arrivals;
    ASSERT_TRUE(Eventually([&] {
        platform::Msg msg;
        while (platform::WaitMessage(0) && platform::GetMessage(msg)) {
            const auto* b = reinterpret_cast<const platform::DeviceBroadcast*>(msg.lParam);
            if (msg.message == platform::WM_DEVICECHANGE &&
                msg.wParam == platform::DBT_DEVICEARRIVAL)
                arrivals.push_back(b->name);
        }
        return !arrivals.empty();
    }));
    EXPECT_EQ(arrivals, std::vector<std::string>{"/dev/fw6"}) << "cameras only";
    EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 3u);
    platform::UnregisterDeviceNotification(notification);
    platform::DestroyWindow(window);
}

// A camera unplugged and plugged back in before the watch reads the directory comes back under
// its old node file: the windows hear a removal and then an arrival, whether or not someone
// listed the bus in between.
class LinuxBackendReplug : public LinuxBackend, public ::testing::WithParamInterface<bool> {};

// The name, GUID and node ID are the same before and after, so a comparison of the directory's
// contents would see no change. Both events must be told all the same, in their order.
TEST_P(LinuxBackendReplug, ACameraBackUnderItsOldNameIsARemovalAndAnArrival) {
    const bool listedInBetween = GetParam();
    StandardNodes();
    MakeBus();
    const platform::Hwnd window = platform::CreateWindow("Watcher", [](auto...) { return 0; });
    const auto notification =
        platform::RegisterDeviceNotification(window, corvane::kCorvaneInterface);
    // Holding the records back puts the removal and the return into one reading of the watch.
    peer_->HoldWatchRecords();
    peer_->RemoveNode("fw1");
    // With a listing in between, the bus learns of the change before the watch does: one camera,
    // then two. This must neither swallow the messages nor double them.
    if (listedInBetween) {
        EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 1u);
    }
    peer_->AddNode(NodeOf("fw1", CameraGuid(4711), 0xFFC1));
    if (listedInBetween) {
        EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 2u);
    }
    peer_->ReleaseWatchRecords();

    std::vector<std::pair<uintptr_t, std::string>> told;
    ASSERT_TRUE(Eventually([&] {
        platform::Msg msg;
        while (platform::WaitMessage(0) && platform::GetMessage(msg)) {
            if (msg.message != platform::WM_DEVICECHANGE) continue;
            const auto* b = reinterpret_cast<const platform::DeviceBroadcast*>(msg.lParam);
            told.emplace_back(msg.wParam, b->name);
        }
        // Stops once two messages are in, and what one poll took from the queue stays in told for
        // the next. The comparison below checks the order as well as the content.
        return told.size() >= 2;
    }));
    const std::vector<std::pair<uintptr_t, std::string>> expected = {
        {platform::DBT_DEVICEREMOVECOMPLETE, "/dev/fw1"},
        {platform::DBT_DEVICEARRIVAL, "/dev/fw1"}};
    EXPECT_EQ(told, expected);
    EXPECT_EQ(bus_->CountDevices(corvane::kCorvaneInterface), 2u);
    auto camera = Camera(0);
    ASSERT_TRUE(camera) << "the camera opens again under its old name";
    platform::UnregisterDeviceNotification(notification);
    platform::DestroyWindow(window);
}

// Runs the test with false and with true, and names the two runs after whether the bus was listed
// in between.
INSTANTIATE_TEST_SUITE_P(Watch, LinuxBackendReplug, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Listed" : "Unlisted"; });

}  // namespace
