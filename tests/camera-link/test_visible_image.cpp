// The visible-light image against the simulated camera: its fields in the thermal stream, its
// data-block transfer, the image records of every type, gamma, the automatic exposure and white
// balance with the commands they send.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera-link/vis_colour.h"
#include "camera-link/visible_image.h"
#include "platform/bytes.h"
#include "sim/visible_scene.h"
#include "sim_fixture.h"

namespace {

using corvane::ColourSettings;
using corvane::DemosaicMode;

// Bytes of head ahead of the image, so every record size here is 272 plus its pixels: 272 + 640 *
// 480 = 307472 for one byte per site, 272 + 640 * 480 * 3 = 921872 for three.
constexpr size_t kHead = 272;
constexpr size_t kMosaic = 640 * 480;
// Fill for output buffers before a call. A byte that still holds it afterwards counts as not
// written, so a stray write of this same value would go unnoticed.
constexpr uint8_t kUntouched = 0xCD;

// Goes through the exported call, so the settings take the same way as a caller's. A failing
// ASSERT leaves only this helper; the test that called it runs on.
void SetColour(const ColourSettings& settings) {
    VisColorSettings block;
    const corvane::VisColorBlock bytes = corvane::EncodeColourSettings(settings);
    std::copy(bytes.begin(), bytes.end(), block.Bytes);
    ASSERT_EQ(crvn_setvisbild_farbkorr(0, block), LINK_OK);
}

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
ColourSettings GetColour() {
    VisColorSettings block;
    EXPECT_EQ(crvn_getvisbild_farbkorr(0, &block), LINK_OK);
    return corvane::DecodeColourSettings(block.Bytes);
}

// The images the camera link must make of a mosaic, computed here from their definitions.
std::vector<uint8_t> HalfImage(const std::vector<uint8_t>& m, bool correct) {
    // The matrix is taken when the expected image is computed, not when the record was made, so a
    // test must not change the colour settings between the two.
    const corvane::ColourSnapshot colour = corvane::TakeColourSnapshot();
    std::vector<uint8_t> out;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Top left site of a 2 x 2 cell: offsets 0 and 641 are green, 1 is red and 640, one
            // row further down, is blue. Each cell becomes one pixel, which gives 320 x 240.
            const uint8_t* cell = m.data() + (2 * y) * 640 + 2 * x;
            uint8_t r = cell[1];
            // The sum is an int, so two bytes of 255 do not wrap, and the halving rounds down: 100
            // and 101 give 100.
            uint8_t g = static_cast<uint8_t>((cell[0] + cell[641]) / 2);
            uint8_t b = cell[640];
            if (correct) corvane::ApplyColorMatrix(colour, r, g, b);
            out.insert(out.end(), {r, g, b});
        }
    }
    return out;
}

// Takes the planes from the library's own InterpolateBayer and only interleaves them. A comparison
// with this image therefore proves the mode chosen and the byte order of the record, not the
// interpolation itself.
std::vector<uint8_t> FullImage(const std::vector<uint8_t>& m, DemosaicMode mode) {
    std::vector<uint8_t> r(kMosaic), g(kMosaic), b(kMosaic);
    EXPECT_EQ(corvane::InterpolateBayer(m.data(), r.data(), g.data(), b.data(), mode,
                                        corvane::TakeColourSnapshot()),
              LINK_OK);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < kMosaic; ++i) out.insert(out.end(), {r[i], g[i], b[i]});
    return out;
}

// States which image belongs to which type on each of the two paths. An empty vector means that
// the record ends after its head. The paths differ in type 1, colour-corrected only in the
// isochronous image, and in type 3, which has pixels only there.
std::vector<uint8_t> ExpectedImage(int type, const std::vector<uint8_t>& scene, bool isochron) {
    switch (type) {
        case 0:
            return scene;
        case 1:
            return HalfImage(scene, isochron);
        case 2:
            return FullImage(scene, DemosaicMode::Plain);
        case 3:
            return isochron ? FullImage(scene, DemosaicMode::Visible) : std::vector<uint8_t>{};
        default:
            return {};
    }
}

// The three little-endian numbers at offsets 4, 8 and 12 of a record. In the cases below, kind is
// 0 for a raw mosaic and for a head without an image, and 3 for images with three bytes per pixel.
struct Head {
    int32_t kind;
    int32_t width;
    int32_t height;
};

// The head at `record`, checked for its magic and its zero tail.
Head ReadHead(const std::vector<uint8_t>& record) {
    EXPECT_EQ(record[0], 0x73);
    EXPECT_EQ(record[1], 0x69);
    EXPECT_EQ(record[2], 0x76);
    EXPECT_EQ(record[3], 0xFF);
    EXPECT_TRUE(
        std::all_of(record.begin() + 16, record.begin() + kHead, [](uint8_t v) { return v == 0; }));
    return {static_cast<int32_t>(platform::LoadLE32(record.data() + 4)),
            static_cast<int32_t>(platform::LoadLE32(record.data() + 8)),
            static_cast<int32_t>(platform::LoadLE32(record.data() + 12))};
}

// A mosaic whose green, red and blue sites hold one value each.
std::vector<uint8_t> FlatMosaic(uint8_t green, uint8_t red, uint8_t blue) {
    std::vector<uint8_t> m(kMosaic);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const sim::BayerChannel c = sim::BayerChannelAt(x, y);
            // Asks the simulator for the colour of each site, so the pattern agrees with its
            // scenes. Half of the sites are green, so the mean of the mosaic is (2 * green + red +
            // blue) / 4.
            m[static_cast<size_t>(y) * 640 + x] = c == sim::BayerChannel::Green ? green
                                                  : c == sim::BayerChannel::Red ? red
                                                                                : blue;
        }
    }
    return m;
}

// Plugs the camera in but leaves opening to the test, so that a test can still write the ini file,
// change the scene or preset a camera setting first. Open is enough for Transfer; Isochron needs
// Stream.
class VisibleImage : public testsupport::SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        camera_ = Plug(4711);
    }
    void Open() { ASSERT_EQ(LoadAndOpen(4711), 0); }
    // Visible fields are switched on only after the grab has started. A test that wants a stream
    // of thermal frames alone calls Open and starts the grab itself.
    void Stream() {
        Open();
        ASSERT_EQ(crvn_image_grab(0, 4), LINK_OK);
        camera_->SetVisibleFields(true);
    }
    // A record of `bytes` behind which the export must not write.
    std::vector<uint8_t> Isochron(int type, size_t bytes, int32_t expected = LINK_OK) {
        // 64 guard bytes follow the record. They are checked for the fill value after the call and
        // then cut off, so that callers can compare up to the end of the vector.
        std::vector<uint8_t> out(bytes + 64, kUntouched);
        EXPECT_EQ(crvn_getvisbild_isochron(0, out.data(), type, 3000), expected) << type;
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<ptrdiff_t>(bytes), out.end(),
                                [](uint8_t v) { return v == kUntouched; }))
            << "type " << type << " wrote beyond its record";
        out.resize(bytes);
        return out;
    }
    // The same guard check as in Isochron, for the data-block transfer. This export takes its
    // arguments in another order: the type comes second, then a flag that must be 0, and the
    // buffer last.
    std::vector<uint8_t> Transfer(int type, size_t bytes, int32_t expected = LINK_OK) {
        std::vector<uint8_t> out(bytes + 64, kUntouched);
        EXPECT_EQ(crvn_visibleimage(0, type, 0, out.data()), expected) << type;
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<ptrdiff_t>(bytes), out.end(),
                                [](uint8_t v) { return v == kUntouched; }))
            << "type " << type << " wrote beyond its record";
        out.resize(bytes);
        return out;
    }
    // `from` is a command count taken before the action under test. The list is copied first so
    // that both iterators belong to one vector, and the min turns a count beyond its end into an
    // empty result.
    std::vector<std::string> CommandsSince(size_t from) const {
        const auto all = camera_->Commands();
        return {all.begin() + static_cast<ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    std::shared_ptr<sim::CorvaneCamera> camera_;
};

// `bytes` is the whole record including its head, for example 272 + 320 * 240 * 3 = 230672 for
// type 1.
struct TypeCase {
    int type;
    size_t bytes;
    Head head;
};

// Holds the check that both paths share. `isochron` only selects which expected image applies.
class RecordTypes : public VisibleImage, public ::testing::WithParamInterface<TypeCase> {
  protected:
    // The record's head as the case says, and its image as the export must make it.
    void Check(const std::vector<uint8_t>& record, bool isochron) {
        const TypeCase& c = GetParam();
        const Head head = ReadHead(record);
        EXPECT_EQ(head.kind, c.head.kind);
        EXPECT_EQ(head.width, c.head.width);
        EXPECT_EQ(head.height, c.head.height);
        // For a record of 272 bytes this is empty and must equal the empty vector of
        // ExpectedImage.
        const std::vector<uint8_t> image(record.begin() + kHead, record.end());
        EXPECT_EQ(image, ExpectedImage(c.type, camera_->VisibleMosaic(), isochron));
    }
};

// Two empty classes, because gtest ties a list of parameters to the fixture's name and the two
// paths expect different records for type 3.
class IsochronTypes : public RecordTypes {};
class TransferTypes : public RecordTypes {};

TEST_P(IsochronTypes, RecordHasItsHeadAndImage) {
    Stream();
    Check(Isochron(GetParam().type, GetParam().bytes), true);
}

TEST_P(TransferTypes, RecordHasItsHeadAndImage) {
    Open();
    // The half-resolution image is not colour-corrected here.
    Check(Transfer(GetParam().type, GetParam().bytes), false);
}

// Type -1 is not an error: the call returns LINK_OK and writes a head whose kind and sizes are 0,
// without any image behind it.
INSTANTIATE_TEST_SUITE_P(Types, IsochronTypes,
                         ::testing::Values(TypeCase{0, 307'472, {0, 640, 480}},
                                           TypeCase{1, 230'672, {3, 320, 240}},
                                           TypeCase{2, 921'872, {3, 640, 480}},
                                           TypeCase{3, 921'872, {3, 640, 480}},
                                           TypeCase{-1, 272, {0, 0, 0}}));
// Types beyond 2 are the isochronous image's: only a head of zeros here.
INSTANTIATE_TEST_SUITE_P(Types, TransferTypes,
                         ::testing::Values(TypeCase{0, 307'472, {0, 640, 480}},
                                           TypeCase{1, 230'672, {3, 320, 240}},
                                           TypeCase{2, 921'872, {3, 640, 480}},
                                           TypeCase{3, 272, {0, 0, 0}},
                                           TypeCase{-1, 272, {0, 0, 0}}));

// Checks the channel order against the colours of the scene. The type tests cannot do this alone,
// since their expected image comes from the same interpolation as the record.
TEST_F(VisibleImage, FullColourPlanesAreRedGreenAndBlue) {
    Stream();
    const std::vector<uint8_t> record = Isochron(2, 921'872);
    // The middle of the red bar and of the blue bar, in the bars' rows.
    const uint8_t* red = record.data() + kHead + 3 * (100 * 640 + 440);
    EXPECT_GT(red[0], 150);
    EXPECT_LT(red[1], 60);
    EXPECT_LT(red[2], 60);
    const uint8_t* blue = record.data() + kHead + 3 * (100 * 640 + 520);
    EXPECT_LT(blue[0], 60);
    EXPECT_LT(blue[1], 60);
    EXPECT_GT(blue[2], 150);
}

TEST_F(VisibleImage, FieldsAreTakenByTheirBitsAndDamagedOnesDropped) {
    Stream();
    // The camera starts with a second half; thermal frames lie between the fields. The first
    // frames are damaged (their bytes too): none of them may end up in the image.
    auto faults = camera_->GetFaults();
    // The fault is set once the stream runs and covers five frames, so intact fields follow and
    // the call can still succeed within its wait.
    faults.frameStatus = 3;
    faults.faultFrames = 5;
    camera_->SetFaults(faults);
    std::vector<uint8_t> expected(kHead);
    corvane::WriteVisHeader(expected.data(), 0, 640, 480);
    const auto scene = camera_->VisibleMosaic();
    expected.insert(expected.end(), scene.begin(), scene.end());
    // Compares the whole record, head included, byte for byte.
    EXPECT_EQ(Isochron(0, 307'472), expected);
}

TEST_F(VisibleImage, NoFieldsInTimeAndNoStream) {
    Open();
    std::vector<uint8_t> out(307'472, kUntouched);
    // The result depends on the state of the stream: without a grab the call fails, while with a
    // grab that brings no visible field it runs into its timeout.
    EXPECT_EQ(crvn_getvisbild_isochron(0, out.data(), 0, 500), LINK_ERR_FAILED) << "no stream";
    ASSERT_EQ(crvn_image_grab(0, 4), LINK_OK);
    EXPECT_EQ(crvn_getvisbild_isochron(0, out.data(), 0, 300), LINK_ERR_TIMEOUT)
        << "thermal frames only";
    // A wait of 0 ends as a timeout too, not as an argument error.
    EXPECT_EQ(crvn_getvisbild_isochron(0, out.data(), 0, 0), LINK_ERR_TIMEOUT);
    EXPECT_EQ(crvn_getvisbild_isochron(0, nullptr, 0, 500), LINK_ERR_FAILED);
    // A device index that is not open and a negative one give different codes.
    EXPECT_EQ(crvn_getvisbild_isochron(3, out.data(), 0, 500), LINK_ERR_UNKNOWN);
    EXPECT_EQ(crvn_getvisbild_isochron(-1, out.data(), 0, 500), LINK_ERR_NOT_CONNECTED);
    // One check for all the calls above: none of them may have written a byte to the buffer.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == kUntouched; }));
}

TEST_F(VisibleImage, ThermalExportsNeverHandOutAVisibleField) {
    Stream();
    // A thermal record here is a head of 1728 bytes followed by 320 x 240 samples of two bytes.
    std::vector<uint8_t> record(1728 + 320 * 240 * 2);
    int delivered = 0;
    const uint32_t start = platform::TickCount();
    // The unsigned subtraction stays right when the tick counter wraps. The limit ends the loop if
    // too few frames arrive, and the count after it then fails.
    while (delivered < 12 && platform::TickCount() - start < 5000) {
        const int32_t result = crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr);
        if (result == LINK_OK) {
            ++delivered;
            // Two sample values tell a thermal frame from a visible field. RawValue takes the
            // column first: (220, 120) is sample 120 * 320 + 220 of the record.
            ASSERT_EQ(platform::LoadLE16(record.data() + 1728 + 2 * (1 * 320 + 1)),
                      camera_->RawValue(1, 1));
            ASSERT_EQ(platform::LoadLE16(record.data() + 1728 + 2 * (120 * 320 + 220)),
                      camera_->RawValue(220, 120));
        } else {
            // Between frames the call may report that there is no new image; any other code fails
            // the test.
            ASSERT_EQ(result, LINK_ERR_NO_IMAGE);
        }
        platform::SleepMs(1);
    }
    EXPECT_EQ(delivered, 12);
    std::vector<uint8_t> gray(320 * 240);
    int delivered8 = 0;
    // Still measured from the first loop's start, so the 10 seconds cover both loops. This one
    // checks result codes and the count, not the grey values.
    while (delivered8 < 6 && platform::TickCount() - start < 10'000) {
        const int32_t result = crvn_image_grab_latest8(0, gray.data(), 0, nullptr);
        if (result == LINK_OK) {
            ++delivered8;
        } else {
            ASSERT_EQ(result, LINK_ERR_NO_IMAGE);
        }
        platform::SleepMs(1);
    }
    EXPECT_EQ(delivered8, 6);
}

TEST_F(VisibleImage, RotPosZeroSwapsEveryPair) {
    // Must come before Stream, which opens the link.
    WriteIni("[Version]\nProgAffinity=0\n[VIS]\nRotPos=0\n");
    Stream();
    const std::vector<uint8_t> record = Isochron(0, 307'472);
    std::vector<uint8_t> expected = camera_->VisibleMosaic();
    // Bytes 0, 1, 2, 3 become 1, 0, 3, 2, which exchanges the two colours within every pair of a
    // row.
    for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record.begin() + kHead));
}

TEST_F(VisibleImage, GammaTwoLiftsEveryByte) {
    Stream();
    ColourSettings s;
    s.Gamma = 2.0;
    SetColour(s);
    const std::vector<uint8_t> record = Isochron(0, 307'472);
    const std::vector<uint8_t> scene = camera_->VisibleMosaic();
    // The odd step alternates between even and odd columns, so about 300 samples reach sites of
    // all colours spread over the image.
    for (size_t i = 0; i < scene.size(); i += 997) {
        // The exponent is 1 / Gamma. A byte of 64 gives 255 * sqrt(64 / 255) = 127.75, with 0.1
        // added 127.85, and truncates to 127. The 0.1 is added after the cap, so white ends as
        // 255.1 and stays 255.
        const double v = std::min(255.0, 255.0 * std::pow(scene[i] / 255.0, 0.5)) + 0.1;
        ASSERT_EQ(record[kHead + i], static_cast<uint8_t>(v)) << i;
    }
    // 1.0 and 0.01 leave the image as it is.
    for (double gamma : {1.0, 0.01}) {
        s.Gamma = gamma;
        SetColour(s);
        const std::vector<uint8_t> plain = Isochron(0, 307'472);
        EXPECT_TRUE(std::equal(scene.begin(), scene.end(), plain.begin() + kHead)) << gamma;
    }
}

// Runs both controls together to show their rhythm over the calls: exposure at the first and
// fourth, nothing at the second, white balance at the third. The scene stays the same throughout,
// so each step starts from the same means.
TEST_F(VisibleImage, ExposureAtTheFirstCallWhiteBalanceAtTheThird) {
    // Green 100, red 120, blue 80: exposure mean 100 (factor 1.3), red / green 1.2, red / blue 1.5.
    camera_->SetVisibleMosaic(FlatMosaic(100, 120, 80));
    Stream();
    ColourSettings s;
    s.BelZeitAbgl = 1;
    s.WeissAbgl = 1;
    SetColour(s);
    std::vector<std::vector<std::string>> sent;
    for (int call = 1; call <= 4; ++call) {
        // Counted anew for every call, so each entry of `sent` holds the commands of that call
        // alone.
        const size_t before = camera_->Commands().size();
        Isochron(0, 307'472);
        sent.push_back(CommandsSince(before));
    }
    EXPECT_EQ(corvane::VisCallCounter(), 4u);
    const std::vector<std::string> exposure = {"?vislvl", ":vislvl 156"};  // 120 x 1.3
    EXPECT_EQ(sent[0], exposure);
    EXPECT_TRUE(sent[1].empty());
    // Red is the reference and the other gains are raised to it: 40 * 1.2 = 48 for bytes 15 and
    // 18, 44 * 1.5 = 66 for byte 17. Byte 18 gets the value worked out for 15 without being read,
    // and 16 is read but not written.
    const std::vector<std::string> balance = {"?cmosbyte 16",    "?cmosbyte 17",
                                              "?cmosbyte 15",    ":cmosprog 15,48",
                                              ":cmosprog 18,48", ":cmosprog 17,66"};
    EXPECT_EQ(sent[2], balance);
    // The fourth call moves on from the level the first one set.
    EXPECT_EQ(sent[3], (std::vector<std::string>{"?vislvl", ":vislvl 203"}));
    // Shows that the camera took the value, not only that the command was sent.
    EXPECT_EQ(camera_->Setting("cmos17"), "66");
}

struct GainCase {
    uint8_t grey;       // flat mosaic
    const char* level;  // what "?vislvl" answers
    std::vector<std::string> sent;
    int exposureAfter = 1;  // BelZeitAbgl after the call
};

class ExposureGains : public VisibleImage, public ::testing::WithParamInterface<GainCase> {};

// One call is enough, as the exposure acts at the first. All sites hold the same grey, so the mean
// is that grey.
TEST_P(ExposureGains, LevelsOutOfReachMoveTheSensorGains) {
    const GainCase& c = GetParam();
    camera_->SetVisibleMosaic(FlatMosaic(c.grey, c.grey, c.grey));
    camera_->SetSetting("vislvl", c.level);
    Stream();
    ColourSettings s;
    s.BelZeitAbgl = 1;
    SetColour(s);
    // Counted after the stream and the settings are in place, so their commands stay out of the
    // comparison.
    const size_t before = camera_->Commands().size();
    Isochron(0, 307'472);
    EXPECT_EQ(CommandsSince(before), c.sent);
    // Read back because the call itself can clear the setting, as it does when the camera reports
    // no usable level.
    EXPECT_EQ(GetColour().BelZeitAbgl, c.exposureAfter);
}

// Gains round to nearest: 32, 40 and 44 become 25.6, 32 and 35.2, sent as 26, 32 and 35, or with
// 1.3 become 41.6, 52 and 57.2, sent as 42, 52 and 57. Only the level of 250 turns to the gains on
// the way up; 30000 and 2000000000, already above it, stay with the level. 30000 * 1.3 = 39000 is
// held to 32000, and 2000000000 * 1.3 would not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExposureGains,
    ::testing::Values(
        // Factor 0.75: level 3 would fall below 3, the gains go down by 0.8 (halves upward).
        GainCase{200,
                 "3",
                 {"?vislvl", "?cmosbyte 16", "?cmosbyte 17", "?cmosbyte 15", ":cmosprog 16,26",
                  ":cmosprog 15,32", ":cmosprog 18,32", ":cmosprog 17,35"}},
        // Factor 1.3: level 250 would rise above 250, the gains go up by 1.3.
        GainCase{100,
                 "250",
                 {"?vislvl", "?cmosbyte 16", "?cmosbyte 17", "?cmosbyte 15", ":cmosprog 16,42",
                  ":cmosprog 15,52", ":cmosprog 18,52", ":cmosprog 17,57"}},
        // A black picture takes the largest step, and the level is held to 32000.
        GainCase{0, "30000", {"?vislvl", ":vislvl 32000"}},
        // A level near the top of int: the product is held before it becomes an int.
        GainCase{100, "2000000000", {"?vislvl", ":vislvl 32000"}},
        // Within 0.97 .. 1.04 the exposure is left alone.
        GainCase{145, "120", {}},
        // A camera that reports no level switches the exposure control off.
        GainCase{100, "none", {"?vislvl"}, 0}, GainCase{100, "-4", {"?vislvl"}, 0}));

// Green, red and blue of a flat mosaic whose balance would divide by 0.
class WhiteBalanceWithout : public VisibleImage,
                            public ::testing::WithParamInterface<std::array<uint8_t, 3>> {};

// Collects the commands of three calls because the white balance acts at the third. The gains are
// still read, but no :cmosprog may follow.
TEST_P(WhiteBalanceWithout, GreenOrBlueSendsNoGain) {
    const auto [green, red, blue] = GetParam();
    camera_->SetVisibleMosaic(FlatMosaic(green, red, blue));
    Stream();
    ColourSettings s;
    s.WeissAbgl = 1;
    SetColour(s);
    std::vector<std::string> sent;
    for (int call = 0; call < 3; ++call) {
        const size_t before = camera_->Commands().size();
        Isochron(0, 307'472);
        const auto more = CommandsSince(before);
        sent.insert(sent.end(), more.begin(), more.end());
    }
    const std::vector<std::string> readOnly = {"?cmosbyte 16", "?cmosbyte 17", "?cmosbyte 15"};
    EXPECT_EQ(sent, readOnly) << "no division by a green or blue of 0";
}

INSTANTIATE_TEST_SUITE_P(Channels, WhiteBalanceWithout,
                         ::testing::Values(std::array<uint8_t, 3>{0, 120, 80},
                                           std::array<uint8_t, 3>{100, 120, 0}));

TEST_F(VisibleImage, TransferFreezesTheVisibleChannelAndPutsTheCameraBack) {
    Open();
    const size_t before = camera_->Commands().size();
    Transfer(0, 307'472);
    const std::vector<std::string> sent = CommandsSince(before);
    // The order matters: each state is asked for before it is changed, and the changes are undone
    // in reverse, the freeze first and the channel last.
    const std::vector<std::string> expected = {
        "?cam",        ":cam vis",    "?freeze",     ":freeze on",  "?visadr", ":imgtestcmd 192",
        "?imgtestcmd", "?imgtestcmd", "?imgtestcmd", ":freeze off", ":cam ir"};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(camera_->Setting("cam"), "ir");
    EXPECT_EQ(camera_->Setting("freeze"), "off");
    // A camera on its visible channel stays there and is not switched back.
    camera_->SetSetting("cam", "vis");
    const size_t second = camera_->Commands().size();
    Transfer(0, 307'472);
    EXPECT_EQ(CommandsSince(second).front(), "?cam");
    // With ?freeze directly after ?cam, no :cam vis was sent in between.
    EXPECT_EQ(CommandsSince(second).at(1), "?freeze");
    EXPECT_EQ(camera_->Setting("cam"), "vis");
}

TEST_F(VisibleImage, TransferFailuresLeaveDstUntouched) {
    Open();
    // No echo of the image-test command.
    camera_->SetCommandHandler(":imgtestcmd", [](sim::CorvaneCamera&, std::string_view) {
        return std::optional<std::string>("!imgtestcmd 0");
    });
    // Large enough for type 2, the largest image requested here, so one buffer serves all the
    // calls.
    std::vector<uint8_t> out(921'872, kUntouched);
    EXPECT_EQ(crvn_visibleimage(0, 2, 0, out.data()), LINK_ERR_FAILED);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == kUntouched; }));
    // The last command sent shows that the failed call still ran its way back to the thermal
    // channel.
    EXPECT_EQ(camera_->Commands().back(), ":cam ir") << "put back after a failure too";
    EXPECT_EQ(camera_->Setting("freeze"), "off");

    camera_->SetCommandHandler(":imgtestcmd", [](sim::CorvaneCamera&, std::string_view) {
        return std::optional<std::string>("!OK");
    });
    EXPECT_EQ(crvn_visibleimage(0, 0, 0, out.data()), LINK_OK) << "!OK counts as the echo";

    // The camera does not report the transfer ready: the transfer's own status.
    std::fill(out.begin(), out.end(), kUntouched);
    auto faults = camera_->GetFaults();
    faults.noReadyMsg = true;
    camera_->SetFaults(faults);
    EXPECT_EQ(crvn_visibleimage(0, 1, 0, out.data()), 10);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == kUntouched; }));
    // Cleared before the next fault is set, so that the timeout below comes from the missing
    // answers alone.
    faults.noReadyMsg = false;
    faults.noAnswer = true;
    camera_->SetFaults(faults);
    EXPECT_EQ(crvn_visibleimage(0, 0, 0, out.data()), LINK_ERR_TIMEOUT);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == kUntouched; }));
    // The camera still answers nothing here, yet the result is a failure and not a timeout: the
    // arguments decide it.
    EXPECT_EQ(crvn_visibleimage(0, 0, 1, out.data()), LINK_ERR_FAILED) << "flag must be 0";
    EXPECT_EQ(crvn_visibleimage(0, 0, 0, nullptr), LINK_ERR_FAILED);
}

}  // namespace
