// What the simulated camera sees and how it is calibrated: a UlxHeader whose temperature table
// follows a Planck model of the detector, and a fixed scene (a horizontal gradient with a hot
// spot) whose raw values map back through that table to temperatures a test can predict.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/ulx_header.h"

namespace sim {

// The detector's calibration: its signal is proportional to the normalised Planck radiance at
// `lambdaSP`, raw 0 standing for `rangeMinK` and raw 65536 for `rangeMaxK`.
struct Calibration {
    float lambdaSP = 10.0f;  // µm
    float rangeMinK = 253.15f;
    float rangeMaxK = 433.15f;
};

// Normalised Planck radiance 1 / (exp(c2 / (lambda T)) - 1) and its inverse, c2 = 14388 µm K.
double PlanckRadiance(double tempK, double lambdaUm);
double PlanckTemperature(double radiance, double lambdaUm);

// The camera's header: image size of its line, its serial number as text, version 101, the
// calibration's temperature table, and the usual object parameters (emissivity 1, no
// absorption), so that the table temperature is the object temperature.
corvane::UlxHeader MakeCameraHeader(uint16_t serial, bool lumetra, const Calibration& calibration);

// The raw value whose table temperature is nearest to `tempK`: the inverse of the table lookup,
// exact for its linear interpolation. Temperatures outside the table clamp to 0 or 65535.
uint16_t RawForTemperature(const uint8_t* header, double tempK);

// The scene in front of the camera.
struct Scene {
    static constexpr double kLeftK = 293.15;     // 20 °C in column 0
    static constexpr double kRightK = 313.15;    // 40 °C in the last column
    static constexpr double kHotSpotK = 353.15;  // 80 °C
    // The hot spot covers columns [kHotLeft, kHotRight) and rows [kHotTop, kHotBottom).
    static constexpr int kHotLeft = 200;
    static constexpr int kHotRight = 240;
    static constexpr int kHotTop = 100;
    static constexpr int kHotBottom = 140;

    // The true temperature at column x, row y of an image `width` columns wide.
    static double TemperatureK(int x, int y, int width);
};

// The scene as raw values through one header's table, row after row.
std::vector<uint16_t> RenderScene(const uint8_t* header, int width, int height);

}  // namespace sim
