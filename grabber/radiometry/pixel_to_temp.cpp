/*
 * Turns 16-bit raw values into kelvin through the table and correction figures of a header, and
 * supplies the Planck functions that the conversions build on. The constructor copies what is
 * needed and decides once whether to correct; Convert then interpolates in the table and, if
 * correcting, goes by way of radiance to remove emissivity and atmosphere.
 */
#include "grabber/radiometry/pixel_to_temp.h"

#include <cmath>
#include <cstring>

#include "protocol/ulx_header.h"

namespace ulxgrab {

namespace ulx = corvane::ulx;

// At 10 µm and 300 K the exponent is 4.796 and the result about 0.00833. The cut at 2 K also keeps
// 0 and negative temperatures out of the division.
double PlanckRadiance(double lambdaUm, double tempK) {
    if (tempK < 2) return 0;
    return 1 / (std::exp(kPlanckC2 / lambdaUm / tempK) - 1);
}

double PlanckTemperature(double lambdaUm, double radiance) {
    if (radiance <= 0) return 0;
    return (kPlanckC2 / lambdaUm) / std::log(1 / radiance + 1);
}

PixelToTempModel::PixelToTempModel(const uint8_t* header) {
    for (int i = 0; i < corvane::kTempTableEntries; ++i) table_[i] = ulx::TempTable.Get(header, i);
    lambda_ = ulx::LambdaSP.Get(header);
    // Transmission and the two background radiances are held in single precision, like the
    // header values they come from; the object radiance itself is computed in double.
    transmission_ = static_cast<float>(std::exp(-static_cast<double>(ulx::Absorption.Get(header)) *
                                                ulx::Distance.Get(header) / 1000));
    emissivity_ = ulx::Emissivity.Get(header);
    const bool exact = emissivity_ == 1.0f && transmission_ == 1.0f;
    const bool inRange = transmission_ >= 0.01f && transmission_ <= 1.0f && emissivity_ >= 0.01f &&
                         emissivity_ <= 1.0f;
    // Without correction both background radiances keep their initial 0, so ConvertsAs still
    // compares defined values.
    correct_ = !exact && inRange;
    if (correct_) {
        pathRadiance_ = static_cast<float>(PlanckRadiance(lambda_, ulx::PathTemp.Get(header)));
        ambientRadiance_ = static_cast<float>(PlanckRadiance(lambda_, ulx::EnvTemp.Get(header)));
    }
}

float PixelToTempModel::Convert(uint16_t raw) const {
    // The high byte picks the entry and the low byte the place after it: 0x1234 lies 52 steps past
    // entry 18. For 0xFF00 and up, i + 1 is 256, which is why the table has 257 entries.
    const size_t i = raw >> 8;
    const float tc =
        static_cast<float>(corvane::InterpolateTempTable(table_[i], table_[i + 1], raw & 0xFFu));
    if (!correct_) return tc;
    const double eps = emissivity_;
    const double tau = transmission_;
    const double radiance = PlanckRadiance(lambda_, tc);
    const double object =
        (radiance - (1 - eps) * tau * ambientRadiance_ - (1 - tau) * pathRadiance_) / eps / tau;
    return static_cast<float>(PlanckTemperature(lambda_, object));
}

bool PixelToTempModel::ConvertsAs(const PixelToTempModel& other) const {
    // Compares bits rather than values, so identical NaNs match while 0 and -0 differ.
    const auto same = [](const float& a, const float& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    return std::memcmp(table_, other.table_, sizeof table_) == 0 && same(lambda_, other.lambda_) &&
           same(transmission_, other.transmission_) && same(emissivity_, other.emissivity_) &&
           same(ambientRadiance_, other.ambientRadiance_) &&
           same(pathRadiance_, other.pathRadiance_) && correct_ == other.correct_;
}

float PixelToTemp(uint16_t raw, const uint8_t* header) {
    return PixelToTempModel(header).Convert(raw);
}

}  // namespace ulxgrab
