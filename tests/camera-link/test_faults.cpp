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

}  // namespace
