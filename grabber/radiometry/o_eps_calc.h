// EpsCalc: object temperatures from a measured signal with an emissivity that may depend on the
// signal. The owner fills the optics, the emissivity entries, the 101-point correction table and
// the two conversions between signal, radiance and temperature.
#pragma once

#include <array>
#include <functional>
#include <vector>

namespace ulxgrab {

// One emissivity entry: the emissivity that applies from `Signal` on.
struct EpsEntry {
    double Signal = 0;
    double Emissivity = 1.0;
    double Value3 = 0;  // carried for the owner, not read by the calculator
};

struct EpsCorrectionPoint {
    double Result = 0;
    double Signal = 0;
};

inline constexpr int kEpsCorrectionPoints = 101;

class EpsCalc {
  public:
    // Result of ObjectTemp when the optics or the emissivity leave no temperature to compute.
    static constexpr double kNoTemp = -300;

    double Wavelength = 0;   // µm
    double AmbientTemp = 0;  // K
    double AmbientRadiance = 0;
    double PathRadiance = 0;
    double Transmission = 0;
    double Emissivity = 0;
    std::array<EpsCorrectionPoint, kEpsCorrectionPoints> CorrectionTable{};
    std::vector<EpsEntry> Entries;
    std::function<double(double)> SignalToRadiance;
    std::function<double(double)> RadianceToTemp;

    // 1 / (exp(c2 / Wavelength / T) - 1); 0 below 1 K and without a wavelength.
    double Radiance(double tempK) const;

    void SetAmbientTemp(double tempK);
    void SetEmissivity(double value) { Emissivity = value; }

    // Entry i, or the neutral entry (0, 1.0, 0) for an index outside the list.
    EpsEntry GetEntry(int i) const;

    // Object temperature of signal x seen with emissivity `eps` through the atmosphere;
    // kNoTemp when Transmission, Emissivity or `eps` is not above 0 or a conversion is missing.
    double ObjectTemp(double eps, double x) const;

    // Temperature of signal x: below the entries' signal span the object temperature with the
    // emissivity setting, above it with the last entry's emissivity, inside it the correction
    // table interpolated (a signal below the table extends its first segment). With fewer than
    // two entries x itself.
    double Correct(double x) const;
};

}  // namespace ulxgrab
