// Every demosaicing code the engine's Process selects, run through core pass and border bands:
// flat images borders included, the tiled run against one run over the mirror-padded mosaic,
// mirrored mosaics, and the output range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/demosaic_2018.h"
#include "colour-pipeline/stage_table.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

// What a flat image gives.
enum class Flat {
    Keeps,  // the value, in every plane
    // Red and blue travel as tones (shares of colour plus green, scaled to 16383) that the
    // integer steps round by up to kToneRounding: green keeps the value, and every plane is
    // flat per site colour, so the bands still agree with the core.
    Tones,
};
constexpr int kToneRounding = 3;

// A code no stage has: Process runs the 2018 stage for it, with the default band width.
constexpr int kUnknownCode = 9999;

struct Code {
    int code;
    int bandWidth;  // of the engine's border bands for the code
    Flat flat;
    // The largest full scale of the random mosaics that the tiled and the mirrored runs are
    // held to.
    int orderFreeScale;
};

// clang-format off
const Code kCodes[] = {
    // 2015 corrects green peaks in place, walking left to right and top to bottom: a correction
    // reads corrected greens to its left and above and uncorrected ones to its right and
    // below. A mirrored mosaic is corrected in the other order, and a border band starts its
    // walk where the core pass was in mid-chain, so both differ where peaks meet (full-range
    // random mosaics). Up to a full scale of 1000 no peak is corrected: sample less green
    // stays within +-1000, and two such differences are never more than the threshold of 2000
    // apart. The peak steps of 2027 and its successors read one plane and write another.
    {PIPE_DEMOSAIC_2015, 12, Flat::Keeps, 1000},
    {PIPE_DEMOSAIC_2018,  6, Flat::Keeps, 0x3fff},
    {PIPE_DEMOSAIC_2027, 18, Flat::Keeps, 0x3fff},
    {PIPE_DEMOSAIC_2032, 16, Flat::Keeps, 0x3fff},
    {PIPE_DEMOSAIC_2034, 18, Flat::Keeps, 0x3fff},
    {PIPE_DEMOSAIC_2035, 18, Flat::Keeps, 0x3fff},
    {PIPE_DEMOSAIC_2036, 18, Flat::Keeps, 0x3fff},
    {PIPE_DEMOSAIC_2037, 40, Flat::Tones, 0x3fff},
    {PIPE_DEMOSAIC_2038, 40, Flat::Tones, 0x3fff},
    {kUnknownCode,       60, Flat::Keeps, 0x3fff},
};
// clang-format on

void PrintTo(const Code& code, std::ostream* os) {
    *os << code.code;
}

std::string CodeName(const ::testing::TestParamInfo<Code>& info) {
    return info.param.code == kUnknownCode ? "UnknownCode"
                                           : "Code" + std::to_string(info.param.code);
}

// The stage Process runs for a code.
std::unique_ptr<PipelineStage> StageFor(int code) {
    for (const StageRecord& record : StageTable())
        if (record.road == StageRoad::Mosaic && record.code == code) return record.make();
    return std::make_unique<Demosaic2018>();
}

class ProcessCode : public ::testing::TestWithParam<Code> {
  protected:
    int code() const { return GetParam().code; }
    // Room for the bands; the odd width keeps the column phase when mirrored, the even height
    // changes the row phase.
    int Rows() const { return 2 * GetParam().bandWidth + 26; }
    int Cols() const { return 2 * GetParam().bandWidth + 33; }

    Rgb Process(const Image& source, int phase, int fullScale = 0x3fff) const {
        auto engine = CreateColorPipeline(fullScale);
        Rgb out(source.rows(), source.cols());
        const ImageRegion region = test::WholeRegion(source.rows(), source.cols(), phase);
        EXPECT_EQ(engine->Process(code(), &region, &source.plane, &out.p[0].plane, &out.p[1].plane,
                                  &out.p[2].plane),
                  PIPE_OK)
            << code() << " phase " << phase;
        return out;
    }
};

TEST(ProcessCodes, CoverEveryStageOnTheDemosaicingRoad) {
    std::set<int> table, covered;
    for (const StageRecord& record : StageTable())
        if (record.road == StageRoad::Mosaic) table.insert(record.code);
    for (const Code& code : kCodes)
        if (code.code != kUnknownCode) covered.insert(code.code);
    EXPECT_EQ(covered, table);
}

TEST_P(ProcessCode, BordersHaveTheBandWidthOfTheCode) {
    EXPECT_EQ(CreateColorPipeline(0x3fff)->GetBorderWidth(code()), GetParam().bandWidth);
}

TEST_P(ProcessCode, FlatImageStaysFlatBordersIncluded) {
    const bool tones = GetParam().flat == Flat::Tones;
    for (int value : {0, 1, 100, 700, 9000, 0x3fff})
        for (int phase = 0; phase < 4; ++phase) {
            const Rgb out = Process(Image(Rows(), Cols(), static_cast<uint16_t>(value)), phase);
            // Per plane and site colour: the value, or for tones the sample at the image centre.
            int expected[3][3];
            for (int k = 0; k < 3; ++k)
                for (int r = Rows() / 2; r < Rows() / 2 + 2; ++r)
                    for (int c = Cols() / 2; c < Cols() / 2 + 2; ++c)
                        expected[k][test::SiteColour(r, c, phase)] = tones ? out.p[k](r, c) : value;
            if (tones) {
                for (int site = 0; site < 3; ++site) {
                    EXPECT_EQ(expected[1][site], value) << value;
                    EXPECT_LE(std::abs(expected[0][site] - value), kToneRounding) << value;
                    EXPECT_LE(std::abs(expected[2][site] - value), kToneRounding) << value;
                }
                // 100 loses one at the colour's own sites and two elsewhere.
                if (value == 100) {
                    EXPECT_EQ(expected[0][0], 99);
                    EXPECT_EQ(expected[2][2], 99);
                    EXPECT_EQ(expected[0][1], 98);
                    EXPECT_EQ(expected[0][2], 98);
                    EXPECT_EQ(expected[2][0], 98);
                    EXPECT_EQ(expected[2][1], 98);
                }
            }
            for (int k = 0; k < 3; ++k)
                for (int r = 0; r < Rows(); ++r)
                    for (int c = 0; c < Cols(); ++c)
                        ASSERT_EQ(out.p[k](r, c), expected[k][test::SiteColour(r, c, phase)])
                            << "value " << value << " phase " << phase << " plane " << k << " at ("
                            << r << ", " << c << ")";
        }
}

TEST_P(ProcessCode, TiledRunEqualsOneRunOverTheMirrorPaddedMosaic) {
    for (int fullScale : {255, GetParam().orderFreeScale})
        for (int phase = 0; phase < 4; ++phase) {
            const Image source = test::RandomImage(Rows(), Cols(), 800 + phase, fullScale);
            const auto stage = StageFor(code());
            stage->SetFullScale(fullScale);
            const Rgb padded = test::PaddedRun(dynamic_cast<MosaicStage&>(*stage), source, phase,
                                               GetParam().bandWidth + 8);
            EXPECT_TRUE(Process(source, phase, fullScale) == padded)
                << "full scale " << fullScale << " phase " << phase;
        }
}

TEST_P(ProcessCode, MirroredMosaicGivesTheMirroredOutput) {
    for (int fullScale : {255, GetParam().orderFreeScale})
        for (int phase = 0; phase < 4; ++phase) {
            const Image source = test::RandomImage(Rows(), Cols(), 900 + phase, fullScale);
            const Rgb out = Process(source, phase, fullScale);
            const Rgb leftRight = Process(test::FlipColumns(source),
                                          test::FlipColumnsPhase(phase, Cols()), fullScale);
            const Rgb upDown =
                Process(test::FlipRows(source), test::FlipRowsPhase(phase, Rows()), fullScale);
            for (int k = 0; k < 3; ++k) {
                EXPECT_TRUE(test::FlipColumns(leftRight.p[k]) == out.p[k])
                    << "full scale " << fullScale << " plane " << k << " phase " << phase;
                EXPECT_TRUE(test::FlipRows(upDown.p[k]) == out.p[k])
                    << "full scale " << fullScale << " plane " << k << " phase " << phase;
            }
        }
}

// Random samples, and hard 0 / full-scale patterns that drive fits and differences far off
// the scale.
TEST_P(ProcessCode, OutputStaysWithinFullScale) {
    for (int fullScale : {255, 1023, 0x3fff})
        for (bool extremes : {false, true})
            for (int phase = 0; phase < 4; ++phase) {
                Image source = test::RandomImage(Rows(), Cols(), 1000 + phase + fullScale,
                                                 extremes ? 1 : fullScale);
                if (extremes)
                    for (uint16_t& v : source.samples) v = v ? static_cast<uint16_t>(fullScale) : 0;
                const Rgb out = Process(source, phase, fullScale);
                for (int k = 0; k < 3; ++k)
                    for (uint16_t v : out.p[k].samples)
                        ASSERT_LE(v, fullScale) << "plane " << k << " phase " << phase
                                                << (extremes ? " extremes" : " random");
            }
}

INSTANTIATE_TEST_SUITE_P(Codes, ProcessCode, ::testing::ValuesIn(kCodes), CodeName);

}  // namespace
}  // namespace colour
