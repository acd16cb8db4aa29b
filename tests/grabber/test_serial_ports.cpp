// The serial-port layer against a serial camera on a pseudo-terminal: the port manager's scans
// and device-change messages, the line settings a port takes or refuses, its event thread, and
// bytes both ways.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "grabber/util/serial.h"
#include "serial_fixture.h"

namespace ulxgrab {
namespace {

using test::ScopedEnv;

// Opens serial ports and runs port managers against the fixture's camera, then checks both ends:
// what the camera received and what the port read or reported. Port tests bind a number if they
// need one, set line settings and handlers, and only then call Open, which decides from the
// handlers whether an event thread runs. Waits for bytes or events go through PumpUntil, because
// by default the handlers run on the opening thread while it pumps. The SerialManager tests need
// no camera and replace ULX_SERIAL_PORTS for their own duration.
class SerialPorts : public test::SerialFixture {
  protected:
    std::unique_ptr<TSerialPort> MakePort(int number = kPort) {
        auto port = std::make_unique<TSerialPort>();
        port->Port = number;
        return port;
    }
};

// Matches the callback AddNotify takes; the pointer registered with it must be an int that
// outlives the manager's scans.
void CountNotify(void* counter) {
    ++*static_cast<int*>(counter);
}

TEST(SerialManager, NoPortsGivesAnEmptyListAndAWindow) {
    ScopedEnv ports{"ULX_SERIAL_PORTS", std::string()};
    TCOMManager manager;
    EXPECT_TRUE(manager.Ports().empty());
    // Constructing the manager already scans up to 4, so a later ScanPorts does work only for a
    // higher number.
    EXPECT_EQ(manager.LastScanned, 4);
    EXPECT_NE(manager.Window().Handle(), 0u);
    // With start position 0, rfind gives 0 only if the name begins with "Ser"; the next check
    // demands something after that prefix.
    EXPECT_EQ(manager.Window().ClassName().rfind("Ser", 0), 0u);
    EXPECT_GT(manager.Window().ClassName().size(), 3u);
}

TEST(SerialManager, ScanStopsAtCom99AndProbesNothingTwice) {
    ScopedEnv ports{"ULX_SERIAL_PORTS", std::string()};
    TCOMManager manager;
    int notified = 0;
    manager.AddNotify(CountNotify, &notified);
    // The request for 150 is cut to 99, and the run from 5 to 99 notifies once for the whole scan,
    // not once per port.
    manager.ScanPorts(150);
    EXPECT_EQ(manager.LastScanned, 99);
    EXPECT_EQ(notified, 1);
    // Neither 99 nor 20 lies beyond LastScanned, so no scan takes place and the count stays at 1.
    manager.ScanPorts(99);
    manager.ScanPorts(20);
    EXPECT_EQ(notified, 1);
}

TEST(SerialManager, ANotifyNodeThatThrowsEndsTheWalk) {
    ScopedEnv ports{"ULX_SERIAL_PORTS", std::string()};
    TCOMManager manager;
    int later = 0;
    // The throwing node must be registered first, so that the counting node stands behind it. The
    // exception may not leave ScanPorts either, or the test itself would fail.
    manager.AddNotify([](void*) { throw std::runtime_error("node"); }, nullptr);
    manager.AddNotify(CountNotify, &later);
    manager.ScanPorts(10);
    EXPECT_EQ(later, 0);
}

TEST_F(SerialPorts, PortPresentFindsAPortBeyondTheStartScan) {
    camera->Bind(5);
    TCOMManager manager;
    EXPECT_EQ(manager.IndexOfPort(5), -1);
    // The start scan ended at 4, so 5 is not in the list yet; asking for it makes the manager look
    // further. Binding 5 does not take kPort away, and both are found.
    EXPECT_TRUE(manager.PortPresent(5));
    EXPECT_TRUE(manager.PortPresent(kPort));
    EXPECT_FALSE(manager.PortPresent(6));
    EXPECT_EQ(manager.PortNames().front(), "COM5");
}

TEST_F(SerialPorts, ATwoDigitPortOpens) {
    camera->Bind(12);
    auto port = MakePort(12);
    EXPECT_TRUE(port->Open());
}

TEST_F(SerialPorts, ScanningNeverOpensTheDevice) {
    // Non-blocking, so that a read with no event queued returns -1 at once; a blocking read would
    // hang in the very case the test hopes for.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, camera->SlavePath().c_str(), IN_OPEN), 0);
    {
        // The watch is in place before this line because the constructor scans too, and the block
        // ends before the read so that the destructor is covered as well.
        TCOMManager manager;
        EXPECT_TRUE(manager.PortPresent(kPort));
        manager.ScanPorts(99);
        manager.RescanPorts();
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a scan opened the port";
    // The watch itself works: an open is seen.
    auto port = MakePort();
    ASSERT_TRUE(port->Open());
    EXPECT_GT(::read(watch, events, sizeof events), 0);
    ::close(watch);
}

// A refused Open leaves the object in its closed state: not active, with handle -1.
TEST_F(SerialPorts, PortZeroDoesNotOpen) {
    auto port = MakePort(0);
    EXPECT_FALSE(port->Open());
    EXPECT_FALSE(port->Active);
    EXPECT_EQ(port->Handle(), -1);
}

TEST_F(SerialPorts, ASecondOpenIsRefused) {
    auto first = MakePort();
    auto second = MakePort();
    ASSERT_TRUE(first->Open());
    EXPECT_FALSE(second->Open());  // also for root, whom TIOCEXCL lets through
    EXPECT_FALSE(first->Open());   // already active
    // The refusals left both objects usable: the first still closes normally, and the second can
    // open once the device is free.
    first->Close();
    EXPECT_TRUE(second->Open());
}

// One row of settings and the expected outcome of Open. dataBits is a code, the number of bits
// less 4, so 4 means eight bits and 1 means five; stopBits 1 means one and a half and 2 means two.
// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct LineCase {
    const char* name;
    uint8_t dataBits;
    uint8_t stopBits;
    bool dsrFlow;
    int rate;  // index into TBaudrate
    bool opens;
};

class LineSettingsTest : public SerialPorts, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettingsTest, OpensOnlyWithSettingsTheLineTakes) {
    const LineCase& c = GetParam();
    auto port = MakePort();
    port->DataBits = c.dataBits;
    port->StopBits = c.stopBits;
    port->DsrFlow = c.dsrFlow;
    // The cast lets a row carry a number that is no enumerator, such as 25, so that Open itself
    // has to refuse it.
    port->BaudRate = static_cast<TBaudrate>(c.rate);
    EXPECT_EQ(port->Open(), c.opens);
    EXPECT_EQ(port->Active, c.opens);
}

// One and a half stop bits pass only with five data bits: code 1 opens, while codes 2 and 4 are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSettingsTest,
    ::testing::Values(LineCase{"EightDataBits", 4, 0, false, 8, true},
                      LineCase{"FourDataBits", 0, 0, false, 8, false},
                      LineCase{"DsrHandshake", 4, 0, true, 8, false},
                      LineCase{"OneAndAHalfStopBitsWithEight", 4, 1, false, 8, false},
                      LineCase{"OneAndAHalfStopBitsWithSix", 2, 1, false, 8, false},
                      LineCase{"OneAndAHalfStopBitsWithFive", 1, 1, false, 8, true},
                      LineCase{"TwoStopBits", 3, 2, false, 8, true},
                      LineCase{"RateOutsideTheTable", 4, 0, false, 25, false}),
    [](const auto& info) { return std::string(info.param.name); });

class LineRate : public SerialPorts, public ::testing::WithParamInterface<TBaudrate> {};

// Asking the camera's end as well shows that the rate reached the line and is not just the port
// repeating its own setting.
TEST_P(LineRate, TheRateReadsBackOnTheLine) {
    auto port = MakePort();
    port->BaudRate = GetParam();
    ASSERT_TRUE(port->Open());
    EXPECT_EQ(camera->LineRate(), BaudrateValue(GetParam()));
    EXPECT_EQ(port->LineRate(), BaudrateValue(GetParam()));
}

// Rates with and without a B-constant of their own.
INSTANTIATE_TEST_SUITE_P(Rates, LineRate,
                         ::testing::Values(TBaudrate::br_014400, TBaudrate::br_056000,
                                           TBaudrate::br_128000, TBaudrate::br_256000,
                                           TBaudrate::br_009600, TBaudrate::br_115200));

TEST_F(SerialPorts, EveryByteValuePassesUnchangedBothWays) {
    auto port = MakePort();
    ASSERT_TRUE(port->Open());
    std::string all;
    // The set includes zero, carriage return, line feed and the flow-control characters, which a
    // terminal line would alter or swallow if any of its text processing were left on.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // The camera answers lines: switch that off, only the bytes matter here.
    sim::SerialCamera::Switches quiet;
    quiet.silent = true;
    camera->SetSwitches(quiet);
    EXPECT_EQ(port->WriteText(all), 256);
    ASSERT_TRUE(PumpUntil([&] { return camera->Received().size() >= 256; }));
    const std::vector<uint8_t> received = camera->Received();
    EXPECT_EQ(std::string(received.begin(), received.end()), all);

    camera->SendRaw(std::vector<uint8_t>(all.begin(), all.end()));
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        // One read may return only part of the bytes, so each pass of the predicate appends what
        // has come so far.
        got += port->ReadText();
        return got.size() >= 256;
    }));
    EXPECT_EQ(got, all);
}

TEST_F(SerialPorts, ALongWriteGoesOutWhole) {
    auto port = MakePort();
    ASSERT_TRUE(port->Open());
    sim::SerialCamera::Switches quiet;
    quiet.silent = true;
    camera->SetSwitches(quiet);
    // Far more than the line's buffer holds: partial writes and full buffers on the way.
    const std::string text(200000, 'z');
    // The return value must count the whole text, so WriteText has to carry on after a partial
    // write.
    EXPECT_EQ(port->WriteText(text), 200000);
    EXPECT_TRUE(PumpUntil([&] { return camera->Received().size() == text.size(); }));
}

TEST_F(SerialPorts, NoHandlerNoThreadAndOnlyRxBufStillWatchesCharacters) {
    auto plain = MakePort();
    ASSERT_TRUE(plain->Open());
    EXPECT_FALSE(plain->HasThread());
    EXPECT_EQ(plain->Mask(), 0u);
    plain->Close();

    auto buffered = MakePort();
    // The handler is set before Open, which picks the mask. RxBuf has no event bit of its own
    // here: it depends on noticing arriving characters, hence EV_RXCHAR without an OnRxChar
    // handler.
    buffered->OnRxBuf = [](TSerialPort&) {};
    ASSERT_TRUE(buffered->Open());
    EXPECT_TRUE(buffered->HasThread());
    EXPECT_EQ(buffered->Mask(), EV_RXCHAR);
}

TEST_F(SerialPorts, EventsRunOnTheOpeningThreadWhileItPumps) {
    auto port = MakePort();
    std::atomic<int> rxChar{0}, rxFlag{0}, rxBuf{0}, txEmpty{0};
    std::thread::id where;
    port->OnRxChar = [&](TSerialPort&) {
        ++rxChar;
        where = std::this_thread::get_id();
    };
    port->OnRxFlag = [&](TSerialPort&) { ++rxFlag; };
    port->OnTxEmpty = [&](TSerialPort&) { ++txEmpty; };
    port->OnRxBuf = [&](TSerialPort&) { ++rxBuf; };
    port->RxBufThreshold = 0;  // never
    ASSERT_TRUE(port->Open());
    // Eleven characters plus carriage return and line feed make 13. The camera's answer to this
    // line is what raises the receive events.
    EXPECT_EQ(port->WriteText("?emissivity\r\n"), 13);
    ASSERT_TRUE(PumpUntil([&] { return rxFlag > 0 && txEmpty > 0; }));
    EXPECT_GT(rxChar, 0);
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_EQ(rxBuf, 0);
}

TEST_F(SerialPorts, RxBufFiresAtItsThreshold) {
    auto port = MakePort();
    std::atomic<int> rxBuf{0};
    port->OnRxBuf = [&](TSerialPort&) { ++rxBuf; };
    port->RxBufThreshold = 5;
    port->SyncEvents = false;
    ASSERT_TRUE(port->Open());
    // Six bytes pass the threshold of 5 however they are split on arrival; how often the handler
    // fires is left open.
    camera->SendRaw({1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(PumpUntil([&] { return rxBuf > 0; }));
}

TEST_F(SerialPorts, AHandlerMayCloseItsOwnPort) {
    auto port = MakePort();
    std::atomic<bool> closed{false};
    port->SyncEvents = false;  // the handler runs on the port's own thread
    std::atomic<int> calls{0};
    port->OnRxChar = [&](TSerialPort& p) {
        // The handler stays assigned when the port is opened again below, so a further event must
        // not close it a second time.
        if (++calls > 1) return;
        p.Close();
        // Set only after Close has returned, so waiting for it proves that Close does not wait for
        // the thread it is running on.
        closed = true;
    };
    ASSERT_TRUE(port->Open());
    camera->SendRaw({'x'});
    ASSERT_TRUE(PumpUntil([&] { return closed.load(); }));
    EXPECT_TRUE(port->Open());  // joins the thread that closed it
    // Destroyed here because the handler refers to locals declared after the port, which would
    // otherwise go out of scope before it.
    port.reset();
    EXPECT_EQ(calls, 1);
}

TEST_F(SerialPorts, AHangUpIsReportedOnceAsPortLost) {
    auto port = MakePort();
    std::atomic<int> lost{0};
    port->SyncEvents = false;
    // Even an empty handler gives the port an event thread, which the hang-up report needs here.
    port->OnRxChar = [](TSerialPort&) {};
    port->OnPortLost = [&](TSerialPort&) { ++lost; };
    ASSERT_TRUE(port->Open());
    camera.reset();  // the far end goes away
    ASSERT_TRUE(PumpUntil([&] { return lost > 0; }));
    // Leaves time for a wrong second report; checking right after the first would miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lost, 1);
    port->Close();
}

TEST_F(SerialPorts, HundredOpenCloseCycles) {
    auto port = MakePort();
    // A plain int is enough, since SyncEvents keeps its default and the handler runs on this
    // thread.
    int events = 0;
    port->OnRxChar = [&](TSerialPort& p) { events += static_cast<int>(p.ReadText().size()); };
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(port->Open()) << "cycle " << i;
        // Cycles 0, 10 and so on to 90 send a byte, so some closes may meet data still on its way.
        // Whether it arrives in time is open, so the total is not checked.
        if (i % 10 == 0) camera->SendRaw({'a'});
        platform::PumpPending();
        port->Close();
        EXPECT_FALSE(port->Active);
    }
}

TEST_F(SerialPorts, OwnersFollowOpenCloseAndRemovalCallsPortLost) {
    CreateCOMManager();
    TCOMManager& manager = *COMManager();
    manager.RescanPorts();  // the library's manager may have scanned before this camera came
    ASSERT_TRUE(manager.PortPresent(kPort));
    auto port = MakePort();
    int lost = 0;
    port->OnPortLost = [&](TSerialPort&) { ++lost; };
    ASSERT_TRUE(port->Open());
    EXPECT_EQ(manager.Ports()[static_cast<size_t>(manager.IndexOfPort(kPort))].Owner, port.get());

    int removals = 0;
    manager.OnPortRemoval = [&](TCOMManager&) { ++removals; };
    ::setenv("ULX_SERIAL_PORTS", "", 1);  // the device is gone
    platform::DeviceBroadcast broadcast;
    broadcast.deviceType = platform::DBT_DEVTYP_PORT;
    // The message goes to every window, the manager's among them, and is handled while PumpUntil
    // pumps.
    platform::BroadcastToAllWindows(platform::DBT_DEVICEREMOVECOMPLETE, broadcast);
    ASSERT_TRUE(PumpUntil([&] { return removals > 0; }));
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(manager.IndexOfPort(kPort), -1);
    port->Close();
    // The library's manager outlives this test, and the handler refers to the local counter.
    manager.OnPortRemoval = nullptr;
}

TEST_F(SerialPorts, AnArrivalHandlerThatThrowsIsCalledOnceOnly) {
    ::setenv("ULX_SERIAL_PORTS", "", 1);
    TCOMManager manager;
    // Marks the numbers up to 20 as scanned, so the arrival message has to look again at numbers
    // already passed.
    manager.ScanPorts(20);
    int calls = 0;
    manager.OnPortArrival = [&](TCOMManager&) {
        ++calls;
        throw std::runtime_error("handler");
    };
    platform::DeviceBroadcast broadcast;
    broadcast.deviceType = platform::DBT_DEVTYP_PORT;
    camera->Bind(kPort);
    // Called directly, so the outcome can be checked at once without pumping.
    manager.DeviceChange(platform::WM_DEVICECHANGE, platform::DBT_DEVICEARRIVAL,
                         reinterpret_cast<intptr_t>(&broadcast));
    EXPECT_EQ(calls, 1);
    EXPECT_GE(manager.IndexOfPort(kPort), 0);
    camera->Bind(8);
    manager.DeviceChange(platform::WM_DEVICECHANGE, platform::DBT_DEVICEARRIVAL,
                         reinterpret_cast<intptr_t>(&broadcast));
    // The throwing handler is not called for the second arrival, yet the list is still brought up
    // to date with port 8.
    EXPECT_EQ(calls, 1);
    EXPECT_GE(manager.IndexOfPort(8), 0);
}

}  // namespace
}  // namespace ulxgrab
