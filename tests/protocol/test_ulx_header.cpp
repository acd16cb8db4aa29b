// The 1728-byte header: the made-up header byte for byte, unaligned fields, the table lookup.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/ulx_header.h"

namespace corvane {
namespace {

// ReadRaw copies header bytes straight into host integers and floats, which gives the stored value
// only where the host shares the header's low-byte-first order. Any other host stops at compile
// time instead of failing on swapped numbers.
static_assert(std::endian::native == std::endian::little, "the golden table reads host words");

// Selects how many bytes a table entry spans and how they are read. A new enumerator needs a case
// in both KindSize and ReadRaw, since each falls through to 0 for a value it does not list.
enum class Kind { U8, U16, U32, F32, F64 };

struct ScalarCase {
    const char* name;
    // Written as a literal in the table, so a wrong offset in an accessor shows up as a mismatch
    // instead of moving the check along with it.
    size_t offset;          // as the format defines it
    size_t accessorOffset;  // where the accessor reads it (kNoAccessor for unnamed words)
    Kind kind;
    // A double holds every 8, 16 and 32 bit integer exactly, so one type serves all kinds and the
    // comparison can be exact. F32 entries are rounded to float first.
    double value;
};

struct TextCase {
    const char* name;
    size_t offset;
    // The whole field including its zero padding, not the length of the text.
    size_t size;
    platform::HeaderText accessor;
    const char* value;
};

// The largest size_t, which can never be an offset into the header. Entries that carry it still
// have their content checked, but there is no accessor to compare.
constexpr size_t kNoAccessor = ~size_t{0};

// The widths must match the memcpy lengths in ReadRaw, because the golden test marks this many
// bytes as checked.
size_t KindSize(Kind k) {
    switch (k) {
        case Kind::U8:
            return 1;
        case Kind::U16:
            return 2;
        case Kind::U32:
        case Kind::F32:
            return 4;
        case Kind::F64:
            return 8;
    }
    return 0;
}

// Reads the word straight from the bytes, independent of the accessors under test.
double ReadRaw(const UlxHeader& h, size_t offset, Kind k) {
    // Some fields start at odd places, such as 1609 for a 16 bit word or 1366 for a float. Copying
    // with memcpy avoids reading through a misaligned pointer.
    const uint8_t* p = h.data() + offset;
    switch (k) {
        case Kind::U8:
            return *p;
        case Kind::U16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case Kind::U32: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case Kind::F32: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case Kind::F64: {
            double v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
    return 0;
}

// Whole days since 30 December 1899 plus the seconds of the day as a fraction: 11:16:58 is 39600 +
// 960 + 58 = 40618 seconds. The golden test compares the double exactly, so the header must arrive
// at the same bits.
const double kDateTime = 36958 + 40618.0 / 86400;

// The list is built on the first call and shared by reference afterwards. A word that the
// synthetic header sets to something other than zero must be listed here or in Texts, or the
// golden test's last loop reports it.
const std::vector<ScalarCase>& Scalars() {
    static const std::vector<ScalarCase> cases = {
        {"PixelFormat", 0, ulx::PixelFormat.offset, Kind::U16, 2},
        {"Compression", 2, ulx::Compression.offset, Kind::U16, 0},
        {"Width", 4, ulx::Width.offset, Kind::U16, 320},
        {"Height", 6, ulx::Height.offset, Kind::U16, 240},
        {"LastColumn", 14, ulx::LastColumn.offset, Kind::U16, 319},
        {"LastRow", 18, ulx::LastRow.offset, Kind::U16, 239},
        {"Emissivity", 24, ulx::Emissivity.offset, Kind::F32, 1.0},
        {"Distance", 28, ulx::Distance.offset, Kind::F32, 2.0},
        {"EnvTemp", 32, ulx::EnvTemp.offset, Kind::F32, 293.15},
        {"Absorption", 36, ulx::Absorption.offset, Kind::F32, 0.0},
        {"PathTemp", 40, ulx::PathTemp.offset, Kind::F32, 293.15},
        {"HeaderVersion", 44, ulx::HeaderVersion.offset, Kind::U32, 0x3F800000},
        {"LambdaSP", 48, ulx::LambdaSP.offset, Kind::F32, 12.0},
        {"deltaLambda", 52, ulx::deltaLambda.offset, Kind::F32, 4.0},
        {"CalibKind", 56, ulx::CalibKind.offset, Kind::U16, 9},
        {"CalibCount", 58, ulx::CalibCount.offset, Kind::U16, 257},
        {"CamTemp", 1140, ulx::CamTemp.offset, Kind::F32, 293.15},
        {"InnerTemps[0]", 1144, ulx::InnerTemps.At(0).offset, Kind::F32, 294.15},
        {"InnerTemps[1]", 1148, ulx::InnerTemps.At(1).offset, Kind::F32, 295.15},
        {"InnerTemps[2]", 1152, ulx::InnerTemps.At(2).offset, Kind::F32, 296.15},
        {"InnerTemps[3]", 1156, ulx::InnerTemps.At(3).offset, Kind::F32, 297.15},
        {"InnerTemps[4]", 1160, ulx::InnerTemps.At(4).offset, Kind::F32, 298.15},
        {"RadianceOffset", 1164, ulx::RadianceOffset.offset, Kind::F32, 0.0},
        {"reserved 1172", 1172, kNoAccessor, Kind::F32, 20.0},
        {"RangeMin", 1176, ulx::RangeMin.offset, Kind::F32, 253.15},
        {"RangeMax", 1180, ulx::RangeMax.offset, Kind::F32, 433.15},
        {"LensValue1", 1366, ulx::LensValue1.offset, Kind::F32, 30.0},
        {"LensValue2", 1370, ulx::LensValue2.offset, Kind::F32, 20.0},
        {"FrameFlags", 1608, ulx::FrameFlags.offset, Kind::U8, 0},
        {"Lastshut", 1609, ulx::Lastshut.offset, Kind::U16, 0},
        {"Level", 1616, ulx::Level.offset, Kind::F32, 295.15},
        {"Range", 1620, ulx::Range.offset, Kind::F32, 28.0},
        {"DateTime", 1624, ulx::DateTime.offset, Kind::F64, kDateTime},
        {"reserved 1636", 1636, kNoAccessor, Kind::U16, 1},
        {"reserved 1718", 1718, kNoAccessor, Kind::F32, 0.0},
        {"reserved 1722", 1722, kNoAccessor, Kind::F32, 0.0},
        {"reserved 1727", 1727, kNoAccessor, Kind::U8, 1},
    };
    return cases;
}

// Offset and size are both literals, so neighbouring fields can be checked by hand: DeviceText
// ends at 1184 + 42 = 1226, where CameraName begins, and RangeText ends at 1570 + 38 = 1608, where
// FrameFlags begins.
const std::vector<TextCase>& Texts() {
    static const std::vector<TextCase> cases = {
        {"DeviceText", 1184, 42, ulx::DeviceText, ""},
        {"CameraName", 1226, 22, ulx::CameraName, "Corvane"},
        {"CameraType", 1248, 22, ulx::CameraType, "crvn"},
        {"CameraSerial", 1270, 16, ulx::CameraSerial, "00000"},
        {"LensName", 1286, 32, ulx::LensName, "lens"},
        {"LensText", 1318, 32, ulx::LensText, " "},
        {"LensSerial", 1350, 16, ulx::LensSerial, "00000"},
        {"FilterName", 1374, 32, ulx::FilterName, "filter"},
        {"FilterText", 1406, 32, ulx::FilterText, " "},
        {"FilterSerial", 1438, 16, ulx::FilterSerial, "00000"},
        {"ApertureName", 1454, 32, ulx::ApertureName, "apert"},
        {"ApertureText", 1486, 32, ulx::ApertureText, " "},
        {"ApertureSerial", 1518, 16, ulx::ApertureSerial, "00000"},
        {"CalibName", 1534, 16, ulx::CalibName, "dummy"},
        {"CalibVersion", 1550, 4, ulx::CalibVersion, "0.5"},
        {"CalibDate", 1554, 16, ulx::CalibDate, "2002-06-28"},
        {"RangeText", 1570, 38, ulx::RangeText, "-20...160"},
        {"ShutText", 1611, 5, ulx::ShutText, ""},
        {"MakerText", 1638, 80, ulx::MakerText, "Brennholt K.V.M."},
    };
    return cases;
}

UlxHeader Synthetic() {
    UlxHeader h;
    h.fill(0xA5);  // every byte the header does not set must come out zero
    // The null image asks for the header alone. EXPECT is used because the ASSERT macros return
    // without a value and cannot stand in a function that returns one.
    EXPECT_EQ(SyntheticHeader(h.data(), nullptr), 0);
    return h;
}

// Checks both tables and the temperature table, marking each byte it has looked at, and then
// requires every unmarked byte to be zero. Together these steps account for the complete header.
TEST(UlxHeader, SyntheticHeaderGoldenTable) {
    const UlxHeader h = Synthetic();
    std::vector<bool> covered(kUlxHeaderSize, false);
    auto cover = [&](size_t offset, size_t size) {
        // The checked at() throws if a table entry runs past the end of the header: one byte at
        // 1727 fits, two would not.
        for (size_t i = 0; i < size; ++i) covered.at(offset + i) = true;
    };

    for (const ScalarCase& c : Scalars()) {
        SCOPED_TRACE(c.name);
        if (c.accessorOffset != kNoAccessor) {
            EXPECT_EQ(c.accessorOffset, c.offset);
        }
        // 293.15 has no exact float; the nearest is about 293.149994. Rounding the expected value
        // the same way and widening it again lets the comparison be exact.
        const double expected =
            c.kind == Kind::F32 ? static_cast<double>(static_cast<float>(c.value)) : c.value;
        EXPECT_EQ(ReadRaw(h, c.offset, c.kind), expected);
        cover(c.offset, KindSize(c.kind));
    }
    for (const TextCase& c : Texts()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.accessor.offset, c.offset);
        EXPECT_EQ(c.accessor.size, c.size);
        const std::string value(c.value);
        EXPECT_EQ(std::memcmp(h.data() + c.offset, value.data(), value.size()), 0);
        // The padding must be cleared as well. "Corvane" takes 7 of 22 bytes, so bytes 7 to 21 are
        // checked, and a leftover 0xA5 from Synthetic would show here.
        for (size_t i = value.size(); i < c.size; ++i) EXPECT_EQ(h[c.offset + i], 0) << i;
        EXPECT_EQ(c.accessor.Get(h.data()), value);
        cover(c.offset, c.size);
    }

    // TempTable: 257 floats from 60, entry i = i + 223.15 K computed in double.
    EXPECT_EQ(ulx::TempTable.offset, 60u);
    for (int i = 0; i < kTempTableEntries; ++i) {
        float entry;
        std::memcpy(&entry, h.data() + 60 + 4 * i, 4);
        // Evaluated left to right as (i + 273.15) - 50 and narrowed to float once. Regrouping the
        // sum could change the last bit, which this exact comparison would notice.
        EXPECT_EQ(entry, static_cast<float>(i + 273.15 - 50)) << i;
    }
    // Marks bytes 60 to 1087. The gap from 1088 up to CamTemp at 1140 stays unmarked and so has to
    // be zero.
    cover(60, 4 * kTempTableEntries);

    // The gaps between the listed fields, for example bytes 8 to 13 and 20 to 23.
    for (size_t i = 0; i < kUlxHeaderSize; ++i) {
        if (!covered[i]) {
            EXPECT_EQ(h[i], 0) << "byte " << i;
        }
    }
}

TEST(UlxHeader, SyntheticDateTimeIsTheEighthOfMarch2001) {
    const UlxHeader h = Synthetic();
    const double dt = ulx::DateTime.Get(h.data());
    using namespace std::chrono;
    // The cast drops the time of day, so 36958.47 counts as 36958 whole days.
    const sys_days day = sys_days(1899y / December / 30) + days(static_cast<int>(dt));
    EXPECT_EQ(day, sys_days(2001y / March / 8));
    // The fraction times 86400 need not come out as a whole number in binary floating point, so it
    // is rounded to the nearest second.
    EXPECT_EQ(std::lround((dt - std::floor(dt)) * 86400), 11 * 3600 + 16 * 60 + 58);
}

TEST(UlxHeader, SyntheticImageRowsRunFrom20000In10s) {
    // One word more than the image needs. Its 7 must survive, which reveals a write just past the
    // last pixel.
    std::vector<uint16_t> image(kSyntheticImageWidth * kSyntheticImageHeight + 1, 7);
    UlxHeader h;
    ASSERT_EQ(SyntheticHeader(h.data(), image.data()), 0);
    for (int r = 0; r < kSyntheticImageHeight; ++r) {
        for (int c = 0; c < kSyntheticImageWidth; ++c) {
            // The value depends on the column alone. ASSERT ends the test at the first wrong pixel
            // rather than reporting up to 76800 of them.
            ASSERT_EQ(image[r * kSyntheticImageWidth + c], 20000 + 10 * c) << r << "," << c;
        }
    }
    // The last pixel worked out by hand: 20000 + 10 * 319 = 23190.
    EXPECT_EQ(image[kSyntheticImageWidth * 239 + 319], 23190);
    EXPECT_EQ(image.back(), 7) << "wrote past the 320 x 240 image";
}

TEST(UlxHeader, SyntheticHeaderWithoutBufferWritesNothing) {
    // Far smaller than 320 x 240, so the null header has to be refused before any pixel is
    // written.
    std::vector<uint16_t> image(16, 7);
    EXPECT_EQ(SyntheticHeader(nullptr, image.data()), -1);
    EXPECT_EQ(image, std::vector<uint16_t>(16, 7));
}

TEST(UlxHeader, TableLookupAtTheEdgesOfTheRawRange) {
    UlxHeader h = Synthetic();
    // Whatever follows the table must not enter the lookup of the top raw value.
    const float poison = std::nanf("");
    // Entry 256 occupies bytes 1084 to 1087, so this lands directly behind the table. A NaN
    // spreads through arithmetic and would make the comparison for 65535 fail.
    std::memcpy(h.data() + 1088, &poison, 4);

    // The entries as the table stores them, rounded to float and widened back, so the expected
    // results can be formed in double without a tolerance.
    const double t0 = static_cast<float>(223.15);
    const double t1 = static_cast<float>(224.15);
    const double t255 = static_cast<float>(478.15);
    const double t256 = static_cast<float>(479.15);
    // The expected value comes from the stored floats and must match exactly; the nominal one
    // comes from the decimal temperatures and guards against a mistake in the expected formula
    // itself.
    struct Case {
        uint16_t raw;
        double expected;
        double nominal;
    };
    // The high byte of the raw value picks the entry and the low byte moves in 256ths towards the
    // next. 65535 is 255 * 256 + 255, so it lies 255/256 of the way from entry 255 to entry 256,
    // and 256 lands exactly on entry 1.
    const Case cases[] = {
        {0, t0, 223.15},
        {255, t0 + (t1 - t0) * 255 / 256, 223.15 + 255.0 / 256},
        {256, t1, 224.15},
        {65535, t255 + (t256 - t255) * 255 / 256, 479.15 - 1.0 / 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const double t = LookupTempTable(h.data(), c.raw);
        EXPECT_EQ(t, c.expected);
        EXPECT_NEAR(t, c.nominal, 1e-4);  // float32 entries
    }
}

TEST(UlxHeader, UnalignedFieldsGoByteWise) {
    UlxHeader h{};
    // Offset 1609 is odd. The low byte goes first, and the neighbours at 1608 and 1611 must stay
    // zero.
    ulx::Lastshut.Set(h.data(), 0xBEEF);
    EXPECT_EQ(h[1608], 0);
    EXPECT_EQ(h[1609], 0xEF);
    EXPECT_EQ(h[1610], 0xBE);
    EXPECT_EQ(h[1611], 0);
    EXPECT_EQ(ulx::Lastshut.Get(h.data()), 0xBEEF);

    // This word has no named accessor, so one is made here. Like 1366 and 1370, offset 1718 leaves
    // a remainder of 2 when divided by 4.
    const platform::HeaderField<float> reserved1718{1718};
    for (const platform::HeaderField<float>& f : {ulx::LensValue1, ulx::LensValue2, reserved1718}) {
        f.Set(h.data(), -1.5f);
        EXPECT_EQ(f.Get(h.data()), -1.5f) << f.offset;
        uint32_t bits = 0;
        // Rebuilds the word from single bytes, lowest first, without relying on host order. The
        // cast comes before the shift because a uint8_t promotes to int, and the top byte of
        // -1.5f, 0xBF, shifted by 24 would not fit a signed int.
        for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(h[f.offset + i]) << (8 * i);
        EXPECT_EQ(bits, std::bit_cast<uint32_t>(-1.5f)) << f.offset;
    }
}

TEST(UlxHeader, TextsAreCutToTheirFieldAndReadToItsEnd) {
    UlxHeader h;
    // A non-zero filler makes both a missing terminator and a write beyond the field visible.
    h.fill('x');
    ulx::CalibVersion.Set(h.data(), "12345");
    // The field has 4 bytes and Set keeps the last for the zero, so three characters remain.
    EXPECT_EQ(ulx::CalibVersion.Get(h.data()), "123");
    EXPECT_EQ(h[1553], 0);
    EXPECT_EQ(h[1554], 'x');  // the next field is untouched

    // A camera may fill a field to its last byte: the read stops at the field's end.
    std::memcpy(h.data() + 1550, "abcd", 4);
    EXPECT_EQ(ulx::CalibVersion.Get(h.data()), "abcd");
}

// InTail keeps a field's distance from the start of the tail and changes only the base: Level at
// 1616 maps to 632, so DateTime, 8 bytes later, maps to 640 and MakerText, 22 bytes later, to 654.
// The size stays the same.
TEST(UlxHeader, TailFieldsMoveToThe744ByteLayout) {
    EXPECT_EQ(kUlxTailOffset + kUlxTailSize, kUlxHeaderSize);
    EXPECT_EQ(InTail(ulx::Level, 632).offset, 632u);
    EXPECT_EQ(InTail(ulx::DateTime, 632).offset, 640u);
    EXPECT_EQ(InTail(ulx::MakerText, 632).offset, 654u);
    EXPECT_EQ(InTail(ulx::MakerText, 632).size, 80u);
}

}  // namespace
}  // namespace corvane
