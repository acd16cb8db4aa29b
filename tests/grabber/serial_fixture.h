// A serial camera on a pseudo-terminal, bound to a COM number of a port list that this fixture
// alone sets, so that no test ever meets the machine's own serial ports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "grabber/util/serial.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "sim/serial_camera.h"
#include "test_support.h"

namespace ulxgrab::test {

class SerialFixture : public ::testing::Test {
  protected:
    static constexpr int kPort = 7;

    void SetUp() override {
        camera = std::make_unique<sim::SerialCamera>();
        if (!camera->Available()) GTEST_SKIP() << "no pseudo-terminals: " << camera->Error();
        camera->Bind(kPort);
    }

    // Pumps the thread's messages until `done` or 10 s of real time.
    static bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 10000; ++i) {
            platform::PumpPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    ScopedEnv ports{"ULX_SERIAL_PORTS", std::string()};
    std::unique_ptr<sim::SerialCamera> camera;
};

// A command set of class Cam whose serial port is open to the camera, its waits under a time
// scale.
template <class Cam>
class CommandSetFixture : public SerialFixture {
  protected:
    void SetUp() override {
        SerialFixture::SetUp();
        if (IsSkipped()) return;
        port.Port = kPort;
        cam.AttachPort(port);
        ASSERT_TRUE(port.Open());
    }

    platform::ScopedTimeScale scale{20};
    TSerialPort port;
    Cam cam;
};

}  // namespace ulxgrab::test
