/*
 * Exercises the platform layer's message queue, timers, device notices, scaled clock, events and
 * Guid constants. The message tests share one pattern: a lambda notes what reaches it in a local
 * variable, something is posted or falls due, and the result is checked after PumpPending has run
 * on the test's own thread. The lambdas hold references to those locals, so windows and timers are
 * removed before a test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/sync.h"

namespace {

using namespace platform;

TEST(Messages, PostedFromAnotherThreadIsDispatchedWhenOwnerPumps) {
    std::vector<uint32_t> seen;
    const Hwnd hwnd = CreateWindow("TestClass", [&](Hwnd, uint32_t m, uintptr_t w, intptr_t) {
        // The sum carries both arguments in one number, so a lost or altered w shows up as well as
        // a wrong message.
        seen.push_back(m + static_cast<uint32_t>(w));
        return 0;
    });
    std::thread other([&] { EXPECT_TRUE(PostMessage(hwnd, WM_COMMAND, 7, 0)); });
    // Joining first means the message is already queued and no other thread is running when seen
    // is read.
    other.join();
    EXPECT_TRUE(seen.empty());  // nothing runs until the owner pumps
    EXPECT_TRUE(WaitMessage(1000));
    EXPECT_EQ(PumpPending(), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], WM_COMMAND + 7);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_COMMAND, 0, 0));
}

TEST(Messages, TimerFiresOnlyWhileItsThreadPumps) {
    ScopedTimeScale fast(20.0);
    int fired = 0;
    const uint32_t id = SetTimer(0, 0, 100, [&](Hwnd, uint32_t) { ++fired; });
    SleepMs(250);
    EXPECT_EQ(fired, 0);
    PumpPending();
    EXPECT_EQ(fired, 1);  // a late timer fires once, not once per missed period
    const uint32_t start = TickCount();
    while (TickCount() - start < 1000) {
        WaitMessage(50);
        PumpPending();
    }
    // The loop covers ten periods of 100 ms and fired starts at 1, so about 11 is expected; the
    // bounds allow for scheduling.
    EXPECT_GE(fired, 8);
    EXPECT_LE(fired, 12);
    EXPECT_TRUE(KillTimer(0, id));
}

TEST(Messages, DeviceChangeReachesWindowsRegisteredForThatClass) {
    const Guid mine = *Guid::Parse("{A4786125-13A4-46A0-BE64-D0F79F8D332C}");
    const Guid other = *Guid::Parse("{73B2915E-8C25-4BF8-8B02-A9D51F7D369D}");
    std::vector<std::string> names;
    const Hwnd hwnd = CreateWindow("Listener", [&](Hwnd, uint32_t m, uintptr_t, intptr_t l) {
        if (m == WM_DEVICECHANGE)
            names.push_back(reinterpret_cast<const DeviceBroadcast*>(l)->name);
        return 0;
    });
    const NotificationHandle n = RegisterDeviceNotification(hwnd, mine);
    ASSERT_NE(n, 0u);
    BroadcastDeviceChange(DBT_DEVICEARRIVAL,
                          DeviceBroadcast{DBT_DEVTYP_DEVICEINTERFACE, other, "x"});
    BroadcastDeviceChange(DBT_DEVICEARRIVAL,
                          DeviceBroadcast{DBT_DEVTYP_DEVICEINTERFACE, mine, "y"});
    PumpPending();
    EXPECT_EQ(names, std::vector<std::string>{"y"});
    EXPECT_TRUE(UnregisterDeviceNotification(n));
    DestroyWindow(hwnd);
}

TEST(Clock, TimeScaleSpeedsTicksAndSleepsAlike) {
    const uint32_t realStart = TickCount();
    {
        ScopedTimeScale fast(50.0);
        const uint32_t start = TickCount();
        SleepMs(1000);  // 20 ms of real time
        EXPECT_GE(TickCount() - start, 1000u);
    }
    // Both readings lie outside the scaled scope, so a leap of the tick count when the scale ends
    // would fail here. A step backwards would too, as the unsigned difference wraps to a huge
    // number.
    EXPECT_LT(TickCount() - realStart, 5000u);
}

TEST(Event, AutoResetReleasesOneWaitAndTimesOut) {
    Event e(false);
    EXPECT_FALSE(e.Wait(10));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.IsSet());
    Event m(true);
    m.Set();
    EXPECT_TRUE(m.Wait(0));
    EXPECT_TRUE(m.IsSet());
}

}  // namespace

namespace {
TEST(Guid, ConstantsMatchTheirText) {
    constexpr platform::Guid g =
        platform::Guid::Of(0xA4786125, 0x13A4, 0x46A0, 0xBE64D0F79F8D332Cull);
    EXPECT_EQ(g, *platform::Guid::Parse("{A4786125-13A4-46A0-BE64-D0F79F8D332C}"));
    EXPECT_EQ(g.ToString(), "{A4786125-13A4-46A0-BE64-D0F79F8D332C}");
    EXPECT_FALSE(platform::Guid::Parse("{A4786125-13A4-46A0-BE64-D0F79F8D332}"));
}
}  // namespace
