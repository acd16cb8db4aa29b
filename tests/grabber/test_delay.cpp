// The message-pumping wait: it serves the thread's timers and windows while it waits.
#include <gtest/gtest.h>

#include "grabber/util/xhlp_div.h"
#include "platform/clock.h"
#include "platform/messages.h"

namespace ulxgrab {
namespace {

TEST(Delay, ServicesATimerOfItsThread) {
    int fired = 0;
    const uint32_t id = platform::SetTimer(0, 0, 20, [&](platform::Hwnd, uint32_t) { ++fired; });
    ASSERT_NE(id, 0u);
    const uint32_t start = platform::TickCount();
    Delay(10);
    const uint32_t waited = platform::TickCount() - start;
    platform::KillTimer(0, id);
    EXPECT_GE(waited, 100u);
    EXPECT_GE(fired, 3);  // every 20 ms over at least 100 ms
    EXPECT_LE(fired, 6);
}

// A window of the calling thread that notes the messages dispatched to it.
platform::Hwnd RecordingWindow(std::vector<uint32_t>& seen) {
    return platform::CreateWindow("DelayTest",
                                  [&seen](platform::Hwnd, uint32_t msg, uintptr_t, intptr_t) {
                                      seen.push_back(msg);
                                      return intptr_t{0};
                                  });
}

TEST(Delay, DispatchesPostedWindowMessages) {
    std::vector<uint32_t> seen;
    const platform::Hwnd window = RecordingWindow(seen);
    platform::PostMessage(window, platform::WM_USER + 1, 0, 0);
    Delay(1);
    platform::DestroyWindow(window);
    EXPECT_EQ(seen, (std::vector<uint32_t>{platform::WM_USER + 1}));
}

TEST(Delay, ZeroOrNegativeReturnsWithoutPumping) {
    std::vector<uint32_t> seen;
    const platform::Hwnd window = RecordingWindow(seen);
    platform::PostMessage(window, platform::WM_USER, 0, 0);
    Delay(0);
    Delay(-5);
    EXPECT_TRUE(seen.empty());
    platform::PumpPending();
    platform::DestroyWindow(window);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(Delay, CountsTickTime) {
    platform::ScopedTimeScale fast(50);
    const uint32_t start = platform::TickCount();
    Delay(100);  // one second of tick time
    EXPECT_GE(platform::TickCount() - start, 1000u);
}

}  // namespace
}  // namespace ulxgrab
