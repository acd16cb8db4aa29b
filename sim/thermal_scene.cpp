/*
 * Fills a camera header and renders the scene as raw pixels that fit it. MakeCameraHeader samples
 * the Planck curve into the header's temperature table, and RenderScene takes scene temperatures
 * back through that table with RawForTemperature. The header must therefore be filled first; the
 * image size is passed separately, not read from it.
 */
#include "sim/thermal_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {
constexpr double kC2 = 14388.0;  // second radiation constant, µm K
}  // namespace

double PlanckRadiance(double tempK, double lambdaUm) {
    // A negative temperature would otherwise make the exponent negative and the radiance less than
    // zero.
    if (tempK < 1e-8) return 0.0;
    return 1.0 / (std::exp(kC2 / (tempK * lambdaUm)) - 1.0);
}

double PlanckTemperature(double radiance, double lambdaUm) {
    if (radiance <= 1e-8) return 0.0;
    return (kC2 / lambdaUm) / std::log(1.0 / radiance + 1.0);
}

corvane::UlxHeader MakeCameraHeader(uint16_t serial, bool lumetra, const Calibration& calibration) {
    namespace ulx = corvane::ulx;
    corvane::UlxHeader h{};
    // The made-up header carries every field a camera fills; the camera then puts in its own.
    corvane::SyntheticHeader(h.data(), nullptr);
    const uint16_t side = lumetra ? 256 : 320;
    const uint16_t rows = lumetra ? 256 : 240;
    ulx::Width.Set(h.data(), side);
    ulx::Height.Set(h.data(), rows);
    ulx::LastColumn.Set(h.data(), side - 1);
    ulx::LastRow.Set(h.data(), rows - 1);
    ulx::HeaderVersion.Set(h.data(), 101);
    ulx::LambdaSP.Set(h.data(), calibration.lambdaSP);
    ulx::RangeMin.Set(h.data(), calibration.rangeMinK);
    ulx::RangeMax.Set(h.data(), calibration.rangeMaxK);

    const double lambda = calibration.lambdaSP;
    const double lo = PlanckRadiance(calibration.rangeMinK, lambda);
    const double hi = PlanckRadiance(calibration.rangeMaxK, lambda);
    for (int i = 0; i < corvane::kTempTableEntries; ++i) {
        // Steps are even in radiance, not in temperature, so entry i belongs to raw 256 * i: entry
        // 0 gives rangeMinK, entry 256 rangeMaxK.
        const double radiance = lo + (hi - lo) * i / 256.0;
        ulx::TempTable.Set(h.data(), i, static_cast<float>(PlanckTemperature(radiance, lambda)));
    }

    char text[16];
    std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(serial));
    ulx::CameraSerial.Set(h.data(), text);
    ulx::CameraName.Set(h.data(), lumetra ? "Lumetra" : "Corvane");
    ulx::CalibName.Set(h.data(), "planck");
    ulx::CalibVersion.Set(h.data(), "1.0");
    ulx::CamTemp.Set(h.data(), 303.15f);
    // The display range spans the scene: 15 °C to 85 °C.
    ulx::Level.Set(h.data(), 323.15f);
    ulx::Range.Set(h.data(), 70.0f);
    ulx::Lastshut.Set(h.data(), 12);
    return h;
}

uint16_t RawForTemperature(const uint8_t* header, double tempK) {
    namespace ulx = corvane::ulx;
    if (tempK <= ulx::TempTable.Get(header, 0)) return 0;
    for (int i = 0; i < 256; ++i) {
        const double lower = ulx::TempTable.Get(header, i);
        const double upper = ulx::TempTable.Get(header, i + 1);
        // Skipping an interval that does not rise also keeps the division below from dividing by
        // zero.
        if (tempK > upper || upper <= lower) continue;
        const long f = std::lround((tempK - lower) / (upper - lower) * 256.0);
        // f may round up to 256, which is simply the next entry's raw value. In the last interval
        // that makes 256 * 255 + 256 = 65536, which without the clamp would wrap to 0.
        return static_cast<uint16_t>(std::min(65535L, 256L * i + f));
    }
    return 65535;
}

double Scene::TemperatureK(int x, int y, int width) {
    if (x >= kHotLeft && x < kHotRight && y >= kHotTop && y < kHotBottom) return kHotSpotK;
    // Dividing by width - 1 puts kRightK exactly in the last column; a one-column image stays at
    // kLeftK.
    const double t = width > 1 ? static_cast<double>(x) / (width - 1) : 0.0;
    return kLeftK + (kRightK - kLeftK) * t;
}

std::vector<uint16_t> RenderScene(const uint8_t* header, int width, int height) {
    std::vector<uint16_t> raw(static_cast<size_t>(width) * height);
    // Every row is the same apart from the hot spot: convert one row and the spot once.
    std::vector<uint16_t> row(width);
    // Row 0 lies above kHotTop, so this row holds the pure gradient.
    for (int x = 0; x < width; ++x)
        row[x] = RawForTemperature(header, Scene::TemperatureK(x, 0, width));
    const uint16_t hot = RawForTemperature(header, Scene::kHotSpotK);
    for (int y = 0; y < height; ++y) {
        uint16_t* out = raw.data() + static_cast<size_t>(y) * width;
        std::copy(row.begin(), row.end(), out);
        if (y >= Scene::kHotTop && y < Scene::kHotBottom) {
            // An image narrower than kHotRight gets only the columns it has; otherwise the spot
            // would spill into the next row.
            for (int x = Scene::kHotLeft; x < std::min(Scene::kHotRight, width); ++x) out[x] = hot;
        }
    }
    return raw;
}

}  // namespace sim
