// Premium microscan images against the simulated camera, whose thermal frames show the microscan
// position they were taken at (every raw value plus the position).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera-link/premium.h"
#include "platform/bytes.h"
#include "protocol/ulx_header.h"
#include "sim_fixture.h"

namespace {

namespace ulx = corvane::ulx;

// Pixel data starts right behind the header, so every pixel offset in these tests begins at byte
// 1728.
constexpr size_t kHeader = 1728;
// The size of a full premium record: 1728 header bytes plus 640 x 480 pixels of two bytes, 1728 +
// 614'400 = 616'128.
constexpr size_t kPremiumBytes = 616'128;
constexpr size_t kRecordBytes = kHeader + 320 * 240 * 2;

// Reads one pixel of the doubled image, whose rows are 640 pixels wide. Pixel (1, 1) lies at byte
// 1728 + 2 * (640 + 1) = 3010. Use it only on records of kPremiumBytes; a plain frame has rows of
// 320.
uint16_t PremiumPixel(const std::vector<uint8_t>& record, int x, int y) {
    return platform::LoadLE16(record.data() + kHeader + 2 * (static_cast<size_t>(y) * 640 + x));
}

// SetUp only plugs the camera in and each test opens the link itself, so a test can change camera
// settings before the library is loaded.
class Premium : public testsupport::SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        camera_ = Plug(4711);
    }
    // Handle 0 is asserted here because the tests pass a literal 0 to the exports. The ASSERT
    // leaves only this helper, not the calling test.
    void Open() { ASSERT_EQ(LoadAndOpen(4711), 0); }
    // Both iterators come from one copy of the command list, and the start is clamped to its size,
    // so a start beyond the end gives an empty list instead of an invalid range.
    std::vector<std::string> CommandsSince(size_t from) const {
        const auto all = camera_->Commands();
        return {all.begin() + static_cast<ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    // Commands without the stream's own ("?dcam" at its start).
    std::vector<std::string> CameraCommandsSince(size_t from) const {
        // Drops "?dcam" wherever it stands in the list. Tests in which the call starts its own
        // stream need this to compare the remaining commands exactly.
        std::vector<std::string> sent = CommandsSince(from);
        sent.erase(std::remove(sent.begin(), sent.end(), "?dcam"), sent.end());
        return sent;
    }

    std::shared_ptr<sim::CorvaneCamera> camera_;
};

// One premium mode with the microscan position expected at each corner of a 2 x 2 cell. The
// simulated camera adds the position to the raw value, so these numbers are also the offsets the
// test expects on the pixels.
struct CornerCase {
    int mode;
    int topLeft, topRight, bottomRight, bottomLeft;  // microscan positions
};

class PremiumCorners : public Premium, public ::testing::WithParamInterface<CornerCase> {};

// Detector pixel (x, y) becomes the four image pixels from (2x, 2y) to (2x+1, 2y+1). In mode 2 the
// cell of pixel (0, 0) must hold raw+1 at top left, raw+2 at top right, raw+3 at bottom right and
// raw+0 at bottom left.
TEST_P(PremiumCorners, EveryCellTakesItsCornersFromTheFourPositions) {
    const CornerCase& c = GetParam();
    Open();
    // The filler makes a pixel that was never written read as 0xCDCD rather than a harmless
    // looking zero.
    std::vector<uint8_t> record(kPremiumBytes, 0xCD);
    int32_t done = 0;
    ASSERT_EQ(crvn_image_premium_full(0, record.data(), c.mode, 3, &done), LINK_OK);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(ulx::Width.Get(record.data()), 640);
    EXPECT_EQ(ulx::Height.Get(record.data()), 480);
    EXPECT_EQ(ulx::LastColumn.Get(record.data()), 639);
    EXPECT_EQ(ulx::LastRow.Get(record.data()), 479);
    // The list has the first and the last detector pixel: (319, 239) reaches image pixel (639,
    // 479), the very end of the record.
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 1}, {219, 119}, {319, 239}, {100, 200}}) {
        const int raw = camera_->RawValue(x, y);
        EXPECT_EQ(PremiumPixel(record, 2 * x, 2 * y), raw + c.topLeft) << x << "," << y;
        EXPECT_EQ(PremiumPixel(record, 2 * x + 1, 2 * y), raw + c.topRight);
        EXPECT_EQ(PremiumPixel(record, 2 * x + 1, 2 * y + 1), raw + c.bottomRight);
        EXPECT_EQ(PremiumPixel(record, 2 * x, 2 * y + 1), raw + c.bottomLeft);
    }
    EXPECT_EQ(camera_->Setting("microscan"), "0") << "the detector is back at position 0";
}

// The corners run clockwise from the top left, and each mode shifts the start: corner k takes
// position (k + mode - 1) % 4. For mode 4 that gives 3, 0, 1, 2.
INSTANTIATE_TEST_SUITE_P(Modes, PremiumCorners,
                         ::testing::Values(CornerCase{1, 0, 1, 2, 3}, CornerCase{2, 1, 2, 3, 0},
                                           CornerCase{4, 3, 0, 1, 2}));

// Walks through the whole cycle with one handle: a frame without prepare fails, prepare saves the
// settings, a frame is taken, end writes the settings back. Prepare and end each fail when called
// a second time in a row.
TEST_F(Premium, PrepareAndEndBracketTheRecordingAndRestoreInOrder) {
    // Values a camera would not start with, including a freeze text that is neither on nor off,
    // show that end sends back what prepare read and not fixed defaults.
    camera_->SetSetting("refresh", "3");
    camera_->SetSetting("smooth", "4,5");
    camera_->SetSetting("freeze", "halfway");
    camera_->SetSetting("dnl", "7");
    Open();
    std::vector<uint8_t> record(kPremiumBytes);
    EXPECT_EQ(crvn_image_premium(0, record.data(), 1, 1, nullptr), LINK_ERR_FAILED)
        << "not prepared";
    EXPECT_EQ(crvn_premiumend(0), LINK_ERR_FAILED);
    size_t before = camera_->Commands().size();
    ASSERT_EQ(crvn_premiumprepare(0), LINK_OK);
    // The detector goes to position 0 before the four settings are queried. The first of the four
    // frames relies on that, since no microscan command comes before it.
    EXPECT_EQ(CommandsSince(before),
              (std::vector<std::string>{":microscan 0", "?refresh", "?smooth", "?freeze", "?dnl"}));
    EXPECT_EQ(crvn_premiumprepare(0), LINK_ERR_FAILED) << "prepared already";

    before = camera_->Commands().size();
    ASSERT_EQ(crvn_image_premium(0, record.data(), 2, 9, nullptr), LINK_OK) << "done may be null";
    // The commands of one microscan frame. The detector is sent to the next position after the
    // current frame's preparesave.
    const std::vector<std::string> frame = {":preparesave 9", ":microscan 1", ":smooth 0",
                                            ":freeze off"};
    std::vector<std::string> expected = {":calmatrix 1"};
    for (int j = 0; j < 4; ++j) {
        expected.insert(expected.end(), frame.begin(), frame.end());
        // The second of the four commands just appended is size() - 3, the microscan one. The
        // targets become 1, 2, 3 and, from (3 + 1) % 4, 0, so the last frame already sends the
        // detector home.
        expected[expected.size() - 3] = ":microscan " + std::to_string((j + 1) % 4);
    }
    // No stream was running, so the call starts one, and its "?dcam" has to be filtered out before
    // the comparison.
    EXPECT_EQ(CameraCommandsSince(before), expected);
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Off) << "the stream it started is stopped";
    EXPECT_EQ(crvn_image_grab_stop(0), LINK_ERR_FAILED);

    before = camera_->Commands().size();
    ASSERT_EQ(crvn_premiumend(0), LINK_OK);
    // The settings go back in the order in which they were queried. The microscan position is not
    // among them, because the frames left it at 0.
    EXPECT_EQ(CommandsSince(before),
              (std::vector<std::string>{":refresh 3", ":smooth 4,5", ":freeze halfway", ":dnl 7"}));
    // The first end used up the saved settings; a new prepare is needed before end can succeed
    // again.
    EXPECT_EQ(crvn_premiumend(0), LINK_ERR_FAILED);
}

// A stream the caller started is used and left running, unlike one that the premium call starts
// for itself. Mode 0 takes a single 320 x 240 frame, so a plain record is large enough.
TEST_F(Premium, ARunningStreamStaysAndModeZeroGivesOneFrame) {
    Open();
    ASSERT_EQ(crvn_image_grab(0, 2), LINK_OK);
    ASSERT_EQ(crvn_premiumprepare(0), LINK_OK);
    std::vector<uint8_t> record(kRecordBytes);
    int32_t done = 0;
    const size_t before = camera_->Commands().size();
    ASSERT_EQ(crvn_image_premium(0, record.data(), 0, 2, &done), LINK_OK);
    // No microscan command appears because one frame needs no detector move. The unfiltered list
    // also shows that no second stream was started.
    EXPECT_EQ(CommandsSince(before), (std::vector<std::string>{":calmatrix 1", ":preparesave 2",
                                                               ":smooth 0", ":freeze off"}));
    EXPECT_EQ(ulx::Width.Get(record.data()), 320);
    // Pixel index 321 in rows of 320 is column 1 of row 1, and with the detector at position 0
    // nothing is added to the raw value.
    EXPECT_EQ(platform::LoadLE16(record.data() + kHeader + 2 * 321), camera_->RawValue(1, 1));
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Thermal);
    // *done is only set when it was 0.
    done = 5;
    ASSERT_EQ(crvn_image_premium(0, record.data(), 0, 2, &done), LINK_OK);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(crvn_premiumend(0), LINK_OK);
}

// With synthetic headers the full call leaves out the prepare queries, calmatrix, preparesave, the
// microscan moves and the restoring commands. Only smoothing and freeze remain, once for each of
// the four frames, and the image still comes out 640 wide.
TEST_F(Premium, SyntheticHeadersSendOnlySmoothingAndFreeze) {
    Open();
    ASSERT_EQ(crvn_set_synthheader(0, 1), LINK_OK);
    ASSERT_EQ(crvn_image_grab(0, 2), LINK_OK);
    std::vector<uint8_t> record(kPremiumBytes);
    // Counted after the grab has started, so the stream's own commands are not in the comparison.
    const size_t before = camera_->Commands().size();
    ASSERT_EQ(crvn_image_premium_full(0, record.data(), 1, 1, nullptr), LINK_OK);
    std::vector<std::string> expected;
    for (int j = 0; j < 4; ++j) expected.insert(expected.end(), {":smooth 0", ":freeze off"});
    EXPECT_EQ(CommandsSince(before), expected);
    EXPECT_EQ(ulx::Width.Get(record.data()), 640);
}

// An error in the third frame comes when the detector has already left position 0. The call must
// report the failure and still move the detector back, restore the settings and stop its stream.
TEST_F(Premium, AFailureAfterTheDetectorMovedPutsItBack) {
    Open();
    int preparesaves = 0;
    camera_->SetCommandHandler(":preparesave", [&](sim::CorvaneCamera&, std::string_view) {
        // Two preparesaves succeed and the third is answered with an error, which stops the
        // sequence after ":microscan 2" of the second frame.
        return std::optional<std::string>(++preparesaves == 3 ? "!ERR,4" : "!preparesave 1");
    });
    std::vector<uint8_t> record(kPremiumBytes);
    const size_t before = camera_->Commands().size();
    EXPECT_EQ(crvn_image_premium_full(0, record.data(), 1, 1, nullptr), LINK_ERR_FAILED);
    const std::vector<std::string> sent = CameraCommandsSince(before);
    const auto failed = std::find(sent.begin(), sent.end(), ":microscan 2");
    ASSERT_NE(failed, sent.end());
    ASSERT_GE(sent.end() - failed, 3);
    // After ":microscan 2" come the second frame's ":smooth 0" and ":freeze off" at offsets 1 and
    // 2, so offset 3 is the preparesave of the third frame.
    EXPECT_EQ(*(failed + 3), ":preparesave 1") << "the third one fails";
    EXPECT_EQ(*(failed + 4), ":microscan 0");
    EXPECT_EQ(*(failed + 5), ":refresh 1") << "then the end restores the camera";
    EXPECT_EQ(camera_->Setting("microscan"), "0");
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Off);
}

// Prepare counts only when every setting was read properly. A negative smooth value and a freeze
// answer without a value each make it fail, and end then has nothing to restore.
TEST_F(Premium, FailedQueriesLeaveItUnprepared) {
    Open();
    camera_->SetCommandHandler("?smooth", [](sim::CorvaneCamera&, std::string_view) {
        return std::optional<std::string>("!smooth -1,2");
    });
    EXPECT_EQ(crvn_premiumprepare(0), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_premiumend(0), LINK_ERR_FAILED) << "not prepared";
    // Takes the canned answer away so that the second prepare gets past "?smooth" and fails on
    // "?freeze" alone.
    camera_->SetCommandHandler("?smooth", nullptr);
    camera_->SetCommandHandler("?freeze", [](sim::CorvaneCamera&, std::string_view) {
        return std::optional<std::string>("!freeze");
    });
    EXPECT_EQ(crvn_premiumprepare(0), LINK_ERR_FAILED) << "an empty freeze value";
}

// Prepare keeps at most eleven characters of the freeze text, so end sends the shortened
// "abcdefghijk" and not the camera's full value.
TEST_F(Premium, ALongFreezeValueIsCutToElevenCharacters) {
    camera_->SetSetting("freeze", "abcdefghijklmnopqrstuvwxyz");
    Open();
    ASSERT_EQ(crvn_premiumprepare(0), LINK_OK);
    ASSERT_EQ(crvn_premiumend(0), LINK_OK);
    const auto sent = camera_->Commands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), ":freeze abcdefghijk"), sent.end());
}

// A null record, a mode outside the range or a count of 0 gives the general failure, while handles
// have codes of their own: unknown for 3, not connected for -1.
TEST_F(Premium, BadArgumentsAndHandles) {
    Open();
    std::vector<uint8_t> record(kPremiumBytes);
    EXPECT_EQ(crvn_image_premium_full(0, nullptr, 1, 1, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_image_premium_full(0, record.data(), 5, 1, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_image_premium_full(0, record.data(), -1, 1, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_image_premium_full(0, record.data(), 1, 0, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_image_premium_full(3, record.data(), 1, 1, nullptr), LINK_ERR_UNKNOWN);
    EXPECT_EQ(crvn_premiumprepare(-1), LINK_ERR_NOT_CONNECTED);
    // Prepare fails on a handle that is prepared already, so its success shows that the refused
    // full calls left no prepared state behind.
    EXPECT_EQ(crvn_premiumprepare(0), LINK_OK) << "no bad argument got it prepared";
    EXPECT_EQ(crvn_image_premium(0, record.data(), 1, 0, nullptr), LINK_ERR_FAILED);
    // The refused frame one line earlier did not end the prepared state; end still finds settings
    // to restore.
    EXPECT_EQ(crvn_premiumend(0), LINK_OK);
}

// A Lumetra camera is opened in place of the Corvane one to get frames of another size. The ini
// has to be written before Load, which reads it. The refused call must not leave a stream running.
TEST_F(Premium, FramesThatAreNot320By240AreRefused) {
    camera_.reset();
    auto lumetra = Plug(4712, sim::CameraLine::Lumetra);
    WriteIni("[Version]\nLumetra=1\nProgAffinity=0\n");
    Load();
    ASSERT_EQ(crvn_open_connect(4712), 0);
    std::vector<uint8_t> record(kPremiumBytes);
    EXPECT_EQ(crvn_image_premium_full(0, record.data(), 1, 1, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(lumetra->Streaming(), sim::StreamKind::Off);
}

}  // namespace
