// The emissivity calculator: Planck radiance, the entry list, the object temperature with its
// guards and the signal-dependent correction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grabber/radiometry/o_eps_calc.h"

namespace ulxgrab {
namespace {

// A calculator whose signal is a radiance and whose temperature is a radiance times 100, so
// the object-temperature formula can be checked by hand.
EpsCalc MakeCalc() {
    EpsCalc c;
    c.Wavelength = 10;
    c.Transmission = 0.8;
    c.Emissivity = 0.9;
    c.AmbientRadiance = 0.5;
    c.PathRadiance = 0.25;
    c.SignalToRadiance = [](double x) { return x; };
    c.RadianceToTemp = [](double l) { return 100 * l; };
    // A straight correction table: result 200 + signal over signals 0, 10, ... 1000.
    for (int k = 0; k < kEpsCorrectionPoints; ++k) {
        c.CorrectionTable[static_cast<size_t>(k)] = {200.0 + 10 * k, 10.0 * k};
    }
    return c;
}

double Formula(double eps, double x) {
    const double tau = 0.8;
    return 100 * ((x - (1 - eps) * tau * 0.5 - (1 - tau) * 0.25) / eps / tau);
}

TEST(EpsCalc, RadianceIsPlanckAndZeroBelowOneKelvin) {
    EpsCalc c;
    c.Wavelength = 8;
    EXPECT_DOUBLE_EQ(c.Radiance(300), 1 / (std::exp(14388.0 / 8 / 300) - 1));
    EXPECT_EQ(c.Radiance(0.99), 0);
    EXPECT_GT(c.Radiance(1.0), -1);  // defined at the threshold
    c.Wavelength = 0;
    EXPECT_EQ(c.Radiance(300), 0);
}

TEST(EpsCalc, SetAmbientTempKeepsItsRadiance) {
    EpsCalc c;
    c.Wavelength = 4;
    c.SetAmbientTemp(310);
    EXPECT_EQ(c.AmbientTemp, 310);
    EXPECT_DOUBLE_EQ(c.AmbientRadiance, c.Radiance(310));
    c.SetEmissivity(0.7);
    EXPECT_EQ(c.Emissivity, 0.7);
}

TEST(EpsCalc, GetEntryOutsideTheListIsNeutral) {
    EpsCalc c;
    c.Entries = {{1, 0.5, 7}, {2, 0.6, 8}};
    EXPECT_EQ(c.GetEntry(1).Emissivity, 0.6);
    EXPECT_EQ(c.GetEntry(1).Value3, 8);
    for (int i : {-1, 2, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        const EpsEntry e = c.GetEntry(i);
        EXPECT_EQ(e.Signal, 0) << i;
        EXPECT_EQ(e.Emissivity, 1.0) << i;
        EXPECT_EQ(e.Value3, 0) << i;
    }
}

TEST(EpsCalc, ObjectTempCorrectsEmissivityAndAtmosphere) {
    const EpsCalc c = MakeCalc();
    EXPECT_DOUBLE_EQ(c.ObjectTemp(0.9, 3.0), Formula(0.9, 3.0));
    EXPECT_DOUBLE_EQ(c.ObjectTemp(0.5, 3.0), Formula(0.5, 3.0));
}

TEST(EpsCalc, ObjectTempRefusesWhatItCannotCompute) {
    struct Case {
        const char* name;
        double transmission, emissivity, eps;
        bool conversions;
    };
    const Case cases[] = {
        {"no transmission", 0, 0.9, 0.9, true},
        {"negative transmission", -0.1, 0.9, 0.9, true},
        {"no emissivity setting", 0.8, 0, 0.9, true},
        {"zero entry emissivity", 0.8, 0.9, 0, true},
        {"NaN transmission", std::nan(""), 0.9, 0.9, true},
        {"no conversions", 0.8, 0.9, 0.9, false},
    };
    for (const auto& k : cases) {
        EpsCalc c = MakeCalc();
        c.Transmission = k.transmission;
        c.Emissivity = k.emissivity;
        if (!k.conversions) c.RadianceToTemp = nullptr;
        EXPECT_EQ(c.ObjectTemp(k.eps, 3.0), EpsCalc::kNoTemp) << k.name;
    }
}

TEST(EpsCalc, CorrectWithFewerThanTwoEntriesReturnsItsInput) {
    EpsCalc c = MakeCalc();
    EXPECT_EQ(c.Correct(42.5), 42.5);
    c.Entries = {{10, 0.5, 0}};
    EXPECT_EQ(c.Correct(42.5), 42.5);
    EXPECT_EQ(c.Correct(-3), -3);
}

TEST(EpsCalc, CorrectOutsideTheEntriesUsesTheNearerEmissivity) {
    EpsCalc c = MakeCalc();
    c.Entries = {{100, 0.5, 0}, {300, 0.6, 0}, {500, 0.7, 0}};
    // Below the first entry the emissivity setting applies, not the first entry's.
    EXPECT_DOUBLE_EQ(c.Correct(50), Formula(0.9, 50));
    EXPECT_DOUBLE_EQ(c.Correct(600), Formula(0.7, 600));
    // A zero emissivity in the last entry refuses instead of dividing by it.
    c.Entries.back().Emissivity = 0;
    EXPECT_EQ(c.Correct(600), EpsCalc::kNoTemp);
}

TEST(EpsCalc, CorrectInsideTheEntriesInterpolatesTheTable) {
    EpsCalc c = MakeCalc();
    c.Entries = {{100, 0.5, 0}, {900, 0.7, 0}};
    for (double x : {100.0, 123.4, 555.0, 899.99, 900.0})
        EXPECT_DOUBLE_EQ(c.Correct(x), 200 + x) << x;
    // The top segment is reached from k = 99.
    c.Entries.back().Signal = 2000;
    EXPECT_DOUBLE_EQ(c.Correct(1500), 1700);
}

TEST(EpsCalc, CorrectBelowTheTableExtendsItsFirstSegment) {
    EpsCalc c = MakeCalc();
    c.Entries = {{-50, 0.5, 0}, {900, 0.7, 0}};
    EXPECT_DOUBLE_EQ(c.Correct(-20), 180);
}

TEST(EpsCalc, CorrectOnAFlatTableSegmentGivesItsResult) {
    EpsCalc c = MakeCalc();
    c.Entries = {{-50, 0.5, 0}, {900, 0.7, 0}};
    for (auto& p : c.CorrectionTable) p = {250, 0};  // an unfilled table: every signal 0
    const double r = c.Correct(0);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_EQ(r, 250);
    EXPECT_EQ(c.Correct(-10), 250);
}

}  // namespace
}  // namespace ulxgrab
