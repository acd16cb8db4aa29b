// Result codes, slot lookup, answer judgement, the text rings and the message parser, driven
// with the blocks exactly as the camera writes them (big-endian quadlets).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera-link/cam_msg.h"
#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/editor_dialogs.h"
#include "camera-link/header_puffer.h"
#include "camera-link/library.h"
#include "camera-link/text_ring.h"
#include "corvane.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "protocol/ulx_header.h"
#include "support/ui_recorder.h"

namespace {

using namespace corvane;

// Several statuses share a code: 5 and 6 both give -3, and -124 is the general code that 1, 3, 4,
// 8, 11, 12, 14 and the negative -1 fall back to.
TEST(MapStatus, Table) {
    const std::vector<std::pair<int, int>> rows = {{0, 0},     {1, -124},  {2, -2},    {3, -124},
                                                   {4, -124},  {5, -3},    {6, -3},    {7, -202},
                                                   {8, -124},  {9, -203},  {10, -123}, {11, -124},
                                                   {12, -124}, {13, -201}, {14, -124}, {-1, -124}};
    for (auto [status, code] : rows) EXPECT_EQ(MapStatus(status), code) << "status " << status;
}

// Each row is judged twice, with window 0 and with window 42. The result must be the same both
// times; the window decides only whether a failure also shows a box.
TEST(CheckAnswer, Table) {
    struct Row {
        const char* answer;
        int status;
        int result;
        const char* boxText;  // null: no box
    };
    // An answer fails when it begins with "!ERR", whatever follows, so "!ERRORS" fails while "!ER"
    // is one letter short and passes. An empty answer passes too. In the last row the text is fine
    // but the status is not 0, and the box then names the status and the command instead of the
    // answer.
    const Row rows[] = {
        {"!ver C:1.0", 0, 1, nullptr},
        {"!ERR", 0, 0, "!ERR"},
        {"!ERR,5", 0, 0, "!ERR,5"},
        {"!ERRORS", 0, 0, "!ERRORS"},
        {"!ER", 0, 1, nullptr},
        {"", 0, 1, nullptr},
        {"!dcam 1", -123, 0, "Res=-123 bei ?dcam"},
    };
    for (const Row& row : rows) {
        // A new recorder for each row keeps the boxes of one row out of the count of the next.
        testsupport::UiRecorder ui;
        EXPECT_EQ(CheckAnswer(0, row.answer, "?dcam", row.status), row.result) << row.answer;
        EXPECT_TRUE(ui.Boxes().empty()) << "no window, no box";
        EXPECT_EQ(CheckAnswer(42, row.answer, "?dcam", row.status), row.result);
        const auto boxes = ui.Boxes();
        if (row.boxText == nullptr) {
            EXPECT_TRUE(boxes.empty()) << row.answer;
        } else {
            ASSERT_EQ(boxes.size(), 1u) << row.answer;
            EXPECT_EQ(boxes[0].text, row.boxText);
            EXPECT_EQ(boxes[0].caption, "?dcam");
            EXPECT_EQ(boxes[0].owner, 42u);
            EXPECT_EQ(boxes[0].icon, platform::ui::Icon::Warning);
        }
    }
}

// No camera is opened in these tests, so the exports meet free slots only.
class LinkBasics : public ::testing::Test {
  protected:
    void SetUp() override { LibraryAttach(); }
    void TearDown() override { LibraryDetach(); }
};

TEST_F(LinkBasics, HandleExportsOnUnopenedHandles) {
    char buffer[2048];
    EXPECT_EQ(FindCamSlot(-1), kSlotCount - 1);  // every free slot has Handle -1; the last wins
    // Handle -1 does find a slot, a free one, and so gives "not connected"; handle 3 matches no
    // slot and gives "unknown". The same difference explains why the calls below do not share one
    // code.
    EXPECT_EQ(crvn_recv_answer(-1, buffer), LINK_ERR_NOT_CONNECTED);
    EXPECT_EQ(crvn_recv_answer(3, buffer), LINK_ERR_UNKNOWN);
    EXPECT_EQ(crvn_close_connect(0), LINK_ERR_UNKNOWN);
    EXPECT_EQ(crvn_test_connect(0), LINK_ERR_NOT_CONNECTED);
    EXPECT_EQ(crvn_test_connect(-1), LINK_ERR_NOT_CONNECTED);
    EXPECT_EQ(crvn_open_connect(1234), LINK_ERR_UNKNOWN);
    EXPECT_EQ(crvn_open_connect(-5), LINK_ERR_UNKNOWN);
}

TEST_F(LinkBasics, AutoReconnectTakesOnlyZeroOrOne) {
    // Handle 99 belongs to no slot and is accepted all the same: the setting is kept once for the
    // whole link, not per camera.
    EXPECT_EQ(crvn_set_autoreconnect(99, 1), LINK_OK);
    EXPECT_EQ(Link().AutoReconnect.load(), 1);
    EXPECT_EQ(crvn_set_autoreconnect(0, 2), LINK_ERR_FAILED);
    // A refused value leaves the earlier setting in place, so it is still 1 after the attempt with
    // 2.
    EXPECT_EQ(Link().AutoReconnect.load(), 1);
    EXPECT_EQ(crvn_set_autoreconnect(0, -1), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_set_autoreconnect(0, 0), LINK_OK);
    EXPECT_EQ(Link().AutoReconnect.load(), 0);
}

TEST(TextRing, AnswerRingDropsNewestMessageRingDropsOldest) {
    // Both rings hold three texts of 16 bytes and get four. The answer ring refuses "d" and keeps
    // "abc"; the message ring gives up "a" to make room and keeps "bcd".
    TextRing<3, 16> answers(RingOverflow::DropNewest);
    TextRing<3, 16> messages(RingOverflow::DropOldest);
    for (const char* t : {"a", "b", "c", "d"}) {
        answers.Push(t);
        messages.Push(t);
    }
    char out[16];
    std::string fromAnswers, fromMessages;
    while (answers.Pop(out)) fromAnswers += out;
    while (messages.Pop(out)) fromMessages += out;
    EXPECT_EQ(fromAnswers, "abc");
    EXPECT_EQ(fromMessages, "bcd");
    // A text longer than a slot is cut, never written past it.
    EXPECT_TRUE(answers.Push("0123456789abcdefXYZ"));
    ASSERT_TRUE(answers.Pop(out));
    // The pushed text has 19 characters. A slot of 16 bytes keeps the first 15 and the terminating
    // null.
    EXPECT_EQ(std::string(out), "0123456789abcde");
}

// A block as the camera writes it: the bytes packed into big-endian quadlets.
std::vector<uint8_t> CameraBlock(const std::vector<uint8_t>& bytes) {
    // The length is rounded up to whole quadlets, as the swap works on four bytes at a time: 5
    // bytes become (5 + 3) & ~3 = 8. The vector starts zeroed, so the padding is zero.
    std::vector<uint8_t> block((bytes.size() + 3) & ~size_t{3});
    std::memcpy(block.data(), bytes.data(), bytes.size());
    platform::SwapQuadlets(block.data(), block.data(), block.size());
    return block;
}

std::vector<uint8_t> TextBlock(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The terminating null is sent as part of the text: "!m0" makes four bytes, exactly one
    // quadlet.
    bytes.push_back(0);
    return CameraBlock(bytes);
}

// Byte 0 carries the header's index and the header itself starts at kHeaderBlockHeaderOffset. The
// level is the caller's choice, so that a test can tell which of two headers with the same index
// it got back.
std::vector<uint8_t> HeaderBlock(uint8_t index, float level) {
    std::vector<uint8_t> bytes(kHeaderBlockHeaderOffset + kUlxHeaderSize, 0);
    bytes[0] = index;
    UlxHeader header{};
    // Fills the whole header, so the fields a test wants to fix have to be set after it.
    SyntheticHeader(header.data(), nullptr);
    ulx::Level.Set(header.data(), level);
    ulx::Lastshut.Set(header.data(), 7);
    std::memcpy(bytes.data() + kHeaderBlockHeaderOffset, header.data(), header.size());
    return CameraBlock(bytes);
}

// Feeds blocks straight into the parser of a device built by hand, without a bus or receive
// thread. Texts come back through RecvMessage and headers through the puffer. Slot 2 is used and
// not 0, so that a routed parameter carrying the wrong slot would be noticed.
class MessageParser : public ::testing::Test {
  protected:
    void SetUp() override {
        LibraryAttach();
        puffer_ = std::make_unique<HeaderPuffer>();
        SlotAt(2).Puffer = puffer_.get();
        dev_ = std::make_unique<CrvnDev>(SlotAt(2));
    }
    void TearDown() override {
        // The slot holds only a plain pointer to the puffer, which this fixture owns, so the
        // pointer is cleared before the library detaches and the puffer is destroyed.
        SlotAt(2).Puffer = nullptr;
        LibraryDetach();
    }
    // The first argument is the completion status, 0 for a block that arrived. The returned value
    // tells whether reception goes on, not whether the block was used.
    bool Feed(const std::vector<uint8_t>& block) {
        return dev_->Msg().ParseMessage(0, block.data(), static_cast<uint32_t>(block.size()));
    }
    // Empties the queue, so a second call returns only the texts that came in between.
    std::vector<std::string> Drain() {
        std::vector<std::string> out;
        char text[2048];
        while (dev_->RecvMessage(text) == CamStatus::Ok) out.emplace_back(text);
        return out;
    }

    std::unique_ptr<HeaderPuffer> puffer_;
    std::unique_ptr<CrvnDev> dev_;
};

TEST_F(MessageParser, ThirtyFirstMessageDropsTheOldest) {
    // "!m0" to "!m30" are 31 texts for 30 places, so just "!m0" is lost.
    for (int i = 0; i < 31; ++i) Feed(TextBlock("!m" + std::to_string(i)));
    const auto texts = Drain();
    ASSERT_EQ(texts.size(), 30u);
    EXPECT_EQ(texts.front(), "!m1");
    EXPECT_EQ(texts.back(), "!m30");
}

TEST_F(MessageParser, NucTextsAreShutterEventsNotMessages) {
    platform::ScopedTimeScale fast(1000.0);
    // The time check below allows 2 s either way. Near tick 0 a table entry that was never written
    // would pass it as well.
    platform::SleepMs(5000);  // a tick count well above zero seconds
    Feed(TextBlock("*nuc"));
    // The first four characters decide: "*nucleus 3" begins with "*nuc" and counts as a shutter
    // event, while "*nu" is too short and stays an ordinary message.
    Feed(TextBlock("*nucleus 3"));
    Feed(TextBlock("*nu"));
    EXPECT_EQ(Drain(), std::vector<std::string>{"*nu"});
    EXPECT_NEAR(static_cast<double>(SlotAt(2).NucTimeTable.load()), platform::TickCount() / 1000.0,
                2.0);
}

TEST_F(MessageParser, HeaderBlocksFillThePufferAndWrapAfterFifty) {
    // Indices 100 to 149 take positions 0 to 49 in order of arrival. The next header, 200, goes
    // back to position 0 and replaces index 100.
    for (int i = 0; i < 50; ++i) Feed(HeaderBlock(static_cast<uint8_t>(100 + i), 10.0f + i));
    EXPECT_EQ(puffer_->IndexAt(0), 100);
    EXPECT_EQ(puffer_->IndexAt(49), 149);
    Feed(HeaderBlock(200, 99.0f));
    EXPECT_EQ(puffer_->IndexAt(0), 200);
    EXPECT_EQ(puffer_->IndexAt(1), 101);
    UlxHeader header{};
    EXPECT_EQ(puffer_->Find(200, header.data()), 0);
    EXPECT_FLOAT_EQ(ulx::Level.Get(header.data()), 99.0f);
    EXPECT_TRUE(Drain().empty()) << "headers are not messages";
    // A second header with an index already stored: the lower position wins.
    Feed(HeaderBlock(140, 1.0f));
    EXPECT_EQ(puffer_->IndexAt(1), 140);
    // Index 140 is now stored twice, at position 1 with level 1 and still at position 40 with
    // level 50, the older one. Find returns the first match from the bottom, whatever its age.
    EXPECT_EQ(puffer_->Find(140, header.data()), 1);
    EXPECT_FLOAT_EQ(ulx::Level.Get(header.data()), 1.0f);
    EXPECT_EQ(puffer_->Find(0xFFFF, nullptr), -1) << "no index byte equals an empty entry";
}

// The first byte decides the kind of a block before anything else is looked at. A header whose
// index happens to be 0x2A or 0x21 is therefore queued as a message and never reaches the puffer.
TEST_F(MessageParser, IndexBytesThatLookLikeTextAreTexts) {
    Feed(HeaderBlock(0x2A, 1.0f));  // '*'
    Feed(HeaderBlock(0x21, 1.0f));  // '!'
    EXPECT_EQ(puffer_->IndexAt(0), HeaderPuffer::kEmpty);
    EXPECT_EQ(Drain().size(), 2u);
}

TEST_F(MessageParser, ShortHeaderBlockAndErrorCompletion) {
    auto block = HeaderBlock(5, 1.0f);
    // The buffer is complete, but only 1000 bytes are reported as received. The header is dropped
    // and the result is still true, so one short block does not stop reception.
    EXPECT_TRUE(dev_->Msg().ParseMessage(0, block.data(), 1000));
    EXPECT_EQ(puffer_->IndexAt(0), HeaderPuffer::kEmpty) << "a cut header is dropped";
    EXPECT_FALSE(dev_->Msg().ParseMessage(995, block.data(), 0)) << "an error ends reception";
}

TEST_F(MessageParser, EditorTextsAreRoutedOnlyWhole) {
    std::vector<std::pair<uintptr_t, intptr_t>> posted;
    const platform::Hwnd hidden = platform::CreateWindow(
        "MemoryWClass", [&](platform::Hwnd, uint32_t m, uintptr_t w, intptr_t l) {
            if (m == platform::WM_COMMAND) posted.emplace_back(w, l);
            return 0;
        });
    // This test's window takes the place of the library's hidden window, so that the routed
    // commands can be read here. The old handle is kept to be put back.
    const platform::Hwnd libraryWindow = Link().HiddenWindow.exchange(hidden);
    Feed(TextBlock("*d range"));
    Feed(TextBlock("*d level 2"));
    Feed(TextBlock("*a level 1"));
    // Routed texts are posted to the window, not handled inside Feed, so nothing has been recorded
    // until this thread pumps.
    platform::PumpPending();
    // The parameter carries the slot of the camera whose message it was (2 here).
    const std::vector<std::pair<uintptr_t, intptr_t>> expected = {{8192, RoutedParam(2, 2)},
                                                                  {8193, RoutedParam(2, 0)}};
    // Three texts went in and two commands come out, yet all three are still found in the message
    // queue below.
    EXPECT_EQ(posted, expected);
    EXPECT_EQ(RoutedValue(posted.at(0).second), 2);
    EXPECT_EQ(RoutedSlot(posted.at(0).second), 2);
    EXPECT_EQ(Drain().size(), 3u) << "routed texts are queued too";
    // Put back before the window is destroyed, so the link does not keep the handle of a window
    // that is gone and detaches with its own.
    Link().HiddenWindow = libraryWindow;
    platform::DestroyWindow(hidden);
}

}  // namespace
