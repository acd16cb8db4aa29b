#include "grabber/radiometry/frame_temperatures.h"

#include "grabber/radiometry/o_temp_alg.h"

namespace ulxgrab {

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
