// The simulated Corvane camera driven the way the camera link drives it: register writes over
// the bus1394 interface, answers and messages received in host ranges, isochronous frames in
// listen buffers, all as real bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "protocol/ulx_header.h"
#include "sim/corvane_camera.h"
#include "sim/sim_environment.h"

namespace {

using namespace platform::bus1394;
using sim::CorvaneCamera;

// A thermal frame is an 8-byte prefix plus 320 x 240 pixels of two bytes: 8 + 153600 = 153608. A
// Lumetra frame of 256 lines of 600 bytes comes to the same total, so both lines share this
// constant.
constexpr uint32_t kThermalFrame = 153608;
// One byte per pixel, 320 x 240, with no prefix in front. The frame number lies in the first two
// bytes of the image itself.
constexpr uint32_t kDisplayFrame = 76800;
// The three ranges abut without overlapping: each queued-buffer range is 2048 (0x800) bytes long,
// so answers end where messages begin and messages end where the confirmation quadlet begins.
constexpr uint64_t kAnswerRange = 0xA00000000000ull;
constexpr uint64_t kMessageRange = 0xA00000000800ull;
constexpr uint64_t kConfirmRange = 0xA00000001000ull;

// Blocks that the camera writes into one queued-buffer range, as the host reads them after
// swapping each quadlet back.
class BlockRange : public DataSlave::Client {
  public:
    // The range must exist on the handle before the slave starts queuing buffers for it. Each
    // BlockRange opens its own handle, so answers, messages and commands do not share one.
    BlockRange(Bus& bus, const platform::Guid& cls, uint64_t offset) {
        EXPECT_EQ(bus.OpenDeviceList(cls)->Open(0, handle_), kOk);
        RangeSpec spec;
        spec.mode = RangeMode::QueuedBuffers;
        spec.offset = offset;
        spec.length = 2048;
        EXPECT_EQ(handle_->CreateRange(spec), kOk);
        EXPECT_TRUE(slave_.Start(*handle_, *this, 10, 2048));
    }
    // Stopping here, in the destructor body, comes before any member is destroyed, so the lock,
    // the queue and the handle that the callback and the slave use still exist.
    ~BlockRange() override { slave_.Stop(); }

    bool OnBeforeQueue(IoRequest&) override { return true; }
    // A request that did not end with kOk leaves no block behind, so a test sees the failure as a
    // timeout in Next.
    bool OnRequestComplete(IoRequest& r) override {
        if (r.status() != kOk) return false;
        // Copies only the bytes that arrived, not the whole buffer, so a block's size is the
        // length the camera wrote. The copy also keeps the block independent of the request's
        // buffer.
        std::vector<uint8_t> block(r.buffer(), r.buffer() + r.transferred());
        platform::SwapQuadlets(block.data(), block.data(), block.size());
        {
            std::lock_guard<std::mutex> g(lock_);
            blocks_.push_back(std::move(block));
        }
        // Notifies after the lock is released, so that the woken reader does not at once block on
        // it again.
        arrived_.notify_all();
        return true;
    }

    // Hands out blocks in order of arrival, or nullopt when none comes in time. The limit is in
    // simulated milliseconds: at a time scale of 20 the default 2000 is a real wait of 100 ms. A
    // block that arrived before the call satisfies the predicate immediately, so no wake-up can be
    // missed.
    std::optional<std::vector<uint8_t>> Next(uint32_t ms = 2000) {
        std::unique_lock<std::mutex> g(lock_);
        if (!arrived_.wait_for(
                g, std::chrono::duration<double, std::milli>(ms / platform::TimeScale()),
                [&] { return !blocks_.empty(); })) {
            return std::nullopt;
        }
        auto b = std::move(blocks_.front());
        blocks_.pop_front();
        return b;
    }
    // Cuts the block at its first zero byte. The length limit keeps the scan inside the block when
    // it holds no zero at all.
    std::optional<std::string> NextText(uint32_t ms = 2000) {
        auto b = Next(ms);
        if (!b) return std::nullopt;
        const char* p = reinterpret_cast<const char*>(b->data());
        return std::string(p, strnlen(p, b->size()));
    }

  private:
    // Declared before slave_, which was started on this handle and is therefore destroyed first.
    std::unique_ptr<Device> handle_;
    // Guards blocks_, which OnRequestComplete fills and Next empties.
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::vector<uint8_t>> blocks_;
    DataSlave slave_;
};

// Addresses a register by its offset in the camera's register window; the upper address part is
// the same for every register. The length is in bytes. A test that wants an address outside the
// window changes offsetHigh afterwards.
AsyncRequest Reg(uint32_t offset, uint32_t length) {
    AsyncRequest r;
    r.offsetLow = offset;
    r.offsetHigh = corvane::reg::kOffsetHigh;
    r.length = length;
    return r;
}

// A fresh bus with one attached camera for each test, and the host side of each channel. Only the
// command handle is open from the start; a test calls OpenAnswers, OpenMessages, OpenConfirmation
// or Listen for the channels it needs, before it provokes the traffic, because the matching
// pointers are null until then.
class CameraTest : public ::testing::Test {
  protected:
    // The default argument gives most tests a Corvane camera, while a derived fixture can pass
    // another line. The serial 1234 is the base of the expected ids and answers below.
    explicit CameraTest(sim::CameraLine line = sim::CameraLine::Corvane)
        : camera(std::make_shared<CorvaneCamera>(1234, line)) {}

    void SetUp() override {
        camera->SetGreeting("");  // these tests count every block the camera writes
        id = bus.Attach(camera);
        // Device lists are kept per interface class, so the handle has to be looked up under the
        // line of this camera. A failure here is fatal and keeps the test body from running with a
        // null handle.
        ASSERT_EQ(bus.OpenDeviceList(sim::CameraInterfaceGuid(camera->Line()))->Open(0, cmd), kOk);
    }

    // Sends all values as one block write, each in big-endian order, so 0x12345678 travels as 12
    // 34 56 78. The status is returned rather than checked, since some tests expect the camera to
    // refuse the write.
    Status WriteQuadlets(uint32_t reg, std::vector<uint32_t> values,
                         uint32_t timeout = kNoTimeout) {
        std::vector<uint8_t> bytes(values.size() * 4);
        for (size_t i = 0; i < values.size(); ++i) platform::StoreBE32(&bytes[4 * i], values[i]);
        return cmd->AsyncWrite(Reg(reg, static_cast<uint32_t>(bytes.size())), bytes.data(),
                               timeout);
    }
    uint32_t ReadQuadlet(uint32_t reg) {
        // Starts as zeros, so a failed read is recorded as a test failure and gives 0 rather than
        // an indeterminate value.
        uint8_t q[4] = {};
        EXPECT_EQ(cmd->AsyncRead(Reg(reg, 4), q, 1000), kOk);
        return platform::LoadBE32(q);
    }
    // The low quadlet goes first: 0xA00000000800 is written as 0x00000800, 0x0000A000.
    Status WriteAddress(uint32_t reg, uint64_t address) {
        return WriteQuadlets(
            reg, {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32)});
    }
    // The command block as the host packs it: the text zero-filled to 128 bytes, four
    // characters per big-endian quadlet with the first the most significant.
    Status SendCommand(const std::string& text) {
        uint8_t block[128] = {};
        // Text beyond 128 characters is cut, and a text of exactly 128 leaves no terminating zero
        // in the block.
        std::memcpy(block, text.data(), std::min<size_t>(text.size(), 128));
        std::vector<uint32_t> quadlets(32);
        // WriteQuadlets stores each value big-endian again, so the bytes on the bus keep the order
        // of the text. For "?ver" the first quadlet is 0x3F766572.
        for (size_t i = 0; i < 32; ++i) quadlets[i] = platform::LoadBE32(block + 4 * i);
        return WriteQuadlets(corvane::reg::kCommand, quadlets);
    }
    // Creates the range first and only then tells the camera its address, so that the camera never
    // holds an address with nothing behind it. A failing ASSERT in a helper like this one returns
    // from the helper only; the test body goes on.
    void OpenAnswers() {
        answers = std::make_unique<BlockRange>(bus, camera->InterfaceClass(), kAnswerRange);
        ASSERT_EQ(WriteAddress(corvane::reg::kAnswerAddress, kAnswerRange), kOk);
    }
    void OpenMessages() {
        messages = std::make_unique<BlockRange>(bus, camera->InterfaceClass(), kMessageRange);
        ASSERT_EQ(WriteAddress(corvane::reg::kMessageAddress, kMessageRange), kOk);
    }
    // Unlike the answer and message ranges, this one keeps the default range mode, and writes to
    // it are picked up as address events. It covers a single quadlet. GrabControl needs the handle
    // opened here.
    void OpenConfirmation() {
        ASSERT_EQ(bus.OpenDeviceList(camera->InterfaceClass())->Open(0, confirm), kOk);
        RangeSpec spec;
        spec.offset = kConfirmRange;
        spec.length = 4;
        ASSERT_EQ(confirm->CreateRange(spec), kOk);
        ASSERT_EQ(WriteAddress(corvane::reg::kFrameAddress, kConfirmRange), kOk);
    }
    // Writes a grab-control block and returns the confirmation's length and value.
    std::pair<uint32_t, uint32_t> GrabControl(std::vector<uint32_t> words) {
        // The wait is queued before the register write, because the camera may confirm as soon as
        // it has the block.
        EXPECT_EQ(confirm->QueueAddressEventWait(confirmEvent, confirmRequest), kOk);
        // Fills the control block up to the eight quadlets the register takes, so callers give
        // only the leading words.
        words.resize(8, 0);
        EXPECT_EQ(WriteQuadlets(corvane::reg::kGrabControl, words), kOk);
        if (!confirmRequest.Wait(2000) || confirmRequest.status() != kOk) {
            // The event and the request are fixture members that the next call uses again, so a
            // wait that got no confirmation must not stay pending. The caller sees {0, 0}, which
            // no real confirmation length matches.
            confirm->AbortRequests();
            return {0, 0};
        }
        const uint32_t n = confirmEvent.length();
        // The value is decoded only from a full quadlet. A two-byte confirmation returns {2, 0}.
        return {n, n == 4 ? platform::LoadBE32(confirmEvent.data.data()) : 0};
    }
    // Listens on `channel` with `count` frame buffers of `frameBytes`.
    void Listen(uint32_t channel, uint32_t frameBytes, uint32_t count) {
        ASSERT_EQ(bus.OpenDeviceList(camera->InterfaceClass())->Open(0, iso), kOk);
        IsoParams p;
        p.channel = channel;
        // A thermal frame fills exactly 91 of these packets: 91 x 1688 = 153608. A display frame
        // needs 46, the last of them carrying only 840 bytes.
        p.bytesPerPacket = 1688;
        p.bufferCount = count;
        p.bufferSize = frameBytes;
        ASSERT_EQ(iso->IsoAllocateResources(p), kOk);
        // One allocation holds all frame buffers end to end. Neither ring nor frames may be
        // resized while the channel listens, since the attached requests point into both. The cast
        // makes the product 64-bit on 64-bit hosts before it can overflow.
        ring.assign(static_cast<size_t>(frameBytes) * count, 0);
        frames = std::vector<IoRequest>(count);
        for (uint32_t i = 0; i < count; ++i) {
            frames[i].Arm(ring.data() + static_cast<size_t>(i) * frameBytes, frameBytes);
            ASSERT_EQ(iso->IsoAttachBuffer(frames[i]), kOk);
        }
        // Listening begins once all buffers are attached, so the first frame after this finds a
        // buffer and lands in frames[0].
        ASSERT_EQ(iso->IsoListen(), kOk);
    }
    // Aborts the attached requests before the resources and the handle go away. TearDown calls
    // this for every test, hence the early return for those that never listened. A second call
    // does nothing, as the handle is reset.
    void StopListening() {
        if (!iso) return;
        iso->AbortRequests();
        iso->IsoFreeResources();
        iso.reset();
    }
    void TearDown() override { StopListening(); }
    // The header as the host stores it from a header block.
    static corvane::UlxHeader HeaderOf(const std::vector<uint8_t>& block) {
        // The block begins with the header's index, which tests read from its first byte; the
        // header proper follows at a fixed offset.
        corvane::UlxHeader h{};
        EXPECT_GE(block.size(), corvane::kHeaderBlockHeaderOffset + corvane::kUlxHeaderSize);
        std::memcpy(h.data(), block.data() + corvane::kHeaderBlockHeaderOffset, h.size());
        return h;
    }

    // Declared first, so the time scale is in force before the camera is constructed and lasts
    // until all other members are gone.
    platform::ScopedTimeScale fast{20};
    // Requests go after the bus: IoRequest::Complete notifies after it releases the request's
    // lock, so only the end of the camera's thread orders its last completion before their end.
    std::vector<uint8_t> ring;
    std::vector<IoRequest> frames;
    AddressEvent confirmEvent;
    IoRequest confirmRequest;
    sim::SimBus bus;
    std::shared_ptr<CorvaneCamera> camera;
    sim::SimBus::DeviceId id = 0;
    // Handles and block ranges are declared after the bus and so are destroyed before it.
    std::unique_ptr<Device> cmd, confirm, iso;
    std::unique_ptr<BlockRange> answers, messages;
};

TEST_F(CameraTest, PublishesItsUniqueIdUnderItsLinesInterface) {
    ConfigInfo info{};
    ASSERT_EQ(cmd->ReadConfigInfo(info), kOk);
    // The serial is in the low part of the id: 1234 is 0x4D2, which makes this quadlet 0x604D2. A
    // Lumetra camera carries it in the high part instead, so serial 7 gives 0x210007 below.
    EXPECT_EQ(platform::LoadBE32(info.data() + 16), 0x60000u | 1234);
    EXPECT_EQ(platform::LoadBE32(info.data() + 12), 0x44C00u);

    auto lumetra = std::make_shared<CorvaneCamera>(7, sim::CameraLine::Lumetra);
    bus.Attach(lumetra);
    EXPECT_EQ(bus.CountDevices(sim::CameraInterfaceGuid(sim::CameraLine::Lumetra)), 1u);
    EXPECT_EQ(bus.CountDevices(sim::CameraInterfaceGuid(sim::CameraLine::Corvane)), 1u);
    EXPECT_EQ(lumetra->GuidHi(), 0x210007u);
    EXPECT_EQ(sim::FindCamera(bus, 7, sim::CameraLine::Lumetra), lumetra);
    // A lookup that names no line does not fall back to the Lumetra camera with that serial.
    EXPECT_EQ(sim::FindCamera(bus, 7), nullptr);
    EXPECT_EQ(sim::FindCamera(bus, 1234), camera);
}

TEST_F(CameraTest, HandshakeReadsAndRecordsTheHostsWrites) {
    EXPECT_EQ(ReadQuadlet(corvane::reg::kHandshake), corvane::kHandshakeReady);
    // GetFaults returns a copy. A change takes effect only when it is handed back through
    // SetFaults, which replaces the whole set.
    auto f = camera->GetFaults();
    f.handshake = corvane::kHandshakeOtherLength;
    camera->SetFaults(f);
    EXPECT_EQ(ReadQuadlet(corvane::reg::kHandshake), 0x44444444u);

    ASSERT_EQ(WriteQuadlets(corvane::reg::kHandshake, {corvane::kHandshakeConnect}), kOk);
    // The host id is written high quadlet first, the reverse of the address registers: 0x00110600,
    // 0x12345678 is read as 0x0011060012345678.
    ASSERT_EQ(WriteQuadlets(corvane::reg::kHostId, {0x00110600, 0x12345678}), kOk);
    ASSERT_EQ(WriteQuadlets(corvane::reg::kHandshake, {corvane::kHandshakeClose}), kOk);
    // Only writes are recorded, in order; the two reads above leave no entry.
    EXPECT_EQ(camera->HandshakeWrites(), (std::vector<uint32_t>{0x11111111, 0x33333333}));
    EXPECT_EQ(camera->HostUniqueId(), 0x0011060012345678ull);
}

TEST_F(CameraTest, ASlowCameraIsNotReadyForItsFirstReadsAndRefusesRegisterWrites) {
    // The first argument is a time in milliseconds, the second a number of handshake reads. Here
    // the camera stays not ready for two reads, however long they take.
    camera->SetNotReady(0, 2);
    EXPECT_EQ(ReadQuadlet(corvane::reg::kHandshake), corvane::kHandshakeNotReady);
    // The refused write does not count as one of the two reads: the next read still finds the
    // camera not ready, and only the one after it succeeds.
    EXPECT_NE(WriteAddress(corvane::reg::kMessageAddress, kMessageRange), kOk);
    EXPECT_EQ(ReadQuadlet(corvane::reg::kHandshake), corvane::kHandshakeNotReady);
    EXPECT_EQ(ReadQuadlet(corvane::reg::kHandshake), corvane::kHandshakeReady);
    EXPECT_EQ(WriteAddress(corvane::reg::kMessageAddress, kMessageRange), kOk);
    EXPECT_EQ(camera->MessageAddress(), kMessageRange);

    camera->SetNotReady(300, 0);
    EXPECT_EQ(ReadQuadlet(corvane::reg::kHandshake), corvane::kHandshakeNotReady);
    // Outlasts the 300 ms, during which readiness depends on time and not on how often the host
    // asks.
    platform::SleepMs(400);
    EXPECT_EQ(ReadQuadlet(corvane::reg::kHandshake), corvane::kHandshakeReady);
}

TEST_F(CameraTest, RegisterAccessOutsideTheMapFails) {
    uint8_t q[8] = {};
    EXPECT_NE(cmd->AsyncRead(Reg(0x0C, 4), q, 1000), kOk);   // between registers
    EXPECT_NE(cmd->AsyncWrite(Reg(0x08, 8), q, 1000), kOk);  // runs past the handshake
    // The same register offset that reads well elsewhere, so only the upper address part can make
    // this access fail.
    AsyncRequest other = Reg(0x08, 4);
    other.offsetHigh = 0xB000;
    EXPECT_NE(cmd->AsyncRead(other, q, 1000), kOk);
    // The host address registers read back what was written, low quadlet first.
    ASSERT_EQ(WriteAddress(corvane::reg::kAnswerAddress, 0xA00012345678ull), kOk);
    EXPECT_EQ(ReadQuadlet(corvane::reg::kAnswerAddress), 0x12345678u);
    EXPECT_EQ(ReadQuadlet(corvane::reg::kAnswerAddress + 4), 0xA000u);
}

TEST_F(CameraTest, SilentAndSlowRegisters) {
    auto f = camera->GetFaults();
    f.silent = true;
    camera->SetFaults(f);
    uint8_t q[4] = {};
    EXPECT_EQ(cmd->AsyncRead(Reg(corvane::reg::kHandshake, 4), q, 500), kTimeout);
    f.silent = false;
    // A delay of 600 ms lies between the two timeouts that follow, so the same register times out
    // at 500 and answers at 1000.
    f.responseDelayMs = 600;
    camera->SetFaults(f);
    EXPECT_EQ(cmd->AsyncRead(Reg(corvane::reg::kHandshake, 4), q, 500), kTimeout);
    EXPECT_EQ(cmd->AsyncRead(Reg(corvane::reg::kHandshake, 4), q, 1000), kOk);
}

// One command with its expected answer. The answer must not be empty, since the test looks at its
// last character.
struct CommandCase {
    std::string command;
    std::string answer;  // the answer, or its start when it ends in '*'
};

class CameraCommands : public CameraTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CameraCommands, AnswerBlockInTheAnswerRange) {
    OpenAnswers();
    const CommandCase& c = GetParam();
    ASSERT_EQ(SendCommand(c.command), kOk);
    const auto answer = answers->NextText();
    ASSERT_TRUE(answer.has_value()) << c.command;
    if (c.answer.back() == '*') {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. "!ERR*" thus accepts any error answer.
        EXPECT_EQ(answer->rfind(c.answer.substr(0, c.answer.size() - 1), 0), 0u) << *answer;
    } else {
        EXPECT_EQ(*answer, c.answer);
    }
    // The camera logs the command without the zero filling of the 128-byte block.
    EXPECT_EQ(camera->Commands().back(), c.command);
}

// A star stands where only the start of the answer is fixed. Number bases differ between answers:
// the channel after ":dcam aa" is hexadecimal, while addresses are decimal, so 6291456 means
// 0x600000.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraCommands,
    ::testing::Values(CommandCase{"?ver", "!ver C:*"}, CommandCase{"?ulx", "!ulx"},
                      CommandCase{"?dcam", "!dcam 6,0"},
                      CommandCase{":dcam aa", "!dcam aa 6,12"},  // 1234 % 64 = 18 = 0x12
                      CommandCase{":dcam 0", "!dcam 0"}, CommandCase{":dcam 7", "!ERR*"},
                      CommandCase{"?nosuch", "!ERR*"}, CommandCase{":nosuch 300.00", "!ERR*"},
                      CommandCase{":level 300.00", "!level 300.00"}, CommandCase{"?cam", "!cam ir"},
                      CommandCase{"?cmosbyte 16", "!cmosbyte 16,32"},
                      CommandCase{"?cmosbyte 14", "!ERR*"},
                      CommandCase{":cmosprog 18,7", "!cmosprog 18,7"},
                      CommandCase{":microscan 4", "!ERR*"},
                      CommandCase{"?visadr", "!visadr 6291456"}));

TEST_F(CameraTest, VersionAnswerParsesWithTheHostsFormatAndCanBeInconsistent) {
    OpenAnswers();
    // Eleven conversions: one for C, four for F and two each for I, K and O. In the last four
    // groups the value in parentheses repeats the one before it.
    const char* format = "!ver C:%f,F:%x.%x(%x.%x),I:%f(%f),K:%f(%f),O:%f(%f)";
    for (bool inconsistent : {false, true}) {
        auto f = camera->GetFaults();
        f.inconsistentVersion = inconsistent;
        camera->SetFaults(f);
        ASSERT_EQ(SendCommand("?ver"), kOk);
        const auto answer = answers->NextText();
        ASSERT_TRUE(answer.has_value());
        float c, i1, i2, k1, k2, o1, o2;
        unsigned f1, f2, f3, f4;
        ASSERT_EQ(std::sscanf(answer->c_str(), format, &c, &f1, &f2, &f3, &f4, &i1, &i2, &k1, &k2,
                              &o1, &o2),
                  11)
            << *answer;
        // One expression covers both passes. Without the fault the pairs must agree; with it each
        // pair must differ, where for F a difference in either half is enough.
        EXPECT_EQ(f1 == f3 && f2 == f4, !inconsistent);
        EXPECT_EQ(i1 == i2, !inconsistent);
        EXPECT_EQ(k1 == k2, !inconsistent);
        EXPECT_EQ(o1 == o2, !inconsistent);
        EXPECT_LT(i1, 2.545f);  // low enough for the host to compare it
    }
}

TEST_F(CameraTest, CommandFaults) {
    OpenAnswers();
    auto f = camera->GetFaults();
    f.noAnswer = true;
    camera->SetFaults(f);
    ASSERT_EQ(SendCommand("?ver"), kOk);
    // The register write still succeeds under this fault; only the answer block is missing, so the
    // test has to wait out a timeout.
    EXPECT_FALSE(answers->NextText(300).has_value());

    // The same copy is used throughout, so each fault is switched off before the next is set and
    // they do not add up.
    f.noAnswer = false;
    f.rejectCommands = true;
    camera->SetFaults(f);
    ASSERT_EQ(SendCommand("?ver"), kOk);
    EXPECT_EQ(answers->NextText().value_or("").substr(0, 4), "!ERR");

    f.rejectCommands = false;
    f.answerDelayMs = 1000;
    camera->SetFaults(f);
    ASSERT_EQ(SendCommand("?dcam"), kOk);
    // The first wait ends before the 1000 ms are over, and the second then gets the same answer.
    // The delay postpones the block without dropping it.
    EXPECT_FALSE(answers->NextText(500).has_value());
    EXPECT_EQ(answers->NextText(2000).value_or(""), "!dcam 6,0");
}

TEST_F(CameraTest, DcamStateSwitch) {
    OpenAnswers();
    auto f = camera->GetFaults();
    f.dcamState = 0x7;  // streams through ":dcam"
    camera->SetFaults(f);
    ASSERT_EQ(SendCommand("?dcam"), kOk);
    // The first number is the camera's state mask, the second the stream now running, 0 when idle.
    // With the display stream on, the default mask answers "!dcam 6,4".
    EXPECT_EQ(answers->NextText().value_or(""), "!dcam 7,0");
    f.dcamState = 0x1;  // no display stream
    camera->SetFaults(f);
    ASSERT_EQ(SendCommand("?dcam"), kOk);
    EXPECT_EQ(answers->NextText().value_or(""), "!dcam 1,0");
}

TEST_F(CameraTest, CommandTableCanBeExtended) {
    OpenAnswers();
    // A handler gets the text after the command word and returns the whole answer. An empty
    // optional means no answer block at all, which is different from an error answer.
    camera->SetCommandHandler("?temp", [](CorvaneCamera&, std::string_view args) {
        return std::optional<std::string>("!temp " + std::string(args.empty() ? "30.5" : args));
    });
    camera->SetCommandHandler("?ver", [](CorvaneCamera&, std::string_view) {
        return std::optional<std::string>();  // no answer
    });
    ASSERT_EQ(SendCommand("?temp"), kOk);
    EXPECT_EQ(answers->NextText().value_or(""), "!temp 30.5");
    ASSERT_EQ(SendCommand("?ver"), kOk);
    EXPECT_FALSE(answers->NextText(300).has_value());
    // A null handler removes the entry, after which the command is answered like any unknown one.
    camera->SetCommandHandler("?temp", nullptr);
    ASSERT_EQ(SendCommand("?temp"), kOk);
    EXPECT_EQ(answers->NextText().value_or("").substr(0, 4), "!ERR");
}

TEST_F(CameraTest, AnswersWithoutAnAnswerRangeAreLost) {
    ASSERT_EQ(SendCommand("?ver"), kOk);
    // kOk from SendCommand covers only the register write. The camera writes its answer later and
    // on its own thread, so the failure count has to be polled.
    for (int i = 0; i < 200 && camera->FailedWrites() == 0; ++i) platform::SleepMs(10);
    EXPECT_EQ(camera->FailedWrites(), 1u);
}

TEST_F(CameraTest, MessagesAndHeaderBlocksInTheMessageRange) {
    OpenMessages();
    ASSERT_TRUE(camera->SendMessage("*d level"));
    EXPECT_EQ(messages->NextText().value_or(""), "*d level");
    // 2048 characters would fill the entire range and leave no room for a terminating zero.
    EXPECT_FALSE(camera->SendMessage(std::string(2048, 'x')));

    ASSERT_TRUE(camera->SendHeader(1));
    const auto block = messages->Next();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->size(), corvane::kHeaderBlockBytes);
    EXPECT_EQ((*block)[0], 1);
    EXPECT_EQ(HeaderOf(*block), camera->Header(1));

    // "?ulx" sends the header again, then answers.
    OpenAnswers();
    ASSERT_EQ(SendCommand("?ulx"), kOk);
    EXPECT_EQ(answers->NextText().value_or(""), "!ulx");
    // The header goes to the message range and the answer to the answer range. They are separate
    // queues, so reading the answer first loses nothing.
    const auto again = messages->Next();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)[0], 1);
}

TEST_F(CameraTest, HeaderTableFollowsPlanckBetweenTheRangeEnds) {
    namespace ulx = corvane::ulx;
    const corvane::UlxHeader h = camera->Header(1);
    const double lambda = ulx::LambdaSP.Get(h.data());
    EXPECT_EQ(ulx::HeaderVersion.Get(h.data()), 101u);
    EXPECT_EQ(ulx::Width.Get(h.data()), 320);
    EXPECT_EQ(ulx::Height.Get(h.data()), 240);
    EXPECT_EQ(ulx::LastColumn.Get(h.data()), 319);
    EXPECT_EQ(ulx::LastRow.Get(h.data()), 239);
    EXPECT_EQ(ulx::CameraSerial.Get(h.data()), "01234");
    // The table has 257 entries: entry i belongs to raw value 256 i, and entry 256 closes the last
    // interval at the upper end of the range.
    EXPECT_NEAR(ulx::TempTable.Get(h.data(), 0), ulx::RangeMin.Get(h.data()), 1e-3);
    EXPECT_NEAR(ulx::TempTable.Get(h.data(), 256), ulx::RangeMax.Get(h.data()), 1e-3);
    const double l0 = sim::PlanckRadiance(ulx::TempTable.Get(h.data(), 0), lambda);
    const double l256 = sim::PlanckRadiance(ulx::TempTable.Get(h.data(), 256), lambda);
    for (int i = 0; i < 256; ++i) {
        // Both sides of the comparison below are fractions of the range. Entry 128, for example,
        // must lie where the radiance is halfway between its values at the two ends, not where the
        // temperature is.
        const double t = ulx::TempTable.Get(h.data(), i);
        ASSERT_LT(t, ulx::TempTable.Get(h.data(), i + 1)) << i;
        // The detector signal, raw 256 i, grows linearly with the radiance.
        EXPECT_NEAR((sim::PlanckRadiance(t, lambda) - l0) / (l256 - l0), i / 256.0, 1e-5) << i;
    }
    // Hotter parts of the range need less temperature per raw step, as radiance grows faster.
    EXPECT_GT(ulx::TempTable.Get(h.data(), 1) - ulx::TempTable.Get(h.data(), 0),
              ulx::TempTable.Get(h.data(), 256) - ulx::TempTable.Get(h.data(), 255));
}

TEST_F(CameraTest, SceneRawValuesGiveThePredictedTemperatures) {
    const corvane::UlxHeader h = camera->Header(camera->CurrentHeaderIndex());
    struct Point {
        int x, y;
        double kelvin;
    };
    // The background rises by 20 K from column 0 to column 319 whatever the row, so column 160 is
    // at about 303.18 K. The points (200, 100) and (239, 139) are opposite corners of the hot
    // square at 353.15 K, and column 240 is just outside it, back on the gradient at about 308.20
    // K.
    for (Point p : {Point{0, 0, 293.15}, Point{319, 239, 313.15},
                    Point{160, 20, 293.15 + 20.0 * 160 / 319}, Point{200, 100, 353.15},
                    Point{239, 139, 353.15}, Point{240, 139, 293.15 + 20.0 * 240 / 319}}) {
        const uint16_t raw = camera->RawValue(p.x, p.y);
        // Exact equality holds because the expected temperature comes from the same raw value and
        // table. The tolerance below is for the rounding of the scene temperature to a raw step.
        EXPECT_EQ(corvane::LookupTempTable(h.data(), raw), camera->ExpectedTemperatureK(p.x, p.y));
        // One raw step is a few thousandths of a kelvin.
        EXPECT_NEAR(camera->ExpectedTemperatureK(p.x, p.y), p.kelvin, 0.005) << p.x << "," << p.y;
        EXPECT_NEAR(sim::Scene::TemperatureK(p.x, p.y, 320), p.kelvin, 1e-9);
    }
    // Temperatures outside the table are clamped to the ends of the raw range and do not wrap
    // around.
    EXPECT_EQ(sim::RawForTemperature(h.data(), 100.0), 0);
    EXPECT_EQ(sim::RawForTemperature(h.data(), 1000.0), 65535);
}

TEST_F(CameraTest, GrabControlStartStreamsFramesAndStopIsConfirmed) {
    OpenMessages();
    OpenConfirmation();
    // Packet size in the upper half, packets per frame in the lower: 1688 and 91 give 0x0698005B.
    const uint32_t packetWord = (1688u << 16) | 91;
    const uint32_t totalPackets = 4 * 91;
    // With 4 x 91 = 364 packets this is 363 x 1688 - 153608 + 4098 = 463234.
    const uint32_t endWord = (totalPackets - 1) * 1688 - kThermalFrame + 4098;
    // A zero third word neither starts nor stops the stream. The camera confirms with its channel
    // number, which the host needs before it can listen.
    const auto [length, channel] = GrabControl({totalPackets, packetWord, 0, endWord});
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(channel, camera->Channel());
    EXPECT_EQ(camera->Streaming(), sim::StreamKind::Off);

    // Listening comes before the start word, so that the camera's first frame is the one in
    // frames[0].
    Listen(channel, kThermalFrame, 4);
    // Written directly and not through GrabControl, because this test does not wait for a
    // confirmation of the start.
    ASSERT_EQ(
        WriteQuadlets(corvane::reg::kGrabControl,
                      {totalPackets, packetWord, corvane::kGrabStartWord, endWord, 0, 0, 0, 0}),
        kOk);
    // The header comes before the first frame that names it.
    const auto header = messages->Next();
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ((*header)[0], 1);
    ASSERT_TRUE(frames[0].Wait(2000));
    EXPECT_EQ(frames[0].status(), kOk);
    EXPECT_EQ(frames[0].transferred(), kThermalFrame);

    const uint8_t* frame = frames[0].buffer();
    EXPECT_EQ(platform::LoadLE16(frame), 1);      // HeaderInd
    EXPECT_EQ(platform::LoadLE16(frame + 2), 0);  // FrameStatus
    const corvane::UlxHeader h = HeaderOf(*header);
    for (int y = 0; y < 240; y += 7) {
        for (int x = 0; x < 320; x += 5) {
            // Pixels follow the 8-byte prefix row by row, two little-endian bytes each. Pixel (5,
            // 7) has index 7 x 320 + 5 = 2245 and lies at byte 8 + 4490 = 4498.
            const uint16_t raw = platform::LoadLE16(frame + 8 + 2 * (y * 320 + x));
            ASSERT_EQ(raw, camera->RawValue(x, y)) << x << "," << y;
            EXPECT_NEAR(corvane::LookupTempTable(h.data(), raw),
                        sim::Scene::TemperatureK(x, y, 320), 0.005);
        }
    }
    // The requests are not attached again, so frames[0] still holds the first frame and the
    // counter must be exactly three higher here.
    ASSERT_TRUE(frames[3].Wait(2000));
    // Consecutive frames count up in the bytes after FrameStatus.
    EXPECT_EQ(platform::LoadLE32(frames[3].buffer() + 4), platform::LoadLE32(frame + 4) + 3);

    const auto stop = GrabControl({1, 1, corvane::kGrabStopWord, 1});
    EXPECT_EQ(stop.first, 4u);
    EXPECT_EQ(stop.second, corvane::kGrabStopConfirmation);
    EXPECT_EQ(camera->Streaming(), sim::StreamKind::Off);
    // Taken after the stop was confirmed; from then on not a single frame may be added.
    const uint32_t sent = camera->FramesSent();
    platform::SleepMs(200);
    EXPECT_EQ(camera->FramesSent(), sent);
}

TEST_F(CameraTest, ConfirmationOfTheWrongLength) {
    OpenConfirmation();
    auto f = camera->GetFaults();
    f.confirmWrongLength = true;
    camera->SetFaults(f);
    // Both kinds of confirmation are affected, the one carrying the channel and the one for the
    // stop.
    EXPECT_EQ(GrabControl({91, (1688u << 16) | 91, 0, 0}).first, 2u);
    EXPECT_EQ(GrabControl({1, 1, corvane::kGrabStopWord, 1}).first, 2u);
}

// A fault to switch on and what the host must then find in the first frame: the two prefix words
// and the number of bytes received.
struct FrameFaultCase {
    const char* name;
    std::function<void(CorvaneCamera::Faults&)> set;
    uint16_t headerInd;
    uint16_t frameStatus;
    uint32_t transferred;
};

class CameraFrameFaults : public CameraTest,
                          public ::testing::WithParamInterface<FrameFaultCase> {};

TEST_P(CameraFrameFaults, ShowInTheFramePrefix) {
    const FrameFaultCase& c = GetParam();
    OpenMessages();
    OpenAnswers();
    auto f = camera->GetFaults();
    c.set(f);
    f.faultFrames = 1;  // only the first frame is faulty
    camera->SetFaults(f);
    // Buffers are listening before the command goes out, because the single faulty frame must land
    // in frames[0].
    Listen(camera->Channel(), kThermalFrame, 2);
    ASSERT_EQ(SendCommand(":dcam 1"), kOk);
    EXPECT_EQ(answers->NextText().value_or(""), "!dcam 1");
    ASSERT_TRUE(frames[0].Wait(2000));
    EXPECT_EQ(frames[0].transferred(), c.transferred);
    EXPECT_EQ(platform::LoadLE16(frames[0].buffer()), c.headerInd);
    EXPECT_EQ(platform::LoadLE16(frames[0].buffer() + 2), c.frameStatus);
    ASSERT_TRUE(frames[1].Wait(2000));
    EXPECT_EQ(frames[1].transferred(), kThermalFrame);
    EXPECT_EQ(platform::LoadLE16(frames[1].buffer()), 1) << "faults cleared after one frame";
    EXPECT_EQ(platform::LoadLE16(frames[1].buffer() + 2), 0);
}

// The current header is 1, so bits added to the index show directly: 0x8001 is the invalid mark
// and 0x101 the flag in bit 8. A forced index replaces the word entirely. The short frame stops
// after 40 packets, that is 67520 bytes, with its prefix intact.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraFrameFaults,
    ::testing::Values(
        FrameFaultCase{"NoValidHeader", [](auto& f) { f.invalidHeader = true; }, 0x8001, 0,
                       kThermalFrame},
        FrameFaultCase{"FlagBit8", [](auto& f) { f.headerFlag = true; }, 0x101, 0, kThermalFrame},
        FrameFaultCase{"Damaged", [](auto& f) { f.frameStatus = 3; }, 1, 3, kThermalFrame},
        FrameFaultCase{"Short", [](auto& f) { f.shortFramePackets = 40; }, 1, 0, 40 * 1688},
        FrameFaultCase{"MissingHeader", [](auto& f) { f.headerInd = 0x77; }, 0x77, 0,
                       kThermalFrame},
        FrameFaultCase{"MissingHeaderAbove255", [](auto& f) { f.headerInd = 0x177; }, 0x177, 0,
                       kThermalFrame}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraTest, FramesNamingAMissingHeaderDoNotSendIt) {
    OpenMessages();
    OpenAnswers();
    auto f = camera->GetFaults();
    f.headerInd = 0x105;
    camera->SetFaults(f);
    Listen(camera->Channel(), kThermalFrame, 3);
    ASSERT_EQ(SendCommand(":dcam 1"), kOk);
    ASSERT_TRUE(frames[2].Wait(2000));
    // By now three frames have named the forced index, so a header block would have had its chance
    // to arrive.
    EXPECT_FALSE(messages->Next(100).has_value());
    // A new header index is sent before the frames that use it.
    camera->UseHeader(5);
    // Without the forced index the frames name the header in use again. The flag stays on to show
    // that it does not keep the camera from sending header 5.
    f.headerInd.reset();
    f.headerFlag = true;
    camera->SetFaults(f);
    const auto header = messages->Next();
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ((*header)[0], 5);
}

TEST_F(CameraTest, DisplayStreamSendsNumberedEightBitFrames) {
    OpenAnswers();
    Listen(camera->Channel(), kDisplayFrame, 3);
    ASSERT_EQ(SendCommand(":dcam 4"), kOk);
    EXPECT_EQ(answers->NextText().value_or(""), "!dcam 4");
    for (auto& r : frames) {
        ASSERT_TRUE(r.Wait(2000));
        EXPECT_EQ(r.transferred(), kDisplayFrame);
    }
    // The frame number takes the low 15 bits of the first two bytes; the mask drops the top bit.
    const uint16_t n0 = platform::LoadLE16(frames[0].buffer()) & 0x7FFF;
    EXPECT_EQ(platform::LoadLE16(frames[1].buffer()) & 0x7FFF, n0 + 1);
    EXPECT_EQ(platform::LoadLE16(frames[2].buffer()) & 0x7FFF, n0 + 2);
    // The hot spot is brighter than the gradient beside it.
    const uint8_t* f = frames[0].buffer();
    // Row 120 crosses the hot square. Column 220 is inside it and column 250 is outside.
    EXPECT_GT(f[120 * 320 + 220], f[120 * 320 + 250]);
    ASSERT_EQ(SendCommand("?dcam"), kOk);
    EXPECT_EQ(answers->NextText().value_or(""), "!dcam 6,4");
    ASSERT_EQ(SendCommand(":dcam 0"), kOk);
    EXPECT_EQ(answers->NextText().value_or(""), "!dcam 0");
    EXPECT_EQ(camera->Streaming(), sim::StreamKind::Off);
}

TEST_F(CameraTest, BusResetStopsTheStreamUntilTheHostStartsItAgain) {
    OpenAnswers();
    ASSERT_EQ(SendCommand(":dcam 4"), kOk);
    ASSERT_TRUE(answers->NextText().has_value());
    EXPECT_EQ(camera->Streaming(), sim::StreamKind::Display);
    bus.ResetBus();
    // There is no polling here: the stream must already be off when ResetBus returns.
    EXPECT_EQ(camera->Streaming(), sim::StreamKind::Off);
}

// The switches an application reaches through ":simfault": cycled headers with stamped rows,
// damaged frames every so many, and bus resets the camera itself starts.
TEST_F(CameraTest, SimFaultSwitchesThroughTheCommandChannel) {
    OpenAnswers();
    OpenMessages();
    for (const char* command : {":simfault cycleHeaders 11,12", ":simfault damageEvery 3",
                                ":simfault resetEvery 4", ":simfault resetBurst 2"}) {
        ASSERT_EQ(SendCommand(command), kOk);
        EXPECT_EQ(answers->NextText().value_or(""), "!simfault") << command;
    }
    ASSERT_EQ(SendCommand(":simfault nonsense 1"), kOk);
    EXPECT_EQ(answers->NextText().value_or(""), "!ERR,1");
    // Read after the rejected command, so this also shows that an unknown switch leaves the
    // earlier settings alone.
    const auto f = camera->GetFaults();
    EXPECT_EQ(f.cycleHeaders, (std::vector<uint8_t>{11, 12}));
    EXPECT_EQ(f.damageEvery, 3u);
    EXPECT_EQ(f.resetEvery, 4u);
    EXPECT_EQ(f.resetBurst, 2u);

    std::unique_ptr<Device> watcher;
    // A handle of its own, opened before the stream starts, so that the reset after the fourth
    // frame cannot come too early for it.
    ASSERT_EQ(bus.OpenDeviceList(camera->InterfaceClass())->Open(0, watcher), kOk);
    Listen(camera->Channel(), kThermalFrame, 3);
    // Header cycling, row stamps and damage all follow the camera's running frame number, so the
    // expectations below are worked out from the count before the start.
    const uint32_t first = camera->FramesSent();
    ASSERT_EQ(SendCommand(":dcam 1"), kOk);
    for (auto& r : frames) ASSERT_TRUE(r.Wait(2000));
    // Each cycled index goes out as a header block (with its index in MakerText) before the
    // first frame that names it.
    for (const uint8_t index : {11, 12}) {
        const auto block = messages->Next();
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ((*block)[0], index);
        EXPECT_EQ(corvane::ulx::MakerText.Get(HeaderOf(*block).data()),
                  "header " + std::to_string(index));
    }
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t* frame = frames[i].buffer();
        // Starting from 0, the three frames are numbered 0, 1 and 2, name headers 11, 12 and 11,
        // and only the last is damaged.
        const uint32_t n = first + i;
        EXPECT_EQ(platform::LoadLE16(frame), n % 2 == 0 ? 11 : 12) << i;
        const bool whole = frames[i].transferred() == kThermalFrame;
        for (int y : {0, 120, 239}) {
            // A frame cut short may lack the later rows, but its first row is there and can still
            // be checked.
            if (!whole && y != 0) continue;
            // A row is 320 x 2 = 640 bytes, and the frame number is stamped into its first pixel.
            EXPECT_EQ(platform::LoadLE16(frame + 8 + y * 640), static_cast<uint16_t>(n)) << y;
        }
        // Damage may show as missing bytes or as a nonzero FrameStatus. Either counts, and it must
        // occur on every third frame and no other.
        EXPECT_EQ(!whole || platform::LoadLE16(frame + 2) != 0, n % 3 == 2) << i;
    }
    // After the fourth frame the camera resets the bus (twice, which a waiter sees as one
    // or two), and its stream stops until the host starts it again.
    EXPECT_EQ(watcher->WaitBusReset(5000), kBusResetOccurred);
    // The watcher can be woken before the camera has finished stopping its stream, so the state
    // gets a short time to settle.
    for (int i = 0; i < 100 && camera->Streaming() != sim::StreamKind::Off; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(camera->Streaming(), sim::StreamKind::Off);
}

TEST_F(CameraTest, UnplugEndsTheSessionAndReplugStartsAfresh) {
    OpenAnswers();
    ASSERT_EQ(SendCommand(":dcam 1"), kOk);
    ASSERT_TRUE(answers->NextText().has_value());
    bus.Unplug(id);
    EXPECT_EQ(camera->Streaming(), sim::StreamKind::Off);
    // The old handle remains open but reports that the device is gone. After the replug the test
    // opens a new one.
    EXPECT_EQ(SendCommand("?ver"), kDeviceGone);
    EXPECT_FALSE(camera->SendMessage("*x"));
    bus.Replug(id);
    // The camera forgets the host's addresses, so a host has to write them again after a replug.
    EXPECT_EQ(camera->AnswerAddress(), 0u);
    std::unique_ptr<Device> again;
    ASSERT_EQ(bus.OpenDeviceList(camera->InterfaceClass())->Open(0, again), kOk);
    uint8_t q[4] = {};
    ASSERT_EQ(again->AsyncRead(Reg(corvane::reg::kHandshake, 4), q, 1000), kOk);
    EXPECT_EQ(platform::LoadBE32(q), corvane::kHandshakeReady);
}

// The same fixture and serial with the other camera line; the inherited helpers look up the
// interface through the camera and need no change.
class LumetraCameraTest : public CameraTest {
  protected:
    LumetraCameraTest() : CameraTest(sim::CameraLine::Lumetra) {}
};

TEST_F(LumetraCameraTest, FramesCarryA256SquareImageIn600ByteLines) {
    OpenAnswers();
    EXPECT_EQ(corvane::ulx::Width.Get(camera->Header(1).data()), 256);
    Listen(camera->Channel(), kThermalFrame, 1);
    ASSERT_EQ(SendCommand(":dcam 1"), kOk);
    ASSERT_TRUE(frames[0].Wait(2000));
    // Each line holds 256 x 2 = 512 bytes of pixels and 88 bytes of filling, so pixel (210, 120)
    // is at 120 x 600 + 420. The check at 512 reads the first filling word, which must be zero.
    const uint8_t* pixels = frames[0].buffer() + 8;
    for (int y : {0, 120, 255}) {
        for (int x : {0, 210, 255}) {
            EXPECT_EQ(platform::LoadLE16(pixels + y * 600 + 2 * x), camera->RawValue(x, y));
        }
        EXPECT_EQ(platform::LoadLE16(pixels + y * 600 + 512), 0);
    }
}

// ---- data-block transfers ----

constexpr uint64_t kDataRange = 0xA00000010000ull;
// Starts 0x10000 bytes after the data range, far beyond the few quadlets these tests transfer.
constexpr uint64_t kReadyRange = 0xA00000020000ull;

// The host side of one transfer: a driver-memory range for the data, a queued-buffer range for
// the ReadyMsg, and the descriptor written to register 0xE0.
class TransferTest : public CameraTest {
  protected:
    struct Outcome {
        Status descriptorWrite = kOk;
        // Stays empty when no ReadyMsg arrives in time, which some tests expect.
        std::optional<std::array<uint32_t, 2>> ready;  // host order
        std::vector<uint32_t> data;                    // the range afterwards, host order
    };

    // Carries one descriptor through from start to end. For a transfer to the camera, data is the
    // payload; in the other direction only its size counts. The access is that of the camera on
    // the host's range, so a transfer to the camera needs kAccessRead and one from it
    // kAccessWrite.
    Outcome Transfer(uint32_t word0, const std::vector<uint32_t>& data, uint32_t address,
                     uint32_t access, uint32_t waitMs = 2000) {
        Outcome out;
        // The top four bits of the first word give the direction: 5 towards the camera, 0xC from
        // it.
        const bool toCamera = (word0 >> 28) == 5;
        const uint32_t bytes = static_cast<uint32_t>(data.size() * 4);
        std::unique_ptr<Device> dataHandle, readyHandle;
        EXPECT_EQ(bus.OpenDeviceList(camera->InterfaceClass())->Open(0, dataHandle), kOk);
        EXPECT_EQ(bus.OpenDeviceList(camera->InterfaceClass())->Open(0, readyHandle), kOk);
        RangeSpec dataSpec;
        dataSpec.offset = kDataRange;
        dataSpec.length = bytes;
        dataSpec.access = access;
        dataSpec.notifyFlags = 0;
        EXPECT_EQ(dataHandle->CreateRange(dataSpec), kOk);
        std::vector<uint8_t> wire(bytes);
        for (size_t i = 0; i < data.size(); ++i) platform::StoreBE32(&wire[4 * i], data[i]);
        if (toCamera) {
            // The payload must be in place before the descriptor is written, since the camera may
            // fetch it straight away.
            EXPECT_EQ(dataHandle->WriteRangeMemory(0, wire.data(), bytes), kOk);
        }
        RangeSpec readySpec;
        readySpec.mode = RangeMode::QueuedBuffers;
        readySpec.offset = kReadyRange;
        readySpec.length = 8;
        EXPECT_EQ(readyHandle->CreateRange(readySpec), kOk);
        uint8_t readyBytes[8] = {};
        IoRequest readyRequest;
        readyRequest.Arm(readyBytes, sizeof readyBytes);
        // Queued before the descriptor write, so that even an immediate ReadyMsg finds a buffer.
        EXPECT_EQ(readyHandle->QueueRangeBuffer(readyRequest), kOk);

        // Eight quadlets: type word, byte count, data address, ReadyMsg address, camera address
        // and a zero. Both host addresses go low quadlet first.
        out.descriptorWrite = WriteQuadlets(
            corvane::reg::kTransfer,
            {word0, bytes, static_cast<uint32_t>(kDataRange),
             static_cast<uint32_t>(kDataRange >> 32), static_cast<uint32_t>(kReadyRange),
             static_cast<uint32_t>(kReadyRange >> 32), address, 0});
        if (readyRequest.Wait(waitMs) && readyRequest.status() == kOk) {
            EXPECT_EQ(readyRequest.transferred(), 8u);
            out.ready = std::array<uint32_t, 2>{platform::LoadBE32(readyBytes),
                                                platform::LoadBE32(readyBytes + 4)};
        }
        // The request and its buffer are locals, so an unanswered wait must be withdrawn before
        // they go out of scope.
        readyHandle->AbortRequests();
        // Read only after the ReadyMsg wait, when the camera has moved the data. In the direction
        // to the camera this simply returns the payload.
        EXPECT_EQ(dataHandle->ReadRangeMemory(0, wire.data(), bytes), kOk);
        for (size_t i = 0; i < data.size(); ++i)
            out.data.push_back(platform::LoadBE32(&wire[4 * i]));
        return out;
    }
};

TEST_F(TransferTest, RegisterBlockWrittenThenReadBack) {
    const std::vector<uint32_t> values = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    // The host swaps the address quadlet of a block it writes together with the data.
    const Outcome written = Transfer(0x5AAA5200, values, __builtin_bswap32(0x1000u), kAccessRead);
    EXPECT_EQ(written.descriptorWrite, kOk);
    ASSERT_TRUE(written.ready);
    // The ReadyMsg repeats the direction and the type byte: 0x5AAA5200 becomes 0x53005200, with a
    // 3 after the direction and a status byte of zero. The second quadlet is the byte count.
    EXPECT_EQ((*written.ready)[0], 0x53005200u);
    EXPECT_EQ((*written.ready)[1], 16u);
    EXPECT_EQ(camera->Memory(0x1000, 4), values);

    const Outcome read = Transfer(0xCAAA5200, std::vector<uint32_t>(4, 0), 0x1000, kAccessWrite);
    ASSERT_TRUE(read.ready);
    EXPECT_EQ((*read.ready)[0], 0xC3005200u);
    EXPECT_EQ((*read.ready)[1], 16u);
    EXPECT_EQ(read.data, values);
    const auto descriptors = camera->Transfers();
    ASSERT_EQ(descriptors.size(), 2u);
    EXPECT_EQ(descriptors[1][4], static_cast<uint32_t>(kReadyRange));
    EXPECT_EQ(descriptors[1][5], 0xA000u);
    EXPECT_EQ(camera->ReadyMessagesSent(), 2u);
}

TEST_F(TransferTest, TablesLieAtTheAddressesTheCameraAnswersAndTheOffsetTableReadyMsgIsFixed) {
    OpenAnswers();
    ASSERT_EQ(SendCommand("?gainadr"), kOk);
    EXPECT_EQ(answers->NextText(), "!gainadr " + std::to_string(sim::kGainTableAddress));
    ASSERT_EQ(SendCommand("?offadr"), kOk);
    EXPECT_EQ(answers->NextText(), "!offadr " + std::to_string(sim::kOffsetTableAddress));

    struct Case {
        uint32_t word0;
        uint32_t address;
        uint32_t access;
        uint32_t ready;
    };
    // The third row is the special one: a write to the offset table is answered with 0xC3 where
    // the gain table gives 0x53.
    const Case cases[] = {
        {0x5AAAFE00, sim::kGainTableAddress, kAccessRead, 0x5300FE00},
        {0xCAAAFE00, sim::kGainTableAddress, kAccessWrite, 0xC300FE00},
        {0x5AAAFE00, sim::kOffsetTableAddress, kAccessRead, 0xC300FE00},
        {0xCAAAFE00, sim::kOffsetTableAddress, kAccessWrite, 0xC300FE00},
    };
    for (const Case& c : cases) {
        // The payload is derived from the table's address, so the two tables hold different data.
        // These addresses are passed unswapped in both directions.
        const Outcome o = Transfer(c.word0, {c.address + 1, c.address + 2}, c.address, c.access);
        ASSERT_TRUE(o.ready) << std::hex << c.word0 << " " << c.address;
        EXPECT_EQ((*o.ready)[0], c.ready) << std::hex << c.word0 << " " << c.address;
    }
    EXPECT_EQ(camera->Memory(sim::kOffsetTableAddress, 2),
              (std::vector<uint32_t>{sim::kOffsetTableAddress + 1, sim::kOffsetTableAddress + 2}));
}

TEST_F(TransferTest, DataSetsWithoutAddressAreKeptPerType) {
    // The key is the type byte of the descriptor word, so 0x33 here matches 0xCAAA3300. The
    // address is zero in these transfers.
    camera->SetDataSet(0x33, {7, 8, 9});
    EXPECT_EQ(Transfer(0xCAAA3300, {0, 0, 0}, 0, kAccessWrite).data,
              (std::vector<uint32_t>{7, 8, 9}));
    const Outcome w = Transfer(0x5AAA4400, {1, 2}, 0, kAccessRead);
    ASSERT_TRUE(w.ready);
    EXPECT_EQ((*w.ready)[0], 0x53004400u);
    EXPECT_EQ(camera->DataSet(0x44), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(camera->DataSet(0x33), (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(TransferTest, ReadyMsgFaults) {
    CorvaneCamera::Faults f;
    f.readyStatus = 0x21;
    f.readyArgument = 0x07;
    camera->SetFaults(f);
    const Outcome flagged = Transfer(0xCAAA5200, {0}, 0x40, kAccessWrite);
    ASSERT_TRUE(flagged.ready);
    // Shows the layout of the word: 0xC3, then the status 0x21, the type 0x52 and the argument
    // 0x07.
    EXPECT_EQ((*flagged.ready)[0], 0xC3215207u);

    // Back to defaults first, so that the status and argument set above do not carry over.
    f = {};
    f.noReadyMsg = true;
    camera->SetFaults(f);
    camera->SetMemory(0x40, {0xCAFE});
    const uint32_t readyBefore = camera->ReadyMessagesSent();
    EXPECT_FALSE(Transfer(0xCAAA5200, {0}, 0x40, kAccessWrite, 300).ready);
    EXPECT_EQ(camera->ReadyMessagesSent(), readyBefore);
}

TEST_F(TransferTest, DescriptorsTheCameraCannotCarryOutAreRefused) {
    // Each row breaks one rule. The last has six quadlets where the register takes eight.
    const std::vector<std::vector<uint32_t>> bad = {
        {0x1AAA5200, 4, 0, 0xA000, 0, 0xA000, 0, 0},  // no direction
        {0x5BBB5200, 4, 0, 0xA000, 0, 0xA000, 0, 0},  // no 0xAAA
        {0x5AAA5200, 0, 0, 0xA000, 0, 0xA000, 0, 0},  // no bytes
        {0x5AAA5200, 6, 0, 0xA000, 0, 0xA000, 0, 0},  // not whole quadlets
        {0x5AAA5200, sim::kMaxTransferBytes + 4, 0, 0xA000, 0, 0xA000, 0, 0},
        {0x5AAA5200, 4, 0, 0xA000, 0, 0xA000},  // short descriptor
    };
    for (const auto& words : bad)
        EXPECT_NE(WriteQuadlets(corvane::reg::kTransfer, words), kOk) << std::hex << words[0];
    // The refusal shows in the status of the write itself, and no ReadyMsg follows.
    EXPECT_EQ(camera->ReadyMessagesSent(), 0u);
}

TEST_F(TransferTest, ARangeWithoutTheAccessTheDirectionNeedsGetsNoReadyMsg) {
    const uint32_t failedBefore = camera->FailedWrites();
    // The camera has to write into this range but is granted only reading; the next line is the
    // reverse case.
    EXPECT_FALSE(Transfer(0xCAAA5200, {0, 0}, 0x80, kAccessRead, 300).ready);
    EXPECT_FALSE(Transfer(0x5AAA5200, {1, 2}, __builtin_bswap32(0x80u), kAccessWrite, 300).ready);
    // The camera's thread counts the failed data moves; wait for both.
    const uint32_t start = platform::TickCount();
    // The unsigned difference stays right even when the tick counter wraps around. The limit turns
    // a missing count into a failed check and not an endless loop.
    while (camera->FailedWrites() < failedBefore + 2 && platform::TickCount() - start < 5000) {
        platform::SleepMs(1);
    }
    EXPECT_EQ(camera->FailedWrites(), failedBefore + 2);
    // The failed fetch must not have stored the payload {1, 2}.
    EXPECT_EQ(camera->Memory(0x80, 2), (std::vector<uint32_t>{0, 0}));
}

// ---- CORVANE_SIM ----

TEST(CorvaneSimEnvironment, AttachesTheListedCameras) {
    ::setenv("CORVANE_SIM", "1234,lumetra:0x22", 1);
    // The variable is needed only during this call and is removed before the first assertion, so a
    // failure cannot leave it set for later tests. Serials may be hexadecimal, and an entry
    // without a prefix is a Corvane camera.
    auto bus = sim::AttachFromEnvironment();
    ::unsetenv("CORVANE_SIM");
    ASSERT_NE(bus, nullptr);
    EXPECT_NE(sim::FindCamera(*bus, 1234), nullptr);
    EXPECT_NE(sim::FindCamera(*bus, 0x22, sim::CameraLine::Lumetra), nullptr);
    EXPECT_EQ(bus->CountDevices(sim::CameraInterfaceGuid(sim::CameraLine::Corvane)), 1u);
    // With the variable unset no bus is created at all.
    EXPECT_EQ(sim::AttachFromEnvironment(), nullptr);
}

TEST(CorvaneSimEnvironment, ACameraListedTwiceIsAttachedOnce) {
    ::setenv("CORVANE_SIM", "9,9,lumetra:9", 1);
    auto bus = sim::AttachFromEnvironment();
    ::unsetenv("CORVANE_SIM");
    ASSERT_NE(bus, nullptr);
    // The repeated 9 is dropped, but lumetra:9 is a camera of its own: identity is the line
    // together with the serial.
    EXPECT_EQ(bus->Devices().size(), 2u);
    EXPECT_NE(sim::FindCamera(*bus, 9), nullptr);
    EXPECT_NE(sim::FindCamera(*bus, 9, sim::CameraLine::Lumetra), nullptr);
}

}  // namespace
