// Conversion handles of 744-byte headers: the point-list model's fixed points and round trips,
// the range flag, the lookup table and its inverse, the image exports' bounds, and the handle
// checks shared with the other conversion family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "camera-link/hdz_temp_alg.h"
#include "camera-link/library.h"
#include "corvane.h"
#include "protocol/ulx_header.h"
#include "protocol/ulx_header744.h"

namespace corvane {
namespace {

using Header744 = std::array<uint8_t, kHeader744Size>;

// The calibration fields carry offsets relative to the calibration record. This shifts one to its
// place in the whole header, and takes it by value so that the shared field constant stays as it
// is.
template <class Field>
Field InRecord(Field field) {
    field.offset += kCalibRecordOffset;
    return field;
}

// A 320 x 240 header with points (raw, K) at 10 µm, a black body in clear air by default.
Header744 PointHeader(const std::vector<std::pair<float, float>>& points, float emissivity = 1,
                      float absorption = 0) {
    // Starts from zeros, so fields not set below read as 0.
    Header744 h{};
    ulx::Width.Set(h.data(), 320);
    ulx::Height.Set(h.data(), 240);
    ulx::Emissivity.Set(h.data(), emissivity);
    ulx::Distance.Set(h.data(), 10);
    ulx::Absorption.Set(h.data(), absorption);
    ulx::EnvTemp.Set(h.data(), 20);  // Celsius in this header
    ulx::PathTemp.Set(h.data(), 15);
    ulx::HeaderVersion.Set(h.data(), kHeaderVersion744);
    InRecord(calib::LambdaSP).Set(h.data(), 10);
    InRecord(calib::CalibKind).Set(h.data(), calib::kKindPointList);
    // The count is written as given, even beyond the places there are, while the loop below stops
    // at the last place and so never writes past the list. That lets a test claim 25 points with
    // 20 stored.
    InRecord(calib::CalibCount).Set(h.data(), static_cast<uint16_t>(points.size()));
    for (size_t i = 0; i < points.size() && i < kCalibPointPlaces; ++i) {
        InRecord(calib::PointRaw(static_cast<int>(i))).Set(h.data(), points[i].first);
        InRecord(calib::PointTempK(static_cast<int>(i))).Set(h.data(), points[i].second);
    }
    return h;
}

// Raw values and temperatures both rise, from -20 °C at 2000 over 0, 20 and 40 °C to 100 °C at
// 20000. The gaps differ, so a mistaken interval shows in the results.
const std::vector<std::pair<float, float>> kPoints = {
    {2000, 253.15f}, {4000, 273.15f}, {7000, 293.15f}, {11000, 313.15f}, {20000, 373.15f}};

// Closes its conversion handle at the end of the test.
class Handle {
  public:
    // A refused header gives id 0, which the tests check themselves; the destructor then has
    // nothing to close.
    explicit Handle(const Header744& h) : id_(hdz_tempalg_init(h.data())) {}
    ~Handle() {
        if (id_ != 0) hdz_tempalg_close_handle(id_);
    }
    // A copy would close the same id a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int32_t id() const { return id_; }

    double Temp(int32_t raw, int32_t* rangeFlag = nullptr) const {
        // Starts at a value the library does not return, so a flag that was never written shows up
        // in the comparison. Raw and Pixel8 preset their results for the same reason.
        int32_t flag = 99;
        double t = 0;
        EXPECT_EQ(hdz_tempalg_gettemp_frompixel(id_, raw, &flag, &t), LINK_OK);
        if (rangeFlag != nullptr) *rangeFlag = flag;
        return t;
    }
    int32_t Raw(double tempC) const {
        int32_t raw = -1;
        EXPECT_EQ(hdz_tempalg_getpixel_fromtemp(id_, tempC, &raw), LINK_OK);
        return raw;
    }
    uint8_t Pixel8(double tempC) const {
        uint8_t v = 77;
        EXPECT_EQ(hdz_tempalg_getpixel8_fromtemp(id_, tempC, &v), LINK_OK);
        return v;
    }

  private:
    int32_t id_;
};

TEST(HdzTempAlg, CalibrationPointsReadTheirOwnTemperature) {
    for (float emissivity : {1.0f, 0.7f}) {
        for (float absorption : {0.0f, 30.0f}) {
            const Handle alg(PointHeader(kPoints, emissivity, absorption));
            ASSERT_NE(alg.id(), 0);
            for (const auto& [raw, tempK] : kPoints) {
                const double tempC = tempK - 273.15;
                // The point's own temperature comes back only for a black body in clear air; with
                // less emissivity or some absorption the same raw value means another object
                // temperature.
                if (emissivity == 1 && absorption == 0) {
                    EXPECT_NEAR(alg.Temp(static_cast<int32_t>(raw)), tempC, 0.02) << raw;
                }
                // ε and τ move the object temperature but not the way back to the raw value.
                EXPECT_NEAR(alg.Raw(alg.Temp(static_cast<int32_t>(raw))), raw, 2) << raw;
            }
        }
    }
}

TEST(HdzTempAlg, RawToTemperatureAndBackBetweenThePoints) {
    const Handle alg(PointHeader(kPoints, 0.9f, 5));
    double last = -1e9;
    // Steps of 97 from 2100 land on none of the points 4000, 7000, 11000 and 20000, so the borders
    // are crossed between two samples, where a jump backwards would show.
    for (int32_t raw = 2100; raw <= 20000; raw += 97) {
        const double t = alg.Temp(raw);
        EXPECT_GT(t, last) << raw;  // monotonic across interval borders
        last = t;
        EXPECT_NEAR(alg.Raw(t), raw, 2) << raw;
    }
}

TEST(HdzTempAlg, RangeFlagStartsAtTheSecondPoint) {
    const Handle alg(PointHeader(kPoints));
    // The flag is -1 below 4000, 0 from 4000 to 20000 inclusive and 1 above. Raw values from 2000
    // to 3999 lie between the first two points and still count as below the range.
    const std::pair<int32_t, int32_t> cases[] = {{0, -1},   {1999, -1}, {2000, -1}, {3999, -1},
                                                 {4000, 0}, {12345, 0}, {20000, 0}, {20001, 1}};
    for (const auto& [raw, flag] : cases) {
        int32_t got = 99;
        alg.Temp(raw, &got);
        EXPECT_EQ(got, flag) << raw;
    }
}

// With emissivity 0 no object temperature can be worked out. The handle is still valid, and fixed
// values come back: a million degrees one way, the highest 16-bit value the other.
TEST(HdzTempAlg, NoEmissivityGivesTheMarkerValues) {
    const Handle alg(PointHeader(kPoints, 0.0f));
    ASSERT_NE(alg.id(), 0);
    EXPECT_EQ(alg.Temp(5000), 1000000.0);
    EXPECT_EQ(alg.Raw(20), 65535);
}

TEST(HdzTempAlg, LookupTableSpansTheLevelInKelvin) {
    const Handle alg(PointHeader(kPoints));
    uint8_t v = 77;
    // Before a table is built the call fails and also sets the output to 0, so the 77 is gone.
    EXPECT_EQ(hdz_tempalg_getpixel8_fromtemp(alg.id(), 20, &v), LINK_ERR_NO_LUT);
    EXPECT_EQ(v, 0);
    // The level is in kelvin, the queries are in Celsius: 293.15 K is 20 °C, and a width of 20
    // gives a table from 10 to 30 °C.
    ASSERT_EQ(hdz_tempalg_compute_lut(alg.id(), 293.15, 20, 0), LINK_OK);
    // Below the span the value is 0 and above it 255; inside it runs over 1 to 254. For 10.2 °C
    // that is 1 + 254 * 0.2 / 20 = 3.54, so 3, and for 20 °C it is 1 + 127 = 128.
    const std::pair<double, int> cases[] = {
        {9.8, 0}, {10.2, 3}, {20, 128}, {29.8, 252}, {30.2, 255}};
    for (const auto& [tempC, expected] : cases) {
        EXPECT_NEAR(alg.Pixel8(tempC), expected, 1) << tempC;
    }
    // Rebuilding moves the table.
    ASSERT_EQ(hdz_tempalg_compute_lut(alg.id(), 313.15, 20, 0), LINK_OK);
    // The new span is 30 to 50 °C, so 20 °C, the middle of the old one, now lies below it.
    EXPECT_EQ(alg.Pixel8(20), 0);
}

TEST(HdzTempAlg, EightBitValueReadsBackInsideItsBand) {
    const Handle alg(PointHeader(kPoints));
    ASSERT_EQ(hdz_tempalg_compute_lut(alg.id(), 293.15, 20, 0), LINK_OK);
    for (int value : {1, 64, 128, 254}) {
        double t = 0;
        ASSERT_EQ(hdz_tempalg_gettemp_frompixel8(alg.id(), static_cast<uint8_t>(value), &t),
                  LINK_OK);
        // The highest raw value of the band: its temperature sits at the band's top.
        const double top = 10 + 20.0 * value / 254;
        // The span of 20 degrees is split into 254 bands. For 128 the top is 10 + 20 * 128 / 254,
        // about 20.08 °C.
        EXPECT_NEAR(t, top, 0.1) << value;
        EXPECT_EQ(alg.Pixel8(t), value);
    }
    double t = 0;
    ASSERT_EQ(hdz_tempalg_gettemp_frompixel8(alg.id(), 255, &t), LINK_OK);
    // 255 stands for everything above the span and has no top of its own, so the span's upper end,
    // 30 °C, is returned.
    EXPECT_NEAR(t, 30, 0.1);
}

TEST(HdzTempAlg, InitRejectsCalibrationsTheModelCannotCarry) {
    EXPECT_EQ(hdz_tempalg_init(nullptr), 0);
    // An interval needs two points, which the first two lists lack. In the last one the
    // temperatures are so low that at 10 µm and 1 K Planck's exponent is about 14388 / 10 = 1439,
    // and exp(-1439) is 0 even in a double.
    const std::vector<std::vector<std::pair<float, float>>> bad = {
        {},
        {{1000, 300}},
        {{5000, 273.15f}, {5000, 373.15f}},  // no raw span
        {{9000, 273.15f}, {1000, 373.15f}},  // falling raw values
        {{1000, 0.5f}, {9000, 1.0f}},        // no radiance at the last point
    };
    for (const auto& points : bad) {
        const Handle alg(PointHeader(points));
        EXPECT_EQ(alg.id(), 0) << points.size();
    }
    // More points than places: the first 20 are used.
    std::vector<std::pair<float, float>> many;
    for (int i = 0; i < 25; ++i) many.emplace_back(1000.0f + 500 * i, 250.0f + 5 * i);
    Header744 h = PointHeader(many);
    const Handle alg(h);
    ASSERT_NE(alg.id(), 0);
    int32_t flag = 0;
    // The twentieth point has raw value 1000 + 500 * 19 = 10500, so 10501 is above the range. Had
    // all 25 points counted, the range would reach 13000 and the flag would be 0.
    alg.Temp(1000 + 500 * 19 + 1, &flag);
    EXPECT_EQ(flag, 1);
}

TEST(HdzTempAlg, EqualNeighboursNeitherDivideByZeroNorLeaveTheRawRange) {
    // Two points of one temperature, and two of one raw value, inside an otherwise sound list.
    const Handle alg(PointHeader(
        {{1000, 273.15f}, {3000, 293.15f}, {5000, 293.15f}, {5000, 300.15f}, {9000, 373.15f}}));
    ASSERT_NE(alg.id(), 0);
    // Equal temperatures at 3000 and 5000 leave no temperature span to divide by on the way to a
    // raw value. The list also holds inputs no scene can have, below absolute zero and NaN, which
    // must still end between 0 and 65535.
    for (double tempC : {-300.0, -50.0, 0.0, 20.0, 25.0, 27.0, 100.0, 1e6, std::nan("")}) {
        const int32_t raw = alg.Raw(tempC);
        EXPECT_GE(raw, 0) << tempC;
        EXPECT_LE(raw, 65535) << tempC;
    }
    // Here the two points at 5000 are the hard case, as they leave no raw span. 70000 and -5 lie
    // outside 16 bits and must still give a number.
    for (int32_t raw : {0, 3000, 4000, 5000, 70000, -5})
        EXPECT_FALSE(std::isnan(alg.Temp(raw))) << raw;
}

TEST(HdzTempAlg, HandlesAreCheckedAndPresetsHold) {
    const Header744 h = PointHeader(kPoints);
    int32_t id = hdz_tempalg_init(h.data());
    ASSERT_NE(id, 0);
    UlxHeader corvaneHeader;
    SyntheticHeader(corvaneHeader.data(), nullptr);
    const int32_t other = crvn_tempalg_init(corvaneHeader.data());
    ASSERT_NE(other, 0);
    EXPECT_NE(other, id);
    ASSERT_EQ(hdz_tempalg_close_handle(id), LINK_OK);

    VideoImageRec image{};
    uint8_t dest[4] = {};
    const uint16_t pixels[4] = {};
    // Four kinds of wrong handle: one already closed, one of the other family, the 0 that a failed
    // init returns, and a negative one.
    for (int32_t bad : {id, other, 0, -1}) {
        // The presets differ from what a failed call must leave behind, so the checks prove that
        // the outputs are written on failure too: flag -1, raw 0 and absolute zero as the
        // temperature.
        int32_t flag = 5, raw = 5;
        double t = 5;
        uint8_t v = 5;
        EXPECT_EQ(hdz_tempalg_gettemp_frompixel(bad, 3000, &flag, &t), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(flag, -1);
        EXPECT_EQ(t, -273.15);
        EXPECT_EQ(hdz_tempalg_getpixel_fromtemp(bad, 20, &raw), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(raw, 0);
        EXPECT_EQ(hdz_tempalg_getpixel8_fromtemp(bad, 20, &v), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(v, 0);
        t = 5;
        EXPECT_EQ(hdz_tempalg_gettemp_frompixel8(bad, 9, &t), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(t, -273.15);
        EXPECT_EQ(hdz_tempalg_compute_lut(bad, 300, 10, 0), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(hdz_tempalg_image16bit_tovideoimage(bad, &image, dest), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(hdz_tempalg_img16bit_tovideoimage(bad, pixels, dest), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(hdz_tempalg_close_handle(bad), LINK_ERR_BAD_TEMPALG);
    }
    // The other family does not know this family's handles either.
    const int32_t mine = hdz_tempalg_init(h.data());
    int32_t raw = 0;
    EXPECT_EQ(crvn_tempalg_getpixel_fromtemp(mine, 300, &raw), LINK_ERR_BAD_TEMPALG);
    // Closing this handle still works, so the attempt to close it through the wrong family did not
    // touch it.
    EXPECT_EQ(crvn_tempalg_close_handle(other), LINK_OK);
    EXPECT_EQ(hdz_tempalg_close_handle(mine), LINK_OK);
}

TEST(HdzTempAlg, HundredHandlesAtATime) {
    const Header744 h = PointHeader(kPoints);
    // Handles that are already open take places as well, so the loop fills just what is left.
    const size_t before = HdzTempAlgTable().Count();
    std::vector<int32_t> ids;
    for (size_t i = before; i < TempAlgArray<HdzTempAlg>::kCapacity; ++i) {
        ids.push_back(hdz_tempalg_init(h.data()));
        ASSERT_NE(ids.back(), 0);
    }
    EXPECT_EQ(hdz_tempalg_init(h.data()), 0);
    EXPECT_EQ(hdz_tempalg_close_handle(ids.front()), LINK_OK);
    const int32_t again = hdz_tempalg_init(h.data());
    EXPECT_NE(again, 0);
    // The new id replaces the closed one in the list, so that the last loop closes each open
    // handle exactly once.
    ids.front() = again;
    for (int32_t id : ids) EXPECT_EQ(hdz_tempalg_close_handle(id), LINK_OK);
}

TEST(HdzTempAlg, VideoImageTakesItsSizeFromTheRecordHead) {
    const Handle alg(PointHeader(kPoints));
    VideoImageRec image{};
    // The buffers have 16 elements but the head will name 3 x 2 = 6 pixels; the rest keeps its 7
    // and shows any write past the image.
    std::vector<uint16_t> source(16, 20000);  // above 30 °C: 255
    source[1] = 2000;                         // below 10 °C: 0
    std::vector<uint8_t> destination(16, 7);
    std::vector<uint8_t> clear(16, 7);
    image.Source = source.data();
    image.Destination = destination.data();
    EXPECT_EQ(hdz_tempalg_image16bit_tovideoimage(alg.id(), &image, clear.data()), LINK_ERR_NO_LUT);
    EXPECT_EQ(hdz_tempalg_img16bit_tovideoimage(alg.id(), source.data(), destination.data()),
              LINK_ERR_NO_LUT);
    ASSERT_EQ(hdz_tempalg_compute_lut(alg.id(), 293.15, 20, 0), LINK_OK);

    // An empty head touches nothing, not even through null buffers.
    EXPECT_EQ(hdz_tempalg_image16bit_tovideoimage(alg.id(), &image, clear.data()), LINK_OK);
    // A size of zero is settled before the buffer is looked at; with a real size the same null
    // pointer is an error, as checked below.
    EXPECT_EQ(hdz_tempalg_image16bit_tovideoimage(alg.id(), &image, nullptr), LINK_OK);
    EXPECT_EQ(clear, std::vector<uint8_t>(16, 7));
    EXPECT_EQ(destination, std::vector<uint8_t>(16, 7));

    ulx::Width.Set(image.Head, 3);
    ulx::Height.Set(image.Head, 2);
    EXPECT_EQ(hdz_tempalg_image16bit_tovideoimage(alg.id(), &image, nullptr), LINK_ERR_FAILED);
    ASSERT_EQ(hdz_tempalg_image16bit_tovideoimage(alg.id(), &image, clear.data()), LINK_OK);
    for (size_t i = 0; i < 16; ++i) {
        // The third argument is filled with 0xFF over the image's six pixels, while the table's
        // values go to the record's own Destination.
        EXPECT_EQ(clear[i], i < 6 ? 0xFF : 7) << i;
        EXPECT_EQ(destination[i], i >= 6 ? 7 : i == 1 ? 0 : 255) << i;
    }
    EXPECT_EQ(hdz_tempalg_image16bit_tovideoimage(alg.id(), nullptr, clear.data()),
              LINK_ERR_FAILED);
}

TEST(HdzTempAlg, PlainImageTakesItsSizeFromTheHandle) {
    Header744 h = PointHeader(kPoints);
    // The size has to be in the header before the handle is made from it, as this export gets bare
    // pixel pointers and has no record head to read: 4 x 3 = 12 of the 20 pixels are converted.
    ulx::Width.Set(h.data(), 4);
    ulx::Height.Set(h.data(), 3);
    const Handle alg(h);
    ASSERT_EQ(hdz_tempalg_compute_lut(alg.id(), 293.15, 20, 0), LINK_OK);
    std::vector<uint16_t> source(20, 20000);
    std::vector<uint8_t> destination(20, 7);
    ASSERT_EQ(hdz_tempalg_img16bit_tovideoimage(alg.id(), source.data(), destination.data()),
              LINK_OK);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(destination[i], i < 12 ? 255 : 7) << i;
    EXPECT_EQ(hdz_tempalg_img16bit_tovideoimage(alg.id(), nullptr, destination.data()),
              LINK_ERR_FAILED);
}

TEST(HdzTempAlg, LibraryStartEmptiesTheTable) {
    const Header744 h = PointHeader(kPoints);
    const int32_t id = hdz_tempalg_init(h.data());
    ASSERT_NE(id, 0);
    // Attaching again drops handles that are still open, so the id from before is unknown
    // afterwards and closing it fails. The detach at the end pairs with this call.
    LibraryAttach();
    EXPECT_EQ(HdzTempAlgTable().Count(), 0u);
    EXPECT_EQ(hdz_tempalg_close_handle(id), LINK_ERR_BAD_TEMPALG);
    LibraryDetach();
}

}  // namespace
}  // namespace corvane
