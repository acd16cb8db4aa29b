// Data-block transfers and the raw bus exports against the simulated camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "camera-link/cam_write_data.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/host_addr_allocator.h"
#include "platform/bus1394.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "protocol/camera_ids.h"
#include "sim_fixture.h"

namespace {

using corvane::TheHostAddrAllocator;
namespace bus = platform::bus1394;

// The data-block exports return these values once the handle is accepted. An unknown or closed
// handle gives LINK_ERR_UNKNOWN instead.
constexpr int32_t kDone = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kTimedOut = 10;
constexpr uint16_t kSerial = 4711;

class DataTransfer : public testsupport::SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        camera = Plug(kSerial);
        handle = LoadAndOpen(kSerial);
        ASSERT_GE(handle, 0);
    }

    // The last descriptor the camera received, or eight zero words when there was none, since back
    // on an empty vector is undefined.
    std::array<uint32_t, 8> LastDescriptor() const {
        const auto all = camera->Transfers();
        return all.empty() ? std::array<uint32_t, 8>{} : all.back();
    }

    // Declared before the camera, so the scaled clock is in place when SetUp opens the connection
    // and lasts until after the camera pointer is released.
    platform::ScopedTimeScale fast{20.0};
    std::shared_ptr<sim::CorvaneCamera> camera;
    int32_t handle = -1;
};

TEST_F(DataTransfer, ReadOfARegisterBlockDescribesItsRangesAndExpectsTheReadyWords) {
    const std::vector<uint32_t> values = {0x01020304, 0xA0B0C0D0, 0xDEADBEEF, 7};
    camera->SetMemory(0x2000, values);
    const uint64_t cursor = TheHostAddrAllocator().Cursor();
    // For type 'R' the first word is the register address and the data follow it. A count of 4
    // therefore needs five words, and the address word is left as it was.
    std::array<uint32_t, 5> block = {0x2000, 0, 0, 0, 0};
    EXPECT_EQ(crvn_read_data(handle, block.data(), 4, 'R', 0, 2000), kDone);
    EXPECT_EQ(block, (std::array<uint32_t, 5>{0x2000, values[0], values[1], values[2], values[3]}));

    const auto d = LastDescriptor();
    EXPECT_EQ(d[0], 0xCAAA5200u);
    EXPECT_EQ(d[1], 16u);
    // The descriptor carries each 64-bit host address as two words, the low one first.
    const uint64_t data = (static_cast<uint64_t>(d[3]) << 32) | d[2];
    const uint64_t ready = (static_cast<uint64_t>(d[5]) << 32) | d[4];
    EXPECT_EQ(data, cursor) << "the data range lies at the cursor";
    // Four words make 16 bytes, so the range for the ready message starts 16 bytes behind the
    // data. Both lie in one stretch taken at the cursor, and the cursor is back at its old value
    // when the transfer ends.
    EXPECT_EQ(ready, cursor + 16) << "the ready range follows it";
    EXPECT_EQ(d[6], 0x2000u);
    EXPECT_EQ(d[7], 0u);
    EXPECT_EQ(TheHostAddrAllocator().Cursor(), cursor) << "the transfer gave its addresses back";
    EXPECT_FALSE(corvane::SlotAt(0).Dev->HasFlag(corvane::CrvnDev::kFlagReadyRange));
}

TEST(DataTransferWords, ExpectedReadyWordsPerTypeAndDirection) {
    using corvane::CamWriteData;
    using D = CamWriteData::Direction;
    struct Case {
        uint8_t type;
        uint8_t argument;
        D direction;
        uint32_t descriptor;
        uint32_t ready;
    };
    // The type sits in the second-lowest byte and the ready word adds the argument in the lowest:
    // 'R' is 0x52, so argument 0x5A gives 0xC300525A. Type 0xFD is the exception. It travels as
    // 0xFE in both words, and its ready word starts with 0xC3 even when the host writes.
    const Case cases[] = {
        {'R', 0x00, D::CameraToHost, 0xCAAA5200, 0xC3005200},
        {'R', 0x5A, D::CameraToHost, 0xCAAA5200, 0xC300525A},
        {'R', 0x01, D::HostToCamera, 0x5AAA5200, 0x53005201},
        {0xFE, 0x02, D::HostToCamera, 0x5AAAFE00, 0x5300FE02},
        {0xFE, 0x02, D::CameraToHost, 0xCAAAFE00, 0xC300FE02},
        {0xFD, 0x03, D::HostToCamera, 0x5AAAFE00, 0xC300FE03},
        {0xFD, 0x03, D::CameraToHost, 0xCAAAFE00, 0xC300FE03},
        {0x33, 0x00, D::HostToCamera, 0x5AAA3300, 0x53003300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CamWriteData::DescriptorWord0(c.type, c.direction), c.descriptor) << int(c.type);
        EXPECT_EQ(CamWriteData::ExpectedReadyWord0(c.type, c.argument, c.direction), c.ready)
            << int(c.type);
    }
}

TEST_F(DataTransfer, TheArgumentAndStatusByteOfTheReadyMsgDecide) {
    camera->SetMemory(0x40, {0x11, 0x22, 0x33, 0x44});
    sim::CorvaneCamera::Faults f;
    f.readyArgument = 0x07;
    camera->SetFaults(f);
    std::array<uint32_t, 5> block = {0x40, 9, 9, 9, 9};
    // The argument is cut to its low byte before it is compared with the ready message: 0x107 &
    // 0xFF = 0x07, which is what the camera sends.
    EXPECT_EQ(crvn_read_data(handle, block.data(), 4, 'R', 0x107, 2000), kDone) << "low 8 bits";
    EXPECT_EQ(block, (std::array<uint32_t, 5>{0x40, 0x11, 0x22, 0x33, 0x44}));

    block = {0x40, 9, 9, 9, 9};
    // Argument 0 does not match the camera's 7, so the read fails although the camera did answer.
    // The preset nines show that nothing was copied to the caller.
    EXPECT_EQ(crvn_read_data(handle, block.data(), 4, 'R', 0, 2000), kFailed);
    EXPECT_EQ(block, (std::array<uint32_t, 5>{0x40, 9, 9, 9, 9}))
        << "a failed read leaves the block";

    // The argument 7 stays set and matches in the next call, so the status byte alone causes that
    // failure.
    f.readyStatus = 0x12;
    camera->SetFaults(f);
    EXPECT_EQ(crvn_read_data(handle, block.data(), 4, 'R', 7, 2000), kFailed);
    EXPECT_EQ(block[1], 9u);

    // The camera link's own view: the status byte reaches the transfer's caller.
    corvane::CrvnDev& dev = *corvane::SlotAt(0).Dev;
    uint8_t status = 0;
    // The export reduces the outcome to kFailed, so the status byte can be checked only by calling
    // the device object directly.
    EXPECT_EQ(dev.ReadData(0, 0, block.data(), 4, 'R', 7, 2000, &status),
              corvane::CamStatus::Failed);
    EXPECT_EQ(status, 0x12);
}

TEST_F(DataTransfer, WrittenRegisterBlockReachesTheCameraAndTheCallerKeepsItsBlock) {
    const std::array<uint32_t, 4> original = {0x3000, 0x11223344, 0x55667788, 0x99AABBCC};
    std::array<uint32_t, 4> block = original;
    EXPECT_EQ(crvn_write_data(handle, block.data(), 3, 'R', 0, 2000), kDone);
    // The words are byte-swapped for the transfer, as the descriptor's address word below shows,
    // so the caller's block must hold its original order again when the export returns.
    EXPECT_EQ(block, original);
    EXPECT_EQ(LastDescriptor()[0], 0x5AAA5200u);
    EXPECT_EQ(LastDescriptor()[1], 12u);
    // The address is the first word of the block and is swapped along with the rest: 0x00003000
    // becomes 0x00300000. The read in the first test carries its address unswapped.
    EXPECT_EQ(LastDescriptor()[6], __builtin_bswap32(0x3000u)) << "swapped with the data";
    EXPECT_EQ(camera->Memory(0x3000, 3),
              (std::vector<uint32_t>{0x11223344, 0x55667788, 0x99AABBCC}));

    std::array<uint32_t, 4> back = {0x3000, 0, 0, 0};
    EXPECT_EQ(crvn_read_data(handle, back.data(), 3, 'R', 0, 2000), kDone);
    EXPECT_EQ(back, original);
}

// Unlike a register block, a table has no address word, and all its words are data. The library
// asks the camera for the address first and puts the answer into the descriptor.
TEST_F(DataTransfer, TablesTravelToTheAddressesTheCameraNames) {
    std::vector<uint32_t> gain = {1, 2, 3, 4, 5, 6};
    std::vector<uint32_t> offset = {0xF1, 0xF2, 0xF3};
    EXPECT_EQ(crvn_write_data(handle, gain.data(), 6, 0xFE, 0, 2000), kDone);
    EXPECT_EQ(LastDescriptor()[0], 0x5AAAFE00u);
    EXPECT_EQ(LastDescriptor()[6], sim::kGainTableAddress);
    EXPECT_EQ(crvn_write_data(handle, offset.data(), 3, 0xFD, 0, 2000), kDone);
    // Both tables use the same descriptor word, so the address is what keeps the offset table from
    // landing on the gain table.
    EXPECT_EQ(LastDescriptor()[0], 0x5AAAFE00u);
    EXPECT_EQ(LastDescriptor()[6], sim::kOffsetTableAddress);
    EXPECT_EQ(gain, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(camera->Memory(sim::kGainTableAddress, 6), gain);
    EXPECT_EQ(camera->Memory(sim::kOffsetTableAddress, 3), offset);

    std::vector<uint32_t> read(3, 0);
    EXPECT_EQ(crvn_read_data(handle, read.data(), 3, 0xFD, 0, 2000), kDone);
    EXPECT_EQ(read, offset);
    const auto commands = camera->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "?gainadr"), 1);
    // One write and one read of the offset table make two queries: the address is asked for with
    // each transfer and not remembered.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "?offadr"), 2);
}

TEST_F(DataTransfer, ATableAddressTheCameraDoesNotGiveFailsBeforeTheDescriptor) {
    const uint64_t cursor = TheHostAddrAllocator().Cursor();
    // The count before the loop lets the last check prove that none of the three failures sent a
    // descriptor to the camera.
    const size_t before = camera->Transfers().size();
    std::vector<uint32_t> table = {5, 6};
    struct Case {
        const char* what;
        sim::CorvaneCamera::CommandHandler handler;
    };
    const Case cases[] = {
        {"answer without its number",
         [](sim::CorvaneCamera&, std::string_view) {
             return std::optional<std::string>("!gainadr");
         }},
        {"rejected", [](sim::CorvaneCamera&,
                        std::string_view) { return std::optional<std::string>("!ERR,3"); }},
        {"no answer",
         [](sim::CorvaneCamera&, std::string_view) { return std::optional<std::string>(); }},
    };
    for (const Case& c : cases) {
        // Replaces the simulated camera's own reply to the address query. An answer without a
        // number, a rejection and silence must all end as kFailed, with the table and the address
        // cursor unchanged.
        camera->SetCommandHandler("?gainadr", c.handler);
        EXPECT_EQ(crvn_write_data(handle, table.data(), 2, 0xFE, 0, 2000), kFailed) << c.what;
        EXPECT_EQ(table, (std::vector<uint32_t>{5, 6})) << c.what;
        EXPECT_EQ(TheHostAddrAllocator().Cursor(), cursor) << c.what;
    }
    EXPECT_EQ(camera->Transfers().size(), before);
}

TEST_F(DataTransfer, NoReadyMsgTimesOutAndTheNextTransferReusesTheAddresses) {
    camera->SetMemory(0x80, {0xAB});
    sim::CorvaneCamera::Faults f;
    f.noReadyMsg = true;
    camera->SetFaults(f);
    const uint64_t cursor = TheHostAddrAllocator().Cursor();
    std::array<uint32_t, 2> block = {0x80, 0};
    EXPECT_EQ(crvn_read_data(handle, block.data(), 1, 'R', 0, 500), kTimedOut);
    EXPECT_EQ(block[1], 0u);
    // A transfer that timed out must hand its addresses back as well, or each time-out would use
    // up part of the address space. The next transfer is then expected at the same data and ready
    // addresses.
    EXPECT_EQ(TheHostAddrAllocator().Cursor(), cursor);
    const auto first = LastDescriptor();

    camera->SetFaults({});
    EXPECT_EQ(crvn_read_data(handle, block.data(), 1, 'R', 0, 2000), kDone);
    EXPECT_EQ(block[1], 0xABu);
    EXPECT_EQ(LastDescriptor()[2], first[2]);
    EXPECT_EQ(LastDescriptor()[4], first[4]);

    std::array<uint32_t, 2> write = {0x84, 0x1234};
    camera->SetFaults(f);
    EXPECT_EQ(crvn_write_data(handle, write.data(), 1, 'R', 0, 500), kTimedOut);
    // The write path has its own duty after a time-out: the caller's words must be back in their
    // original byte order.
    EXPECT_EQ(write, (std::array<uint32_t, 2>{0x84, 0x1234}));
}

TEST_F(DataTransfer, BadArgumentsAndHandles) {
    std::array<uint32_t, 4> block = {0x10, 1, 2, 3};
    // Null blocks and counts of zero or less are refused as kFailed on a valid handle, while
    // handle 99 is refused with LINK_ERR_UNKNOWN.
    EXPECT_EQ(crvn_read_data(handle, nullptr, 3, 'R', 0, 500), kFailed);
    EXPECT_EQ(crvn_write_data(handle, nullptr, 3, 'R', 0, 500), kFailed);
    EXPECT_EQ(crvn_read_data(handle, block.data(), 0, 'R', 0, 500), kFailed);
    EXPECT_EQ(crvn_write_data(handle, block.data(), -4, 'R', 0, 500), kFailed);
    EXPECT_EQ(crvn_read_data(99, block.data(), 3, 'R', 0, 500), LINK_ERR_UNKNOWN);
    // A range larger than the driver can make fails the set-up; the block stays as it was.
    std::vector<uint32_t> huge(8u << 20, 0x5A5A5A5A);
    const uint64_t cursor = TheHostAddrAllocator().Cursor();
    // The vector holds 8,388,608 words, which is 32 MiB in one range. The failure comes while the
    // transfer is being set up, so the data must not stay swapped and the cursor must not stay
    // advanced.
    EXPECT_EQ(crvn_write_data(handle, huge.data(), static_cast<int32_t>(huge.size()), 0x40, 0, 500),
              kFailed);
    EXPECT_EQ(huge.front(), 0x5A5A5A5Au);
    EXPECT_EQ(TheHostAddrAllocator().Cursor(), cursor);
    EXPECT_EQ(crvn_close_connect(handle), LINK_OK);
    EXPECT_EQ(crvn_write_data(handle, block.data(), 3, 'R', 0, 500), LINK_ERR_UNKNOWN);
    EXPECT_EQ(block, (std::array<uint32_t, 4>{0x10, 1, 2, 3}));
}

TEST_F(DataTransfer, CloseAndReopenBetweenTransfers) {
    std::array<uint32_t, 2> block = {0x90, 0};
    EXPECT_EQ(crvn_read_data(handle, block.data(), 1, 'R', 0, 2000), kDone);
    EXPECT_EQ(crvn_close_connect(handle), LINK_OK);
    // The camera must get the same slot back, and the transfer after it shows that the new
    // connection does not depend on anything the close released.
    EXPECT_EQ(crvn_open_connect(kSerial), handle);
    EXPECT_EQ(crvn_read_data(handle, block.data(), 1, 'R', 0, 2000), kDone);
}

// ---- raw bus access ----

AsyncRequest Register(uint32_t offset, uint32_t length) {
    // The caller gives the low part of the register address; the high part is the same for all
    // camera registers used here.
    return AsyncRequest{offset, corvane::reg::kOffsetHigh, length, 16};
}

TEST_F(DataTransfer, RawReadsAndWritesReachTheCameraRegisters) {
    uint8_t word[4] = {};
    uint32_t transferred = 99;
    AsyncRequest request = Register(corvane::reg::kHandshake, 4);
    EXPECT_EQ(crvn_async_read(handle, &request, word, 4, &transferred, 500), 0u);
    EXPECT_EQ(transferred, 4u);
    // The registers travel in big-endian order, so the raw bytes need converting before they can
    // be compared.
    EXPECT_EQ(platform::LoadBE32(word), corvane::kHandshakeReady);

    uint8_t id[8];
    platform::StoreBE32(id, 0x01020304);
    platform::StoreBE32(id + 4, 0x05060708);
    request = Register(corvane::reg::kHostId, 8);
    EXPECT_EQ(crvn_async_write(handle, &request, id, 8, &transferred, -1), 0u);
    EXPECT_EQ(transferred, 8u);
    // The eight bytes form one id with the high word first: 0x01020304 followed by 0x05060708.
    EXPECT_EQ(camera->HostUniqueId(), 0x0102030405060708ull);
    EXPECT_EQ(crvn_async_write(handle, &request, id, 8, nullptr, 500), 0u)
        << "transferred may be null";
}

TEST_F(DataTransfer, RawAccessRefusals) {
    uint8_t data[8] = {};
    uint32_t transferred = 99;
    // The request asks for 8 bytes while the call offers a buffer of 4, so it must be refused
    // before anything is written past the buffer's end.
    AsyncRequest request = Register(corvane::reg::kHandshake, 8);
    EXPECT_EQ(crvn_async_read(handle, &request, data, 4, &transferred, 500), bus::kBadParameter)
        << "the request is longer than the buffer";
    // The preset 99 has to become 0 on a refusal too, so a caller reading the count does not see a
    // stale value.
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(crvn_async_read(handle, nullptr, data, 4, &transferred, 500), bus::kBadParameter);
    request = Register(0x09, 4);
    EXPECT_EQ(crvn_async_read(handle, &request, data, 4, &transferred, 500), bus::kErrorGeneric)
        << "the camera's own status";

    sim::CorvaneCamera::Faults f;
    f.silent = true;
    camera->SetFaults(f);
    request = Register(corvane::reg::kHandshake, 4);
    EXPECT_EQ(crvn_async_read(handle, &request, data, 4, &transferred, 200), bus::kTimeout);
    camera->SetFaults({});

    // The raw exports return bus status values, so an unknown or closed handle gives kErrorGeneric
    // here and not LINK_ERR_UNKNOWN as in the data-block exports.
    EXPECT_EQ(crvn_async_read(77, &request, data, 4, &transferred, 200), bus::kErrorGeneric);
    EXPECT_EQ(crvn_close_connect(handle), LINK_OK);
    EXPECT_EQ(crvn_async_read(handle, &request, data, 4, &transferred, 200), bus::kErrorGeneric);
    EXPECT_EQ(crvn_async_write(handle, &request, data, 4, &transferred, 200), bus::kErrorGeneric);
}

using BusReset = testsupport::SimLink;

TEST_F(BusReset, ForcedBusResetReachesTheBus) {
    Plug(kSerial);
    Load();
    // The watcher opens the device on its own, apart from the library, so it sees the reset as any
    // other bus client would. The library has no camera open in this test.
    std::unique_ptr<bus::Device> watcher;
    ASSERT_EQ(bus_->OpenDeviceList(corvane::kCorvaneInterface)->Open(0, watcher), bus::kOk);
    std::atomic<bus::Status> seen{0};
    std::atomic<bool> done{false};
    std::thread wait([&] {
        // The result is stored before the flag, so the loop below ends only once the status is
        // there to be read. The wait has its own limit, which lets the join return even if no
        // reset is seen.
        seen = watcher->WaitBusReset(20000);
        done = true;
    });
    // Until the wait sees one.
    const uint32_t start = platform::TickCount();
    // A reset that happens before the thread has started waiting could be missed, so resets are
    // repeated every 5 ms until one is noticed or 10 seconds have passed.
    while (!done.load() && platform::TickCount() - start < 10000) {
        EXPECT_EQ(crvn_force_busreset(0), 0u);
        platform::SleepMs(5);
    }
    wait.join();
    EXPECT_EQ(seen.load(), bus::kBusResetOccurred);
}

TEST(DataTransferNoCamera, ForcedBusResetWithoutACameraGivesTheDriverStatus) {
    // An empty bus is installed by hand instead of through the fixture, so no device offers the
    // interface and the driver's own status must come back unchanged.
    auto simBus = std::make_shared<sim::SimBus>();
    bus::InstallBus(simBus);
    EXPECT_EQ(crvn_force_busreset(0), bus::kNoSuchInterface);
    // The installed bus is global, so it is taken out again to keep this test's empty bus from
    // reaching later ones.
    bus::InstallBus(nullptr);
}

}  // namespace
