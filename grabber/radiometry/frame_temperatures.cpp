#include "grabber/radiometry/frame_temperatures.h"

#include <immintrin.h>

#include "grabber/radiometry/o_temp_alg.h"
#include "platform/bytes.h"

namespace ulxgrab {

namespace {

// Eight pixels at a time where the processor gathers, a third less time per frame than one at a
// time: one table read per pixel either way, so the floats are the table's own.
__attribute__((target("avx2"))) void ConvertGathering(const float* table, const uint8_t* raw,
                                                      int64_t n, float* values) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The words as the frame holds them: little-endian, as this processor reads them.
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * i));
        _mm256_storeu_ps(values + i, _mm256_i32gather_ps(table, _mm256_cvtepu16_epi32(words), 4));
    }
    for (; i < n; ++i) values[i] = table[platform::LoadLE16(raw + 2 * i)];
}

}  // namespace

void FrameTemperatures::ConvertFrame(const float* table, const uint8_t* raw, int64_t n,
                                     float* values) {
    static const bool gathers = __builtin_cpu_supports("avx2");
    if (gathers) return ConvertGathering(table, raw, n, values);
    for (int64_t i = 0; i < n; ++i) values[i] = table[platform::LoadLE16(raw + 2 * i)];
}

template <class Convert>
void FrameTemperatures::Fill(Convert&& convert) {
    table_.resize(kRawValues);
    for (int raw = 0; raw < kRawValues; ++raw)
        table_[static_cast<size_t>(raw)] = convert(static_cast<uint16_t>(raw));
}

const float* FrameTemperatures::For(bool ulxHeader, const uint8_t* header) {
    if (ulxHeader) {
        const PixelToTempModel model(header);
        if (!model_ || !model_->ConvertsAs(model)) {
            model_ = model;
            calibration_.reset();
            Fill([&](uint16_t raw) { return model.Convert(raw); });
        }
    } else {
        const corvane::TCalibRecord record = corvane::CalibRecordOf(header);
        if (!calibration_ || *calibration_ != record) {
            calibration_ = record;
            model_.reset();
            TAlgoTemp alg;
            alg.SetCalibration(record);
            Fill([&](uint16_t raw) { return static_cast<float>(alg.ValueToTemp(raw)); });
        }
    }
    return table_.data();
}

}  // namespace ulxgrab
