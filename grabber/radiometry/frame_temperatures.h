// The temperatures of all 65,536 raw values of one header's conversion, kept while the frames'
// headers convert the same way: a frame then converts with one read per pixel instead of a
// conversion (an exp and a log where the emissivity is below 1), to the same floats.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "grabber/radiometry/pixel_to_temp.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab {

class FrameTemperatures {
  public:
    static constexpr int kRawValues = 65536;

    // The table of `header`: a UlxHeader's conversion (PixelToTempModel) where `ulxHeader`, else
    // the calibration record of a 744-byte header (TAlgoTemp). Made again only when the header
    // converts differently from the last one; valid until the next call.
    const float* For(bool ulxHeader, const uint8_t* header);

    // The temperatures of `n` little-endian raw pixels through `table` (of kRawValues entries).
    static void ConvertFrame(const float* table, const uint8_t* raw, int64_t n, float* values);

  private:
    template <class Convert>
    void Fill(Convert&& convert);

    std::vector<float> table_;
    std::optional<PixelToTempModel> model_;
    std::optional<corvane::TCalibRecord> calibration_;
};

}  // namespace ulxgrab
