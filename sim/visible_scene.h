// What the simulated camera's visible-light sensor sees: a fixed colour scene (eight colour bars
// over a grey ramp, with a patch of grey 116 in the middle) sampled into the sensor's 640 x 480
// Bayer mosaic, so that a test can predict every byte the camera sends.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/camera_wire.h"

namespace sim {

using corvane::kVisibleHeight;
using corvane::kVisibleMosaicBytes;
using corvane::kVisibleWidth;

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

// The scene's colour at column x, row y.
Rgb VisibleSceneColour(int x, int y);

// The colour channel the sensor samples at (x, y): in every 2 x 2 cell that starts on an even
// row and column, green top-left, red top-right, blue bottom-left, green bottom-right.
enum class BayerChannel { Red, Green, Blue };
BayerChannel BayerChannelAt(int x, int y);

// The scene as the sensor's mosaic, row after row.
std::vector<uint8_t> VisibleSceneMosaic();

}  // namespace sim
