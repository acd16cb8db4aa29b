// The library's colour correction: the contrast matrix, ApplyColorMatrix, the settings block of
// the exports, its write-back at unload, and the demosaicing export that applies it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "camera-link/vis_colour.h"
#include "camera-link/visible_image.h"
#include "sim_fixture.h"

namespace {

using corvane::ColourSettings;
using corvane::ColourSnapshot;

constexpr size_t kPixels = 640 * 480;

// Encodes the settings into the export's byte block and installs them for the loaded library, so a
// test needs a loaded library before it calls this. The ASSERT leaves only this helper when it
// fails; the calling test carries on with the earlier settings.
void SetColour(const ColourSettings& settings) {
    VisColorSettings block;
    const corvane::VisColorBlock bytes = corvane::EncodeColourSettings(settings);
    std::copy(bytes.begin(), bytes.end(), block.Bytes);
    ASSERT_EQ(crvn_setvisbild_farbkorr(0, block), LINK_OK);
}

// Output buffers for one 640 x 480 image. They start at 0xCD, so a byte the export leaves
// unwritten shows up as a mismatch in All, as long as the expected value is not 0xCD itself.
struct Planes {
    std::vector<uint8_t> r = std::vector<uint8_t>(kPixels, 0xCD);
    std::vector<uint8_t> g = std::vector<uint8_t>(kPixels, 0xCD);
    std::vector<uint8_t> b = std::vector<uint8_t>(kPixels, 0xCD);
    int32_t Interpolate(const std::vector<uint8_t>& mosaic) {
        return crvn_visibleimage_bhkvminterpolation(mosaic.data(), r.data(), g.data(), b.data());
    }
    bool All(uint8_t red, uint8_t green, uint8_t blue) const {
        auto is = [](const std::vector<uint8_t>& p, uint8_t v) {
            return std::all_of(p.begin(), p.end(), [v](uint8_t x) { return x == v; });
        };
        return is(r, red) && is(g, green) && is(b, blue);
    }
};

// The settings live in the loaded library: each test loads it over an empty bus.
class ColourCorrection : public testsupport::SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        Load();
    }
};

// The default offset is -16 per channel and the matrix rows sum to 1, so an equal triple only
// loses the offset: 116 - 16 = 100. The same value is expected from the direct call and from the
// export, which ties the two paths together.
TEST_F(ColourCorrection, GreyStaysGreyWithTheDefaults) {
    const ColourSnapshot colour = corvane::TakeColourSnapshot();
    uint8_t r = 116, g = 116, b = 116;
    corvane::ApplyColorMatrix(colour, r, g, b);
    EXPECT_EQ(r, 100);
    EXPECT_EQ(g, 100);
    EXPECT_EQ(b, 100);
    // Through the demosaicing export: a flat grey mosaic comes out as flat grey, corrected.
    Planes planes;
    ASSERT_EQ(planes.Interpolate(std::vector<uint8_t>(kPixels, 116)), LINK_OK);
    EXPECT_TRUE(planes.All(100, 100, 100));
}

TEST_F(ColourCorrection, FarbKorrZeroLeavesTheDemosaicedColours) {
    // The other fields keep their defaults, so the result of 116 instead of 100 comes from the
    // switch alone: neither the offset nor the matrix is applied.
    ColourSettings s;
    s.FarbKorr = 0;
    SetColour(s);
    Planes planes;
    ASSERT_EQ(planes.Interpolate(std::vector<uint8_t>(kPixels, 116)), LINK_OK);
    EXPECT_TRUE(planes.All(116, 116, 116));
}

TEST_F(ColourCorrection, ContrastOneIsTheMatrixContrastZeroItsRowSums) {
    ColourSettings s;
    s.FarbKontrast = 1.0;
    const ColourSnapshot one = corvane::MakeSnapshot(s);
    s.FarbKontrast = 0.0;
    const ColourSnapshot zero = corvane::MakeSnapshot(s);
    // At contrast 1 the matrix must pass through unchanged. At contrast 0 the off-diagonal terms
    // vanish and the diagonal takes the whole row sum, so each channel depends on itself alone.
    for (int row = 0; row < 3; ++row) {
        double sum = 0;
        for (int col = 0; col < 3; ++col) {
            EXPECT_DOUBLE_EQ(one.ContrastMatrix[row][col], s.FarbKorrMatrix[row][col]);
            sum += s.FarbKorrMatrix[row][col];
            if (col != row) {
                EXPECT_EQ(zero.ContrastMatrix[row][col], 0.0);
            }
        }
        EXPECT_NEAR(zero.ContrastMatrix[row][row], sum, 1e-12);
        EXPECT_NEAR(zero.ContrastMatrix[row][row], 1.0, 1e-12) << "the defaults' rows sum to 1";
    }
    // Every contrast keeps the rows' sums, so grey stays grey.
    s.FarbKontrast = 2.5;
    // The offset comes off before the matrix and the row sums stay 1 at contrast 2.5, hence 80 -
    // 16 = 64 in each channel.
    const ColourSnapshot strong = corvane::MakeSnapshot(s);
    uint8_t r = 80, g = 80, b = 80;
    corvane::ApplyColorMatrix(strong, r, g, b);
    EXPECT_EQ(r, 64);
    EXPECT_EQ(g, 64);
    EXPECT_EQ(b, 64);
}

TEST_F(ColourCorrection, ResultsAreHeldToBytesAndNotANumberBecomesZero) {
    ColourSettings s;
    // With the offset the inputs become 239, -16 and -16. The red row gives 1.727 x 239, about
    // 413, and its off-diagonal terms sum to -0.727, which adds about 12 more, so the value must
    // be clamped instead of wrapping in the byte.
    uint8_t r = 255, g = 0, b = 0;
    corvane::ApplyColorMatrix(corvane::MakeSnapshot(s), r, g, b);
    EXPECT_EQ(r, 255) << "1.727 x 239 is held to 255";
    EXPECT_EQ(g, 0) << "below 0 is held to 0";
    // One bad offset is enough to blacken all three channels: each matrix row includes the red
    // term, and a not-a-number survives multiplication and addition whatever the coefficient is.
    s.FarbOffset[0] = std::numeric_limits<double>::quiet_NaN();
    r = g = b = 200;
    corvane::ApplyColorMatrix(corvane::MakeSnapshot(s), r, g, b);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    SetColour(s);
    Planes planes;
    ASSERT_EQ(planes.Interpolate(std::vector<uint8_t>(kPixels, 116)), LINK_OK);
    EXPECT_TRUE(planes.All(0, 0, 0));
}

// The whole-image corrector gives every byte as ApplyColorMatrix does: each channel through all
// 256 values against a spread of the other two, for settings that clip, round and misbehave.
TEST(ColourCorrector, GivesTheBytesOfApplyColorMatrix) {
    // Case 0 keeps the defaults. The others cover strong contrast, zero contrast with a fractional
    // offset, huge and tiny coefficients, and not-a-number together with infinity.
    std::vector<ColourSettings> cases(5);
    cases[1].FarbKontrast = 2.5;
    cases[2].FarbKontrast = 0.0;
    cases[2].FarbOffset[2] = 7.25;
    cases[3].FarbKorrMatrix[0][0] = 1e300;
    cases[3].FarbKorrMatrix[1][2] = -1e-300;
    cases[4].FarbOffset[1] = std::numeric_limits<double>::quiet_NaN();
    cases[4].FarbKorrMatrix[2][0] = std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < cases.size(); ++c) {
        const ColourSnapshot colour = corvane::MakeSnapshot(cases[c]);
        const corvane::ColourCorrector corrector(colour);
        for (int a = 0; a < 256; ++a) {
            // The step of 3 gives 86 values and still reaches both ends, since 255 = 85 x 3. That
            // keeps the run at 256 x 86 x 3 = 66,048 triples per case.
            for (int b = 0; b < 256; b += 3) {
                for (int ch = 0; ch < 3; ++ch) {
                    // The two channels not under test get unrelated values from b. For b = 100 the
                    // triple is 100, 155 and 700 & 0xFF = 188, and then the channel under test is
                    // overwritten with a.
                    uint8_t in[3] = {static_cast<uint8_t>(b), static_cast<uint8_t>(255 - b),
                                     static_cast<uint8_t>((b * 7) & 0xFF)};
                    in[ch] = static_cast<uint8_t>(a);
                    // Both functions work in place, so the reference result needs its own copy,
                    // taken before Apply changes the input.
                    uint8_t want[3] = {in[0], in[1], in[2]};
                    corvane::ApplyColorMatrix(colour, want[0], want[1], want[2]);
                    corrector.Apply(in[0], in[1], in[2]);
                    ASSERT_EQ(std::memcmp(in, want, 3), 0) << "case " << c << " " << a << " " << b;
                }
            }
        }
    }
}

TEST_F(ColourCorrection, SettingsRoundTripBitForBit) {
    VisColorSettings in;
    // The pattern runs 11, 48, 85 and so on, wrapping at 256. Neighbouring bytes differ, so a
    // field that is shifted, swapped or dropped on the way through the library changes the
    // comparison.
    for (size_t i = 0; i < sizeof in.Bytes; ++i) in.Bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    // A not-a-number with a payload in the unaligned Gamma.
    const uint64_t nan = 0x7FF8'0000'DEAD'BEEFull;
    // The comparison below has to be bytewise: a not-a-number is unequal to itself as a double,
    // and a conversion on the way could change its payload bits.
    std::memcpy(in.Bytes + VIS_GAMMA, &nan, 8);
    ASSERT_EQ(crvn_setvisbild_farbkorr(0, in), LINK_OK);
    VisColorSettings out;
    std::memset(out.Bytes, 0, sizeof out.Bytes);
    // The handle differs from the one used for setting and no camera is open, yet the same block
    // comes back: the settings belong to the library, not to a camera slot.
    ASSERT_EQ(crvn_getvisbild_farbkorr(7, &out), LINK_OK);
    EXPECT_EQ(std::memcmp(in.Bytes, out.Bytes, sizeof in.Bytes), 0);
    EXPECT_EQ(crvn_getvisbild_farbkorr(0, nullptr), LINK_ERR_FAILED);
    // The defaults at the documented offsets.
    ColourSettings defaults;
    SetColour(defaults);
    ASSERT_EQ(crvn_getvisbild_farbkorr(0, &out), LINK_OK);
    double gamma = 0;
    std::memcpy(&gamma, out.Bytes + VIS_GAMMA, 8);
    EXPECT_EQ(gamma, 1.0);
    int32_t farbKorr = 0;
    std::memcpy(&farbKorr, out.Bytes + VIS_FARBKORR, 4);
    EXPECT_EQ(farbKorr, 1);
    double m01 = 0;
    // The matrix is stored row by row as doubles, so 8 bytes past its start lies row 0, column 1.
    std::memcpy(&m01, out.Bytes + VIS_FARBKORR_MATRIX + 8, 8);
    EXPECT_EQ(m01, -0.508);
}

// Six settings are changed but four reach the ini file. WeissAbgl and FarbOffset are the two that
// must be lost at unload and come back as their defaults, 0 and -16.
TEST_F(ColourCorrection, FourSettingsAreWrittenBackAtUnload) {
    ColourSettings s;
    s.FarbKontrast = 0.5;
    s.Gamma = 2.0;
    s.BelZeitAbgl = 1;
    s.WeissAbgl = 1;
    s.FarbKorr = 0;
    s.FarbOffset[1] = -3;
    SetColour(s);
    Unload();
    const std::string ini = ReadFile("Corvane.ini");
    // The whole file is compared, so the section name, the key order and the number format are
    // fixed too: a whole-numbered double is written as 2.0, an integer without a point.
    EXPECT_EQ(ini, "[VIS]\nFarbKontrast=0.5\nGamma=2.0\nBelZeitAbgl=1\nFarbKorr=0\n");
    // And read back at the next load.
    Load();
    const ColourSettings back = corvane::TakeColourSnapshot().settings;
    EXPECT_EQ(back.FarbKontrast, 0.5);
    EXPECT_EQ(back.Gamma, 2.0);
    EXPECT_EQ(back.BelZeitAbgl, 1);
    EXPECT_EQ(back.WeissAbgl, 0) << "not written back";
    EXPECT_EQ(back.FarbOffset[1], -16.0);
}

// A null mosaic and a null output plane must each be refused with an error code instead of being
// dereferenced.
TEST_F(ColourCorrection, NullPlanesAreRefused) {
    std::vector<uint8_t> mosaic(kPixels, 1), plane(kPixels);
    EXPECT_EQ(
        crvn_visibleimage_bhkvminterpolation(nullptr, plane.data(), plane.data(), plane.data()),
        LINK_ERR_FAILED);
    EXPECT_EQ(
        crvn_visibleimage_bhkvminterpolation(mosaic.data(), plane.data(), nullptr, plane.data()),
        LINK_ERR_FAILED);
}

}  // namespace
