// Radiometry of the grabber library: the 744-byte header layout, TAlgoTemp on sound and hostile
// calibration records, and the conversion of Corvane raw values through their 1728-byte header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "grabber/radiometry/o_temp_alg.h"
#include "grabber/radiometry/pixel_to_temp.h"
#include "platform/bytes.h"
#include "protocol/ulx_header.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
namespace calib = corvane::calib;
namespace ulx744 = corvane::ulx744;
using corvane::CalibRecordOf;
using corvane::kCalibPointPlaces;
using corvane::kCalibRecordOffset;
using corvane::kCalibRecordSize;
using corvane::kHeader744Size;
using corvane::TCalibRecord;

// Builds a calibration record in a zeroed block, so places without a point read as raw 0 and 0 K.
// A negative count means the number of points given. Any other count is stored as it is, which
// lets a test claim more points than it supplies.
TCalibRecord MakeRecord(const std::vector<TCalibPoint>& points,
                        uint16_t kind = calib::kKindPointList, float lambda = 4.0f,
                        int count = -1) {
    TCalibRecord r{};
    calib::LambdaSP.Set(r.data(), lambda);
    calib::CalibKind.Set(r.data(), kind);
    calib::CalibCount.Set(r.data(), static_cast<uint16_t>(count < 0 ? points.size() : count));
    // The record has kCalibPointPlaces places. Without the second bound a longer list would write
    // past the last one.
    for (size_t i = 0; i < points.size() && i < kCalibPointPlaces; ++i) {
        calib::PointRaw(static_cast<int>(i)).Set(r.data(), points[i].Raw);
        calib::PointTempK(static_cast<int>(i)).Set(r.data(), points[i].TempK);
    }
    return r;
}

const std::vector<TCalibPoint> kFivePoints = {
    {1000, 253.15f}, {3000, 273.15f}, {5500, 303.15f}, {8000, 343.15f}, {12000, 423.15f}};

// ---- layout ----

TEST(Header744, FieldsSitWhereTheLayoutPutsThem) {
    // Values are written through the field descriptors and read back at literal byte positions, so
    // a shifted descriptor cannot hide behind itself. Point 19, for instance, must start at 48 +
    // 12 + 8 * 19 = 212, which leaves bytes 216 to 219 for its temperature and puts the radiance
    // offset at 220.
    std::vector<uint8_t> h(kHeader744Size, 0);
    uint8_t* r = h.data() + kCalibRecordOffset;
    calib::CalibCount.Set(r, 0x1234);
    calib::PointRaw(19).Set(r, 1.0f);
    calib::RadianceOffset.Set(r, -2);
    calib::RangeMax.Set(r, 2.0f);
    calib::CalibDate.Set(r, "2002-06-28");
    ulx744::Level.Set(h.data(), 3.0f);
    ulx744::DateTime.Set(h.data(), 4.0);
    ulx744::MakerText.Set(h.data(), "M");

    EXPECT_EQ(platform::LoadLE16(&h[58]), 0x1234);
    EXPECT_EQ(platform::LoadLEFloat(&h[48 + 12 + 8 * 19]), 1.0f);
    // The loader returns an unsigned word: -2 is stored as 0xFFFE and would compare as 65534
    // without the cast.
    EXPECT_EQ(static_cast<int16_t>(platform::LoadLE16(&h[220])), -2);
    EXPECT_EQ(platform::LoadLEFloat(&h[226]), 2.0f);  // unaligned
    EXPECT_EQ(std::memcmp(&h[600], "2002-06-28", 10), 0);
    EXPECT_EQ(platform::LoadLEFloat(&h[632]), 3.0f);
    EXPECT_EQ(platform::LoadLEDouble(&h[640]), 4.0);
    EXPECT_EQ(h[654], 'M');
    // The record ends where the shared tail begins.
    EXPECT_EQ(calib::CalibDate.offset + calib::CalibDate.size + 16, kCalibRecordSize);
}

TEST(Header744, CalibRecordOfCopiesBytes48To631) {
    std::vector<uint8_t> h(kHeader744Size);
    // Neighbouring bytes of this pattern differ by 7 modulo 256, so a copy that starts one byte
    // off fails the comparison.
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 7);
    const TCalibRecord r = CalibRecordOf(h.data());
    EXPECT_EQ(std::memcmp(r.data(), h.data() + 48, 584), 0);
}

// ---- TAlgoTemp ----

TEST(TAlgoTemp, CreateValues) {
    TAlgoTemp a;
    // LastPoint is the index of the last point, not a count: 2 means that places 0 to 2 are in
    // use.
    EXPECT_EQ(a.LastPoint, 2);
    EXPECT_FLOAT_EQ(a.Wavelength, 4.5f);
    EXPECT_FLOAT_EQ(a.Emissivity, 1.0f);
    EXPECT_FLOAT_EQ(a.Transmission, 1.0f);
    EXPECT_FLOAT_EQ(a.AmbientTemp, 293.15f);
    EXPECT_EQ(a.AmbientRadiance, 0.0f);
    EXPECT_EQ(a.Points[2].Raw, 100.0f);
    EXPECT_EQ(a.Points[2].TempK, 100.0f);
    EXPECT_EQ(a.Points[1].Raw, 0.0f);
}

TEST(TAlgoTemp, CalibrationPointsRoundTrip) {
    TAlgoTemp a;
    a.SetCalibration(MakeRecord(kFivePoints));
    ASSERT_TRUE(a.IsCalibrated());
    ASSERT_EQ(a.LastPoint, 4);
    for (const TCalibPoint& p : kFivePoints) {
        EXPECT_NEAR(a.RawToTemp(p.Raw), p.TempK, 1e-3) << p.Raw;
        // ValueToTemp raises smaller values to MinRaw, so points below that limit can be checked
        // through RawToTemp alone.
        if (p.Raw >= a.MinRaw()) {
            EXPECT_NEAR(a.ValueToTemp(p.Raw), p.TempK, 1e-3) << p.Raw;
        }
    }
    // Away from the points the two directions invert each other.
    for (double t = 260; t < 420; t += 7.3) {
        const double raw = a.TempToRaw(t);
        EXPECT_NEAR(a.RawToTemp(raw), t, 1e-3) << t;
        if (raw >= a.MinRaw()) {
            EXPECT_NEAR(a.ValueToTemp(a.TempToValue(t)), t, 1e-3) << t;
        }
    }
}

TEST(TAlgoTemp, MonotonicBetweenThePoints) {
    TAlgoTemp a;
    a.SetCalibration(MakeRecord(kFivePoints));
    // The walk starts at MinRaw because the curve is flat below it and a strict comparison would
    // fail there. It runs on to 14000, past the last point at 12000, so the change to the
    // extrapolated line is covered too.
    double previous = a.ValueToTemp(a.MinRaw());
    for (double raw = a.MinRaw() + 1; raw <= 14000; raw += 1) {
        const double t = a.ValueToTemp(raw);
        ASSERT_GT(t, previous) << raw;
        previous = t;
    }
}

TEST(TAlgoTemp, KindNineKeepsTheCreatePoints) {
    TAlgoTemp fresh;
    TAlgoTemp a;
    // The record carries five points and a wavelength of 8, yet a record of this kind must leave
    // the three create points and the 4.5 wavelength in force. The results are compared for exact
    // equality with those of an untouched object.
    a.SetCalibration(MakeRecord(kFivePoints, calib::kKindNoPoints9, 8.0f));
    EXPECT_EQ(a.LastPoint, 2);
    EXPECT_FLOAT_EQ(a.Wavelength, 4.5f);
    EXPECT_FLOAT_EQ(a.WavelengthWidth, 3.0f);
    for (double raw : {0.0, 10.0, 50.0, 100.0, 1000.0, 60000.0})
        EXPECT_EQ(a.ValueToTemp(raw), fresh.ValueToTemp(raw)) << raw;
}

TEST(TAlgoTemp, AboveTheLastPointFollowsTheLineThroughTheOrigin) {
    TAlgoTemp a;
    a.SetCalibration(MakeRecord({{1000, 273.15f}, {9000, 373.15f}}));
    for (double raw : {9500.0, 20000.0, 65535.0}) {
        const double t = a.RawToReduced(raw);
        // Beyond the last point the temperature grows in proportion to the reduced value, T =
        // 373.15 * t / Reduced[1]. The single constant is widened on purpose: 373.15f lies about
        // 6e-6 below 373.15, far more than the tolerance of 1e-9.
        EXPECT_NEAR(a.RawToTemp(raw), double{373.15f} * t / a.Reduced[1], 1e-9) << raw;
        EXPECT_GT(a.RawToTemp(raw), 373.15);
    }
}

TEST(TAlgoTemp, RawBelowMinRawConvertsAsMinRaw) {
    TAlgoTemp a;
    a.SetCalibration(MakeRecord({{1000, 273.15f}, {9000, 373.15f}}));
    // Points at raw 1000 and 9000 put the limit at 5000, halfway between them. Everything below
    // converts as 5000 does, so the lowest result is warmer than the first point's 273.15 K.
    EXPECT_DOUBLE_EQ(a.MinRaw(), 5000);
    const double atMin = a.ValueToTemp(5000);
    EXPECT_GT(atMin, 273.15);
    for (double raw : {0.0, 1000.0, 4999.0}) EXPECT_EQ(a.ValueToTemp(raw), atMin) << raw;
    EXPECT_EQ(a.ValueToBlackBodyTemp(0), a.ValueToBlackBodyTemp(5000));
}

TEST(TAlgoTemp, TempToRawNearAPointIsTakenJustAboveIt) {
    TAlgoTemp a;
    a.SetCalibration(MakeRecord(kFivePoints));
    // The temperature is read back from the object because the record holds singles. The literal
    // 273.15 is about 6e-6 above the stored value, would count as lying above the point, and would
    // not give raw 3000.
    const double point = a.Points[1].TempK;
    EXPECT_EQ(a.TempToRaw(point + 0.05), a.TempToRaw(point + 0.1));
    // The point itself closes the interval below it.
    EXPECT_NEAR(a.TempToRaw(point), 3000, 1e-6);
    // The flat stretch ends 0.1 K above the point; from there the raw value rises with the
    // temperature again.
    EXPECT_GT(a.TempToRaw(point + 0.2), a.TempToRaw(point + 0.1));
}

TEST(TAlgoTemp, RecordSetsTheRadianceOffset) {
    TAlgoTemp a;
    TCalibRecord r = MakeRecord(kFivePoints);
    // The offset is a signed 16-bit field in the record and a float in the object. Read as
    // unsigned, -3 would arrive as 65533.
    calib::RadianceOffset.Set(r.data(), -3);
    a.SetCalibration(r);
    EXPECT_EQ(a.RadianceOffset, -3.0f);
}

TEST(TAlgoTemp, EmissivityCorrection) {
    TAlgoTemp a;
    a.SetCalibration(MakeRecord(kFivePoints));
    a.SetEmissivity(0.8f);
    a.SetAmbientTemp(293.15f);
    // An object at ambient temperature looks like ambient whatever its emissivity.
    EXPECT_NEAR(a.ObjectTemp(293.15), 293.15, 1e-3);
    // At emissivity 0.8 part of what is seen is reflected ambient radiation at 293.15 K. An object
    // that looks like 350 K must therefore be hotter itself, and ApparentTemp must lead back to
    // 350.
    EXPECT_GT(a.ObjectTemp(350), 350);
    EXPECT_NEAR(a.ApparentTemp(a.ObjectTemp(350)), 350, 1e-6);
    // With emissivity 0 nothing seen comes from the object, so there is nothing to solve for. The
    // two directions then give fixed results, 0 K and 65535.
    a.SetEmissivity(0);
    EXPECT_EQ(a.ObjectTemp(350), 0);
    EXPECT_EQ(a.TempToValue(350), 65535);
}

TEST(TAlgoTemp, DistanceAndAbsorptionGiveTheTransmission) {
    TAlgoTemp a;
    a.SetDistance(100);
    a.SetAbsorption(2);
    // Transmission is exp(-absorption * distance / 1000): 2 * 100 / 1000 = 0.2. Either setter has
    // to refresh it.
    EXPECT_NEAR(a.Transmission, std::exp(-0.2), 1e-6);
    // A negative distance becomes 1, and the exponent is then 2 * 1 / 1000 = 0.002.
    a.SetDistance(-5);
    EXPECT_EQ(a.Distance, 1.0f);
    EXPECT_NEAR(a.Transmission, std::exp(-0.002), 1e-6);
    a.SetTransmission(0.5f);
    // This is the reverse path: the absorption is worked out from the transmission and the
    // distance of 1 left by the call above, about 693. Moving this step before SetDistance(-5)
    // would change the expected number.
    EXPECT_NEAR(a.Absorption, -std::log(0.5) * 1000, 1e-2);
}

TEST(TAlgoTemp, PointAccessOutsideThePlacesIsRefused) {
    TAlgoTemp a;
    // Valid places are 0 to 19, so -1 and 20 are the nearest indexes outside on either side. The
    // getters answer 0 for them.
    a.SetPointRaw(-1, 5);
    a.SetPointRaw(20, 5);
    a.SetPointTemp(20, 5);
    EXPECT_EQ(a.GetPointRaw(20), 0);
    EXPECT_EQ(a.GetPointTemp(-1), 0);
}

TEST(TAlgoTemp, ACountAboveTwentyIsReadAsTwentyPoints) {
    std::vector<TCalibPoint> points;
    for (int i = 0; i < 20; ++i)
        points.push_back({1000.0f + 2000.0f * i, 250.0f + 10.0f * static_cast<float>(i)});
    TAlgoTemp a;
    // The stored count is 65535 while 20 places exist, so LastPoint must stop at 19. The last
    // point is raw 1000 + 2000 * 19 = 39000 at 250 + 190 = 440 K.
    a.SetCalibration(MakeRecord(points, calib::kKindPointList, 4.0f, 65535));
    EXPECT_EQ(a.LastPoint, 19);
    ASSERT_TRUE(a.IsCalibrated());
    EXPECT_NEAR(a.ValueToTemp(39000), 440.0, 1e-3);
}

// Records a camera or a file may send: each conversion gives a finite value, and the
// degenerate ones give the failure value.
struct HostileRecord {
    const char* name;
    std::vector<TCalibPoint> points;
    // The count is passed on to MakeRecord: -1 stores the number of points, any other value is
    // written as given.
    int count;
    float lambda;
    // Expected answer of IsCalibrated. Where it is false, ValueToTemp and TempToRaw must also
    // return exactly 0.
    bool convertible;
};

class HostileRecords : public ::testing::TestWithParam<HostileRecord> {};

TEST_P(HostileRecords, GiveFiniteValuesOrTheFailureValue) {
    const HostileRecord& c = GetParam();
    TAlgoTemp a;
    a.SetCalibration(MakeRecord(c.points, calib::kKindPointList, c.lambda, c.count));
    EXPECT_EQ(a.IsCalibrated(), c.convertible);
    for (double raw : {0.0, 1.0, 1000.0, 5000.0, 9000.0, 65535.0, 1e30}) {
        const double t = a.ValueToTemp(raw);
        EXPECT_TRUE(std::isfinite(t)) << raw;
        EXPECT_TRUE(std::isfinite(a.ValueToBlackBodyTemp(raw))) << raw;
        EXPECT_TRUE(std::isfinite(a.RawToTemp(raw))) << raw;
        if (!c.convertible) {
            EXPECT_EQ(t, 0) << raw;
        }
    }
    // Several records have a point at 300 K, so 300 and 300.05 try the point itself and the
    // stretch just above it.
    for (double t : {-10.0, 0.0, 1.0, 300.0, 300.05, 400.0, 1e6}) {
        EXPECT_TRUE(std::isfinite(a.TempToValue(t))) << t;
        EXPECT_TRUE(std::isfinite(a.TempToRaw(t))) << t;
        if (!c.convertible) {
            EXPECT_EQ(a.TempToRaw(t), 0) << t;
        }
    }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Records, HostileRecords,
    ::testing::Values(
        HostileRecord{"Count65535NoPoints", {}, 65535, 4.0f, false},
        HostileRecord{"ZeroSpan", {{5000, 300}, {5000, 400}}, -1, 4.0f, false},
        HostileRecord{"OnePoint", {{5000, 300}}, -1, 4.0f, false},
        HostileRecord{"NoPoints", {}, 0, 4.0f, false},
        HostileRecord{"NaNRaw", {{1000, 300}, {kNaN, 400}}, -1, 4.0f, false},
        HostileRecord{"LastTempWithoutRadiance", {{1000, 300}, {9000, 1}}, -1, 4.0f, false},
        HostileRecord{"NaNTemperature", {{1000, kNaN}, {5000, 300}, {9000, 400}}, -1, 4.0f, true},
        HostileRecord{
            "InfiniteTemperature", {{1000, 300}, {5000, kInf}, {9000, 400}}, -1, 4.0f, true},
        HostileRecord{"EqualTemperatures", {{1000, 300}, {5000, 300}, {9000, 400}}, -1, 4.0f, true},
        HostileRecord{"FallingRaw", {{9000, 300}, {1000, 400}}, -1, 4.0f, true},
        HostileRecord{"TinySpan", {{1000, 300}, {1000.0001f, 400}}, -1, 4.0f, true},
        HostileRecord{"WavelengthZero", {{1000, 300}, {9000, 400}}, -1, 0.0f, true},
        HostileRecord{"WavelengthNaN", {{1000, 300}, {9000, 400}}, -1, kNaN, false}),
    [](const ::testing::TestParamInfo<HostileRecord>& info) { return info.param.name; });

// ---- PixelToTemp ----

class PixelToTempTest : public ::testing::Test {
  protected:
    void SetUp() override { corvane::SyntheticHeader(header.data(), nullptr); }
    corvane::UlxHeader header{};
};

TEST_F(PixelToTempTest, WithoutCorrectionTheTableValueIsExact) {
    // Emissivity 1, absorption 0.
    for (uint16_t raw : {0, 1, 255, 256, 1000, 32768, 65534, 65535}) {
        // PixelToTemp returns a single, so the table value is rounded to a single as well before
        // the exact comparison.
        const float expected = static_cast<float>(corvane::LookupTempTable(header.data(), raw));
        EXPECT_EQ(PixelToTemp(raw, header.data()), expected) << raw;
    }
    // 65535 uses entries 255 and 256 with f = 255.
    EXPECT_NEAR(PixelToTemp(65535, header.data()), 479.15 - 1.0 / 256, 1e-4);
}

TEST_F(PixelToTempTest, EmissivityOutsideTheRangeIsNotCorrected) {
    ulx::Emissivity.Set(header.data(), 0.005f);
    EXPECT_EQ(PixelToTemp(30000, header.data()),
              static_cast<float>(corvane::LookupTempTable(header.data(), 30000)));
    // Emissivity goes back to 1 so that the tiny transmission is the sole reason for skipping the
    // correction in the second half.
    ulx::Emissivity.Set(header.data(), 1.0f);
    ulx::Absorption.Set(header.data(), 1e6f);  // transmission far below 0.01
    EXPECT_EQ(PixelToTemp(30000, header.data()),
              static_cast<float>(corvane::LookupTempTable(header.data(), 30000)));
}

TEST_F(PixelToTempTest, CorrectionLeavesAnObjectAtAmbientTemperatureThere) {
    ulx::Emissivity.Set(header.data(), 0.7f);
    ulx::EnvTemp.Set(header.data(), 293.15f);
    // Table value 293.15 K: raw (293.15 - 223.15) * 256.
    EXPECT_NEAR(PixelToTemp(70 * 256, header.data()), 293.15f, 1e-3);
    // A hotter object is hotter than it looks.
    const float apparent = static_cast<float>(corvane::LookupTempTable(header.data(), 150 * 256));
    // Raw 150 * 256 stands for 223.15 + 150 = 373.15 K in the table. At emissivity 0.7 the
    // corrected temperature has to lie more than 1 K above that.
    EXPECT_GT(PixelToTemp(150 * 256, header.data()), apparent + 1);
}

TEST_F(PixelToTempTest, ATableValueBelowTwoKelvinHasNoRadiance) {
    ulx::TempTable.Set(header.data(), 0, 1.0f);
    ulx::TempTable.Set(header.data(), 1, 1.5f);
    // An emissivity below 1 is needed to switch the correction on; without it the table value
    // itself would come back. Raw 10 lies between entries 0 and 1, at 1 + 0.5 * 10 / 256, about
    // 1.02 K.
    ulx::Emissivity.Set(header.data(), 0.9f);
    EXPECT_EQ(PixelToTemp(10, header.data()), 0.0f);
}

TEST_F(PixelToTempTest, ModelConvertsAWholeFrameAsPixelToTempDoes) {
    ulx::Emissivity.Set(header.data(), 0.93f);
    ulx::Absorption.Set(header.data(), 3.0f);
    ulx::Distance.Set(header.data(), 40.0f);
    const PixelToTempModel model(header.data());
    // The counter has 32 bits because a 16-bit one could not reach 65536 and the loop would not
    // end. The odd step of 97 varies both the table entry and the fraction between entries.
    for (uint32_t raw = 0; raw < 65536; raw += 97)
        ASSERT_EQ(model.Convert(static_cast<uint16_t>(raw)),
                  PixelToTemp(static_cast<uint16_t>(raw), header.data()));
}

TEST(Planck, FunctionsAndTheirFloors) {
    // The first argument is the wavelength. Below 2 K the radiance is 0, and a radiance of 0 or
    // less turns back into 0 K, so the logarithm in the inverse is not reached with such input.
    EXPECT_EQ(PlanckRadiance(10, 1.99), 0);
    EXPECT_EQ(PlanckTemperature(10, 0), 0);
    EXPECT_EQ(PlanckTemperature(10, -1), 0);
    for (double t : {50.0, 250.0, 300.0, 1500.0})
        EXPECT_NEAR(PlanckTemperature(8, PlanckRadiance(8, t)), t, 1e-9 * t);
}

}  // namespace
}  // namespace ulxgrab
