// Discovery, connection, commands and messages through the exports, against simulated cameras
// on the simulated bus.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "camera-link/cam_slots.h"
#include "camera-link/header_puffer.h"
#include "protocol/camera_ids.h"
#include "protocol/ulx_header.h"
#include "sim_fixture.h"

namespace {

using testsupport::SimLink;

using Connection = SimLink;

// The ini file selects which camera line the library looks for. Without an entry the Lumetra
// camera with serial 12 is passed over, and the two others are listed in the order they were
// plugged in; with Lumetra=1 only serial 12 remains.
TEST_F(Connection, FindsTheCamerasOfTheConfiguredLine) {
    Plug(4711);
    Plug(12, sim::CameraLine::Lumetra);
    Plug(0x0815);
    Load();
    int32_t count = 0;
    int32_t serials[16] = {};
    EXPECT_EQ(crvn_find_cameras(&count, serials), LINK_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(serials[0], 4711);
    EXPECT_EQ(serials[1], 0x0815);
    // The search switches the wait cursor on once and off once. A missing false would leave the
    // user with the wait cursor.
    EXPECT_EQ(ui_.CursorChanges(), (std::vector<bool>{true, false}));
    Unload();

    // The line is chosen when the library loads, so the file has to change between Unload and
    // Load.
    WriteIni("[Version]\nLumetra=1\n");
    Load();
    EXPECT_EQ(crvn_find_cameras_fast(&count, serials), LINK_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(serials[0], 12);
    const int32_t handle = crvn_open_connect(12);
    EXPECT_EQ(handle, 0);
    // The slot's high GUID word combines the product bits with the serial number, here 12 in the
    // low bits.
    EXPECT_EQ(corvane::SlotAt(0).GuidHi.load(), corvane::kLumetraProductBits | 12u);
}

TEST_F(Connection, OpenCloseAndTheirRefusals) {
    for (uint16_t serial : {1, 2, 3, 4, 5}) Plug(serial);
    Load();  // the load enumerates: no crvn_find_cameras needed
    EXPECT_EQ(crvn_open_connect(77), LINK_ERR_UNKNOWN);
    EXPECT_EQ(crvn_open_connect(-1), LINK_ERR_UNKNOWN);
    // Serial 3 was plugged in third, so it gets slot 2. The handle is the slot index and does not
    // depend on the order of opening.
    const int32_t first = crvn_open_connect(3);
    EXPECT_EQ(first, 2) << "slots follow the enumeration order";
    EXPECT_EQ(crvn_test_connect(first), LINK_OK);
    // The same call has two different refusals in this test. With one camera open it reports that
    // the camera is already open; once five are open, the limit is checked first and the result is
    // LINK_ERR_FAILED.
    EXPECT_EQ(crvn_open_connect(3), LINK_ERR_ALREADY_OPEN);
    for (int32_t serial : {1, 2, 4, 5}) EXPECT_GE(crvn_open_connect(serial), 0);
    EXPECT_EQ(corvane::Link().OpenCount.load(), 5);
    EXPECT_EQ(crvn_open_connect(3), LINK_ERR_FAILED) << "five cameras are open";
    EXPECT_EQ(crvn_close_connect(first), LINK_OK);
    // After the close the handle is no longer valid for closing, while the connection test still
    // accepts it and answers with its own code for a camera that is not connected.
    EXPECT_EQ(crvn_close_connect(first), LINK_ERR_UNKNOWN);
    EXPECT_EQ(crvn_test_connect(first), LINK_ERR_NOT_CONNECTED);
    // The close handshake reaches the camera.
    const auto writes = cameras_[2]->HandshakeWrites();
    // This must stop the test when nothing was written, because front and back on an empty vector
    // are undefined.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), 0x11111111u);
    EXPECT_EQ(writes.back(), 0x33333333u);
    // Closing lowers the open count from five to four, which makes room again, and the enumeration
    // order is unchanged, so the camera returns to slot 2.
    EXPECT_EQ(crvn_open_connect(3), first) << "a closed camera opens again";
}

// The handshake value read from the camera decides this before the host writes anything: the open
// fails, exactly one warning box appears, and the camera has seen no handshake write.
TEST_F(Connection, CameraDemandingAnotherCommandLengthShowsItsBoxOnce) {
    auto camera = Plug(4711);
    sim::CorvaneCamera::Faults faults;
    faults.handshake = 0x44444444;
    camera->SetFaults(faults);
    EXPECT_EQ(LoadAndOpen(4711), LINK_ERR_FAILED);
    const auto boxes = ui_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Dll-Version für Kameras mit Kommamdolänge 32 erforderlich!");
    EXPECT_EQ(boxes[0].caption, "Falsche Dll-Version");
    EXPECT_EQ(boxes[0].icon, platform::ui::Icon::Warning);
    EXPECT_TRUE(camera->HandshakeWrites().empty());
}

TEST_F(Connection, CameraSlowToBecomeReadyIsRetried) {
    platform::ScopedTimeScale fast(20.0);
    auto camera = Plug(4711);
    // The camera reports that it is not ready at first. The open must wait this out and still
    // return handle 0; the command afterwards shows that the connection works and not just that
    // the open returned.
    camera->SetNotReady(1500, 0);
    EXPECT_EQ(LoadAndOpen(4711), 0);
    char answer[2048];
    EXPECT_EQ(crvn_operate_command(0, "?ver", answer, 2000), LINK_OK);
    EXPECT_EQ(std::string(answer).substr(0, 4), "!ver");
}

TEST_F(Connection, UnreadableHostInformationRetriesThenFails) {
    platform::ScopedTimeScale fast(50.0);
    Plug(4711);
    bus_->SetHostInfoFails(true);
    EXPECT_EQ(LoadAndOpen(4711), LINK_ERR_FAILED);
    // A failed open must not leave the slot marked as connected. Otherwise the second attempt
    // below, made once the host information is readable again, would be refused instead of getting
    // handle 0.
    EXPECT_EQ(corvane::SlotAt(0).Connected.load(), 0);
    bus_->SetHostInfoFails(false);
    EXPECT_EQ(crvn_open_connect(4711), 0);
}

// A node on the camera's interface class that is no camera of this library.
class OtherNode final : public sim::BusDevice {
  public:
    explicit OtherNode(uint32_t n) : n_(n) {}
    // The high word 0x1000 tells the node apart from a camera and the low word keeps the ids
    // distinct: for n = 5 the id is 0x0000100000000005.
    uint64_t UniqueId() const override { return (uint64_t{0x1000} << 32) | n_; }
    // Sharing the cameras' interface class makes the enumeration find this node at all, so that it
    // takes up an index.
    platform::Guid InterfaceClass() const override { return corvane::kCorvaneInterface; }
    sim::Reply Read(uint64_t, uint8_t*, uint32_t) override { return {}; }
    sim::Reply Write(uint64_t, const uint8_t*, uint32_t) override { return {}; }
    void OnAttach(std::shared_ptr<sim::BusPort>) override {}
    void OnDetach() override {}

  private:
    uint32_t n_;
};

// The return value is an enumeration status and not a link code: 2 when nothing is found and
// indices are missing, 0 when a camera is found, 4 when every index is taken but none belongs to a
// camera.
TEST_F(Connection, CamGuidsReportsTheEnumerationStatus) {
    Load();
    // Starts at a value other than 0, so the check below proves that the export writes the count
    // even when it finds nothing.
    uint16_t count = 9;
    int32_t serials[16] = {};
    EXPECT_EQ(crvn_get_camguids(&count, serials), 2) << "no camera, indices missing";
    EXPECT_EQ(count, 0);
    auto camera = Plug(4711);
    EXPECT_EQ(crvn_get_camguids(&count, serials), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(serials[0], 4711);
    // The camera has to leave the bus first, or it would take one of the indices and be found
    // among the 63 nodes.
    bus_->Detach(Id(4711));
    // Every index 0..62 taken by nodes that are not cameras: none found, none missing.
    for (uint32_t i = 0; i < 63; ++i) bus_->Attach(std::make_shared<OtherNode>(i));
    EXPECT_EQ(crvn_get_camguids(&count, serials), 4);
    EXPECT_EQ(count, 0);
}

// The search keeps trying for 40 seconds and then returns LINK_OK with a count of 0, so callers
// must look at the count and not at the return code. The scaled clock shortens the real wait.
TEST_F(Connection, FindWithoutCameraGivesUpAfterFortySeconds) {
    platform::ScopedTimeScale fast(200.0);
    Load();
    int32_t count = 3;
    // The preset 7 and the count of 3 make it visible that the export clears both outputs when no
    // camera is found.
    int32_t serials[16] = {7};
    // Taken after Load, which enumerates by itself, so that only the search is measured.
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(crvn_find_cameras(&count, serials), LINK_OK);
    const uint32_t took = platform::TickCount() - start;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(serials[0], 0);
    EXPECT_GE(took, 40'000u);
    EXPECT_LT(took, 45'000u);
}

class Commands : public SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        camera_ = Plug(4711);
        // The tests below use handle 0 directly. If this assertion fails, GoogleTest skips the
        // test body.
        ASSERT_EQ(LoadAndOpen(4711), 0);
    }
    std::shared_ptr<sim::CorvaneCamera> camera_;
};

TEST_F(Commands, OperateCommandReturnsTheCamerasAnswer) {
    char answer[2048];
    EXPECT_EQ(crvn_operate_command(0, "?dcam", answer, 2000), LINK_OK);
    EXPECT_EQ(std::string(answer).substr(0, 5), "!dcam");
    // LINK_OK says only that an answer arrived. A command the camera rejects still returns it,
    // with the rejection in the text, and CheckAnswer is what turns "!ERR" into 0.
    EXPECT_EQ(crvn_operate_command(0, "?nonsense", answer, 2000), LINK_OK);
    EXPECT_EQ(std::string(answer).substr(0, 4), "!ERR");
    EXPECT_EQ(corvane::CheckAnswer(0, answer, "?nonsense", 0), 0);
    EXPECT_EQ(camera_->Commands().back(), "?nonsense");
}

TEST_F(Commands, TimeOutsAndLateAnswers) {
    char answer[2048];
    auto faults = camera_->GetFaults();
    faults.noAnswer = true;
    camera_->SetFaults(faults);
    EXPECT_EQ(crvn_operate_command(0, "?ver", answer, 100), LINK_ERR_TIMEOUT);
    // A time-out of 0 must return at once with the time-out code and must not mean waiting without
    // limit.
    EXPECT_EQ(crvn_operate_command(0, "?ver", answer, 0), LINK_ERR_TIMEOUT);
    faults.noAnswer = false;
    faults.answerDelayMs = 300;
    camera_->SetFaults(faults);
    // The camera answers after 300 ms but the caller gives up after 50, so the answer arrives with
    // nobody waiting for it. The next exchange must not take it for its own.
    EXPECT_EQ(crvn_operate_command(0, "?ver", answer, 50), LINK_ERR_TIMEOUT);
    platform::SleepMs(500);  // the late "!ver" is in the ring now
    faults.answerDelayMs = 0;
    camera_->SetFaults(faults);
    EXPECT_EQ(crvn_operate_command(0, "?dcam", answer, 2000), LINK_OK);
    EXPECT_EQ(std::string(answer).substr(0, 5), "!dcam") << "the stale answer was discarded";
}

// The limit is 128 characters without the terminator: 128 pass and 129 are refused. The two
// exports report the same failure differently, LINK_ERR_FAILED from sending alone and
// LINK_ERR_SEND from the full exchange, and an unplugged camera follows the same split.
TEST_F(Commands, TooLongAndUnsendableCommands) {
    const std::string longest(128, 'x');
    const std::string tooLong(129, 'x');
    char answer[2048];
    EXPECT_EQ(crvn_send_command(0, longest.c_str()), LINK_OK);
    EXPECT_EQ(crvn_send_command(0, tooLong.c_str()), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_operate_command(0, tooLong.c_str(), answer, 100), LINK_ERR_SEND);
    EXPECT_EQ(crvn_send_command(0, nullptr), LINK_ERR_FAILED);
    bus_->Unplug(Id(4711));
    EXPECT_EQ(crvn_operate_command(0, "?ver", answer, 100), LINK_ERR_SEND);
    EXPECT_EQ(crvn_send_command(0, "?ver"), LINK_ERR_FAILED);
}

TEST_F(Commands, TenUnreadAnswersDropTheEleventh) {
    char answer[2048];
    // Empties the ring of answers left from opening the camera; any leftover would take a place
    // and upset the count of ten below.
    while (crvn_recv_answer(0, answer) == LINK_OK) {
    }
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(crvn_send_command(0, ("?q" + std::to_string(i)).c_str()), LINK_OK);
    // Gives the answers time to arrive. Reading earlier could free a place in the ring, and then
    // the eleventh answer would fit.
    platform::SleepMs(200);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(crvn_recv_answer(0, answer), LINK_OK) << i;
    EXPECT_EQ(crvn_recv_answer(0, answer), LINK_ERR_NO_ANSWER);
    EXPECT_EQ(crvn_operate_command(0, "?ver", answer, 2000), LINK_OK) << "answers arrive again";
}

// Four threads exchange commands with one camera while a fifth starts and stops its stream
// through ":dcam" commands of the library's own: every answer is the one to its own command.
TEST_F(Commands, ConcurrentExchangesNeverTakeAnotherThreadsAnswer) {
    auto faults = camera_->GetFaults();
    faults.dcamState = 0x7;  // the thermal stream starts and stops through ":dcam" exchanges
    camera_->SetFaults(faults);
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::atomic<int> crossed{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char answer[2048];
            for (int i = 0; i < kRounds; ++i) {
                // The text is unique to thread and round, such as "t2-17", and the camera echoes
                // it. An answer taken by the wrong thread, or left from an earlier round,
                // therefore cannot match.
                const std::string mine = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (crvn_operate_command(0, ("?echo " + mine).c_str(), answer, 2000) != LINK_OK) {
                    ++failed;
                } else if (mine != answer) {
                    ++crossed;
                }
            }
        });
    }
    int streamFailures = 0;
    for (int i = 0; i < 10; ++i) {
        if (crvn_image_grab(0, 1) != LINK_OK) ++streamFailures;
        if (crvn_image_grab_stop(0) != LINK_OK) ++streamFailures;
    }
    // The threads use the counters and the failure counts by reference, so they must have finished
    // before the totals are read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(crossed.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(streamFailures, 0) << "the library's own exchanges got their own answers";
}

TEST_F(Commands, MessagesAndHeadersFromTheCamera) {
    char text[2048];
    // The camera's own first message.
    const uint32_t start = platform::TickCount();
    // Fetches the first message within 2 seconds and so takes it out of the ring, which leaves the
    // ring empty for the count below.
    while (crvn_recv_message(0, text) != LINK_OK && platform::TickCount() - start < 2000)
        platform::SleepMs(5);
    EXPECT_EQ(std::string(text), "*status ready");
    // One block per queued receive buffer: the camera paces itself as a device would after a
    // busy acknowledgement.
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(camera_->SendMessage("*key " + std::to_string(i))) << i;
        platform::SleepMs(2);
    }
    // The ring keeps the newest 30 messages. Of "*key 0" to "*key 30" the oldest is pushed out,
    // leaving 1 to 30. "*nuc" is not queued: if it were, it would push out "*key 1" and appear
    // last.
    ASSERT_TRUE(camera_->SendMessage("*nuc"));
    platform::SleepMs(100);
    std::vector<std::string> texts;
    while (crvn_recv_message(0, text) == LINK_OK) texts.emplace_back(text);
    ASSERT_EQ(texts.size(), 30u);
    EXPECT_EQ(texts.front(), "*key 1");
    EXPECT_EQ(texts.back(), "*key 30");
    EXPECT_EQ(crvn_recv_message(0, text), LINK_ERR_FAILED);

    corvane::HeaderPuffer* puffer = corvane::SlotAt(0).Puffer.load();
    ASSERT_NE(puffer, nullptr);
    const int base = puffer->Cursor();
    // Fifty headers bring the cursor back to where it began, so the buffer wraps after 50 entries
    // or a divisor of that. The starting position is read from the buffer because headers may have
    // arrived before.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(camera_->SendHeader(static_cast<uint8_t>(100 + i)));
        platform::SleepMs(2);
    }
    platform::SleepMs(100);
    EXPECT_EQ(puffer->Cursor(), base);
    // Index 7 lies outside the 100 to 149 just sent, so finding it at the starting position shows
    // that the new header replaced the oldest entry.
    ASSERT_TRUE(camera_->SendHeader(7));
    platform::SleepMs(50);
    EXPECT_EQ(puffer->IndexAt(base), 7);
    corvane::UlxHeader header{};
    EXPECT_EQ(puffer->Find(7, header.data()), base);
    EXPECT_EQ(header, camera_->Header(7)) << "the header arrives as the camera holds it";
}

}  // namespace
