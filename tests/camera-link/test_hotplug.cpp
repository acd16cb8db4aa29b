// Unplugging, replugging and bus resets with the service threads running: automatic
// reconnection, the application's messages, and stream restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "camera-link/acquisition.h"
#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/receive_picture.h"
#include "platform/messages.h"
#include "platform/trace.h"
#include "protocol/camera_ids.h"
#include "sim_fixture.h"

namespace {

using testsupport::SimLink;

// One grabbed record is 1728 bytes followed by a 320 x 240 picture at two bytes a pixel, so 1728 +
// 153600 = 155328 bytes.
constexpr size_t kRecordBytes = 1728 + 320 * 240 * 2;

// The tests change the bus from the test thread, then poll for what the service threads made of
// it: the slot's fields, the device's flags and the collected trace text. Nothing is expected at
// once after an unplug, replug or reset, so the first check after each goes through a wait.
class Hotplug : public SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        // The sink may run on a service thread while the test reads trace_, so writer and reader
        // both take traceLock_. It goes in before the camera is plugged, so that the trace covers
        // the first open as well.
        platform::SetTraceSink([this](std::string_view text) {
            std::lock_guard<std::mutex> guard(traceLock_);
            trace_.append(text);
        });
        camera_ = Plug(4711);
        ASSERT_EQ(LoadAndOpen(4711), 0);
    }
    void TearDown() override {
        // The sink captures this fixture and has to be taken out before trace_ and traceLock_ are
        // destroyed. It stays in during the base teardown, so text traced there is still
        // collected.
        SimLink::TearDown();
        platform::SetTraceSink(nullptr);
    }
    // Returns a copy, so the lock is released before the caller searches the text.
    std::string Trace() {
        std::lock_guard<std::mutex> guard(traceLock_);
        return trace_;
    }
    bool TraceHas(const std::string& text) { return Trace().find(text) != std::string::npos; }
    // Waits (pumping this thread's messages) until `done` holds or 3 s of ticks passed.
    template <typename Done>
    bool WaitFor(Done&& done) {
        const uint32_t start = platform::TickCount();
        // The condition is tested before the time limit, so one that already holds succeeds
        // without pumping. Pumping is what lets a window created by this thread receive its
        // messages while the test waits.
        while (!done()) {
            if (platform::TickCount() - start > 3000) return false;
            platform::PumpPending();
            platform::SleepMs(5);
        }
        return true;
    }
    bool GrabsAFrame() {
        std::vector<uint8_t> record(kRecordBytes);
        // Every result other than LINK_OK counts as "not yet", so a lasting error shows up only as
        // the timeout.
        return WaitFor([&] {
            return crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr) == LINK_OK;
        });
    }
    corvane::CameraSlot& Slot() { return corvane::SlotAt(0); }
    corvane::CrvnDev& Dev() { return *corvane::SlotAt(0).Dev; }

    std::shared_ptr<sim::CorvaneCamera> camera_;
    std::mutex traceLock_;
    std::string trace_;
};

TEST_F(Hotplug, AutoReconnectRestartsTheStreamIntoTheSameRing) {
    ASSERT_EQ(crvn_set_autoreconnect(0, 1), LINK_OK);
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    ASSERT_TRUE(GrabsAFrame());
    // The ring's address is kept to be compared after the reconnection; a restart into a different
    // buffer would fail that check.
    uint8_t* const ring = corvane::SlotAt(0).Acq.LoopBuffer.get();

    bus_->Unplug(Id(4711));
    ASSERT_TRUE(WaitFor([&] { return Slot().Lost.load() == 1; }));
    // Lost and Connected are separate states: the slot stays taken while the device's own
    // connected flag is already cleared.
    EXPECT_EQ(Slot().Connected.load(), 1) << "a lost camera keeps its slot";
    EXPECT_FALSE(Dev().HasFlag(corvane::CrvnDev::kFlagConnected));

    bus_->Replug(Id(4711));
    ASSERT_TRUE(WaitFor([&] { return Slot().Lost.load() == 0; }));
    EXPECT_EQ(Dev().GrabRing.load(), ring);
    EXPECT_TRUE(GrabsAFrame());
    EXPECT_TRUE(TraceHas("Corvane wurde abgezogen!\n"));
    EXPECT_TRUE(TraceHas("Corvane wurde angesteckt!\n"));
}

TEST_F(Hotplug, MessageModeTellsTheApplicationAndRestartsNothing) {
    // Filled by the window procedure, which runs on this thread while WaitFor pumps, so it needs
    // no lock.
    std::vector<uint32_t> received;
    const platform::Hwnd app =
        platform::CreateWindow("App", [&](platform::Hwnd, uint32_t m, uintptr_t, intptr_t) {
            received.push_back(m);
            return 0;
        });
    constexpr uint32_t kArrival = platform::WM_USER + 1;
    constexpr uint32_t kRemoval = platform::WM_USER + 2;
    EXPECT_EQ(crvn_get_device_plugged(app, kArrival, kRemoval), 0);
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);

    // The removal is seen by both service threads (the notification and the bus-reset wait);
    // each tells the application.
    auto count = [&](uint32_t m) { return std::count(received.begin(), received.end(), m); };
    bus_->Unplug(Id(4711));
    // At least one and not exactly one: the second thread's message may arrive before or after
    // this check.
    ASSERT_TRUE(WaitFor([&] { return count(kRemoval) >= 1; }));
    EXPECT_EQ(count(kArrival), 0);
    EXPECT_EQ(Slot().Lost.load(), 1);
    bus_->Replug(Id(4711));
    ASSERT_TRUE(WaitFor([&] { return count(kArrival) == 1; }));
    EXPECT_EQ(Slot().Lost.load(), 0);
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Off) << "the application decides";
    EXPECT_FALSE(Dev().HasFlag(corvane::CrvnDev::kFlagConnected));
    // The application reconnects by itself.
    EXPECT_EQ(crvn_close_connect(0), LINK_OK);
    EXPECT_EQ(crvn_open_connect(4711), 0);
    platform::DestroyWindow(app);
}

TEST_F(Hotplug, WithoutEitherModeOnlyTracesAndOtherClassesNothing) {
    ASSERT_EQ(crvn_get_devchange(0, 0), 1) << "registered at the first open already";
    bus_->Unplug(Id(4711));
    // Lost stays 0 when neither mode is on, so the trace text is the only sign to wait for.
    ASSERT_TRUE(WaitFor([&] { return TraceHas("Corvane wurde abgezogen!\n"); }));
    EXPECT_EQ(Slot().Lost.load(), 0);
    bus_->Replug(Id(4711));
    ASSERT_TRUE(WaitFor([&] { return TraceHas("Corvane wurde angesteckt!\n"); }));

    // The earlier replug has already traced "angesteckt", so the text is emptied before the search
    // below can mean anything. The sink is taken out first because clear() runs without the lock.
    platform::SetTraceSink(nullptr);
    trace_.clear();
    platform::SetTraceSink([this](std::string_view text) {
        std::lock_guard<std::mutex> guard(traceLock_);
        trace_.append(text);
    });
    platform::BroadcastDeviceChange(platform::DBT_DEVICEARRIVAL,
                                    platform::DeviceBroadcast{platform::DBT_DEVTYP_DEVICEINTERFACE,
                                                              corvane::kLumetraInterface, "other"});
    platform::BroadcastDeviceChange(
        platform::DBT_DEVICEARRIVAL,
        platform::DeviceBroadcast{platform::DBT_DEVTYP_VOLUME, {}, "disk"});
    // The expected outcome is that nothing happens, which leaves no condition to wait for; the
    // test gives the service threads a fixed time instead.
    platform::SleepMs(200);
    EXPECT_FALSE(TraceHas("angesteckt"));
}

TEST_F(Hotplug, BusResetRestartsTheDisplayStream) {
    ASSERT_EQ(crvn_image_dcam(0, 1), LINK_OK);
    // The display picture has one byte a pixel: 320 * 240 = 76800.
    std::vector<uint8_t> picture(76'800);
    ASSERT_TRUE(
        WaitFor([&] { return crvn_image_dcam_latest(0, picture.data(), nullptr) == LINK_OK; }));
    bus_->ResetBus();
    ASSERT_TRUE(WaitFor([&] { return TraceHas("BR: kxx_grab_start(8)\n"); }));
    EXPECT_EQ(Slot().DcamGrab.load(), 1);
    EXPECT_EQ(Dev().StreamMode.load(), corvane::kStreamDisplay);
    // Takes the pictures still waiting until the export has no new one. Without this the next
    // check could be met by a picture from before the reset.
    while (crvn_image_dcam_latest(0, picture.data(), nullptr) == LINK_OK) {
    }
    EXPECT_TRUE(
        WaitFor([&] { return crvn_image_dcam_latest(0, picture.data(), nullptr) == LINK_OK; }));
}

TEST_F(Hotplug, BusResetRestartsTheThermalStreamInItsOwnMode) {
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    ASSERT_EQ(Dev().StreamMode.load(), corvane::kStreamGrabControl);
    ASSERT_TRUE(GrabsAFrame());
    bus_->ResetBus();
    // The line break belongs to the search: it follows the name directly here, so the display
    // restart's "kxx_grab_start(8)" would not match.
    ASSERT_TRUE(WaitFor([&] { return TraceHas("BR: kxx_grab_start\n"); }));
    EXPECT_EQ(Slot().Grab.load(), 1) << "the grab-control camera restarted through its register";
    EXPECT_EQ(Dev().StreamMode.load(), corvane::kStreamGrabControl);
    EXPECT_TRUE(GrabsAFrame());
}

}  // namespace
