// The camera command-set framework: its serial command channel against a serial camera on a
// pseudo-terminal (waits under a time scale), and its tables and conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grabber/radiometry/o_ir_cam.h"
#include "grabber/util/sys_utils.h"
#include "platform/messages.h"
#include "serial_fixture.h"
#include "tests/support/ui_recorder.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
using Switches = sim::SerialCamera::Switches;

// Fixture for the serial tests: cam is the component under test, port its serial port and camera
// the simulated device at the other end. Commands go out through cam, and each test reads the
// result from the answer text, from cam.RxLines or from the bytes the camera received.
class CommandChannel : public test::CommandSetFixture<TIRCam> {
  protected:
    // SendAndWait reports through its answer argument, so success, the received line and the error
    // codes all arrive as text.
    std::string Send(const std::string& command, const std::string& expected,
                     int32_t timeoutMs = 2000) {
        std::string answer;
        cam.SendAndWait(command, expected, answer, timeoutMs);
        return answer;
    }
    std::string ReceivedText() const {
        const std::vector<uint8_t> bytes = camera->Received();
        return std::string(bytes.begin(), bytes.end());
    }
};

// Without a port the channel acts as if the camera had agreed, so callers need no check of their
// own. A port object with no number set counts as no port.
TEST(CommandChannelWithoutPort, AnswersOkAndSendsNothing) {
    TIRCam cam;
    std::string answer;
    cam.SendAndWait(":emissivity 0.95", "!emiss", answer, 2000);
    EXPECT_EQ(answer, "OK");
    EXPECT_TRUE(cam.WriteCommand(":emissivity 0.95", "!emiss"));
    TSerialPort portZero;
    cam.SerialPort = &portZero;
    cam.SendAndWait("?emissivity", "", answer, 2000);
    EXPECT_EQ(answer, "OK");
}

struct WaitCase {
    const char* name;
    Switches switches;
    const char* command;
    const char* expected;
    // The text SendAndWait must leave in its answer: OK, the received line, or one of the ERR
    // codes.
    const char* answer;
};

// Builds a set of switches inside an expression. It takes a plain function pointer, so the lambdas
// given to it must not capture anything.
Switches With(void (*set)(Switches&)) {
    Switches s;
    set(s);
    return s;
}

class SendAndWaitCases : public CommandChannel, public ::testing::WithParamInterface<WaitCase> {};

// Busy is checked after every outcome, because a flag left set by a timeout would make each later
// command fail with ERR.
TEST_P(SendAndWaitCases, GivesTheAnswerItsCameraEarns) {
    const WaitCase& c = GetParam();
    camera->SetSwitches(c.switches);
    EXPECT_EQ(Send(c.command, c.expected), c.answer);
    EXPECT_FALSE(cam.Busy);
}

// With an expected beginning, a match gives OK, also when it comes in capitals or in pieces. With
// none, the answer line itself is returned. ERR,TO means nothing came back, ERR,TOE that something
// did, such as the echo, but no complete answer. The limit is 2000 ms, so a delay of 1000 passes
// and one of 3000 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendAndWaitCases,
    ::testing::Values(
        WaitCase{"Answered", Switches{}, ":emissivity 0.95", "!emiss", "OK"},
        WaitCase{"AnswerLineForEmptyExpected", Switches{}, "?emissivity", "", "!emissivity 1.0"},
        WaitCase{"Silent", With([](Switches& s) { s.silent = true; }), "?emissivity", "", "ERR,TO"},
        WaitCase{"EchoOnly", With([](Switches& s) { s.echoOnly = true; }), "?emissivity", "",
                 "ERR,TOE"},
        WaitCase{"Capitals", With([](Switches& s) { s.capitals = true; }), ":emissivity 0.95",
                 "!emiss", "OK"},
        WaitCase{"Split", With([](Switches& s) { s.split = true; }), ":emissivity 0.95", "!emiss",
                 "OK"},
        WaitCase{"Late", With([](Switches& s) { s.lateMs = 1000; }), ":emissivity 0.95", "!emiss",
                 "OK"},
        WaitCase{"TooLate", With([](Switches& s) { s.lateMs = 3000; }), ":emissivity 0.95",
                 "!emiss", "ERR,TOE"},
        WaitCase{"Rejected", With([](Switches& s) { s.reject = true; }), ":emissivity 0.95",
                 "!emiss", "ERR"},
        WaitCase{"EndlessLine", With([](Switches& s) { s.endlessLine = true; }), "?emissivity", "",
                 "ERR,TOE"}),
    [](const auto& info) { return std::string(info.param.name); });

// SendAndWait handles messages while it waits, so a timer can fire and call it again from inside.
// The inner call is turned away with ERR at once, and the outer one must still get its own answer.
TEST_F(CommandChannel, ASecondCommandDuringTheWaitGetsErr) {
    std::string inner;
    platform::SetTimer(0, 1, 10, [&](platform::Hwnd, uint32_t id) {
        // Stopping the timer first makes it fire once; the nested call could otherwise be started
        // again and again.
        platform::KillTimer(0, id);
        cam.SendAndWait("?envtemp", "", inner, 2000);
    });
    EXPECT_EQ(Send("?emissivity", ""), "!emissivity 1.0");
    EXPECT_EQ(inner, "ERR");
    EXPECT_FALSE(cam.Busy);
}

// Takes every write short by one byte.
class ShortWritePort : public TCommandPort {
  public:
    // This number comes back in the error text as "Com7".
    int32_t PortNumber() const override { return 7; }
    char GetEventChar() const override { return 13; }
    std::string ReadText() override { return {}; }
    int32_t WriteText(const std::string& text) override {
        return static_cast<int32_t>(text.size()) - 1;
    }
    int32_t ReadBytes(uint8_t*, int32_t) override { return 0; }
    int32_t InQueueCount() override { return 0; }
    TBaudrate GetBaudRate() const override { return TBaudrate::br_009600; }
    void SetBaudRate(TBaudrate) override {}
    void SetActive(bool) override {}
};

// This test does not use the serial fixture, so it sets its own time scale. A write that takes
// fewer bytes than it was given ends as ERR,COM with one message box, and Busy is released on that
// path too.
TEST(CommandChannelShortWrite, GivesErrComAndShowsItsText) {
    platform::ScopedTimeScale scale{20};
    testsupport::UiRecorder ui;
    ShortWritePort port;
    TIRCam cam;
    cam.SerialPort = &port;
    cam.ShowErrors = true;
    std::string answer;
    cam.SendAndWait("?emissivity", "", answer, 2000);
    EXPECT_EQ(answer, "ERR,COM");
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].text, "Error writing to: Com7 - ?emissivity");
    EXPECT_FALSE(cam.Busy);
    EXPECT_FALSE(cam.WriteCommand("?emissivity", ""));
}

struct LineEndCase {
    uint8_t kind;
    const char* sent;
};

class LineEnds : public CommandChannel, public ::testing::WithParamInterface<LineEndCase> {};

// Kind 2 ends a command with a carriage return alone, while kinds 8 and 0 add a line feed. The
// bytes reach the camera with a delay, so the test waits for the full length before it compares.
TEST_P(LineEnds, FollowTheCameraKind) {
    cam.CameraKind = GetParam().kind;
    EXPECT_TRUE(cam.WriteCommand("?emissivity", ""));
    const std::string sent = GetParam().sent;
    ASSERT_TRUE(PumpUntil([&] { return ReceivedText().size() >= sent.size(); }));
    EXPECT_EQ(ReceivedText(), sent);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LineEnds,
                         ::testing::Values(LineEndCase{2, "?emissivity\r"},
                                           LineEndCase{8, "?emissivity\r\n"},
                                           LineEndCase{0, "?emissivity\r\n"}));

// Success needs both parts: the second call gets an answer with another beginning, and the third
// gets an echo but no answer.
TEST_F(CommandChannel, WriteCommandWaitsForEchoAndExpectedAnswer) {
    EXPECT_TRUE(cam.WriteCommand(":emissivity 0.9", "!emiss"));
    EXPECT_FALSE(cam.WriteCommand(":emissivity 0.9", "!envt"));
    camera->SetSwitches(With([](Switches& s) { s.echoOnly = true; }));
    EXPECT_FALSE(cam.WriteCommand(":emissivity 0.9", "!emiss"));
}

// The block arrives as two lines of two bytes each, which are joined into one run. The return
// value is the number of bytes stored.
TEST_F(CommandChannel, HexAnswerFillsTheBytesItHasRoomFor) {
    camera->Words().SetBlock({0x0A, 0x0B, 0x0C, 0x0D}, 2);  // lines "0A0B" and "0C0D"
    uint8_t bytes[8] = {};
    EXPECT_EQ(cam.SendCommandHexAnswer("?hexblock", bytes, sizeof bytes), 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{10, 11, 12, 13, 0}));

    // The filler 0xEE marks the places behind the allowed two bytes; any change there would mean
    // that the limit was ignored.
    uint8_t two[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(cam.SendCommandHexAnswer("?hexblock", two, 2), 2);
    EXPECT_EQ(std::vector<uint8_t>(two, two + 4), (std::vector<uint8_t>{10, 11, 0xEE, 0xEE}));
}

TEST_F(CommandChannel, HexAnswerThatStallsGivesMinusOne) {
    camera->Words().SetBlock({1, 2, 3, 4}, 2);
    camera->SetSwitches(With([](Switches& s) { s.silent = true; }));
    uint8_t bytes[4] = {};
    EXPECT_EQ(cam.SendCommandHexAnswer("?hexblock", bytes, 4), -1);
}

// The camera first announces how many lines follow, and the call returns once it has that many.
// RxLines must be empty afterwards, or the leftovers could be taken for the answer to the next
// command.
TEST_F(CommandChannel, LineAnswerCollectsTheAnnouncedLines) {
    std::vector<std::string> lines;
    EXPECT_EQ(cam.SendCommandLinAnswer("?calibs", lines), 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "4012,263.15,423.15,wide,b");
    EXPECT_TRUE(cam.RxLines.empty());
}

TEST_F(CommandChannel, AStalledFiveLineAnswerGivesUpAfterTenSeconds) {
    // Five lines are announced but four are sent, so the call waits for one that does not come. It
    // then returns -1 and hands out none of the four, so a caller cannot mistake a part for the
    // whole.
    camera->Words().SetCalibrations({"a,1,2,3,b", "b,1,2,3,b", "c,1,2,3,b", "d,1,2,3,b"}, 5);
    std::vector<std::string> log;
    cam.OnLog = [&](const std::string& text) { log.push_back(text); };
    std::vector<std::string> lines;
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(cam.SendCommandLinAnswer("?calibs", lines), -1);
    EXPECT_GE(platform::TickCount() - start, 10000u);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(log.back(), "Error: SendCommandLinAnswer 0");
}

// A count far too high or below zero must be refused on sight. The bound of 5000 ms is half of
// what the stalled answer above takes, which tells a refusal from a timeout.
TEST_F(CommandChannel, ACountNoCameraSendsIsRefusedAtOnce) {
    for (int announced : {20000, -3}) {
        camera->Words().SetCalibrations({"a,1,2,3,b"}, announced);
        std::vector<std::string> lines;
        std::string log;
        cam.OnLog = [&](const std::string& text) { log += text + "|"; };
        const uint32_t start = platform::TickCount();
        EXPECT_EQ(cam.SendCommandLinAnswer("?calibs", lines), -1) << announced << log;
        EXPECT_LT(platform::TickCount() - start, 5000u) << announced;
    }
}

TEST_F(CommandChannel, ReadLineKeepsAPartialLineUntilItsEnd) {
    port.OnRxChar = nullptr;  // this test reads the lines itself
    port.Close();
    ASSERT_TRUE(port.Open());
    std::string text;
    camera->SendRaw({'!', 'e', 'm'});
    ASSERT_TRUE(PumpUntil([&] { return port.InQueueCount() == 3; }));
    // The unfinished line is held in the caller's text, so the same string must be passed to the
    // next call for the pieces to join.
    cam.ReadLine(text);
    EXPECT_EQ(text, "!em");
    EXPECT_TRUE(cam.RxLines.empty());
    // Of these ten bytes ReadLine takes five, i, s, s, the line feed and the first carriage
    // return, and stops there. The line feed is dropped, so the stored line is "!emiss". The
    // second carriage return and "next" remain in the queue.
    camera->SendRaw({'i', 's', 's', '\n', '\r', '\r', 'n', 'e', 'x', 't'});
    ASSERT_TRUE(PumpUntil([&] { return port.InQueueCount() == 10; }));
    cam.ReadLine(text);
    ASSERT_EQ(cam.RxLines.size(), 1u);
    EXPECT_EQ(cam.RxLines[0], "!emiss");
    EXPECT_EQ(port.InQueueCount(), 5);  // the rest waits in the queue
    cam.ReadLine(text);                 // an end with nothing before it
    EXPECT_EQ(cam.RxLines.size(), 1u);
}

// Bytes beyond kMaxLineBytes are still taken from the queue but no longer stored, so a camera that
// sends no line end can neither block the port nor use up memory. The next carriage return
// completes the cut line as usual.
TEST_F(CommandChannel, AnEndlessLineIsCut) {
    port.OnRxChar = nullptr;
    port.Close();
    ASSERT_TRUE(port.Open());
    std::string text;
    camera->SendRaw(std::vector<uint8_t>(6000, 'A'));
    ASSERT_TRUE(PumpUntil([&] {
        cam.ReadLine(text);
        return port.InQueueCount() == 0 && text.size() >= kMaxLineBytes;
    }));
    EXPECT_EQ(text.size(), kMaxLineBytes);
    camera->SendRaw({'\r'});
    ASSERT_TRUE(PumpUntil([&] {
        cam.ReadLine(text);
        return !cam.RxLines.empty();
    }));
    EXPECT_EQ(cam.RxLines[0].size(), kMaxLineBytes);
}

TEST_F(CommandChannel, APortOutlivingItsComponentNoLongerReachesIt) {
    TSerialPort other;
    other.Port = kPort;
    // Both port objects use the same port name, so the fixture's port is closed before the other
    // one opens.
    port.Close();
    {
        // AttachPort links the port to the component, and leaving the block destroys the component
        // first. Its destructor has to undo that link, or the bytes sent below would call into an
        // object that is gone. All three bytes staying in the queue shows that nobody read them.
        TIRCam gone;
        gone.AttachPort(other);
    }
    ASSERT_TRUE(other.Open());
    camera->SendRaw({'!', 'x', '\r'});
    EXPECT_TRUE(PumpUntil([&] { return other.InQueueCount() == 3; }));
    platform::PumpPending();
}

// The rate is checked at the far end of the line as well, since a change kept only in the
// component would leave the two sides unable to talk. The port must be active again afterwards.
TEST_F(CommandChannel, BaudRateChangesTheLine) {
    cam.SetBaudRate(TBaudrate::br_014400);
    EXPECT_TRUE(port.Active);
    EXPECT_EQ(cam.GetBaudRate(), TBaudrate::br_014400);
    EXPECT_EQ(camera->LineRate(), 14400);
}

struct FragmentCase {
    const char* line;
    const char* separator;
    std::vector<std::string> fields;
};

class Fragmentize : public ::testing::TestWithParam<FragmentCase> {};

// The returned count and the list must agree, so callers can rely on either.
TEST_P(Fragmentize, SplitsAnswerLines) {
    std::vector<std::string> list;
    EXPECT_EQ(TIRCam::FragmentizeLine(GetParam().line, GetParam().separator, list),
              static_cast<int32_t>(GetParam().fields.size()));
    EXPECT_EQ(list, GetParam().fields);
}

// With a blank as separator, the part behind the first blank is split at its commas. Up to three
// commas the last field keeps its blanks, as in "4 5"; with four, they split too, so "tail a b"
// becomes three fields. An empty line gives one empty field, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Lines, Fragmentize,
    ::testing::Values(
        FragmentCase{"!level 3", " ", {"!level", "3"}},
        FragmentCase{"!calib 12,a b", " ", {"!calib", "12", "a b"}},
        FragmentCase{"!x 1,2,3,4 5", " ", {"!x", "1", "2", "3", "4 5"}},
        FragmentCase{"!x 1,2,3,4,tail a b", " ", {"!x", "1", "2", "3", "4", "tail", "a", "b"}},
        FragmentCase{"4012,263.15,423.15,wide,b", ",", {"4012", "263.15", "423.15", "wide", "b"}},
        FragmentCase{"a,b,c,d", ",", {"a", "b", "c", "d"}},
        FragmentCase{"!ERR,TO", " ", {"!ERR,TO"}}, FragmentCase{"", " ", {""}}));

// ---- tables and conversions ----

class Tables : public ::testing::Test {
  protected:
    // Raw value v stands for v / 100 K.
    void HundredthTable() {
        for (size_t v = 0; v < kTableSize; ++v) cam.RawTempTable[v] = static_cast<float>(v / 100.0);
    }
    TIRCam cam;
};

// Level 300 and range 20 span 290 to 310 K, mapped onto 10 to 230. Raw 30000 is 300 K, the middle:
// 10 + 220 / 2 = 120. Values outside stay at the nearer end. SetVisLevel and SetVisRange rebuild
// the table themselves; fields assigned directly take effect with the next BuildLut.
TEST_F(Tables, BuildLutSpreadsTheDisplayInterval) {
    HundredthTable();
    cam.SetVisLevel(300);
    cam.SetVisRange(20);
    EXPECT_EQ(cam.DisplayLow, 290);
    EXPECT_EQ(cam.Lut8[29000], 10);
    EXPECT_EQ(cam.Lut8[31000], 230);
    EXPECT_EQ(cam.Lut8[32000], 230);
    EXPECT_EQ(cam.Lut8[20000], 10);
    EXPECT_EQ(cam.Lut8[30000], 120);
    // With the overflow mark on, 320 K lies above the interval and gets the value 2 instead of the
    // upper end 230.
    cam.OverflowMark = true;
    cam.BuildLut();
    EXPECT_EQ(cam.Lut8[32000], 2);
    cam.MarkEnabled = true;
    // Raw 29550 is 295.5 K and inside the marked band, so it takes the mark's value; 29400 is 294
    // K and keeps its normal one, 10 + 220 * 4 / 20 = 54. Some colours are translated to a table
    // value, while 7 passes through unchanged.
    cam.MarkLow = 295;
    cam.MarkHigh = 296;
    for (auto [colour, lut] : {std::pair{255, 249}, {32768, 2}, {65535, 251}, {7, 7}}) {
        cam.MarkColor = colour;
        cam.BuildLut();
        EXPECT_EQ(cam.Lut8[29550], lut) << colour;
        EXPECT_EQ(cam.Lut8[29400], 54) << colour;
    }
}

// A range of zero would mean dividing by zero, and a negative one would turn the scale round. Both
// become a step at the level: just below 300 K gives 10, and above it 230.
TEST_F(Tables, BuildLutWithoutARangeIsAStep) {
    HundredthTable();
    cam.SetVisLevel(300);
    for (double range : {0.0, -5.0}) {
        cam.SetVisRange(range);
        EXPECT_EQ(cam.Lut8[29999], 10) << range;
        EXPECT_EQ(cam.Lut8[31000], 230) << range;
    }
}

// With several palettes in one table, the interval is squeezed into the section chosen by
// PaletteIndex. Section 2 runs from 150 to 219, so 290 K and 310 K land on its two ends.
TEST_F(Tables, BuildLutWithPaletteSections) {
    HundredthTable();
    cam.MultiPalette = true;
    cam.PaletteIndex = 2;
    cam.SetVisLevel(300);
    cam.SetVisRange(20);
    EXPECT_EQ(cam.Lut8[29000], 150);
    EXPECT_EQ(cam.Lut8[31000], 219);
}

// The code is that of the nearest known rate, so 29.6 shares a code with 30, and a rate that fits
// none gets 4. The getter returns the rate exactly as it was set, not the rounded one.
TEST_F(Tables, FrameRates) {
    EXPECT_EQ(cam.GetFrameRate(), 25.0);
    for (auto [rate, code] : {std::pair{29.6, 2}, {25.0, 3}, {50.2, 1}, {60.0, 0}, {12.0, 4}}) {
        cam.SetFrameRate(rate);
        EXPECT_EQ(cam.FrameRateCode, code) << rate;
        EXPECT_EQ(cam.GetFrameRate(), rate);
    }
}

// Depths above 8 bits take two whole bytes, so 14 bits give 320 * 240 * 2 = 153600. The grab size
// at 16 bits is twice the picture size.
TEST_F(Tables, PictureAndGrabSizes) {
    cam.CamWidth = 320;
    cam.CamHeight = 240;
    cam.CamBPP = 8;
    EXPECT_EQ(cam.GetPictSize(), 76800);
    EXPECT_EQ(cam.GetGrabSize(), 76800);
    cam.CamBPP = 14;
    EXPECT_EQ(cam.GetPictSize(), 153600);
    cam.CamBPP = 16;
    EXPECT_EQ(cam.GetGrabSize(), 307200);
    cam.CamWidth = 100000;
    cam.CamHeight = 100000;
    // 100000 * 100000 * 4 does not fit in 32 bits, so the product has to be formed in 64.
    EXPECT_EQ(cam.GetGrabSize(), int64_t{40000000000});
}

TEST_F(Tables, MakePreviewReducesBelow82Pixels) {
    cam.CamWidth = 320;
    cam.CamHeight = 240;
    cam.CamBPP = 16;
    // The table returns the low byte of the raw value, so each preview pixel tells which raw pixel
    // it was taken from.
    for (size_t v = 0; v < kTableSize; ++v) cam.Lut8[v] = static_cast<uint8_t>(v & 0xFF);
    std::vector<uint8_t> raw(320 * 240 * 2);
    for (size_t i = 0; i < 320 * 240; ++i) raw[2 * i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> preview(80 * 60, 0xEE);
    PreviewInfo info;
    // A width of 320 is reduced to 80, so every fourth pixel of every fourth row is taken. The
    // return value is the number of preview bytes.
    EXPECT_EQ(cam.MakePreview(raw.data(), preview.data(), info), 80 * 60);
    EXPECT_EQ(info.Width, 80);
    EXPECT_EQ(info.Height, 60);
    EXPECT_EQ(info.Tag, 0xFF616C78u);
    EXPECT_EQ(preview[1], 4);                               // raw pixel (4, 0)
    EXPECT_EQ(preview[80], static_cast<uint8_t>(4 * 320));  // raw pixel (0, 4)
    cam.CamWidth = 81;
    // A width of 81 is already below the limit and is not reduced. With null buffers the call only
    // computes the size, here 81 * 240.
    EXPECT_EQ(cam.MakePreview(nullptr, nullptr, info), 81 * 240);
}

TEST_F(Tables, DefaultTableAndSelection) {
    cam.BuildTempTable();
    EXPECT_FLOAT_EQ(cam.RawTempTable[100], 298.15f);
    EXPECT_FLOAT_EQ(cam.RawTempTable[10000], 283.15f);
    EXPECT_EQ(cam.Lut8[255], 219);
    EXPECT_TRUE(cam.SelectCalibration("", false));
    EXPECT_EQ(ulx::CalibKind.Get(cam.CamHeader744.data()), 6);
    EXPECT_TRUE(cam.SelectCalibration("anything", false));
}

TEST_F(Tables, TempToRawOffTheTableAndOnFlatEntries) {
    corvane::SyntheticHeader(cam.CamHeader.data(), nullptr);
    ulx::HeaderVersion.Set(cam.CamHeader.data(), corvane::kHeaderVersionUlx);
    EXPECT_EQ(cam.TempToRaw(10000), 1.0);
    // Table entries lie 256 raw values apart. Raw 2688 is halfway between entries 10 and 11, so
    // the result is half a kelvin above entry 10, and the inverse must lead back to 2688.
    EXPECT_NEAR(cam.RawToTemp(256 * 10 + 128), 233.15 + 0.5, 1e-3);
    EXPECT_EQ(cam.TempToRaw(233.15 + 0.5), 256 * 10 + 128);
    // A table of equal entries (a header of zeros) and no emissivity: the raw value where the
    // flat entries begin, not a division by their difference.
    for (size_t i = 0; i < corvane::kTempTableEntries; ++i)
        ulx::TempTable.Set(cam.CamHeader.data(), i, 0.0f);
    cam.AlgoTemp->SetEmissivity(0);
    EXPECT_EQ(cam.TempToRaw(300), 0);
}

TEST_F(Tables, PointListConversions) {
    uint8_t* h = cam.CamHeader744.data();
    ulx::HeaderVersion.Set(h, corvane::kHeaderVersion744);
    // Writes one point of the list: the raw value at byte 60 + 8 * i and the signal four bytes
    // behind it. The 16-bit number of points is at byte 58.
    const auto point = [h](int i, float x, float y) {
        platform::HeaderField<float>{60 + 8 * static_cast<size_t>(i)}.Set(h, x);
        platform::HeaderField<float>{64 + 8 * static_cast<size_t>(i)}.Set(h, y);
    };
    platform::HeaderField<uint16_t>{58}.Set(h, 3);
    point(0, 100, 280);
    point(1, 200, 300);
    point(2, 200, 320);  // the same raw value twice
    // Below the first point its value is held, and between points the line is followed: 150 is
    // halfway from 100 to 200, giving 290. At the doubled raw value 200 the first of the two
    // points counts, which avoids dividing by a distance of zero.
    EXPECT_EQ(cam.RawToSignal(50), 280);
    EXPECT_EQ(cam.RawToSignal(150), 290);
    EXPECT_EQ(cam.RawToSignal(200), 300);
    EXPECT_EQ(cam.RawToSignal(1000), 10);  // past the last point
    // Two points on one temperature: the raw value of the later one.
    point(2, 300, 300);
    cam.AlgoTemp->SetEmissivity(0);  // the inverse correction gives 0: below every point
    EXPECT_EQ(cam.TempToRaw(300), 100);
    cam.AlgoTemp->SetEmissivity(1);
    EXPECT_TRUE(std::isfinite(cam.TempToRaw(300)));
    // A count beyond the places the header has reads the 20 it holds.
    platform::HeaderField<uint16_t>{58}.Set(h, 60000);
    EXPECT_TRUE(std::isfinite(cam.RawToSignal(5000)));
    // Under two points the linear mapping stands in.
    platform::HeaderField<uint16_t>{58}.Set(h, 1);
    platform::HeaderField<float>{222}.Set(h, 273.15f);
    platform::HeaderField<float>{226}.Set(h, 338.15f);
    EXPECT_NEAR(cam.RawToTemp(65535), 338.15, 1e-4);
    EXPECT_NEAR(cam.TempToRaw(3), 300, 1e-9);
}

TEST_F(Tables, TransmissionWithoutAbsorptionLeavesTheHeader) {
    ulx::Distance.Set(cam.CamHeader744.data(), 2.0f);
    ulx::Absorption.Set(cam.CamHeader744.data(), 7.0f);
    for (double tau : {0.0, -1.0}) {
        cam.SetTransmission(tau);
        EXPECT_EQ(ulx::Absorption.Get(cam.CamHeader744.data()), 7.0f);
    }
    ulx::Distance.Set(cam.CamHeader744.data(), 0.0f);
    cam.SetTransmission(0.5);
    EXPECT_EQ(ulx::Absorption.Get(cam.CamHeader744.data()), 7.0f);
    ulx::Distance.Set(cam.CamHeader744.data(), 2.0f);
    cam.SetTransmission(0.5);
    EXPECT_NEAR(ulx::Absorption.Get(cam.CamHeader744.data()), -1000 * std::log(0.5) / 2, 1e-2);
}

TEST_F(Tables, SetDistanceRebuildsOnlyForANewValue) {
    cam.SetDistance(2.0);
    // A planted -1 reveals a rebuild, since building the table overwrites it with 273.15. It
    // survives when the same distance is set again and disappears with a new one.
    cam.RawTempTable[0] = -1;
    cam.SetDistance(2.0);
    EXPECT_EQ(cam.RawTempTable[0], -1);
    EXPECT_EQ(ulx::Distance.Get(cam.CamHeader744.data()), 2.0f);
    cam.SetDistance(3.0);
    EXPECT_EQ(cam.RawTempTable[0], 273.15f);
}

// One setter has to update four places: both headers, the copy in AlgoTemp and the temperature
// table. If one were left behind, values from the same picture would disagree.
TEST_F(Tables, SettingsRuleReachesBothHeadersAndTheTable) {
    cam.RawTempTable[0] = -1;
    cam.SetEmissivity(0.9);
    EXPECT_EQ(ulx::Emissivity.Get(cam.CamHeader.data()), 0.9f);
    EXPECT_EQ(ulx::Emissivity.Get(cam.CamHeader744.data()), 0.9f);
    EXPECT_EQ(cam.AlgoTemp->Emissivity, 0.9f);
    EXPECT_EQ(cam.RawTempTable[0], 273.15f);
    cam.SetEnvTemp(300);
    EXPECT_EQ(ulx::EnvTemp.Get(cam.CamHeader.data()), 300.0f);
}

// The entry table has places 0 to 15. Writes outside are ignored and reads there give an empty
// text or 0, so callers may pass an index without checking it first. Camera temperatures treat
// index 11 the same way.
TEST_F(Tables, EntryTableIgnoresIndexesOutside) {
    for (int i : {-1, 16, 1000}) {
        cam.SetEntryText(i, "x");
        cam.SetEntryValue1(i, 1);
        cam.SetEntryValue2(i, 2);
        EXPECT_EQ(cam.GetEntryText(i), "") << i;
        EXPECT_EQ(cam.GetEntryValue1(i), 0) << i;
    }
    cam.SetEntryText(15, "last");
    EXPECT_EQ(cam.GetEntryText(15), "last");
    cam.SetCamTemp(11, 5);
    EXPECT_EQ(cam.GetCamTemp(11), 0);
}

// These operations have no body in the base class and throw when called, so a camera class that
// offers them must override them.
TEST_F(Tables, AbstractOperationsThrow) {
    EXPECT_THROW(cam.SetAbsorption(0.1), EAbstractError);
    EXPECT_THROW(cam.SetPalette("iron"), EAbstractError);
    EXPECT_THROW(cam.ReservedA(), EAbstractError);
    EXPECT_THROW(cam.ReservedC(), EAbstractError);
}

// The header field takes 79 characters, and GetComment returns that shortened text, while the
// Comment member keeps the full 200.
TEST_F(Tables, CommentIsBoundToItsField) {
    cam.SetComment(std::string(200, 'c'));
    EXPECT_EQ(cam.GetComment(), std::string(79, 'c'));
    EXPECT_EQ(cam.Comment.size(), 200u);
}

TEST_F(Tables, CalibrationListAndMenu) {
    test::TempDir dir;
    const std::string file = dir.Write("lens.cal", "[calib]\nname=Wide lens\n");
    // The four entries cover the kinds of source: the word camera for the device's own
    // calibration, a file that brings its name along, the same file again, and a path with no
    // file, which stays in the list but is not valid.
    const std::string ini = dir.Write("list.ini", "[Calibs]\ncalib0=camera\ncalib1=" + file +
                                                      "\ncalib2=" + file + "\ncalib3=missing\n");
    ASSERT_TRUE(cam.ReadCalibIni(ini, "Calibs"));
    EXPECT_EQ(cam.Calibrations[0].Name, "Camera");
    EXPECT_EQ(cam.Calibrations[1].Name, "Wide lens");
    EXPECT_EQ(cam.Calibrations[1].CalibIdent, file);
    EXPECT_FALSE(cam.Calibrations[3].Valid);

    // CalibRange selects the checked item by its identification, here the file's path, so Calib1
    // is checked and the camera's own entry is not.
    cam.CalibRange = file;
    TMenuItem parent, calib, column;
    calib.Name = "Calib0";
    column.Name = "Column0";
    calib.GroupIndex = 3;
    // The given item itself shows the first calibration; further valid ones become new items under
    // parent, counting up from the name Calib0 and sharing its GroupIndex. The result counts the
    // new items only, so the invalid fourth entry adds nothing.
    EXPECT_EQ(cam.BuildCalibMenu(&parent, &calib, "Menu", &column), 2);
    EXPECT_EQ(calib.Caption, "Camera");
    EXPECT_FALSE(calib.Checked);
    ASSERT_EQ(parent.Items.size(), 2u);
    EXPECT_EQ(parent.Items[0]->Name, "Calib1");
    EXPECT_TRUE(parent.Items[0]->Checked);
    EXPECT_EQ(parent.Items[0]->GroupIndex, 3);
    // Tag holds the index into Calibrations, which lets a click handler find the entry without
    // parsing the item's name.
    EXPECT_EQ(parent.Items[1]->Tag, 2);
    EXPECT_EQ(column.Caption, "Lens0");
    // Again: the items it made before are replaced, not added to.
    EXPECT_EQ(cam.BuildCalibMenu(&parent, &calib, "Menu", &column), 2);
    EXPECT_EQ(parent.Items.size(), 2u);
    EXPECT_EQ(cam.BuildCalibMenu(nullptr, &calib, "Menu", &column), 0);
}

}  // namespace
}  // namespace ulxgrab
