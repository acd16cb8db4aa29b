#include "grabber/radiometry/o_eps_calc.h"

#include <cmath>

#include "grabber/radiometry/pixel_to_temp.h"

namespace ulxgrab {

double EpsCalc::Radiance(double tempK) const {
    // Without a wavelength the exponent is undefined; no radiance is the calculator's answer
    // for a temperature it cannot place either.
    if (tempK < 1 || !(Wavelength > 0)) return 0;
    return 1 / (std::exp(kPlanckC2 / Wavelength / tempK) - 1);
}

void EpsCalc::SetAmbientTemp(double tempK) {
    AmbientTemp = tempK;
    AmbientRadiance = Radiance(tempK);
}

EpsEntry EpsCalc::GetEntry(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= Entries.size()) return EpsEntry{};
    return Entries[static_cast<size_t>(i)];
}

double EpsCalc::ObjectTemp(double eps, double x) const {
    // The entries' own emissivities reach here as `eps`; a zero among them must not divide.
    if (!(Transmission > 0) || !(Emissivity > 0) || !(eps > 0)) return kNoTemp;
    if (!SignalToRadiance || !RadianceToTemp) return kNoTemp;
    const double tau = Transmission;
    return RadianceToTemp(
        (SignalToRadiance(x) - (1 - eps) * tau * AmbientRadiance - (1 - tau) * PathRadiance) / eps /
        tau);
}

double EpsCalc::Correct(double x) const {
    if (Entries.size() < 2) return x;
    if (x < Entries.front().Signal) return ObjectTemp(Emissivity, x);
    if (x > Entries.back().Signal) return ObjectTemp(Entries.back().Emissivity, x);

    int k = kEpsCorrectionPoints - 2;
    while (k > 0 && !(CorrectionTable[static_cast<size_t>(k)].Signal <= x)) --k;
    const EpsCorrectionPoint& lo = CorrectionTable[static_cast<size_t>(k)];
    const EpsCorrectionPoint& hi = CorrectionTable[static_cast<size_t>(k) + 1];
    const double span = hi.Signal - lo.Signal;
    // Two points on one signal give no slope; the lower point's result stands.
    if (span == 0) return lo.Result;
    return lo.Result + (hi.Result - lo.Result) * (x - lo.Signal) / span;
}

}  // namespace ulxgrab
