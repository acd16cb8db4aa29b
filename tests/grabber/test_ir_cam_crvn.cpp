// The Corvane command set: its commands over a serial line to the serial camera (which records
// what arrives), and over the camera link to the simulated camera on the bus, both answering
// from the same table of command words.
#include <gtest/gtest.h>

#include <cmath>

#include "camera_link_process.h"
#include "grabber/core/library.h"
#include "grabber/radiometry/o_ir_cam_crvn.h"
#include "serial_fixture.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
using Switches = sim::SerialCamera::Switches;

// The base fixture supplies the simulated camera and the component cam wired to it. This class
// adds a read position in the camera's log, so a test can check one group of commands at a time.
class CrvnSerial : public test::CommandSetFixture<TIRCamCrvn> {
  protected:
    // The command lines the camera received since the last call.
    std::vector<std::string> Sent() {
        // Commands() gives the whole log, so the part before seen_ is skipped and seen_ moves to
        // the end. Calling this twice in a row gives an empty list the second time.
        const std::vector<std::string> all = camera->Commands();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    size_t seen_ = 0;
};

TEST_F(CrvnSerial, EmissivityChangesOnlyWhenTheCameraConfirms) {
    Switches rejecting;
    rejecting.reject = true;
    camera->SetSwitches(rejecting);
    cam.SetEmissivity(0.95);
    // A refused setter has still sent its command; only the component's own state stays as it was,
    // both the member and the field in the header.
    EXPECT_EQ(Sent(), std::vector<std::string>{":emissivity 0.95"});
    EXPECT_EQ(cam.Emissivity, 1.0);
    EXPECT_EQ(ulx::Emissivity.Get(cam.CamHeader.data()), 0.0f);

    camera->SetSwitches(Switches{});
    cam.SetEmissivity(0.95);
    EXPECT_EQ(cam.Emissivity, 0.95);
    EXPECT_EQ(ulx::Emissivity.Get(cam.CamHeader.data()), 0.95f);
    EXPECT_EQ(camera->Words().Value("emissivity"), "0.95");
    EXPECT_NEAR(cam.GetEmissivity(), 0.95, 1e-9);
}

TEST_F(CrvnSerial, SettingsSendTheirCommands) {
    cam.SetAutoRange(0);
    cam.SetAutoRange(1);
    cam.SetCamLive(true);
    cam.SetCamLive(false);
    // The value -1 is stored in IntegTime but sends nothing: the list below holds a single
    // exposure line, the one for 1.5.
    cam.SetIntegTime(-1);
    EXPECT_EQ(cam.IntegTime, -1);
    cam.SetIntegTime(1.5);
    cam.SetNUCInterval(0);
    // The whole part counts days from 30 December 1899 and the fraction is the time of day, so .5
    // is noon.
    cam.SetDateTime(46023.5);  // 2026-01-01 12:00
    EXPECT_EQ(Sent(), (std::vector<std::string>{":autoimage 80", ":autoimage C0", ":freeze off",
                                                ":freeze on", ":exposure 1.5", ":autonuc 0",
                                                ":veba off", "?datetime 20260101120000"}));
    EXPECT_EQ(cam.IntegTime, 1.5);
    EXPECT_EQ(cam.AutoRange, 1);
    EXPECT_FALSE(cam.CamLive);
}

// While the camera rejects, the getters give fixed values (100.0, 10.0 and "0") and not the last
// value read, which for the level was 310.5.
TEST_F(CrvnSerial, QueriesReadTheSecondField) {
    camera->Words().SetValue("level", "310.5");
    EXPECT_EQ(cam.GetVisLevel(), 310.5);
    EXPECT_EQ(cam.GetCalibRange(), "4012");
    EXPECT_EQ(cam.GetCamTemp(5), 308.15);
    Switches rejecting;
    rejecting.reject = true;
    camera->SetSwitches(rejecting);
    EXPECT_EQ(cam.GetVisLevel(), 100.0);
    EXPECT_EQ(cam.GetVisRange(), 10.0);
    EXPECT_EQ(cam.GetCalibRange(), "0");
}

// An answer without a comma carries the smoothing alone, so SmoothDNR keeps its 7. With "4,2" the
// part behind the comma replaces it.
TEST_F(CrvnSerial, SmoothKeepsTheNoiseReductionAnOldCameraDoesNotSend) {
    cam.SmoothDNR = 7;
    camera->Words().SetValue("smooth", "3");
    EXPECT_EQ(cam.GetSmooth(), 3);
    EXPECT_EQ(cam.SmoothDNR, 7);
    camera->Words().SetValue("smooth", "4,2");
    EXPECT_EQ(cam.GetSmooth(), 4);
    EXPECT_EQ(cam.SmoothDNR, 2);
}

TEST_F(CrvnSerial, CalibrationListTakesTheFirstStatusThatHasLines) {
    // There is no "b" line here, so the two "g" lines fill entries 0 and 1 and the search ends
    // before "w". The last line has four fields and is no calibration.
    camera->Words().SetCalibrations({"4012,263.15,423.15,wide,g", "77,253.15,273.15,tele,g",
                                     "4013,373.15,773.15,wide,w", "4014,1,2,3"});
    // The camera's active calibration decides CalibText, which therefore ends up as the name of
    // entry 0.
    camera->Words().SetValue("calib", "4012");
    ASSERT_TRUE(cam.ReadCalibIni("", ""));
    EXPECT_TRUE(cam.Calibrations[0].Valid);
    EXPECT_EQ(cam.Calibrations[0].CalibIdent, "4012");
    // The name is built from the identifier and the limits in Celsius: 4012 shows as 12, 263.15 -
    // 273.15 gives -10 and 423.15 - 273.15 gives 150. The literal is split because a C directly
    // after \xB0 would be read as another hex digit.
    EXPECT_EQ(cam.Calibrations[0].Name,
              "12: -10..150\xC2\xB0"
              "C");
    EXPECT_EQ(cam.Calibrations[0].Low, 263.15);
    EXPECT_EQ(cam.Calibrations[1].Name,
              "77: -20..0\xC2\xB0"
              "C");
    EXPECT_FALSE(cam.Calibrations[2].Valid);  // the "w" line waits for a pass that never runs
    EXPECT_EQ(cam.CalibText, cam.Calibrations[0].Name);
}

TEST_F(CrvnSerial, AFourFieldLineIsRefused) {
    TCalibration entry;
    EXPECT_FALSE(TIRCamCrvn::ParseCalibLine(entry, "4014,263.15,423.15,b", "b"));
    EXPECT_FALSE(entry.Valid);
    // Counted by commas this line has five fields, and the \x1D behind the upper limit does not
    // make it fail.
    EXPECT_TRUE(TIRCamCrvn::ParseCalibLine(entry,
                                           "4014,263.15,423.15\x1D"
                                           "x,y,b",
                                           "b"));
}

// A line end inside the text would let one call carry a second command, here ":calib 9". Both ways
// of sending refuse it before anything reaches the line, WriteCommand with false and SendAndWait
// with an error text as the answer.
TEST_F(CrvnSerial, CommandsWithControlCharactersAreRefused) {
    EXPECT_FALSE(cam.WriteCommand(":comment a\r:calib 9", "OK"));
    std::string answer;
    cam.SendAndWait(":comment a\n", "", answer, 2000);
    EXPECT_EQ(answer, "ERR,COM");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(CrvnSerial, ShortCalibrationName) {
    std::string text;
    cam.CalibText = "12: -10..150";
    cam.GetCalibShortName(text);
    // The name is what stands between the ampersand and the comma, with its space removed.
    EXPECT_EQ(text, "wideangle");  // "!calibm 4012 lens:&wide angle,x"
    Switches rejecting;
    rejecting.reject = true;
    camera->SetSwitches(rejecting);
    cam.GetCalibShortName(text);
    // Without an answer from the camera the name is cut from CalibText, which drops the two digits
    // in front. A text too short for the cut is given whole, as "1" shows below.
    EXPECT_EQ(text, ": -10..150");  // characters 3 to 12
    cam.CalibText = "1";
    cam.GetCalibShortName(text);
    EXPECT_EQ(text, "1");
}

// The entry is found by its identifier, not its position, and hands over its limits and name. An
// empty identifier sends nothing, so one command is logged for two calls.
TEST_F(CrvnSerial, CalibRangeSetsTheRangeOfItsEntry) {
    cam.Calibrations[3] = {"13: x", "4013", 373.15, 773.15, true, false};
    cam.SetCalibRange("4013");
    EXPECT_EQ(cam.CalibRange, "4013");
    EXPECT_EQ(cam.TempRange.Low, 373.15);
    EXPECT_EQ(cam.CalibText, "13: x");
    cam.SetCalibRange("");
    EXPECT_EQ(Sent(), std::vector<std::string>{":calib 4013"});
}

// ---- through the camera link ----

class CrvnLink : public ::testing::Test {
  protected:
    // The order matters: the library must be attached and its entries bound before a connection
    // can be opened through them. Each ASSERT leaves SetUp early with handle still -1, or negative
    // from the failed open.
    void SetUp() override {
        ASSERT_TRUE(CameraLinkProcess::Get().Loaded()) << CameraLinkProcess::Get().Error();
        LibraryAttach();
        ASSERT_TRUE(CorvaneLoader().Load());  // as the first grabber's DLLInit binds it
        handle = Corvane().crvn_open_connect(kFirstSerial);
        ASSERT_GE(handle, 0);
        cam.LinkHandle = handle;
        // The fixture closes the handle itself in TearDown, so cam is marked as only sharing it.
        cam.SharedLink = true;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a failed SetUp, hence the test for a handle that was
        // really opened.
        if (handle >= 0) Corvane().crvn_close_connect(handle);
    }
    int32_t handle = -1;
    TIRCamCrvn cam;
};

TEST_F(CrvnLink, SendAndWaitGivesTheCameraAnswerItself) {
    std::vector<std::string> monitor;
    cam.OnMonitor = [&](const std::string& text) { monitor.push_back(text); };
    std::string answer;
    // The expected text "OK" is not what comes back: the answer is the camera's own line, and the
    // monitor sees first the command, then that line.
    cam.SendAndWait(":freeze on", "OK", answer, 4000);
    EXPECT_EQ(answer, "!freeze on");
    EXPECT_EQ(monitor, (std::vector<std::string>{":freeze on", "!freeze on"}));
    // A command of 110 characters is not carried out, and the link's negative code comes back as
    // text behind "ERR,".
    cam.SendAndWait(std::string(110, 'x'), "", answer, 4000);
    EXPECT_EQ(answer, "ERR,-141");
    EXPECT_FALSE(cam.WriteCommand(":comment a\rb", "!comment"));
}

TEST_F(CrvnLink, SettingsTravelAndReadBack) {
    cam.SetEmissivity(0.9);
    EXPECT_EQ(cam.Emissivity, 0.9);
    // The member holds exactly what was passed, while the getter asks the camera again and parses
    // its text, so it is compared with a tolerance.
    EXPECT_NEAR(cam.GetEmissivity(), 0.9, 1e-9);
    cam.SetEnvTemp(295);
    EXPECT_EQ(cam.EnvTemp, 295);
    EXPECT_NEAR(cam.GetEnvTemp(), 295, 1e-9);
}

TEST_F(CrvnLink, CalibrationListComesFromTheCamera) {
    // Neither argument matters here; the entries come from the camera. Its "b" lines are taken
    // before "g" is tried, which leaves entry 2 empty.
    ASSERT_TRUE(cam.ReadCalibIni("ignored.ini", "x"));
    EXPECT_TRUE(cam.Calibrations[0].Valid);
    EXPECT_TRUE(cam.Calibrations[1].Valid);
    EXPECT_FALSE(cam.Calibrations[2].Valid);  // a "g" line after two "b" lines
    EXPECT_EQ(cam.Calibrations[1].CalibIdent, "4013");
    std::vector<std::string> lines;
    // This call expects the answer to begin with the number of lines that follow, and gives -1
    // when it cannot read one.
    EXPECT_EQ(cam.SendCommandLinAnswer("?emissivity", lines), -1);  // "1.0" is no count
}

TEST_F(CrvnLink, SelectCalibrationTakesTheSnapshotHeader) {
    // The camera's frame is larger than the geometry the component was told.
    cam.CamWidth = 10;
    cam.CamHeight = 10;
    ASSERT_TRUE(cam.SelectCalibration("camera", false));
    EXPECT_TRUE(cam.CalibLoaded);
    EXPECT_EQ(ulx::HeaderVersion.Get(cam.CamHeader.data()), corvane::kHeaderVersionUlx);
    EXPECT_EQ(ulx::CameraSerial.Get(cam.CamHeader.data()), "04660");
    EXPECT_FALSE(cam.SelectCalibration("other", false));
    // A raw value and the temperature it gives lie on one table.
    const double t = cam.RawToTemp(30000);
    EXPECT_GT(t, 200);
    EXPECT_NEAR(cam.RawTempTable[30000], t, 1e-3);
}

TEST_F(CrvnLink, VisibleImageAsTheRawMosaicRecord) {
    std::vector<uint8_t> record(307472, 0);
    EXPECT_FALSE(cam.GetVisibleImage(nullptr));
    // The caller provides the memory for the whole record; a null pointer is refused above. The
    // check at byte 8 reads a 32-bit little-endian number.
    ASSERT_TRUE(cam.GetVisibleImage(record.data()));
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 4),
              (std::vector<uint8_t>{0x73, 0x69, 0x76, 0xFF}));
    EXPECT_EQ(platform::LoadLE32(record.data() + 8), 640u);
}

TEST_F(CrvnLink, DetectCameraByIndexAndSerial) {
    // -1 accepts a camera without naming one, small numbers are taken as an index and larger ones
    // as a serial number.
    EXPECT_TRUE(cam.DetectCamera(-1));
    EXPECT_TRUE(cam.DetectCamera(1));
    EXPECT_FALSE(cam.DetectCamera(3));  // two cameras on the bus
    EXPECT_TRUE(cam.DetectCamera(4711));
    EXPECT_FALSE(cam.DetectCamera(98765));
}

TEST_F(CrvnLink, AnUnboundEntryGivesTheFailureCode) {
    const auto saved = Corvane().crvn_operate_command;
    Corvane().crvn_operate_command = nullptr;
    std::string answer;
    cam.SendAndWait("?emissivity", "", answer, 4000);
    // The table of entries is shared by the whole process, so the pointer is put back before the
    // check and later tests find it bound.
    Corvane().crvn_operate_command = saved;
    EXPECT_EQ(answer, "ERR," + std::to_string(LINK_ERR_FAILED));
}

TEST_F(CrvnLink, AHandleItWasNotGivenIsNeverClosed) {
    {
        TIRCamCrvn fresh;  // LinkHandle -1: nothing to close
        EXPECT_EQ(fresh.LinkHandle, -1);
    }
    std::string answer;
    cam.SendAndWait("?emissivity", "", answer, 4000);
    EXPECT_EQ(answer.rfind("!emissivity", 0), 0u) << answer;
    {
        TIRCamCrvn owner;
        // Without SharedLink the component owns the handle it was given, and its destructor closes
        // the connection at the end of this block.
        owner.LinkHandle = handle;
    }
    EXPECT_NE(Corvane().crvn_test_connect(handle), 0);  // closed by its owner
    // The connection is already gone, so TearDown must not close it a second time.
    handle = -1;
}

TEST(CrvnConversions, ByTableKind) {
    TIRCamCrvn cam;
    uint8_t* h = cam.CamHeader.data();
    // Kind 1 counts quarter degrees from 0 degrees Celsius: 1024 / 4 = 256.
    ulx::CalibKind.Set(h, 1);
    EXPECT_EQ(cam.TempToRaw(273.15), 0);
    EXPECT_EQ(cam.RawToTemp(1024), 256 + 273.15);
    // Kind 6 spreads raw 0 to 255 between the limits at bytes 222 and 226 of the 744-byte header.
    // Equal limits would mean a division by zero, so the result is then 0. With 300 and 351 one
    // step is 51 / 255 = 0.2 K.
    ulx::CalibKind.Set(h, 6);
    platform::HeaderField<float>{222}.Set(cam.CamHeader744.data(), 300.0f);
    platform::HeaderField<float>{226}.Set(cam.CamHeader744.data(), 300.0f);
    EXPECT_EQ(cam.TempToRaw(310), 0);  // no span
    platform::HeaderField<float>{226}.Set(cam.CamHeader744.data(), 351.0f);
    EXPECT_EQ(cam.RawToTemp(255), 351.0);
    EXPECT_EQ(cam.TempToRaw(351), 255);
    // Kind 9 looks the value up in the header's table: the raw value divided by 256 is the entry,
    // the remainder the way to the next one. 896 is entry 3 plus 128 / 256, so 253 + 0.5 = 253.5.
    ulx::CalibKind.Set(h, 9);
    for (int i = 0; i < corvane::kTempTableEntries; ++i)
        ulx::TempTable.Set(h, static_cast<size_t>(i), static_cast<float>(250 + i));
    EXPECT_EQ(cam.RawToSignal(256 * 3 + 128), 253.5);
    EXPECT_EQ(cam.TempToRaw(253.5), 256 * 3 + 128);
    // A temperature beyond the table's end gives 1.0 and not an extrapolated raw value.
    EXPECT_EQ(cam.TempToRaw(1000), 1.0);
    EXPECT_EQ(cam.GetHeaderSize(), 1728);
}

}  // namespace
}  // namespace ulxgrab
