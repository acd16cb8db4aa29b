// The Hadrel command set against the stand-in for its connection library, loaded by name as the
// loader unit loads it, and its calibration from the 744-byte header's point list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grabber/devices/hadrel/ld_hadrel.h"
#include "grabber/radiometry/o_ir_cam_hadrel.h"
#include "platform/clock.h"
#include "sim/vendor/hadrel/hadrel_sim.h"
#include "vendor_support.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;

// Each point takes eight bytes from byte 60, the raw value first and the temperature four bytes
// later; point 2 lies at 76 and 80. Twenty points end at byte 220, just before the limits at 222
// and 226.
void SetPoint(uint8_t* h, int i, float raw, float tempK) {
    platform::HeaderField<float>{60 + 8 * static_cast<size_t>(i)}.Set(h, raw);
    platform::HeaderField<float>{64 + 8 * static_cast<size_t>(i)}.Set(h, tempK);
}

// The count is 16 bits wide, so it can name far more points than the header has places for.
void SetCount(uint8_t* h, uint16_t count) {
    platform::HeaderField<uint16_t>{58}.Set(h, count);
}

class HadrelCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Loaded()) << platform::LastDynLibError();
        ASSERT_TRUE(HadrelLoader().Load());
        sim.Bind<HadrelSimResetFn>("hadrelsim_reset")();
        cam.LinkHandle = 3;
    }
    HadrelSimRecord Record() const {
        HadrelSimRecord r{};
        sim.Bind<HadrelSimRecordFn>("hadrelsim_record")(&r);
        return r;
    }

    platform::ScopedTimeScale fast{20};
    test::StandIn sim{"hdzethcon.dll"};
    TIRCamHadrel cam;
};

TEST_F(HadrelCommands, CommandsEndInACarriageReturnAndArePaced) {
    std::vector<std::string> monitor;
    cam.OnMonitor = [&](const std::string& text) { monitor.push_back(text); };
    const uint32_t start = platform::TickCount();
    EXPECT_TRUE(cam.WriteCommand(":emissivity 0.9", ""));
    EXPECT_TRUE(cam.WriteCommand("?level", ""));
    // Each command is followed by its 100 ms pause.
    EXPECT_GE(platform::TickCount() - start, 200u);
    // The component adds "\r\n" to each command for the library, while the monitor gets the text
    // without it. Two commands with their answers make the four monitor entries.
    EXPECT_EQ(std::string(Record().commands), ":emissivity 0.9\r\n?level\r\n");
    ASSERT_EQ(monitor.size(), 4u);
    EXPECT_EQ(monitor[0], ":emissivity 0.9");
    // rfind with position 0 only tests how the answer begins; what follows is left open.
    EXPECT_EQ(monitor[1].rfind("!emissivity 0.9", 0), 0u);
}

TEST_F(HadrelCommands, AFailedCallAnswersFail) {
    // A negative result from the library makes WriteCommand false, and the monitor gets "fail" in
    // place of an answer.
    sim.Bind<HadrelSimSetFn>("hadrelsim_set")(kHadrelSimCommandResult, -5);
    std::vector<std::string> monitor;
    cam.OnMonitor = [&](const std::string& text) { monitor.push_back(text); };
    EXPECT_FALSE(cam.WriteCommand("?level", ""));
    EXPECT_EQ(monitor.back(), "fail");
}

TEST_F(HadrelCommands, TooLongOrControlCharactersAreRefusedWithoutACall) {
    // 2046 characters and the added "\r\n" make 2048, the longest command accepted. Of the three
    // calls only this one reaches the library.
    EXPECT_TRUE(cam.WriteCommand(std::string(2046, 'x'), ""));
    EXPECT_FALSE(cam.WriteCommand(std::string(2047, 'x'), ""));
    EXPECT_FALSE(cam.WriteCommand(":comment a\r:calib 2", ""));
    EXPECT_EQ(Record().commandCalls, 1);
}

TEST_F(HadrelCommands, AnAnswerFillingItsBufferStaysInside) {
    sim.Bind<HadrelSimSetFn>("hadrelsim_set")(kHadrelSimFullAnswer, 1);
    std::string answer;
    cam.OnMonitor = [&](const std::string& text) { answer = text; };
    EXPECT_TRUE(cam.WriteCommand("?level", ""));
    // The answer takes up the whole buffer, so its length must be bounded by the buffer's size and
    // not depend on a terminating zero.
    EXPECT_EQ(answer.size(), 16384u);
}

class HadrelCalibration : public ::testing::Test {
  protected:
    // SelectCalibration works from this header alone, so no library is loaded. The ambient
    // temperature is in Celsius and the path temperature in kelvin on purpose, and the points
    // stand for 0, 50 and 100 degrees Celsius.
    void SetUp() override {
        uint8_t* h = cam.CamHeader744.data();
        ulx::Emissivity.Set(h, 0.95f);
        ulx::EnvTemp.Set(h, 20.0f);
        ulx::PathTemp.Set(h, 295.0f);
        ulx::Distance.Set(h, 3.0f);
        ulx::LambdaSP.Set(h, 10.0f);
        ulx::CalibKind.Set(h, 2);
        SetCount(h, 3);
        SetPoint(h, 0, 1000, 273.15f);
        SetPoint(h, 1, 5000, 323.15f);
        SetPoint(h, 2, 9000, 373.15f);
    }
    TIRCamHadrel cam;
};

TEST_F(HadrelCalibration, SelectCalibrationCopiesThePointsAndBuildsTheTable) {
    ASSERT_TRUE(cam.SelectCalibration("camera", false));
    EXPECT_TRUE(cam.CalibLoaded);
    // This is the index of the last point, one less than the count of 3 in the header.
    EXPECT_EQ(cam.PointCountMinusOne, 2);
    EXPECT_EQ(cam.PointRaws[1], 5000);
    EXPECT_NEAR(cam.PointTemps[2], 373.15, 1e-4);
    EXPECT_NEAR(cam.EnvTemp, 293.15, 1e-4);  // degrees Celsius taken to kelvin
    EXPECT_NEAR(cam.PathTemp, 295.0, 1e-4);
    // The limits are written back into the header as well as into TempRange: here the low one is
    // the temperature of point 1, not of point 0, and the high one that of the last point.
    EXPECT_NEAR(platform::HeaderField<float>{222}.Get(cam.CamHeader744.data()), 323.15, 1e-4);
    EXPECT_NEAR(platform::HeaderField<float>{226}.Get(cam.CamHeader744.data()), 373.15, 1e-4);
    EXPECT_NEAR(cam.TempRange.Low, 323.15, 1e-4);
    EXPECT_NEAR(cam.TempRange.High, 373.15, 1e-4);
    EXPECT_GT(cam.RawTempTable[9000], cam.RawTempTable[1000]);
    // Despite its name, TempToRaw is given a raw value here and returns the temperature that the
    // table stores for it.
    EXPECT_EQ(cam.RawTempTable[5000], static_cast<float>(cam.TempToRaw(5000)));
    EXPECT_TRUE(cam.SelectCalibration("xxx", false));
    EXPECT_FALSE(cam.SelectCalibration("other", false));
}

TEST_F(HadrelCalibration, EmissivityOutsideItsRangeGivesTheDefaults) {
    // Zero still counts as inside the range and is kept, along with the header's distance. 1.5
    // lies outside, and then the distance is replaced too: 2.0 instead of 3.0.
    ulx::Emissivity.Set(cam.CamHeader744.data(), 0.0f);
    ASSERT_TRUE(cam.SelectCalibration("", false));
    EXPECT_EQ(cam.Emissivity, 0.0);
    EXPECT_NEAR(cam.Distance, 3.0, 1e-6);
    ulx::Emissivity.Set(cam.CamHeader744.data(), 1.5f);
    ASSERT_TRUE(cam.SelectCalibration("camera", false));
    EXPECT_EQ(cam.Emissivity, 1.0);
    EXPECT_EQ(cam.Distance, 2.0);
    EXPECT_NEAR(cam.EnvTemp, 293.15, 1e-4);
}

TEST_F(HadrelCalibration, OnePointLeavesTheTable) {
    SetCount(cam.CamHeader744.data(), 1);
    // The marker -7 shows that the table is not rebuilt, since a single point gives no line to
    // interpolate along. The selection itself still succeeds.
    cam.RawTempTable[100] = -7;
    ASSERT_TRUE(cam.SelectCalibration("camera", false));
    EXPECT_EQ(cam.RawTempTable[100], -7);
}

TEST_F(HadrelCalibration, ACountBeyondThePlacesReadsTwenty) {
    // The count is cut to the 20 places, so the last index is 19 and the upper limit 273.15 + 5 *
    // 19 = 368.15.
    SetCount(cam.CamHeader744.data(), 60000);
    for (int i = 0; i < 20; ++i)
        SetPoint(cam.CamHeader744.data(), i, 1000.0f + 400 * i, 273.15f + 5 * i);
    ASSERT_TRUE(cam.SelectCalibration("camera", false));
    EXPECT_EQ(cam.PointCountMinusOne, 19);
    EXPECT_NEAR(cam.TempRange.High, 273.15 + 95, 1e-4);
}

TEST_F(HadrelCalibration, APointThatIsNoNumberIsRefused) {
    SetPoint(cam.CamHeader744.data(), 1, std::numeric_limits<float>::quiet_NaN(), 300.0f);
    EXPECT_FALSE(cam.SelectCalibration("camera", false));
    // The raw value is made valid again, so this time the infinite temperature alone causes the
    // refusal.
    SetPoint(cam.CamHeader744.data(), 1, 5000, std::numeric_limits<float>::infinity());
    EXPECT_FALSE(cam.SelectCalibration("camera", false));
    EXPECT_FALSE(cam.CalibLoaded);
}

TEST_F(HadrelCalibration, RawToTempByKind) {
    // For kind 4, raw 1024 lies one degree above 273.15.
    ulx::CalibKind.Set(cam.CamHeader744.data(), 4);
    EXPECT_EQ(cam.RawToTemp(1024), 274.15);
    // Kind 6 again runs from raw 0 to 255 between the two limits; 528 - 273 = 255 makes one step
    // one kelvin.
    ulx::CalibKind.Set(cam.CamHeader744.data(), 6);
    platform::HeaderField<float>{222}.Set(cam.CamHeader744.data(), 273.0f);
    platform::HeaderField<float>{226}.Set(cam.CamHeader744.data(), 528.0f);
    EXPECT_EQ(cam.RawToTemp(255), 528.0);
}

}  // namespace
}  // namespace ulxgrab
