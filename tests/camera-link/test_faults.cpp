// The camera link under faults and load: readers held in the middle of a copy, damaged and short
// frames, bursts of bus resets, closing while a stream runs, and arguments that must be refused
// at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/receive_picture.h"
#include "platform/bytes.h"
#include "platform/trace.h"
#include "protocol/ulx_header.h"
#include "sim_fixture.h"

namespace {

using testsupport::SimLink;

constexpr size_t kHeaderBytes = 1728;
constexpr size_t kRecordBytes = kHeaderBytes + 320 * 240 * 2;
const std::vector<uint8_t> kCycle = {11, 12, 13, 14};

// What a record made from cycled, row-stamped frames says: the frame number of its first row,
// and whether every row and the header belong to that frame.
struct RecordCheck {
    uint16_t frame = 0;
    bool rowsAgree = true;
    bool headerAgrees = true;
};

RecordCheck CheckRecord(const uint8_t* record) {
    RecordCheck check;
    check.frame = platform::LoadLE16(record + kHeaderBytes);
    for (int y = 0; y < 240; ++y) {
        if (platform::LoadLE16(record + kHeaderBytes + y * 640) != check.frame)
            check.rowsAgree = false;
    }
    const std::string named = "header " + std::to_string(kCycle[check.frame % kCycle.size()]);
    check.headerAgrees = corvane::ulx::MakerText.Get(record) == named;
    return check;
}

// Memory whose one page traps: a copy into it stops at that page until the test lets it go,
// as a reader descheduled in the middle of its copy would stop.
class TrappedBuffer {
  public:
    TrappedBuffer(size_t bytes, size_t trapAt) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        size_ = (bytes + page - 1) / page * page;
        void* memory =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<uint8_t*>(memory);
        trap_ = base_ + trapAt / page * page;
        page_ = page;
        held_ = false;
        release_ = false;
        instance_ = this;
        struct sigaction action {};
        action.sa_sigaction = &TrappedBuffer::OnFault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGSEGV, &action, &previous_);
        ::mprotect(trap_, page_, PROT_NONE);
    }
    ~TrappedBuffer() {
        Release();
        ::sigaction(SIGSEGV, &previous_, nullptr);
        instance_ = nullptr;
        ::munmap(base_, size_);
    }
    TrappedBuffer(const TrappedBuffer&) = delete;
    TrappedBuffer& operator=(const TrappedBuffer&) = delete;

    uint8_t* data() { return base_; }
    // Whether a copy reached the trap within 10 s (real time).
    bool WaitHeld() {
        for (int i = 0; i < 10'000 && !held_.load(); ++i) ::usleep(1000);
        return held_.load();
    }
    void Release() {
        ::mprotect(trap_, page_, PROT_READ | PROT_WRITE);
        release_ = true;
    }

  private:
    static void OnFault(int signal, siginfo_t* info, void* context) {
        TrappedBuffer* self = instance_;
        auto* at = static_cast<uint8_t*>(info->si_addr);
        if (self == nullptr || at < self->trap_ || at >= self->trap_ + self->page_) {
            // Not ours: the fault it is.
            ::sigaction(SIGSEGV, &self->previous_, nullptr);
            (void)signal;
            (void)context;
            return;
        }
        self->held_ = true;
        const timespec pause{0, 1'000'000};
        while (!self->release_.load()) ::nanosleep(&pause, nullptr);
    }

    static inline TrappedBuffer* instance_ = nullptr;
    uint8_t* base_ = nullptr;
    uint8_t* trap_ = nullptr;
    size_t size_ = 0;
    size_t page_ = 0;
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    struct sigaction previous_ {};
};

class Faults : public SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        camera_ = Plug(4711);
    }
    void Open() { ASSERT_EQ(LoadAndOpen(4711), 0); }
    void SetFaults(const std::function<void(sim::CorvaneCamera::Faults&)>& change) {
        auto faults = camera_->GetFaults();
        change(faults);
        camera_->SetFaults(faults);
    }
    // Calls `grab` until it answers something other than "no new frame" (3 s of ticks).
    template <typename Grab>
    int32_t Next(Grab&& grab) {
        const uint32_t start = platform::TickCount();
        int32_t result;
        do {
            result = grab();
            if (result != LINK_ERR_NO_IMAGE) return result;
            platform::SleepMs(2);
        } while (platform::TickCount() - start < 3000);
        return result;
    }
    int32_t NextRecord(uint8_t* record) {
        return Next([&] { return crvn_image_grab_latest(0, record, 0, nullptr, nullptr); });
    }
    corvane::CameraSlot& Slot() { return corvane::SlotAt(0); }

    std::shared_ptr<sim::CorvaneCamera> camera_;
};

// A reader held in the middle of its copy while the camera sends more than a ring of frames:
// the record it hands out is still one frame under that frame's header.
class HeldReader : public Faults, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldReader, HandsOutOneWholeFrame) {
    const bool byPosition = GetParam();
    SetFaults([](auto& f) { f.cycleHeaders = kCycle; });
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> warmup(kRecordBytes);
    ASSERT_EQ(NextRecord(warmup.data()), LINK_OK);

    TrappedBuffer record(kRecordBytes, kHeaderBytes + 320 * 240);
    std::atomic<int32_t> result{1};
    std::thread reader([&] {
        const uint32_t start = platform::TickCount();
        int32_t r = LINK_ERR_NO_IMAGE;
        // By position: the ring's positions in turn until one holds a whole frame.
        for (int32_t pos = 0; r == LINK_ERR_NO_IMAGE && platform::TickCount() - start < 3000;
             pos = (pos + 1) % 32) {
            r = byPosition ? crvn_get_imglooppos(0, record.data(), pos)
                           : crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr);
        }
        result = r;
    });
    const bool held = record.WaitHeld();
    if (held) {
        EXPECT_TRUE(camera_->WaitFrames(80, 10'000));
    }
    record.Release();
    reader.join();
    ASSERT_TRUE(held) << "no copy reached the trap";
    ASSERT_EQ(result.load(), LINK_OK);
    const RecordCheck check = CheckRecord(record.data());
    EXPECT_TRUE(check.rowsAgree) << "rows of two frames";
    EXPECT_TRUE(check.headerAgrees) << "under another frame's header";

    // The receiver goes on once the copy is done.
    std::vector<uint8_t> next(kRecordBytes);
    EXPECT_EQ(NextRecord(next.data()), LINK_OK);
    EXPECT_GT(static_cast<uint16_t>(CheckRecord(next.data()).frame - check.frame), 0);
}

INSTANTIATE_TEST_SUITE_P(LatestAndByPosition, HeldReader, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ByPosition" : "Latest"; });

// Waits (real time, at most 10 s) until `done` holds.
template <typename Done>
bool Eventually(Done&& done) {
    for (int i = 0; i < 2000 && !done(); ++i) ::usleep(5000);
    return done();
}

TEST_F(Faults, AShortFrameIsDroppedAndTheStreamGoesOn) {
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record(kRecordBytes);
    ASSERT_EQ(NextRecord(record.data()), LINK_OK);
    SetFaults([](auto& f) {
        f.shortFramePackets = 10;
        f.faultFrames = 1;
    });
    ASSERT_TRUE(Eventually([&] { return camera_->GetFaults().faultFrames == 0; }));
    ASSERT_TRUE(camera_->WaitFrames(2, 5000));
    // What was published before the short frame is taken; the stream must bring new frames.
    while (crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr) == LINK_OK) {
    }
    ASSERT_TRUE(camera_->WaitFrames(2, 5000));
    EXPECT_EQ(NextRecord(record.data()), LINK_OK);
    EXPECT_EQ(Slot().Grab.load(), 1);
}

TEST_F(Faults, ARunOfShortFramesStopsTheStreamVisibly) {
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record(kRecordBytes);
    ASSERT_EQ(NextRecord(record.data()), LINK_OK);
    SetFaults([](auto& f) { f.shortFramePackets = 10; });
    ASSERT_TRUE(Eventually([&] { return Slot().Grab.load() == 0; }))
        << "the stream is given up after a run of damaged frames";
    EXPECT_EQ(crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr), LINK_ERR_FAILED)
        << "the caller sees the stream stopped, not a frame still to come";
    SetFaults([](auto& f) { f.shortFramePackets = 0; });
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK) << "and can start it again";
    EXPECT_EQ(NextRecord(record.data()), LINK_OK);
}

// Bursts of bus resets, most of them while the stream restarts after the one before.
class ResetBurst : public Faults, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ResetBurst, LeavesTheStreamRunning) {
    SetFaults([](auto& f) { f.dcamState = GetParam(); });
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record(kRecordBytes);
    ASSERT_EQ(NextRecord(record.data()), LINK_OK);
    // Five resets 30 ms apart; then five more, each as soon as the camera streams again, so
    // that it comes while the link is still finishing the restart it began for the last one.
    for (int i = 0; i < 5; ++i) {
        bus_->ResetBus();
        platform::SleepMs(30);
    }
    for (int i = 0; i < 5; ++i) {
        if (!Eventually([&] { return camera_->Streaming() == sim::StreamKind::Thermal; })) break;
        bus_->ResetBus();
    }
    ASSERT_TRUE(Eventually([&] { return camera_->Streaming() == sim::StreamKind::Thermal; }));
    while (crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr) == LINK_OK) {
    }
    EXPECT_EQ(Next([&] {
                  const int32_t r = crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr);
                  // Asked again while a restart is still under way.
                  return r == LINK_ERR_FAILED ? LINK_ERR_NO_IMAGE : r;
              }),
              LINK_OK);
    EXPECT_EQ(Slot().Grab.load(), 1);
}

TEST_P(ResetBurst, ARestartThatFailsClearsGrab) {
    SetFaults([](auto& f) { f.dcamState = GetParam(); });
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record(kRecordBytes);
    ASSERT_EQ(NextRecord(record.data()), LINK_OK);
    // The camera refuses every start from now on.
    SetFaults([](auto& f) {
        f.rejectCommands = true;
        f.confirmWrongLength = true;
    });
    for (int i = 0; i < 5; ++i) {
        bus_->ResetBus();
        platform::SleepMs(30);
    }
    ASSERT_TRUE(Eventually([&] { return Slot().Grab.load() == 0; }));
    EXPECT_EQ(crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr), LINK_ERR_FAILED);
    SetFaults([](auto& f) {
        f.rejectCommands = false;
        f.confirmWrongLength = false;
    });
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    EXPECT_EQ(NextRecord(record.data()), LINK_OK);
}

INSTANTIATE_TEST_SUITE_P(GrabControlAndDcam, ResetBurst, ::testing::Values(0x6u, 0x7u),
                         [](const auto& info) {
                             return info.param == 0x6 ? "GrabControl" : "Dcam";
                         });

// A camera closed while one of its streams runs opens again with neither running.
class CloseWhileStreaming : public Faults, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseWhileStreaming, ReopenedCameraStartsEitherStream) {
    const bool display = GetParam();
    Open();
    std::vector<uint8_t> record(kRecordBytes);
    std::vector<uint8_t> picture(76'800);
    auto nextPicture = [&] {
        return Next([&] { return crvn_image_dcam_latest(0, picture.data(), nullptr); });
    };
    if (display) {
        ASSERT_EQ(crvn_image_dcam(0, 1), LINK_OK);
        ASSERT_EQ(nextPicture(), LINK_OK);
    } else {
        ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
        ASSERT_EQ(NextRecord(record.data()), LINK_OK);
    }
    ASSERT_EQ(crvn_close_connect(0), LINK_OK);
    EXPECT_EQ(Slot().Grab.load(), 0);
    EXPECT_EQ(Slot().DcamGrab.load(), 0);
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Off);

    ASSERT_EQ(crvn_open_connect(4711), 0);
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK) << "the thermal stream starts";
    EXPECT_EQ(NextRecord(record.data()), LINK_OK);
    ASSERT_EQ(crvn_image_grab_stop(0), LINK_OK);
    ASSERT_EQ(crvn_image_dcam(0, 1), LINK_OK) << "and the display stream";
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Display);
    EXPECT_EQ(nextPicture(), LINK_OK);
}

INSTANTIATE_TEST_SUITE_P(DisplayAndThermal, CloseWhileStreaming, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Display" : "Thermal"; });

TEST_F(Faults, RefusedAtOnce) {
    Open();
    // An idle camera: no stream is started for a snapshot that has nowhere to go.
    EXPECT_EQ(crvn_image_snap(0, nullptr, 1000, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_image_snap8(0, nullptr, 1000), LINK_ERR_FAILED);
    for (const std::string& command : camera_->Commands()) EXPECT_NE(command, "?dcam");
    // A running stream: the answer comes before the camera sent many frames, not after the
    // time-out.
    camera_->SetFrameRate(1000.0);
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::atomic<int> answered{0};
    std::thread snapper([&] {
        if (crvn_image_snap(0, nullptr, 20'000, nullptr) == LINK_ERR_FAILED) ++answered;
        if (crvn_image_snap8(0, nullptr, 20'000) == LINK_ERR_FAILED) ++answered;
    });
    const uint32_t sentBefore = camera_->FramesSent();
    Eventually([&] { return answered.load() == 2 || camera_->FramesSent() - sentBefore > 2000; });
    EXPECT_EQ(answered.load(), 2);
    snapper.join();
    EXPECT_EQ(crvn_image_grab_stop(0), LINK_OK);

    // -1 is no open handle, whatever free slot holds it.
    EXPECT_EQ(crvn_set_synthheader(-1, 1), LINK_ERR_FAILED);
    for (int i = 1; i < corvane::kSlotCount; ++i)
        EXPECT_EQ(corvane::SlotAt(i).SynthState.load(), 0) << i;
    EXPECT_EQ(crvn_set_synthheader(0, 1), LINK_OK);
    EXPECT_EQ(crvn_set_synthheader(0, 0), LINK_OK);
}

}  // namespace
