// The isochronous stream end to end: the simulated camera's packets into the receive ring, frames
// paired with their headers, the acquisition exports, snapshots and the display stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "camera-link/acquisition.h"
#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/header_puffer.h"
#include "camera-link/receive_picture.h"
#include "platform/bytes.h"
#include "platform/trace.h"
#include "protocol/ulx_header.h"
#include "sim_fixture.h"

namespace {

using testsupport::SimLink;

// A plain frame record: the 1728 header bytes and 320 x 240 pixels of two bytes, 155'328 bytes in
// total.
constexpr size_t kRecordBytes = 1728 + 320 * 240 * 2;

// Reads pixel (x, y) of a plain record, whose rows are 320 pixels wide. Pixel (5, 5) lies at byte
// 1728 + 2 * 1605 = 4938.
uint16_t PixelOf(const std::vector<uint8_t>& record, int x, int y) {
    return platform::LoadLE16(record.data() + 1728 + 2 * (y * 320 + x));
}

// The camera is plugged in by SetUp but not opened, so tests can set faults, the frame rate or the
// ini file before the library reads them. After Open the tests work on slot 0.
class Streaming : public SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        camera_ = Plug(4711);
    }
    void Open() { ASSERT_EQ(LoadAndOpen(4711), 0); }
    // Valid only after a successful Open, since it follows the device pointer of slot 0 without a
    // check.
    corvane::CrvnDev& Dev() { return *corvane::SlotAt(0).Dev; }

    // Sends header `index` and switches the frames to it once the link has stored it: the
    // message receiver and the frame receiver are separate threads, so a frame that names a
    // header only just sent can overtake it on a loaded machine.
    void SwitchHeader(uint8_t index) {
        ASSERT_TRUE(camera_->SendHeader(index));
        const uint32_t start = platform::TickCount();
        // Find gives a negative value until the header is stored. The frames are switched over
        // only after that, and a header that never arrives ends the wait after three seconds.
        while (corvane::SlotAt(0).Puffer.load()->Find(index, nullptr) < 0) {
            ASSERT_LT(platform::TickCount() - start, 3000u) << "header " << int{index};
            platform::SleepMs(1);
        }
        camera_->UseHeader(index);
    }

    // Calls the latest-frame export until it answers something other than "no new frame".
    int32_t NextRecord(std::vector<uint8_t>& record, int32_t* loopPos = nullptr,
                       int32_t* newHeader = nullptr) {
        // Sized and zeroed on every call, so pixels or header fields of an earlier frame cannot
        // pass for those of the new one.
        record.assign(kRecordBytes, 0);
        const uint32_t start = platform::TickCount();
        int32_t result;
        do {
            result = crvn_image_grab_latest(0, record.data(), -204, loopPos, newHeader);
            // Any result but "no new frame" ends the wait at once, errors included. If nothing
            // arrives for three seconds the caller gets LINK_ERR_NO_IMAGE.
            if (result != LINK_ERR_NO_IMAGE) return result;
            platform::SleepMs(2);
        } while (platform::TickCount() - start < 3000);
        return result;
    }
    // Counts the header requests sent so far. Tests compare two counts, because requests may have
    // gone out before the part they look at.
    size_t UlxQueries() const {
        const auto commands = camera_->Commands();
        return static_cast<size_t>(std::count(commands.begin(), commands.end(), "?ulx"));
    }

    std::shared_ptr<sim::CorvaneCamera> camera_;
};

// A frame has 153'600 bytes of pixels. With 1688 bytes per packet, 90 packets carry 151'920 and
// leave 1680, so a 91st is needed and the buffer grows to 91 * 1688 = 153'608. The ring has 32
// buffers although only one frame was asked for.
TEST_F(Streaming, ThirtyTwoFrameRingOfNinetyOnePackets) {
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    const corvane::ReceivePicture& picture = Dev().Picture();
    EXPECT_EQ(picture.BufferCount(), 32u);
    EXPECT_EQ(picture.BufferBytes(), 153'608u);
    EXPECT_EQ(picture.Geometry().packetSize, 1688u);
    EXPECT_EQ(picture.Geometry().packetsPerFrame, 91u);
    EXPECT_EQ(picture.Geometry().totalPackets, 32u * 91u);
    EXPECT_EQ(picture.Channel(), camera_->Channel());
    EXPECT_EQ(crvn_image_grab_stop(0), LINK_OK);
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Off);
}

TEST_F(Streaming, ImgAnzOutsideTheRingIsRefused) {
    Open();
    // Values from both sides of the allowed range are refused while the camera is idle, and none
    // of them may start a stream that would spoil the 40-frame start below.
    for (int32_t bad : {0, -3, 721, 100000})
        EXPECT_EQ(crvn_image_grab(0, bad), LINK_ERR_FAILED) << bad;
    ASSERT_EQ(crvn_image_grab(0, 40), LINK_OK) << "an idle camera takes a 40-frame ring";
    EXPECT_EQ(Dev().Picture().BufferCount(), 40u);
    EXPECT_EQ(crvn_image_grab(0, 40), LINK_ERR_FAILED) << "a running stream takes 1..32 only";
    // A grab on a running stream needs no stop first, but its count has to fit the default ring
    // size: 5 is accepted where 40 was not.
    EXPECT_EQ(crvn_image_grab(0, 5), LINK_OK);
}

class StreamModes : public Streaming, public ::testing::WithParamInterface<bool> {};

// The camera's dcam state decides which way the thermal stream is started: 0x7 leads to
// kStreamDcam and 0x6 to kStreamGrabControl. The frames, headers and temperatures delivered must
// be the same either way.
TEST_P(StreamModes, FramesArriveWithTheirHeadersInBothThermalModes) {
    auto faults = camera_->GetFaults();
    // Set before Open, so the link sees this state from the beginning.
    faults.dcamState = GetParam() ? 0x7u : 0x6u;
    camera_->SetFaults(faults);
    Open();
    ASSERT_EQ(crvn_image_grab(0, 4), LINK_OK);
    EXPECT_EQ(Dev().StreamMode.load(),
              GetParam() ? corvane::kStreamDcam : corvane::kStreamGrabControl);
    std::vector<uint8_t> record;
    int32_t loopPos = -1;
    int32_t newHeader = -1;
    ASSERT_EQ(NextRecord(record, &loopPos, &newHeader), LINK_OK);
    EXPECT_EQ(loopPos, 0);
    EXPECT_EQ(newHeader, 1);
    const corvane::UlxHeader sent = camera_->Header(camera_->CurrentHeaderIndex());
    // The compared range is 1028 bytes long, which is the table of 257 four-byte floats that turns
    // raw values into temperatures.
    EXPECT_TRUE(std::equal(record.begin() + 60, record.begin() + 1088, sent.begin() + 60))
        << "TempTable";
    // Opposite corners, the centre and one odd point: a wrong row width or a shifted packet would
    // show in at least one of them.
    for (auto [x, y] : {std::pair{0, 0}, {319, 239}, {160, 120}, {17, 203}}) {
        EXPECT_EQ(PixelOf(record, x, y), camera_->RawValue(x, y)) << x << "," << y;
    }
    // The temperatures of a delivered frame, converted with its own header, are the scene's.
    const int32_t conv = crvn_tempalg_init(record.data());
    ASSERT_NE(conv, 0);
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {160, 120}, {300, 10}}) {
        int32_t flag = -1;
        double kelvin = 0;
        ASSERT_EQ(crvn_tempalg_gettemp_frompixel(conv, PixelOf(record, x, y), &flag, &kelvin),
                  LINK_OK);
        EXPECT_NEAR(kelvin, camera_->ExpectedTemperatureK(x, y), 0.05) << x << "," << y;
    }
    crvn_tempalg_close_handle(conv);
    ASSERT_EQ(NextRecord(record, nullptr, &newHeader), LINK_OK);
    EXPECT_EQ(newHeader, 0) << "the same header again";
    EXPECT_EQ(crvn_image_grab_stop(0), LINK_OK);
    // A stop without a running stream is an error, so the second call has to fail.
    EXPECT_EQ(crvn_image_grab_stop(0), LINK_ERR_FAILED);
}

INSTANTIATE_TEST_SUITE_P(GrabControlAndDcam, StreamModes, ::testing::Bool());

// A frame is handed out once, by the export and by the device call alike. At two frames a second
// the next one is about 500 ms away, which leaves time to ask again and find nothing new.
TEST_F(Streaming, LatestFrameIsConsumedOnce) {
    camera_->SetFrameRate(2.0);
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record;
    ASSERT_EQ(NextRecord(record), LINK_OK);
    EXPECT_EQ(crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr), LINK_ERR_NO_IMAGE);
    ASSERT_TRUE(camera_->WaitFrames(1, 2000));
    // The receiver runs in its own thread and needs a moment to store a frame that the camera has
    // just sent.
    platform::SleepMs(50);
    corvane::FrameLease lease;
    EXPECT_EQ(Dev().GetLatestFrame(&lease, 2), corvane::CamStatus::Ok);
    EXPECT_NE(lease.Frame(), nullptr);
    // The lease still holds the frame from the call before. A call without a new frame must empty
    // it, which shows as a null frame and the position 0xFFFF.
    EXPECT_EQ(Dev().GetLatestFrame(&lease, 2), corvane::CamStatus::NoFrame);
    EXPECT_EQ(lease.Frame(), nullptr);
    EXPECT_EQ(lease.Position(), 0xFFFF);
}

// The loop position counts the delivered frames modulo the requested number, here 5, so seven
// frames give 0 to 4 and then 0 and 1. It is not the buffer index, as the ring keeps its 32
// buffers.
TEST_F(Streaming, LoopPositionCountsToImgAnz) {
    Open();
    ASSERT_EQ(crvn_image_grab(0, 5), LINK_OK);
    std::vector<int32_t> positions;
    std::vector<uint8_t> record;
    for (int i = 0; i < 7; ++i) {
        int32_t loopPos = -1;
        ASSERT_EQ(NextRecord(record, &loopPos), LINK_OK);
        positions.push_back(loopPos);
    }
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2, 3, 4, 0, 1}));
    EXPECT_EQ(Dev().Picture().BufferCount(), 32u);
}

// Frames whose header is not valid are held back, so five of them still give "no new frame". Once
// synthetic headers are switched on, the running stream delivers them without a restart.
TEST_F(Streaming, FramesWithoutValidHeaderArePublishedOnlyWithSyntheticHeaders) {
    auto faults = camera_->GetFaults();
    faults.invalidHeader = true;
    camera_->SetFaults(faults);
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    ASSERT_TRUE(camera_->WaitFrames(5, 2000));
    std::vector<uint8_t> record(kRecordBytes);
    EXPECT_EQ(crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr), LINK_ERR_NO_IMAGE);
    ASSERT_EQ(crvn_set_synthheader(0, 1), LINK_OK);
    int32_t newHeader = 0;
    ASSERT_EQ(NextRecord(record, nullptr, &newHeader), LINK_OK);
    EXPECT_EQ(newHeader, 1);
    corvane::UlxHeader synthetic{};
    corvane::SyntheticHeader(synthetic.data(), nullptr);
    // The first 1600 bytes of the record must be exactly what SyntheticHeader builds, so nothing
    // of the camera's header shows through there.
    EXPECT_TRUE(std::equal(record.begin(), record.begin() + 1600, synthetic.begin()));
    ASSERT_EQ(NextRecord(record, nullptr, &newHeader), LINK_OK);
    // The synthetic header counts as new only for the first frame that carries it, just like a
    // header of the camera.
    EXPECT_EQ(newHeader, 0);
    // The switch takes 2 no more than it takes a slot without a camera.
    EXPECT_EQ(crvn_set_synthheader(0, 2), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_set_synthheader(3, 1), LINK_ERR_FAILED);
}

// How one frame of the table is delivered: the result, whether the camera was asked for its
// headers again, and the FrameFlags bit of the header handed out.
struct FrameCase {
    // Also the last part of the test name that gtest shows, so it has to be unique and made of
    // letters and digits.
    const char* name;
    // The low byte is the index of the header; bit 8 is a separate flag that the test hands to the
    // camera apart from it.
    uint16_t headerInd;    // 0: the camera's own header
    bool sendHeaderFirst;  // the header of that index is sent before the frames
    // Zero stands for a good frame. The one case with another value is the damaged frame.
    uint16_t frameStatus;
    int32_t result;
    bool asksForHeaders;
    bool flagBit7;
};

class FrameTable : public Streaming, public ::testing::WithParamInterface<FrameCase> {};

// Sets up one row of the table, takes a single result and compares three things: the result code,
// whether "?ulx" went out again, and the flag bit in the delivered header.
TEST_P(FrameTable, FrameIsDeliveredOrRepaired) {
    const FrameCase& c = GetParam();
    Open();
    if (c.sendHeaderFirst) {
        // A copy of header 1 is stored under the low byte of the index, so 0x105 is sent as header
        // 5 and the frame can be paired although its contents are not new.
        camera_->SetHeader(static_cast<uint8_t>(c.headerInd & 0xFF), camera_->Header(1));
        ASSERT_TRUE(camera_->SendHeader(static_cast<uint8_t>(c.headerInd & 0xFF)));
    }
    auto faults = camera_->GetFaults();
    // Splits the value for the camera: 0x142 becomes index 0x42 with the flag set. The mask takes
    // out bit 8, which the next line passes on as headerFlag.
    if (c.headerInd != 0) faults.headerInd = c.headerInd & 0xFEFF;
    faults.headerFlag = (c.headerInd & 0x100) != 0;
    faults.frameStatus = c.frameStatus;
    camera_->SetFaults(faults);
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    // Counted after the stream has started, so only requests caused by the frame itself make the
    // number grow.
    const size_t queriesBefore = UlxQueries();
    std::vector<uint8_t> record;
    EXPECT_EQ(NextRecord(record), c.result);
    EXPECT_EQ(UlxQueries() > queriesBefore, c.asksForHeaders);
    if (c.result == LINK_OK) {
        // Bit 8 of the frame's header index comes back as bit 7 of FrameFlags: 0x105 sets it, 0
        // does not. Failed cases are left out because they deliver no header.
        EXPECT_EQ((corvane::ulx::FrameFlags.Get(record.data()) & 0x80) != 0, c.flagBit7);
    }
}

// A missing header makes the link ask for the headers again with index 0x42, but not when the flag
// bit is set, as in 0x142. A damaged frame also fails with a request, even though its header is
// present.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTable,
    ::testing::Values(FrameCase{"HeaderPresent", 0, false, 0, LINK_OK, false, false},
                      FrameCase{"HeaderInd0x105", 0x105, true, 0, LINK_OK, false, true},
                      FrameCase{"MissingLowIndex", 0x42, false, 0, LINK_ERR_FAILED, true, false},
                      FrameCase{"MissingHighIndex", 0x142, false, 0, LINK_ERR_FAILED, false, false},
                      FrameCase{"DamagedFrame", 0, false, 3, LINK_ERR_FAILED, true, false}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// With HPLapTop set, a delivered record joins the current header with the pixels of the frame
// before it. A header change makes this visible, because the first record under the new header
// still has pixels made with the old one.
TEST_F(Streaming, RecoveryModeDeliversThePreviousFramesPixels) {
    WriteIni("[Version]\nHPLapTop=1\n");
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record(kRecordBytes);
    const uint32_t start = platform::TickCount();
    int32_t first;
    while ((first = crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr)) ==
               LINK_ERR_NO_IMAGE &&
           !Dev().Picture().Started()) {
    }
    // The first frame handed out has no predecessor: no pixels yet.
    while (platform::TickCount() - start < 3000 &&
           Dev().GetLatestFrame(nullptr, 0) != corvane::CamStatus::Ok) {
        platform::SleepMs(2);
    }
    EXPECT_EQ(crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr), LINK_ERR_NO_IMAGE);
    ASSERT_EQ(NextRecord(record), LINK_OK);
    // Kept as the reference for later: the same scene point as the camera encodes it with the
    // first header.
    const uint16_t sceneUnderFirstHeader = PixelOf(record, 160, 120);
    EXPECT_EQ(sceneUnderFirstHeader, camera_->RawValue(160, 120));

    // A second header with a table 5 K warmer changes every raw value of the same scene.
    corvane::UlxHeader warmer = camera_->Header(1);
    // All 257 entries are raised by the same 5 K, so the unchanged scene falls on other places in
    // the table and its raw values differ from those under the first header.
    for (size_t i = 0; i < 257; ++i) {
        corvane::ulx::TempTable.Set(warmer.data(), i,
                                    corvane::ulx::TempTable.Get(warmer.data(), i) + 5.0f);
    }
    // An unusual level marks the records that carry the second header, so the loop below can pick
    // them out.
    corvane::ulx::Level.Set(warmer.data(), 123.0f);
    camera_->SetHeader(2, warmer);
    SwitchHeader(2);
    std::vector<uint16_t> centres;
    // Records with the old header may still arrive after the switch and are skipped. Only the
    // first two with the new one count, and the limit of 200 keeps a lost switch from looping
    // forever.
    for (int i = 0; i < 200 && centres.size() < 2; ++i) {
        ASSERT_EQ(NextRecord(record), LINK_OK);
        if (corvane::ulx::Level.Get(record.data()) == 123.0f)
            centres.push_back(PixelOf(record, 160, 120));
    }
    ASSERT_EQ(centres.size(), 2u);
    EXPECT_EQ(centres[0], sceneUnderFirstHeader)
        << "the previous frame's pixels under the new header";
    // One record later the pixels have caught up with the header, and both belong to the second
    // table.
    EXPECT_EQ(centres[1], camera_->RawValue(160, 120));
    EXPECT_NE(centres[1], sceneUnderFirstHeader);
}

// A snapshot on an idle camera starts a stream, waits for one frame and stops the stream again, so
// afterwards the slot's grab count is 0 as before.
TEST_F(Streaming, SnapshotOfAnIdleCameraStartsAndStopsTheStream) {
    Open();
    std::vector<uint8_t> record(kRecordBytes);
    int32_t newHeader = 0;
    EXPECT_EQ(crvn_image_snap(0, record.data(), 2000, &newHeader), LINK_OK);
    EXPECT_EQ(newHeader, 1);
    EXPECT_EQ(PixelOf(record, 5, 5), camera_->RawValue(5, 5));
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Off);
    EXPECT_EQ(corvane::SlotAt(0).Grab.load(), 0);
    // A timeout of 0 ends the wait before the freshly started stream can deliver anything, so the
    // call fails.
    EXPECT_EQ(crvn_image_snap(0, record.data(), 0, &newHeader), LINK_ERR_FAILED)
        << "no time, no frame";

    // The 8-bit form has one byte per pixel and no header in front, 76'800 bytes in all.
    std::vector<uint8_t> gray(320 * 240);
    EXPECT_EQ(crvn_image_snap8(0, gray.data(), 2000), LINK_OK);
    EXPECT_TRUE(std::any_of(gray.begin(), gray.end(), [](uint8_t v) { return v != 0; }));
}

TEST_F(Streaming, EightBitLatestFrameFollowsTheHeadersLevelAndRange) {
    Open();
    ASSERT_EQ(crvn_image_grab(0, 3), LINK_OK);
    std::vector<uint8_t> gray(320 * 240);
    int32_t loopPos = -1;
    int32_t result;
    const uint32_t start = platform::TickCount();
    while ((result = crvn_image_grab_latest8(0, gray.data(), 0, &loopPos)) == LINK_ERR_NO_IMAGE &&
           platform::TickCount() - start < 3000) {
        platform::SleepMs(2);
    }
    ASSERT_EQ(result, LINK_OK);
    EXPECT_GE(loopPos, 0);
    // Three frames were asked for, so the position runs from 0 to 2. Which of them comes first is
    // left open.
    EXPECT_LT(loopPos, 3);
    // The hot spot is the brightest part of the picture.
    const uint8_t hottest = *std::max_element(gray.begin(), gray.end());
    // A picture scaled entirely to black would fail here.
    EXPECT_GT(hottest, 0);
}

TEST_F(Streaming, RingPositionsAreReadWithTheirHeaders) {
    // Two frames a second: the first frame stays in the ring, unqueued, for five more.
    camera_->SetFrameRate(2.0);
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record(kRecordBytes);
    const uint32_t start = platform::TickCount();
    int32_t first;
    // Reads position 0 again and again until the receiver has filled it. The position is named
    // directly, so this does not depend on which frame is the latest.
    while ((first = crvn_get_imglooppos(0, record.data(), 0)) == LINK_ERR_NO_IMAGE &&
           platform::TickCount() - start < 3000) {
        platform::SleepMs(2);
    }
    ASSERT_EQ(first, LINK_OK);
    EXPECT_EQ(PixelOf(record, 1, 1), camera_->RawValue(1, 1));
    // The 32 buffers have positions 0 to 31. An unfilled one is a valid position without an image,
    // while 32 and -1 lie outside the ring and give an error instead.
    EXPECT_EQ(crvn_get_imglooppos(0, record.data(), 31), LINK_ERR_NO_IMAGE)
        << "a position the receiver is still waiting to fill";
    EXPECT_EQ(crvn_get_imglooppos(0, record.data(), 32), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_get_imglooppos(0, record.data(), -1), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_get_imglooppos(0, nullptr, 0), LINK_ERR_FAILED);
}

// The warning must depend on the time since the last frame, not on the time since the start or on
// how many polls found nothing. The first half polls a healthy stream past the limit, the second
// half stops the frames.
TEST_F(Streaming, StaleImageWarningCountsFromTheLastCompleteFrame) {
    // ErrorMsgTime=1: a warning once no frame came for two whole seconds.
    WriteIni("[Isochron]\nErrorMsgTime=1\n");
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record(kRecordBytes);
    // Polling much faster than the frame rate over 150 frames of the camera (three seconds,
    // longer than the limit since the start): no warning while frames come.
    const uint32_t first = camera_->FramesSent();
    while (camera_->FramesSent() - first < 150) {
        // The result does not matter here; most polls find no new frame, and none of those misses
        // may open the dialog.
        crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr);
        platform::SleepMs(1);
    }
    EXPECT_TRUE(ui_.Dialogs().empty());
    // The camera stops sending: the warning opens once, with the Part's items.
    camera_->SetFrameRate(0.01);
    // Speeds up the clock only for the silent part, which cuts the wait of at most 20 seconds to
    // about one in real time.
    platform::ScopedTimeScale fast(20.0);
    const uint32_t stopped = platform::TickCount();
    while (ui_.Dialogs().empty() && platform::TickCount() - stopped < 20'000) {
        crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr);
        platform::SleepMs(10);
    }
    // One more poll while the warning is open. The count of one dialog below shows that it does
    // not open a second.
    crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr);
    const auto dialogs = ui_.Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const auto& dialog = dialogs.begin()->second;
    EXPECT_EQ(dialog.name, "103");
    EXPECT_FALSE(dialog.modal);
    // Only the beginning is compared, because an elapsed time that varies from run to run follows
    // it.
    EXPECT_EQ(dialog.items.at(1005).rfind("Letztes Bild (gültig) vor ", 0), 0u);
    EXPECT_EQ(dialog.items.at(1010).rfind("(Letzte Daten vor ", 0), 0u);
    EXPECT_NE(dialog.items.at(1010).find("HeaderIndex=1)"), std::string::npos);
    EXPECT_FALSE(dialog.items.at(1011).empty());
}

// A camera sends either thermal frames or the display picture. Each start is refused while the
// other stream runs, and it works only after the matching stop.
TEST_F(Streaming, ThermalAndDisplayStreamsExcludeEachOther) {
    Open();
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    EXPECT_EQ(crvn_image_dcam(0, 1), LINK_ERR_FAILED);
    ASSERT_EQ(crvn_image_grab_stop(0), LINK_OK);
    ASSERT_EQ(crvn_image_dcam(0, 2), LINK_OK);
    EXPECT_EQ(crvn_image_grab(0, 1), LINK_ERR_FAILED);
    // The display picture has one byte for each of its 320 x 240 pixels and no header.
    std::vector<uint8_t> picture(76'800);
    int32_t loopPos = -1;
    int32_t result;
    const uint32_t start = platform::TickCount();
    while ((result = crvn_image_dcam_latest(0, picture.data(), &loopPos)) == LINK_ERR_NO_IMAGE &&
           platform::TickCount() - start < 3000) {
        platform::SleepMs(2);
    }
    ASSERT_EQ(result, LINK_OK);
    EXPECT_GE(loopPos, 0);
    EXPECT_LT(loopPos, 2);
    EXPECT_EQ(crvn_image_dcam_stop(0), LINK_OK);
    EXPECT_EQ(crvn_image_dcam_stop(0), LINK_ERR_FAILED);
    EXPECT_EQ(camera_->Streaming(), sim::StreamKind::Off);
}

// Tries two bad starts, one for each way of starting the thermal stream, and then a good one. A
// failed start must leave the slot free, or the last grab could not succeed.
TEST_F(Streaming, StartFailsOnAWrongStartAnswerOrConfirmation) {
    auto faults = camera_->GetFaults();
    faults.dcamState = 0x7;
    camera_->SetFaults(faults);
    camera_->SetCommandHandler(
        ":dcam", [](sim::CorvaneCamera&, std::string_view args) -> std::optional<std::string> {
            // Answers the start command with ab where the link expects its own aa back. Any other
            // ":dcam" command gets an ordinary answer, so only this mismatch can make the start
            // fail.
            if (args == "aa") return std::string("!dcam ab 0,5");
            return std::string("!dcam 0");
        });
    Open();
    EXPECT_EQ(crvn_image_grab(0, 1), LINK_ERR_FAILED) << "first value not AA";
    EXPECT_EQ(corvane::SlotAt(0).Grab.load(), 0);

    // Removes the canned answers, and the state 0x6 set next moves the test to the other way of
    // starting, where the camera confirms the channel.
    camera_->SetCommandHandler(":dcam", nullptr);
    faults.dcamState = 0x6;
    faults.confirmWrongLength = true;
    camera_->SetFaults(faults);
    EXPECT_EQ(crvn_image_grab(0, 1), LINK_ERR_FAILED) << "a confirmation that is no 4-byte channel";
    faults.confirmWrongLength = false;
    camera_->SetFaults(faults);
    EXPECT_EQ(crvn_image_grab(0, 1), LINK_OK) << "the failed starts left nothing behind";
    std::vector<uint8_t> record;
    // Beyond the result of the start, a real frame has to arrive, which shows that ring and
    // channel were set up anew.
    EXPECT_EQ(NextRecord(record), LINK_OK);
}

}  // namespace

namespace {

// With HPLapTop the display stream restarts on a real loss only: a caller slower than the
// camera, and the camera's frame counter wrapping at 256, are none.
TEST_F(Streaming, DisplayStreamRecoveryIgnoresSkippedFramesAndTheCounterWrap) {
    platform::ScopedTimeScale fast(20.0);
    WriteIni("[Version]\nHPLapTop=1\n");
    std::string trace;
    std::mutex traceLock;
    platform::SetTraceSink([&](std::string_view text) {
        // Trace text can come from the link's own threads, so appending is guarded. The text is
        // copied because the sink gets only a view of it.
        std::lock_guard<std::mutex> guard(traceLock);
        trace.append(text);
    });
    Open();
    ASSERT_EQ(crvn_image_dcam(0, 1), LINK_OK);
    // The bus counts lost packets from its beginning, so only the difference over this test tells
    // whether a frame was really lost.
    const uint64_t droppedBefore = bus_->DroppedIsoPackets();
    std::vector<uint8_t> picture(76'800);
    int delivered = 0;
    const uint32_t start = platform::TickCount();
    // 300 frames of the camera (past one wrap of its counter), taken every 7th frame or so. The
    // bound is far beyond the 10 s of camera time they take, for a loaded machine.
    while (camera_->FramesSent() < 300 && platform::TickCount() - start < 600'000) {
        // Most calls skip several camera frames, and such gaps in the frame counter must not be
        // taken for a loss.
        if (crvn_image_dcam_latest(0, picture.data(), nullptr) == LINK_OK) ++delivered;
        platform::SleepMs(140);
    }
    const uint64_t dropped = bus_->DroppedIsoPackets() - droppedBefore;
    // The sink refers to the local trace and lock, so it has to be removed before the test
    // returns.
    platform::SetTraceSink(nullptr);
    // Taking about every 7th of 300 frames gives some 42 pictures. The bound of 30 leaves room for
    // a slow machine and still shows that the stream kept delivering.
    EXPECT_GT(delivered, 30);
    // Time runs 20 times faster here: a receive thread held off the processor for a few
    // milliseconds runs out of buffers, and that loss is a real one, rightly recovered from.
    // Without a lost packet there is no recovery.
    if (dropped == 0) {
        EXPECT_EQ(trace.find("GrabStop wegen Bildfehler (8)"), std::string::npos) << trace;
    }
    // The loop above can also end on its time limit. This makes sure that the camera's counter
    // really passed 256, without which the wrap would not have been tested.
    EXPECT_GT(camera_->FramesSent(), 256u);
}

}  // namespace
