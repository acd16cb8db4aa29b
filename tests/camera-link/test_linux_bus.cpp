// The camera link on the Linux bus backend, with the kernel-side peer in place of the kernel and
// simulated cameras on the far end of its cable: discovery, the connection, frames with their
// headers through the acquisition exports, bus resets, and a camera unplugged while it streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "corvane.h"
#include "platform/bus1394_linux.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/trace.h"
#include "protocol/camera_ids.h"
#include "sim/corvane_camera.h"
#include "sim_fixture.h"
#include "support/fw_kernel_peer.h"
#include "support/fw_sim_node.h"

namespace {

namespace bus = platform::bus1394;
using testsupport::FwKernelPeer;
using testsupport::FwSimNode;

// The controller's ID on the simulated bus; the camera must report the same value as its host once
// the connection is open.
constexpr uint64_t kHostGuid = 0x0011060000C0FFEEull;
constexpr size_t kRecordBytes = 1728 + 320 * 240 * 2;

// The camera link's fixture with the Linux bus on the peer installed in place of its simulated
// bus: the controller's node, a disk and two cameras on it.
class LinuxLink : public testsupport::SimLink {
  protected:
    // The order matters: the peer gets its nodes first, the Linux bus is then built on the peer
    // and installed, and the library is loaded last, so that it already finds this bus with both
    // cameras on it.
    void SetUp() override {
        SimLink::SetUp();
        unsetenv("CORVANE_BUS");
        platform::SetTraceSink([this](std::string_view text) {
            std::lock_guard<std::mutex> guard(traceLock_);
            trace_.append(text);
        });
        FwKernelPeer::Node host;
        host.name = "fw0";
        host.guid = kHostGuid;
        host.local = true;
        peer_->AddNode(host);
        // A foreign device placed between the two cameras. It matches neither interface rule, so
        // discovery has to leave it out.
        FwKernelPeer::Node disk;
        disk.name = "fw2";
        disk.guid = 0x0030E00000001234ull;
        disk.nodeId = 0xFFC2;
        peer_->AddNode(disk);
        camera_ = std::make_shared<sim::CorvaneCamera>(4711);
        // The test keeps its own reference to the first camera, to compare what the library
        // delivers with what the camera holds.
        node_ = std::make_unique<FwSimNode>(*peer_, "fw1", 0xFFC1, camera_);
        secondNode_ = std::make_unique<FwSimNode>(*peer_, "fw3", 0xFFC3,
                                                  std::make_shared<sim::CorvaneCamera>(4712));
        node_->Plug();
        secondNode_->Plug();
        linux_ = std::make_shared<bus::LinuxBus>(
            peer_,
            std::vector<bus::InterfaceRule>{
                {corvane::kCorvaneInterface, corvane::kCorvaneProductBits, corvane::kCameraGuidLo},
                {corvane::kLumetraInterface, corvane::kLumetraProductBits,
                 corvane::kCameraGuidLo}});
        bus::InstallBus(linux_);
        // No backend of this program offers a bus without CORVANE_SIM: the installed one stays.
        Load();
    }

    // The library side ends first, then the fixture lets go of the bus, then the nodes go, and
    // only then are the peer's counts read. A file or mapping still held by the bus would
    // otherwise be counted as left over.
    void TearDown() override {
        SimLink::TearDown();
        linux_.reset();
        node_.reset();
        secondNode_.reset();
        EXPECT_EQ(peer_->OpenFiles(), 0) << "every file closed";
        EXPECT_EQ(peer_->UnknownCloses(), 0) << "and each once";
        EXPECT_EQ(peer_->MapsLeft(), 0);
        platform::SetTraceSink(nullptr);
    }

    template <typename Done>
    bool WaitFor(Done&& done) {
        const uint32_t start = platform::TickCount();
        while (!done()) {
            if (platform::TickCount() - start > 5000) return false;
            platform::PumpPending();
            platform::SleepMs(5);
        }
        return true;
    }
    bool GrabsAFrame(std::vector<uint8_t>& record) {
        // Zeroed before each wait, so that the picture of an earlier call cannot pass for the new
        // one.
        record.assign(kRecordBytes, 0);
        return WaitFor([&] {
            return crvn_image_grab_latest(0, record.data(), -204, nullptr, nullptr) == LINK_OK;
        });
    }
    bool TraceHas(const std::string& text) {
        std::lock_guard<std::mutex> guard(traceLock_);
        return trace_.find(text) != std::string::npos;
    }
    std::string Trace() {
        std::lock_guard<std::mutex> guard(traceLock_);
        return trace_;
    }
    corvane::CameraSlot& Slot() { return corvane::SlotAt(0); }
    void UnplugAndComeBack(bool quickly);

    std::shared_ptr<FwKernelPeer> peer_ = std::make_shared<FwKernelPeer>();
    std::shared_ptr<sim::CorvaneCamera> camera_;
    std::unique_ptr<FwSimNode> node_;
    std::unique_ptr<FwSimNode> secondNode_;
    // Kept beside the installed bus for its packet counters and its device count, which the
    // exports do not offer.
    std::shared_ptr<bus::LinuxBus> linux_;
    std::mutex traceLock_;
    std::string trace_;
};

TEST_F(LinuxLink, FindsTheTwoCamerasAndNoOtherNode) {
    int32_t count = 0;
    int32_t serials[corvane::kSlotCount] = {};
    EXPECT_EQ(crvn_find_cameras_fast(&count, serials), LINK_OK);
    ASSERT_EQ(count, 2);
    // The serials are expected in this order, and both ways of listing must agree on two cameras
    // although four nodes are present.
    EXPECT_EQ(serials[0], 4711);
    EXPECT_EQ(serials[1], 4712);
    uint16_t found = 0;
    EXPECT_EQ(crvn_get_camguids(&found, serials), 0);
    EXPECT_EQ(found, 2);
}

TEST_F(LinuxLink, FramesArriveThroughGrabLatestWithTheirHeaders) {
    ASSERT_EQ(crvn_open_connect(4711), 0);
    EXPECT_EQ(camera_->HostUniqueId(), kHostGuid) << "the controller's unique ID";
    ASSERT_EQ(crvn_image_grab(0, 4), LINK_OK);
    std::vector<uint8_t> record;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(GrabsAFrame(record)) << frame;
        // The header is fetched from the camera by its current index after the frame has arrived.
        // Only bytes 60 to 1087 are compared; the first 60 are left out.
        const corvane::UlxHeader sent = camera_->Header(camera_->CurrentHeaderIndex());
        EXPECT_TRUE(std::equal(record.begin() + 60, record.begin() + 1088, sent.begin() + 60))
            << "the frame's header, paired by its index";
        // Both corners and two inner points, to catch a shifted or swapped row or column. Pixel
        // (319, 239) lies at 1728 + 2 * (239 * 320 + 319) = 155326, the last two bytes of the
        // record.
        for (auto [x, y] : {std::pair{0, 0}, {319, 239}, {160, 120}, {17, 203}}) {
            EXPECT_EQ(platform::LoadLE16(record.data() + 1728 + 2 * (y * 320 + x)),
                      camera_->RawValue(x, y))
                << x << "," << y;
        }
    }
    // Frames that look right are not enough: over the whole run no packet may have been counted as
    // too short or too long.
    EXPECT_EQ(linux_->Counters().shortPackets.load() + linux_->Counters().overlongPackets.load(),
              0u);
    EXPECT_EQ(crvn_image_grab_stop(0), LINK_OK);
    // The camera itself must have stopped sending by the time the stop call returns, before the
    // connection is closed.
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Off);
    EXPECT_EQ(crvn_close_connect(0), LINK_OK);
}

TEST_F(LinuxLink, ABusResetRestartsTheStream) {
    ASSERT_EQ(crvn_open_connect(4711), 0);
    ASSERT_EQ(crvn_image_grab(0, 4), LINK_OK);
    std::vector<uint8_t> record;
    ASSERT_TRUE(GrabsAFrame(record));
    node_->ResetBus();
    ASSERT_TRUE(WaitFor([&] { return TraceHas("BR: kxx_grab_start\n"); }));
    EXPECT_EQ(Slot().Grab.load(), 1);
    // Uses up the frames that were already waiting, so that the check after it needs a frame from
    // the restarted stream.
    while (crvn_image_grab_latest(0, record.data(), -204, nullptr, nullptr) == LINK_OK) {
    }
    EXPECT_TRUE(GrabsAFrame(record));
}

// Unplugs the streaming camera and plugs it back in; with `quickly` the watch of the device
// directory reads the removal and the arrival only together, after the camera is back under its
// old node file.
void LinuxLink::UnplugAndComeBack(bool quickly) {
    // Reconnection is switched on before the loss, as without it the slot would not be marked lost
    // and nothing would restart.
    ASSERT_EQ(crvn_set_autoreconnect(0, 1), LINK_OK);
    ASSERT_EQ(crvn_open_connect(4711), 0);
    ASSERT_EQ(crvn_image_grab(0, 4), LINK_OK);
    std::vector<uint8_t> record;
    ASSERT_TRUE(GrabsAFrame(record));
    uint8_t* const ring = Slot().Acq.LoopBuffer.get();

    // Held back before the camera goes, or the watch might already read the removal alone.
    if (quickly) peer_->HoldWatchRecords();
    node_->Unplug();
    // In the quick case the watch records are still held here, so the loss has to become known by
    // another way than the device directory.
    ASSERT_TRUE(WaitFor([&] { return Slot().Lost.load() == 1; }));
    corvane::CrvnDev& dev = *Slot().Dev;
    EXPECT_FALSE(dev.HasFlag(corvane::CrvnDev::kFlagConnected));
    EXPECT_FALSE(dev.HasFlag(corvane::CrvnDev::kFlagListening)) << "the receive thread ended";
    EXPECT_TRUE(TraceHas("Corvane wurde abgezogen!\n"));
    EXPECT_EQ(linux_->CountDevices(corvane::kCorvaneInterface), 1u) << "the other camera";

    node_->Plug();
    // Let go only after the camera is back, so that removal and arrival are read in one go and the
    // node file exists again by then.
    if (quickly) peer_->ReleaseWatchRecords();
    // On a timeout the whole trace is printed, which shows how far the reconnection came.
    ASSERT_TRUE(WaitFor([&] { return Slot().Lost.load() == 0; })) << Trace();
    EXPECT_TRUE(TraceHas("Corvane wurde angesteckt!\n"));
    // The stream must go on in the buffer it had before, at the same address, so that it is not
    // moved by a reconnection.
    EXPECT_EQ(dev.GrabRing.load(), ring);
    EXPECT_TRUE(GrabsAFrame(record)) << "restarted into the same ring";
}

// The plain case: the removal can be read from the watch before the camera returns.
TEST_F(LinuxLink, AStreamingCameraUnpluggedEndsCleanlyAndComesBack) {
    UnplugAndComeBack(false);
}

// The harder case: by the time the removal is read, the node file it names is there again, so a
// look at the directory alone would show no change.
TEST_F(LinuxLink, ACameraPluggedBackBeforeTheWatchLooksComesBackToo) {
    UnplugAndComeBack(true);
}

}  // namespace
