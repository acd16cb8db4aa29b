// The thermal-image record: settings land in the 744-byte header and the radiometry object
// together, and a 1728-byte header carries over into the 744-byte layout field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "grabber/radiometry/h_th_image.h"
#include "platform/bytes.h"
#include "protocol/ulx_header.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
namespace calib = corvane::calib;
namespace ulx744 = corvane::ulx744;
using corvane::kCalibPointPlaces;
using corvane::kCalibRecordOffset;
using corvane::kHeader744Size;

float Header744Float(const TThImage& r, size_t offset) {
    return platform::LoadLEFloat(r.Header744.data() + offset);
}

struct SetterCase {
    const char* name;
    std::function<void(TThImage&, double)> set;
    size_t headerOffset;
    std::function<float(const TAlgoTemp&)> algoValue;  // null: the radiometry object stays
};

TEST(ThImage, SettersWriteHeaderAsSingleAndRadiometry) {
    const std::vector<SetterCase> cases = {
        {"Emissivity", &TThImage::SetEmissivity, 24,
         [](const TAlgoTemp& a) { return a.Emissivity; }},
        {"Distance", &TThImage::SetDistance, 28, [](const TAlgoTemp& a) { return a.Distance; }},
        {"EnvTemp", &TThImage::SetEnvTemp, 32, [](const TAlgoTemp& a) { return a.AmbientTemp; }},
        {"Absorption", &TThImage::SetAbsorption, 36,
         [](const TAlgoTemp& a) { return a.Absorption; }},
        {"PathTemp", &TThImage::SetPathTemp, 40, [](const TAlgoTemp& a) { return a.PathTemp; }},
        {"Lambda", &TThImage::SetLambda, 48, nullptr},
    };
    const double value = 0.3;  // not a single: the header must hold the rounded value
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TThImage record;
        const TAlgoTemp before = record.AlgoTemp;
        c.set(record, value);
        EXPECT_EQ(Header744Float(record, c.headerOffset), static_cast<float>(value));
        if (c.algoValue) {
            EXPECT_EQ(c.algoValue(record.AlgoTemp), static_cast<float>(value));
        } else {
            EXPECT_EQ(record.AlgoTemp.Wavelength, before.Wavelength);
        }
    }
}

TEST(ThImage, RadiometrySettersKeepTheirSideEffects) {
    TThImage record;
    record.SetEnvTemp(300.0);
    record.SetPathTemp(280.0);
    EXPECT_FLOAT_EQ(record.AlgoTemp.AmbientRadiance,
                    static_cast<float>(record.AlgoTemp.Radiance(300.0)));
    EXPECT_FLOAT_EQ(record.AlgoTemp.PathRadiance,
                    static_cast<float>(record.AlgoTemp.Radiance(280.0)));
    record.SetDistance(1000.0);
    record.SetAbsorption(0.5);
    EXPECT_FLOAT_EQ(record.AlgoTemp.Transmission, static_cast<float>(std::exp(-0.5)));
}

TEST(ThImage, RangeReadsTheHeader744Range) {
    TThImage record;
    platform::StoreLEFloat(record.Header744.data() + 222, 250.5f);
    platform::StoreLEFloat(record.Header744.data() + 226, 500.25f);
    EXPECT_EQ(record.RangeMin(), 250.5);
    EXPECT_EQ(record.RangeMax(), 500.25);
}

class ThImageCopyHeader : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(corvane::SyntheticHeader(record.Header.data(), nullptr), 0);
        // Calibration points and reserved bytes of the 744-byte header that the copy must leave.
        uint8_t* r = record.Header744.data() + kCalibRecordOffset;
        calib::CalibCount.Set(r, 3);
        for (int i = 0; i < kCalibPointPlaces; ++i) {
            calib::PointRaw(i).Set(r, 1000.0f * static_cast<float>(i));
            calib::PointTempK(i).Set(r, 250.0f + static_cast<float>(i));
        }
        calib::RadianceOffset.Set(r, -7);
        std::memset(record.Header744.data() + 616, 0x5A, 16);
        pristine = record.Header744;
    }

    std::string Text744(platform::HeaderText field) const {
        return platform::HeaderText{field.offset + kCalibRecordOffset, field.size}.Get(
            record.Header744.data());
    }

    TThImage record;
    std::array<uint8_t, kHeader744Size> pristine{};
};

TEST_F(ThImageCopyHeader, SyntheticHeaderCarriesOver) {
    EXPECT_TRUE(record.CopyHeaderToHeader744());
    const uint8_t* h = record.Header744.data();
    EXPECT_EQ(ulx::Width.Get(h), 320);
    EXPECT_EQ(ulx::Height.Get(h), 240);
    EXPECT_EQ(platform::LoadLEFloat(h + 48), 12.0f);
    EXPECT_EQ(platform::LoadLEFloat(h + 52), 4.0f);
    EXPECT_EQ(platform::LoadLE16(h + 56), 9);
    EXPECT_EQ(record.RangeMin(), 253.15f);
    EXPECT_EQ(record.RangeMax(), 433.15f);
    EXPECT_EQ(ulx744::MakerText.Get(h), "Brennholt K.V.M.");
    EXPECT_EQ(ulx744::Level.Get(h), 295.15f);
    EXPECT_EQ(Text744(calib::CameraName), "Corvane");
    EXPECT_EQ(Text744(calib::CalibDate), "2002-06-28");
    EXPECT_EQ(Text744(calib::CalibVersion), "0.5");
    EXPECT_EQ(platform::LoadLEFloat(h + 48 + 364), 30.0f);
    EXPECT_EQ(platform::LoadLEFloat(h + 48 + 368), 20.0f);
    // Head and tail are byte copies.
    EXPECT_EQ(std::memcmp(h, record.Header.data(), 48), 0);
    EXPECT_EQ(std::memcmp(h + 632, record.Header.data() + 1616, 112), 0);
}

TEST_F(ThImageCopyHeader, CalibrationPointsAndUnmappedBytesStay) {
    record.CopyHeaderToHeader744();
    // CalibCount, the 20 points and the radiance offset: bytes 58..221 of the 744-byte header.
    EXPECT_EQ(std::memcmp(record.Header744.data() + 58, pristine.data() + 58, 222 - 58), 0);
    // RangeText has no place here: the reserved bytes behind CalibDate stay.
    EXPECT_EQ(std::memcmp(record.Header744.data() + 616, pristine.data() + 616, 16), 0);
}

TEST_F(ThImageCopyHeader, TextsAreCutToTheirFieldAndTerminated) {
    const std::string longText(60, 'D');
    ulx::DeviceText.Set(record.Header.data(), longText);  // 41 characters in its 42 bytes
    // A 22-byte camera name that fills its field without a terminator.
    std::memset(record.Header.data() + ulx::CameraName.offset, 'N', ulx::CameraName.size);
    // Stale bytes of a longer text before the copy.
    platform::HeaderText{calib::LensName.offset + kCalibRecordOffset, calib::LensName.size}.Set(
        record.Header744.data(), std::string(31, 'x'));

    record.CopyHeaderToHeader744();
    EXPECT_EQ(Text744(calib::DeviceText), std::string(21, 'D'));
    EXPECT_EQ(record.Header744[kCalibRecordOffset + calib::DeviceText.offset + 21], 0);
    EXPECT_EQ(Text744(calib::CameraName), std::string(22, 'N'));
    EXPECT_EQ(Text744(calib::CameraType), "crvn");  // the neighbour is not overrun
    EXPECT_EQ(Text744(calib::LensName), "lens");
}

}  // namespace
}  // namespace ulxgrab
