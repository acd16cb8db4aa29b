// Conversion handles: the model's fixed points, round trips, the lookup table and its inverse,
// the handle table, and image bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "camera-link/crvn_temp_alg.h"
#include "corvane.h"
#include "protocol/ulx_header.h"

namespace corvane {
namespace {

// Exercises the temperature conversion behind the C exports and the handle table that owns the
// conversion objects. Two builders make headers, one with a Planck-shaped table and one with a
// table linear in temperature; a test adjusts fields, opens a handle from the header and compares
// answers with closed formulas, with the lookup table or with the inverse call. The 8-bit calls
// need a computed lookup table first, so tests of them start there. Handles live in one
// process-wide table of limited size, which is why tests close what they open. The last tests run
// conversions against closes from several threads.
constexpr double kC2 = 14388;

// A header whose table comes from a Planck model at `lambda` µm: raw values linear in radiance
// between `coldK` (raw 0) and `hotK` (raw 65536), as a radiometric camera's are.
UlxHeader PlanckHeader(double lambda = 10, double coldK = 250, double hotK = 620) {
    // SyntheticHeader fills the header first, so that the wavelength and table written afterwards
    // stand. The wavelengths used here, 10 and 8.5, are exact as floats, so the header's value and
    // the one behind the table agree.
    UlxHeader h;
    SyntheticHeader(h.data(), nullptr);
    ulx::LambdaSP.Set(h.data(), static_cast<float>(lambda));
    // Planck's law without its constant factor, which cancels when the table is inverted. At 10 µm
    // and 300 K the exponent is 14388 / 3000 = 4.796, giving about 0.00833.
    auto radiance = [&](double t) { return 1 / (std::exp(kC2 / (lambda * t)) - 1); };
    const double l0 = radiance(coldK);
    const double l1 = radiance(hotK);
    for (int i = 0; i < kTempTableEntries; ++i) {
        // Entry i belongs to raw value i * 256, so i = 0 gives coldK and i = 256 gives hotK. The
        // next line solves the radiance formula for the temperature.
        const double l = l0 + (l1 - l0) * i / 256.0;
        ulx::TempTable.Set(h.data(), i, static_cast<float>(kC2 / lambda / std::log(1 / l + 1)));
    }
    return h;
}

UlxHeader SyntheticOnly() {
    UlxHeader h;
    SyntheticHeader(h.data(), nullptr);
    return h;
}

// To be called before the handle is opened: the tests open a handle from a finished header and do
// not expect later edits of that header to reach it.
void SetModel(UlxHeader& h, float emissivity, float absorption, float envK, float pathK) {
    ulx::Emissivity.Set(h.data(), emissivity);
    ulx::Absorption.Set(h.data(), absorption);
    ulx::EnvTemp.Set(h.data(), envK);
    ulx::PathTemp.Set(h.data(), pathK);
}

// Closes its conversion handle at the end of the test.
class Handle {
  public:
    // The id may be 0 when no handle could be made; tests that depend on the handle check id()
    // themselves, and the destructor skips the close in that case.
    explicit Handle(const UlxHeader& h) : id_(crvn_tempalg_init(h.data())) {}
    ~Handle() {
        if (id_ != 0) crvn_tempalg_close_handle(id_);
    }
    // A copy would close the same id twice, and the second close would hit an unknown handle or
    // one that had since been reissued.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int32_t id() const { return id_; }

    // The flag starts at 99 so that the check for 0 proves the call wrote it. These helpers use
    // EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns one.
    double Temp(int32_t raw) const {
        int32_t flag = 99;
        double t = 0;
        EXPECT_EQ(crvn_tempalg_gettemp_frompixel(id_, raw, &flag, &t), LINK_OK);
        EXPECT_EQ(flag, 0);
        return t;
    }
    int32_t Raw(double tempK) const {
        int32_t raw = -1;
        EXPECT_EQ(crvn_tempalg_getpixel_fromtemp(id_, tempK, &raw), LINK_OK);
        return raw;
    }
    // The returned table has 65536 entries, one per raw value, and stays with the handle: callers
    // here read it while the handle is open and do not free it. It is null if the call failed.
    const uint8_t* Lut(double level, double range) const {
        uint8_t* lut = nullptr;
        EXPECT_EQ(crvn_tempalg_compute_lut(id_, level, range, &lut), LINK_OK);
        return lut;
    }

  private:
    int32_t id_;
};

TEST(CrvnTempAlg, ObjectAtAmbientAndPathTemperatureReadsItsOwnTemperature) {
    // With the surroundings at the object's temperature every mix of emitted, reflected and
    // path radiance is the same radiance: the result must not depend on ε or τ.
    const UlxHeader base = PlanckHeader();
    for (float emissivity : {1.0f, 0.9f, 0.5f, 0.1f, 0.02f}) {
        // Absorption 0 makes the path fully transparent; larger values let the path's own radiance
        // take over. With equal temperatures the parts add up to τεL + τ(1-ε)L + (1-τ)L = L
        // whatever the two factors are.
        for (float absorption : {0.0f, 10.0f, 200.0f, 1500.0f}) {
            for (int entry : {3, 64, 128, 200, 255}) {
                SCOPED_TRACE(testing::Message()
                             << "e=" << emissivity << " a=" << absorption << " entry=" << entry);
                UlxHeader h = base;
                // The object temperature is read back as the stored float and written unchanged as
                // surroundings and path temperature, so no rounding separates the three.
                const float object = ulx::TempTable.Get(h.data(), entry);
                SetModel(h, emissivity, absorption, object, object);
                Handle alg(h);
                ASSERT_NE(alg.id(), 0);
                // A table entry sits exactly on a multiple of 256, for example entry 3 on raw 768,
                // so no interpolation error enters and the inverse can be compared for equality.
                const int32_t raw = entry * 256;
                EXPECT_NEAR(alg.Temp(raw), object, 1e-9 * object);
                EXPECT_EQ(alg.Raw(object), raw);
            }
        }
    }
}

TEST(CrvnTempAlg, RawToTemperatureAndBackIsTheIdentityForABlackBody) {
    for (const UlxHeader& h : {SyntheticOnly(), PlanckHeader()}) {
        Handle alg(h);
        ASSERT_NE(alg.id(), 0);
        // Both ends are walked value by value and the middle in steps of 61. As 61 is odd, the
        // steps run through the different positions inside a 256-wide interval instead of
        // repeating a few.
        for (int32_t v = 0; v < 65536; v += (v < 1024 || v > 64500) ? 1 : 61) {
            ASSERT_EQ(alg.Raw(alg.Temp(v)), v);
        }
        EXPECT_EQ(alg.Raw(alg.Temp(65535)), 65535);
    }
}

TEST(CrvnTempAlg, BlackBodyReadsTheInterpolatedTable) {
    const UlxHeader h = PlanckHeader();
    Handle alg(h);
    // 255 and 256 lie on either side of the border between the first two intervals; 65535 is the
    // last value of the last one.
    for (uint16_t v : {0, 1, 255, 256, 12345, 40000, 65535}) {
        const double table = LookupTempTable(h.data(), v);
        EXPECT_NEAR(alg.Temp(v), table, 1e-9 * table) << v;
    }
}

TEST(CrvnTempAlg, WholeRangeTableIsBitIdenticalToTheFormula) {
    UlxHeader h = PlanckHeader(8.5);
    // Emissivity below 1, a partly absorbing path, different surroundings and path temperatures
    // and a radiance offset bring the terms of the model into play together.
    SetModel(h, 0.83f, 37.0f, 301.5f, 285.0f);
    ulx::RadianceOffset.Set(h.data(), 0.0004f);
    const CrvnTempAlg formula(h.data());
    Handle alg(h);
    for (int32_t v = 0; v < 65536; ++v) {
        // Comparing the bit patterns allows no tolerance at all: the handle must give the same
        // double as the object's direct calculation, down to the last bit.
        ASSERT_EQ(std::bit_cast<uint64_t>(alg.Temp(v)),
                  std::bit_cast<uint64_t>(formula.ValueToTemp(static_cast<uint16_t>(v))))
            << v;
    }
}

TEST(CrvnTempAlg, ModelTermsOfTheHeader) {
    UlxHeader h = PlanckHeader();
    SetModel(h, 0.75f, 100.0f, 300.0f, 280.0f);
    ulx::Distance.Set(h.data(), 3.0f);
    const CrvnTempAlg alg(h.data());
    // Absorption 100 over distance 3 gives the exponent 100 * 3 / 1000 = 0.3.
    const double tau = std::exp(-0.3);
    EXPECT_NEAR(alg.Transmission, tau, 1e-7);
    // 0.75 and 1 - 0.75 are exact in binary, so the stored emissivity brings no rounding and these
    // products can be compared to within a few units in the last place.
    EXPECT_DOUBLE_EQ(alg.Gain, alg.Transmission * 0.75);
    EXPECT_DOUBLE_EQ(alg.ReflectedTerm, 0.25 * alg.AmbientRadiance * alg.Transmission);
    EXPECT_DOUBLE_EQ(alg.PathTerm, (1 - alg.Transmission) * alg.PathRadiance);
    EXPECT_EQ(alg.Width, 320);
    EXPECT_EQ(alg.Height, 240);
    EXPECT_EQ(alg.C2, 14388);
    EXPECT_EQ(alg.Intervals, 256);
}

TEST(CrvnTempAlg, ZeroEmissivityGivesTheTableAndTheTopRawValue) {
    UlxHeader h = PlanckHeader();
    SetModel(h, 0.0f, 0.0f, 293.15f, 293.15f);
    Handle alg(h);
    // With emissivity 0 the gain is 0 and the object's radiance cannot be divided out. The forward
    // call then returns the plain table value, and the inverse gives 65535 although 300 K lies
    // well inside the table's 250 to 620 K.
    EXPECT_EQ(alg.Temp(1000), LookupTempTable(h.data(), 1000));
    EXPECT_EQ(alg.Raw(300.0), 65535);
}

TEST(CrvnTempAlg, ColdTableIsFlooredAtFourKelvin) {
    UlxHeader h = SyntheticOnly();
    SetModel(h, 0.0f, 0.0f, 293.15f, 293.15f);  // no correction: the floor shows as it is
    ulx::TempTable.Set(h.data(), 0, 2.0f);
    ulx::TempTable.Set(h.data(), 1, 3.0f);
    Handle alg(h);
    EXPECT_EQ(alg.Temp(0), 4.0);
    // Raw 200 lies between the two lowered entries, where plain interpolation would give 2 + 200 /
    // 256 = 2.78 K, so the floor holds between entries as well as on them.
    EXPECT_EQ(alg.Temp(200), 4.0);
}

TEST(CrvnTempAlg, RawValuesOutsideSixteenBitsClamp) {
    // The header is a temporary that is gone after this statement, so the conversions below work
    // from what the handle itself holds.
    Handle alg(PlanckHeader());
    // Clamping, not truncation: cut down to 16 bits, -1 would become 65535 and 65536 would become
    // 0, each the wrong end of the range.
    EXPECT_EQ(alg.Temp(-1), alg.Temp(0));
    EXPECT_EQ(alg.Temp(INT32_MIN), alg.Temp(0));
    EXPECT_EQ(alg.Temp(65536), alg.Temp(65535));
    EXPECT_EQ(alg.Temp(INT32_MAX), alg.Temp(65535));
}

TEST(CrvnTempAlg, TemperaturesOutsideTheTableClampToTheRawRange) {
    const UlxHeader h = PlanckHeader();  // 250 K .. 620 K
    Handle alg(h);
    EXPECT_EQ(alg.Raw(240.0), 0);
    EXPECT_EQ(alg.Raw(5.0), 0);
    EXPECT_EQ(alg.Raw(0.0), 0);
    EXPECT_EQ(alg.Raw(-10.0), 0);
    EXPECT_EQ(alg.Raw(700.0), 65535);
    EXPECT_EQ(alg.Raw(1e6), 65535);
    // NaN fails every ordered comparison, so it can slip past range checks; the rule here is that
    // it gives 0 like a temperature that is too low.
    EXPECT_EQ(alg.Raw(std::nan("")), 0);

    // A wide last interval: extrapolating from it would put a temperature just below the
    // table near the top of the raw range.
    UlxHeader wide = SyntheticOnly();
    // The last interval now runs from 478.15 K to 778.15 K. Extrapolated from it, 220 K would land
    // near 65280 - 220 = 65060 instead of 0.
    ulx::TempTable.Set(wide.data(), 256, 778.15f);
    Handle wideAlg(wide);
    EXPECT_EQ(wideAlg.Raw(220.0), 0);
    // 700 K is 221.85 K into that 300 K interval, or about 189 of its 256 raw values, so the
    // result is near 65469.
    EXPECT_NEAR(wideAlg.Raw(700.0), 65280 + 221.85 / 300 * 256, 1);  // inside the wide interval
}

TEST(CrvnTempAlg, FlatTableSegmentDoesNotDivideByZero) {
    UlxHeader h = SyntheticOnly();
    SetModel(h, 1.0f, 0.0f, 293.15f, 293.15f);
    // With equal entries, an interval's width in kelvin is 0 and the inverse interpolation would
    // be 0 / 0. Since every raw value reads 300 K, any result within the range is right, and the
    // test checks just the bounds and the way back.
    for (int i = 0; i < kTempTableEntries; ++i) ulx::TempTable.Set(h.data(), i, 300.0f);
    Handle alg(h);
    const int32_t raw = alg.Raw(300.0);
    EXPECT_GE(raw, 0);
    EXPECT_LE(raw, 65535);
    EXPECT_NEAR(alg.Temp(raw), 300.0, 1e-6);
}

TEST(CrvnTempAlg, LutMapsBelowLevelRangeToZeroAboveTo255AndTheLowEndTo1) {
    Handle alg(SyntheticOnly());  // 1/256 K per raw value from 223.15 K
    // The range is the full width around the level: 300 and 20 give 290 to 310 K, which starts
    // near raw (290 - 223.15) * 256 = 17114.
    const double lo = 290, hi = 310;
    const uint8_t* lut = alg.Lut(300, 20);
    ASSERT_NE(lut, nullptr);
    int firstInside = -1;
    std::vector<bool> seen(256, false);
    for (int v = 0; v < 65536; ++v) {
        const double t = alg.Temp(v);
        seen[lut[v]] = true;
        if (v > 0) {
            // The table must never fall as the raw value rises; the 8-bit inverse relies on values
            // forming consecutive runs.
            ASSERT_GE(lut[v], lut[v - 1]) << v;
        }
        if (t < lo) {
            ASSERT_EQ(lut[v], 0) << v;
        } else if (t > hi) {
            ASSERT_EQ(lut[v], 255) << v;
        } else {
            if (firstInside < 0) firstInside = v;
            ASSERT_GE(lut[v], 1) << v;
        }
    }
    ASSERT_GT(firstInside, 0);
    EXPECT_EQ(lut[firstInside], 1);
    // 20 K covers 5120 raw values, about 20 for each of the 254 steps, so no output value is
    // skipped.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);  // 20 K over 254 steps

    uint8_t value = 7;
    EXPECT_EQ(crvn_tempalg_getpixel8_fromtemp(alg.id(), 300.0, &value), LINK_OK);
    // The 8-bit conversion must agree with going to the raw value first and then through the
    // table.
    EXPECT_EQ(value, lut[alg.Raw(300.0)]);
}

TEST(CrvnTempAlg, LutWithRangeZeroSplitsAtTheLevel) {
    Handle alg(SyntheticOnly());
    const int32_t v0 = 20000;
    // Taking the level from the conversion itself makes the temperature of v0 equal to it exactly.
    // With lower and upper limit the same, v0 is then the one raw value inside.
    const double level = alg.Temp(v0);
    const uint8_t* lut = alg.Lut(level, 0);
    EXPECT_EQ(lut[v0], 1);  // not 0/0
    EXPECT_EQ(lut[v0 - 1], 0);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[v0 + 1], 255);
    EXPECT_EQ(lut[65535], 255);
}

TEST(CrvnTempAlg, LutIsRebuiltInPlace) {
    Handle alg(SyntheticOnly());
    const uint8_t* first = alg.Lut(300, 20);
    // Copied out before the second call, because the same memory is overwritten by it. Whoever
    // keeps the pointer sees the new range of 390 to 410 K, in which raw 20000 is too cold and
    // becomes 0.
    const uint8_t before = first[20000];  // 301.27 K: inside
    const uint8_t* second = alg.Lut(400, 20);
    EXPECT_EQ(first, second);
    EXPECT_NE(before, 0);
    EXPECT_EQ(second[20000], 0);
}

TEST(CrvnTempAlg, EightBitValueToTemperature) {
    Handle alg(SyntheticOnly());
    const uint8_t* lut = alg.Lut(300, 20);
    auto temp8 = [&](uint8_t value, double* t) {
        return crvn_tempalg_gettemp_frompixel8(alg.id(), value, t);
    };
    double t = 0;

    // 255: the lowest raw value of the top run.
    ASSERT_EQ(temp8(255, &t), LINK_OK);
    // Walks down from the top to the start of the run of 255. The walk ends because raw values
    // below 290 K map to 0.
    int32_t top = 65535;
    while (lut[top - 1] == 255) --top;
    EXPECT_EQ(t, alg.Temp(top));

    // Below 255: the highest raw value whose entry is at most the value.
    for (uint8_t value : {0, 1, 100, 254}) {
        ASSERT_EQ(temp8(value, &t), LINK_OK);
        // An independent linear search for the expected answer. For value 0 it stops at the last
        // raw value below the display range, near 17113.
        int32_t r = 65535;
        while (lut[r] > value) --r;
        EXPECT_EQ(t, alg.Temp(r)) << int(value);
        // r + 1 stays within the table: the values tried are at most 254 and the last entry is
        // 255, so r has moved down at least once.
        EXPECT_GT(lut[r + 1], value);
    }
}

TEST(CrvnTempAlg, EightBitValueThatNoRawValueHasReadsTheHighestLowerOne) {
    Handle alg(SyntheticOnly());
    // 0.1 K over 254 steps against 1/256 K per raw value: the table skips most values.
    const uint8_t* lut = alg.Lut(300, 0.1);
    // 0.1 K is about 26 raw values, so neighbouring entries lie roughly ten steps apart. The loop
    // looks for the first value from 2 upwards that the table lacks.
    int value = 2;
    while (value < 255 && std::find(lut, lut + 65536, value) != lut + 65536) ++value;
    ASSERT_LT(value, 255);
    double t = 0;
    ASSERT_EQ(crvn_tempalg_gettemp_frompixel8(alg.id(), static_cast<uint8_t>(value), &t), LINK_OK);
    int32_t r = 65535;
    while (lut[r] > value) --r;
    // Strictly lower, since the value itself is absent: the answer comes from the nearest entry
    // beneath it.
    EXPECT_LT(lut[r], value);
    EXPECT_EQ(t, alg.Temp(r));
}

TEST(CrvnTempAlg, EightBitValueWithoutAnswer) {
    Handle alg(SyntheticOnly());
    double t = 1;
    // The range is 90 to 110 K while the table starts at 223.15 K. The run of 255 then reaches
    // down to raw 0, and no entry is as low as 0, so both lookups fail and the output is set to
    // -273.15.
    alg.Lut(100, 20);  // every raw value above the range: all 255
    EXPECT_EQ(crvn_tempalg_gettemp_frompixel8(alg.id(), 255, &t), LINK_ERR_FAILED);
    EXPECT_EQ(t, -273.15);
    EXPECT_EQ(crvn_tempalg_gettemp_frompixel8(alg.id(), 0, &t), LINK_ERR_FAILED);

    // The range starts at 890 K, above the table's top. Without any 255 the highest raw value
    // still has an entry not above the one asked for, so the call succeeds with the temperature of
    // 65535.
    alg.Lut(900, 20);  // all below: 0, no 255 anywhere
    ASSERT_EQ(crvn_tempalg_gettemp_frompixel8(alg.id(), 255, &t), LINK_OK);
    EXPECT_EQ(t, alg.Temp(65535));
}

TEST(CrvnTempAlg, UnknownOrClosedHandleGives125AndOnlyThePresets) {
    const int32_t id = crvn_tempalg_init(SyntheticOnly().data());
    ASSERT_NE(id, 0);
    ASSERT_EQ(crvn_tempalg_close_handle(id), LINK_OK);
    // A closed id, zero, a negative number and the largest int32 must be treated alike, including
    // a second close of the same id.
    for (int32_t bad : {id, 0, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(crvn_tempalg_close_handle(bad), LINK_ERR_BAD_TEMPALG);
        // Outputs start at values that differ from the expected presets, so the checks show that a
        // failing call writes them. The lookup table address and the image bytes are the exception
        // and must stay untouched.
        int32_t flag = 5, raw = 5;
        double t = 5;
        uint8_t value = 5;
        EXPECT_EQ(crvn_tempalg_gettemp_frompixel(bad, 100, &flag, &t), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(flag, -1);
        EXPECT_EQ(t, 0.0);
        EXPECT_EQ(crvn_tempalg_getpixel_fromtemp(bad, 300, &raw), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(raw, 0);
        EXPECT_EQ(crvn_tempalg_getpixel8_fromtemp(bad, 300, &value), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(crvn_tempalg_gettemp_frompixel8(bad, 3, &t), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(t, -273.15);
        uint8_t sentinel = 0;
        uint8_t* lut = &sentinel;
        EXPECT_EQ(crvn_tempalg_compute_lut(bad, 300, 20, &lut), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(lut, &sentinel);
        // One pixel is far less than an image, so the handle has to be refused before any pixel is
        // read or written.
        uint16_t pixels[1] = {0};
        uint8_t out[1] = {9};
        VideoImageRec rec{};
        rec.Source = pixels;
        rec.Destination = out;
        EXPECT_EQ(crvn_tempalg_img16bit_tovideoimage(bad, pixels, out), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(crvn_tempalg_image16bit_tovideoimage(bad, &rec, 0), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(out[0], 9);
    }
}

TEST(CrvnTempAlg, LutExportsGive126BeforeTheFirstLut) {
    Handle alg(SyntheticOnly());
    uint8_t value = 5;
    double t = 5;
    EXPECT_EQ(crvn_tempalg_getpixel8_fromtemp(alg.id(), 300, &value), LINK_ERR_NO_LUT);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(crvn_tempalg_gettemp_frompixel8(alg.id(), 3, &t), LINK_ERR_NO_LUT);
    EXPECT_EQ(t, -273.15);
    // Full-size buffers for the default 320 x 240 header; the value 9 must survive because no
    // table exists to map pixels through.
    std::vector<uint16_t> pixels(320 * 240, 0);
    std::vector<uint8_t> out(320 * 240, 9);
    VideoImageRec rec{};
    rec.Source = pixels.data();
    rec.Destination = out.data();
    EXPECT_EQ(crvn_tempalg_img16bit_tovideoimage(alg.id(), pixels.data(), out.data()),
              LINK_ERR_NO_LUT);
    EXPECT_EQ(crvn_tempalg_image16bit_tovideoimage(alg.id(), &rec, 0), LINK_ERR_NO_LUT);
    EXPECT_EQ(out[0], 9);
}

TEST(CrvnTempAlg, NullArgumentsAreRefused) {
    EXPECT_EQ(crvn_tempalg_init(nullptr), 0);
    Handle alg(SyntheticOnly());
    double t = 0;
    int32_t flag = 0;
    EXPECT_EQ(crvn_tempalg_gettemp_frompixel(alg.id(), 1, nullptr, &t), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_tempalg_gettemp_frompixel(alg.id(), 1, &flag, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_tempalg_getpixel_fromtemp(alg.id(), 300, nullptr), LINK_ERR_FAILED);
    // Besides testing the optional address, this call creates the table, so the refusals below
    // come from the null pointers and not from a missing table.
    EXPECT_EQ(crvn_tempalg_compute_lut(alg.id(), 300, 20, nullptr), LINK_OK);  // address optional
    EXPECT_EQ(crvn_tempalg_getpixel8_fromtemp(alg.id(), 300, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_tempalg_gettemp_frompixel8(alg.id(), 1, nullptr), LINK_ERR_FAILED);
    uint8_t out[4];
    EXPECT_EQ(crvn_tempalg_img16bit_tovideoimage(alg.id(), nullptr, out), LINK_ERR_FAILED);
    VideoImageRec rec{};
    EXPECT_EQ(crvn_tempalg_image16bit_tovideoimage(alg.id(), nullptr, 0), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_tempalg_image16bit_tovideoimage(alg.id(), &rec, 0), LINK_ERR_FAILED);
}

TEST(CrvnTempAlg, TableHoldsOneHundredHandles) {
    const UlxHeader h = SyntheticOnly();
    std::vector<int32_t> ids;
    // Fills up from the current count instead of assuming an empty table, as the table is shared
    // with the rest of the process.
    while (CrvnTempAlgTable().Count() < TempAlgArray<CrvnTempAlg>::kCapacity) {
        const int32_t id = crvn_tempalg_init(h.data());
        ASSERT_NE(id, 0);
        ASSERT_EQ(std::count(ids.begin(), ids.end(), id), 0);
        ids.push_back(id);
    }
    EXPECT_EQ(crvn_tempalg_init(h.data()), 0);  // the 101st has no place

    // Closing one in the middle keeps the others and makes room for exactly one.
    ASSERT_EQ(crvn_tempalg_close_handle(ids[ids.size() / 2]), LINK_OK);
    const int32_t again = crvn_tempalg_init(h.data());
    EXPECT_NE(again, 0);
    EXPECT_EQ(crvn_tempalg_init(h.data()), 0);
    // The new id takes the closed one's place in the list, so the loop below closes exactly the
    // handles that are open and leaves room for later tests.
    ids[ids.size() / 2] = again;
    for (int32_t id : ids) {
        int32_t raw = -1;
        EXPECT_EQ(crvn_tempalg_getpixel_fromtemp(id, 300.0, &raw), LINK_OK);
        EXPECT_EQ(crvn_tempalg_close_handle(id), LINK_OK);
    }
}

TEST(CrvnTempAlg, ImageExportsStayWithinTheHandlesImage) {
    UlxHeader h = SyntheticOnly();
    ulx::Width.Set(h.data(), 7);
    ulx::Height.Set(h.data(), 3);
    Handle alg(h);
    const uint8_t* lut = alg.Lut(300, 20);

    // Exactly 21 pixels and 21 bytes plus guards: a sanitizer build sees any overrun.
    std::vector<uint16_t> pixels(21);
    // Steps of 3000 reach across the display range: 0 to 15000 are below it, 18000 and 21000 fall
    // inside 290 to 310 K, and 24000 to 60000 are above.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(3000 * i);
    std::vector<uint8_t> out(21 + 8, 0xEE);
    ASSERT_EQ(crvn_tempalg_img16bit_tovideoimage(alg.id(), pixels.data(), out.data()), LINK_OK);
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(out[i], lut[pixels[i]]) << i;
    for (size_t i = 21; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;

    // The record's own head says 320 x 240; only the handle's header counts.
    VideoImageRec rec{};
    ulx::Width.Set(rec.Head, 320);
    ulx::Height.Set(rec.Head, 240);
    rec.Source = pixels.data();
    std::vector<uint8_t> out2(21 + 8, 0xEE);
    rec.Destination = out2.data();
    ASSERT_EQ(crvn_tempalg_image16bit_tovideoimage(alg.id(), &rec, 12345), LINK_OK);
    // Comparing whole vectors covers the guard bytes too, and shows that the last argument, 12345,
    // does not change the picture.
    EXPECT_EQ(out2, out);
}

TEST(CrvnTempAlg, HandlesFromManyThreads) {
    // Each thread makes, uses and closes its own handles while the others do the same: the
    // table's lock keeps lookups and closes apart (run under the sanitizers).
    const UlxHeader h = PlanckHeader();
    std::vector<std::thread> threads;
    // Threads count failures in an atomic and the main thread checks the sum after the joins.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::vector<uint16_t> pixels(320 * 240, 30000);
            std::vector<uint8_t> out(320 * 240);
            for (int round = 0; round < 20; ++round) {
                const int32_t id = crvn_tempalg_init(h.data());
                if (id == 0) continue;  // the table may be full for a moment
                int32_t flag;
                double temp;
                if (crvn_tempalg_gettemp_frompixel(id, 30000, &flag, &temp) != LINK_OK) ++failures;
                if (crvn_tempalg_compute_lut(id, 400, 100, nullptr) != LINK_OK) ++failures;
                if (crvn_tempalg_img16bit_tovideoimage(id, pixels.data(), out.data()) != LINK_OK) {
                    ++failures;
                }
                if (crvn_tempalg_close_handle(id) != LINK_OK) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(CrvnTempAlg, AHandleClosedWhileOthersConvertThroughIt) {
    // Readers of one handle take no lock of the table: a close and a new display range from
    // other threads wait for them, and a reader after the close finds the handle gone (the
    // sanitizer builds see any object freed under a reader).
    const UlxHeader h = PlanckHeader();
    for (int round = 0; round < 20; ++round) {
        const int32_t id = crvn_tempalg_init(h.data());
        ASSERT_NE(id, 0);
        int32_t flag;
        double expected;
        ASSERT_EQ(crvn_tempalg_gettemp_frompixel(id, 30000, &flag, &expected), LINK_OK);
        // The first table is built before the readers start, so their 8-bit lookups have one to
        // read while the loop below replaces it.
        ASSERT_EQ(crvn_tempalg_compute_lut(id, 400, 100, nullptr), LINK_OK);
        std::atomic<bool> closed{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t)
            readers.emplace_back([&] {
                for (;;) {
                    // Must be read before the conversion. If the close had already returned by
                    // then, success is an error; read afterwards, the flag could turn true during
                    // a conversion that was still legitimate.
                    const bool after = closed.load();
                    int32_t found = 0;
                    double temp = 0;
                    const int32_t result = crvn_tempalg_gettemp_frompixel(id, 30000, &found, &temp);
                    uint8_t value = 0;
                    crvn_tempalg_getpixel8_fromtemp(id, expected, &value);
                    // While the handle is open the temperature must match exactly, whatever the
                    // display range; otherwise the one acceptable result is the unknown-handle
                    // error.
                    if (result == LINK_OK ? temp != expected : result != LINK_ERR_BAD_TEMPALG)
                        ++wrong;
                    if (after && result == LINK_OK) ++wrong;  // found after its close
                    if (after) return;
                }
            });
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(crvn_tempalg_compute_lut(id, 390 + k, 100, nullptr), LINK_OK);
        EXPECT_EQ(crvn_tempalg_close_handle(id), LINK_OK);
        // Set after the close has returned, which is what makes a later successful read wrong.
        // Each reader then does one more conversion and ends.
        closed = true;
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
    }
}

TEST(CrvnTempAlg, ThreadsThatEndLeaveNoReaderBehind) {
    // Each converting thread announces the handle it reads in a record of its own; the records
    // of ended threads go to later ones. A close after many short-lived readers neither waits
    // for a thread that is gone nor leaves the handle to the next one.
    const UlxHeader h = PlanckHeader();
    const int32_t id = crvn_tempalg_init(h.data());
    ASSERT_NE(id, 0);
    int32_t flag;
    double expected;
    ASSERT_EQ(crvn_tempalg_gettemp_frompixel(id, 30000, &flag, &expected), LINK_OK);
    std::atomic<int> wrong{0};
    // Eight waves of six threads, joined wave by wave, so later threads start after earlier ones
    // have ended.
    for (int wave = 0; wave < 8; ++wave) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                int32_t found = -1;
                double temp = 0;
                if (crvn_tempalg_gettemp_frompixel(id, 30000, &found, &temp) != LINK_OK ||
                    found != 0 || temp != expected)
                    ++wrong;
            });
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(crvn_tempalg_close_handle(id), LINK_OK);
    // A fresh thread asks after the close: whatever an ended thread left behind must not make the
    // handle look alive.
    std::thread([&] {
        int32_t found = 0;
        double temp = 1;
        EXPECT_EQ(crvn_tempalg_gettemp_frompixel(id, 30000, &found, &temp), LINK_ERR_BAD_TEMPALG);
        EXPECT_EQ(found, -1);
        EXPECT_EQ(temp, 0.0);
    }).join();
}

// A read inside another one cannot announce itself a second time and counts itself in at its
// place instead: a close from another thread waits for the outer read as for the inner one.
TEST(TempAlgArray, ACloseWaitsForNestedReads) {
    // Raises an outside flag when destroyed, so the test can see the moment the table frees the
    // object without touching freed memory.
    struct Box {
        explicit Box(std::atomic<bool>* f) : freed(f) {}
        ~Box() { freed->store(true); }
        std::atomic<bool>* freed;
    };
    for (const bool closeInner : {false, true}) {
        TempAlgArray<Box> table;
        std::atomic<bool> outerFreed{false}, innerFreed{false};
        const int32_t outer = table.Add(std::make_unique<Box>(&outerFreed));
        const int32_t inner = table.Add(std::make_unique<Box>(&innerFreed));
        ASSERT_NE(outer, 0);
        ASSERT_NE(inner, 0);
        std::atomic<bool>& doomed = closeInner ? innerFreed : outerFreed;
        std::atomic<bool> inside{false}, closing{false}, freedInside{false};
        std::atomic<bool> innerDone{false}, outerDone{false};
        std::thread reader([&] {
            EXPECT_TRUE(table.Read(outer, [&](const Box&) {
                EXPECT_TRUE(table.Read(inner, [&](const Box&) {
                    inside = true;
                    while (!closing.load()) std::this_thread::yield();
                    // Long enough for the close to get under way.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // Checked while both callbacks are still running: a flag already raised means
                    // the object was freed under its reader.
                    if (doomed.load()) freedInside = true;
                    innerDone = true;
                }));
                outerDone = true;
            }));
        });
        while (!inside.load()) std::this_thread::yield();
        // Has to come before Remove. Remove waits for the reader and the reader waits for this
        // flag, so the other order would deadlock.
        closing = true;
        EXPECT_TRUE(table.Remove(closeInner ? inner : outer));
        // Once Remove has returned, the callback reading the removed entry must have reached its
        // last statement, the inner or the outer one depending on the pass.
        EXPECT_TRUE(closeInner ? innerDone.load() : outerDone.load())
            << (closeInner ? "inner" : "outer") << " read still under way";
        reader.join();
        EXPECT_FALSE(freedInside.load());
        EXPECT_TRUE(doomed.load());
        EXPECT_FALSE(table.Read(closeInner ? inner : outer, [](const Box&) {}));
        // Frees the remaining Box now. The flags are declared after the table and so are destroyed
        // before it; left to the table's destructor, the Box would write to a flag that no longer
        // exists.
        table.Clear();
    }
}

}  // namespace
}  // namespace corvane
