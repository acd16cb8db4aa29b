// The per-header temperature table of grabvalues against the conversions it stands for, raw value
// by raw value and bit for bit, as headers change from frame to frame.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "grabber/radiometry/frame_temperatures.h"
#include "grabber/radiometry/o_temp_alg.h"
#include "grabber/radiometry/pixel_to_temp.h"
#include "protocol/ulx_header.h"
#include "tests/support/thermogram_writer.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;

// A UlxHeader with the emissivity, absorption and ambient temperature given: below 1 the
// conversion runs the full correction.
std::vector<uint8_t> UlxHeader(float emissivity, float absorption, float envK) {
    std::vector<uint8_t> h(corvane::kUlxHeaderSize);
    corvane::SyntheticHeader(h.data(), nullptr);
    ulx::Emissivity.Set(h.data(), emissivity);
    ulx::Absorption.Set(h.data(), absorption);
    ulx::EnvTemp.Set(h.data(), envK);
    ulx::PathTemp.Set(h.data(), 290.0f);
    return h;
}

bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Raw values whose table entry differs from the conversion's (at most the first five named).
int Mismatches(const float* table, bool ulxHeader, const std::vector<uint8_t>& header) {
    int wrong = 0;
    // A 744-byte header is too short for the UlxHeader's model.
    std::optional<PixelToTempModel> model;
    TAlgoTemp alg;
    if (ulxHeader)
        model.emplace(header.data());
    else
        alg.SetCalibration(corvane::CalibRecordOf(header.data()));
    for (int raw = 0; raw < FrameTemperatures::kRawValues; ++raw) {
        const auto r = static_cast<uint16_t>(raw);
        const float expected =
            ulxHeader ? model->Convert(r) : static_cast<float>(alg.ValueToTemp(r));
        if (!SameBits(table[raw], expected) && wrong++ < 5)
            ADD_FAILURE() << "raw " << raw << ": " << table[raw] << " instead of " << expected;
    }
    return wrong;
}

TEST(FrameTemperatures, FollowTheConversionOfEveryHeaderInTurn) {
    struct Frame {
        const char* what;
        bool ulxHeader;
        std::vector<uint8_t> header;
    };
    const std::vector<uint8_t> calibrated =
        test::MakeHeader744(8, 4, {{1000, 263.15f}, {6000, 300.0f}, {12000, 393.15f}}, 4.5f);
    std::vector<uint8_t> recalibrated = calibrated;
    recalibrated[corvane::kCalibRecordOffset] ^= 0x40;  // another wavelength
    const Frame frames[] = {
        {"emissivity 1", true, UlxHeader(1.0f, 0.0f, 295.0f)},
        {"emissivity 0.95 through air", true, UlxHeader(0.95f, 20.0f, 295.0f)},
        {"the same header again", true, UlxHeader(0.95f, 20.0f, 295.0f)},
        {"a warmer ambient", true, UlxHeader(0.95f, 20.0f, 305.0f)},
        {"a 744-byte header", false, calibrated},
        {"its calibration changed", false, recalibrated},
        {"back to a UlxHeader", true, UlxHeader(0.95f, 20.0f, 295.0f)},
    };
    FrameTemperatures temperatures;
    for (const Frame& frame : frames)
        EXPECT_EQ(Mismatches(temperatures.For(frame.ulxHeader, frame.header.data()),
                             frame.ulxHeader, frame.header),
                  0)
            << frame.what;
}

// The frame's conversion reads each pixel's entry and nothing else, whatever the pixel count
// (the gathering path takes eight at a time and the rest one by one): every raw value once, in
// an order that jumps across the table, and counts around a multiple of eight.
TEST(FrameTemperatures, ConvertFrameReadsEachPixelsEntryBitForBit) {
    std::vector<float> table(FrameTemperatures::kRawValues);
    for (size_t i = 0; i < table.size(); ++i) {
        const uint32_t bits = static_cast<uint32_t>(i) * 2654435761u;
        std::memcpy(&table[i], &bits, sizeof bits);
    }
    std::vector<uint8_t> raw(2 * (FrameTemperatures::kRawValues + 16));
    for (size_t i = 0; i < raw.size() / 2; ++i) {
        const auto v = static_cast<uint16_t>(i * 40503u);
        raw[2 * i] = static_cast<uint8_t>(v);
        raw[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    const int64_t sizes[] = {0, 1, 7, 8, 9, 15, 17, FrameTemperatures::kRawValues + 13};
    for (int64_t n : sizes) {
        constexpr float kUntouched = -1.5f;
        std::vector<float> values(static_cast<size_t>(n) + 8, kUntouched);
        FrameTemperatures::ConvertFrame(table.data(), raw.data(), n, values.data());
        int wrong = 0;
        for (int64_t i = 0; i < n; ++i) {
            const size_t entry = raw[2 * i] | (raw[2 * i + 1] << 8);
            if (!SameBits(values[static_cast<size_t>(i)], table[entry]) && wrong++ < 5)
                ADD_FAILURE() << "n " << n << ", pixel " << i;
        }
        EXPECT_EQ(wrong, 0) << n;
        for (size_t i = static_cast<size_t>(n); i < values.size(); ++i)
            EXPECT_TRUE(SameBits(values[i], kUntouched)) << "written beyond " << n;
    }
}

}  // namespace
}  // namespace ulxgrab
