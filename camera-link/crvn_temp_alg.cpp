#include "camera-link/crvn_temp_alg.h"

#include <cmath>
#include <limits>
#include <new>

#include "platform/immortal.h"

namespace corvane {

namespace {

// Camera-side temperatures below this carry no usable radiance; the model floors them here.
constexpr double kFloorK = 4.0;

}  // namespace

CrvnTempAlg::CrvnTempAlg(const uint8_t* header) {
    C2 = 14388;
    Emissivity = ulx::Emissivity.Get(header);
    Transmission = std::exp(-0.001 * static_cast<double>(ulx::Absorption.Get(header)) *
                            static_cast<double>(ulx::Distance.Get(header)));
    RadianceOffset = ulx::RadianceOffset.Get(header);
    Lambda = ulx::LambdaSP.Get(header);
    Intervals = kTempTableEntries - 1;
    for (int i = 0; i < kTempTableEntries; ++i) Table[i] = ulx::TempTable.Get(header, i);
    AmbientRadiance = PlanckRadiance(ulx::EnvTemp.Get(header));
    PathRadiance = PlanckRadiance(ulx::PathTemp.Get(header));
    ReflectedTerm = (1 - Emissivity) * AmbientRadiance * Transmission;
    PathTerm = (1 - Transmission) * PathRadiance;
    Gain = Transmission * Emissivity;
    Height = ulx::Height.Get(header);
    Width = ulx::Width.Get(header);
}

double CrvnTempAlg::PlanckRadiance(double tempK) const {
    if (tempK < 1e-8) return 0;
    return 1 / (std::exp(C2 / (tempK * Lambda)) - 1);
}

double CrvnTempAlg::PlanckTemperature(double radiance) const {
    if (radiance <= 1e-8) return 0;
    return (C2 / Lambda) / std::log(1 / radiance + 1);
}

double CrvnTempAlg::ValueToTemp(uint16_t raw) const {
    const int i = raw >> 8;
    double tc = InterpolateTempTable(Table[i], Table[i + 1], raw & 0xFFu);
    if (tc < kFloorK) tc = kFloorK;
    if (Gain > 0) {
        return PlanckTemperature((PlanckRadiance(tc) - ReflectedTerm - PathTerm - RadianceOffset) /
                                 Gain);
    }
    return tc;
}

uint16_t CrvnTempAlg::TempToValue(double tempK) const {
    constexpr uint16_t kTop = std::numeric_limits<uint16_t>::max();
    if (Emissivity * Transmission <= 0) return kTop;
    const double radiance =
        (PlanckRadiance(tempK) * Emissivity + (1 - Emissivity) * AmbientRadiance) * Transmission +
        (1 - Transmission) * PathRadiance + RadianceOffset;
    const double tc = PlanckTemperature(radiance);
    // Below the table there is no interval to extrapolate from (the last one would put a cold
    // object anywhere in the raw range): such temperatures read as the lowest raw value.
    if (tc < Table[0]) return 0;
    int i = 0;
    while (i < Intervals - 1 && !(Table[i] <= tc && tc <= Table[i + 1])) ++i;
    const double span = Table[i + 1] - Table[i];
    // A flat segment holds one temperature: it is its own start, not 0/0.
    const double fraction = span != 0 ? (tc - Table[i]) / span : 0.0;
    const double v = (fraction + i) * 256 + 0.5;
    // NaN from a broken table reads as 0 instead of an undefined conversion.
    if (!(v >= 0)) return 0;
    if (v > kTop) return kTop;
    return static_cast<uint16_t>(v);
}

const double* CrvnTempAlg::MakeTemperatures() const {
    std::call_once(temperaturesMade_, [this] {
        // Without the memory the per-pixel formula still serves (see Temperature).
        std::unique_ptr<double[]> table(new (std::nothrow) double[kRawValues]);
        if (table == nullptr) return;
        for (int v = 0; v < kRawValues; ++v) table[v] = ValueToTemp(static_cast<uint16_t>(v));
        temperaturesOwner_ = std::move(table);
        temperatures_.store(temperaturesOwner_.get(), std::memory_order_release);
    });
    return temperatures_.load(std::memory_order_acquire);
}

void CrvnTempAlg::ComputeLut(double levelK, double rangeK) {
    if (Lut == nullptr) Lut = std::make_unique<uint8_t[]>(kRawValues);
    const double lo = levelK - rangeK / 2;
    const double hi = levelK + rangeK / 2;
    for (int v = 0; v < kRawValues; ++v)
        Lut[v] = LutEntry(Temperature(static_cast<uint16_t>(v)), lo, hi);
}

int32_t CrvnTempAlg::RawOfLutValue(uint8_t value) const {
    return corvane::RawOfLutValue(Lut.get(), value);
}

void CrvnTempAlg::MapImage(const uint16_t* source, uint8_t* destination) const {
    MapThroughLut(Lut.get(), source, destination,
                  static_cast<size_t>(Width) * static_cast<size_t>(Height));
}

uint8_t LutEntry(double t, double lo, double hi) {
    if (!(t >= lo)) return 0;  // also NaN
    if (t > hi) return 255;
    if (hi > lo) {
        const double scaled = (t - lo) * 254 / (hi - lo) + 1;
        // Rounding can step a hair past either end; an overflowing range gives NaN.
        return scaled >= 255 ? 255 : scaled >= 1 ? static_cast<uint8_t>(scaled) : 1;
    }
    // Range 0: only the level itself is left, and it is the bottom of the scale.
    return 1;
}

int32_t RawOfLutValue(const uint8_t* lut, uint8_t value) {
    int32_t r = CrvnTempAlg::kRawValues - 1;
    if (value == 255 && lut[r] == 255) {
        while (r > 0 && lut[r] == 255) --r;
        return r > 0 ? r + 1 : -1;
    }
    // Also value 255 without any 255 at the top: the highest raw value whose entry is at most
    // the value, as for every other value.
    while (r > 0 && lut[r] > value) --r;
    return r > 0 ? r : -1;
}

void MapThroughLut(const uint8_t* lut, const uint16_t* source, uint8_t* destination,
                   size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) destination[i] = lut[source[i]];
}

constinit CrvnTempAlgTableStorage g_crvnTempAlgTable;

int32_t NextTempAlgId() {
    static std::atomic<uint32_t> last{0};
    for (;;) {
        const uint32_t id = (last.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7FFFFFFFu;
        if (id != 0) return static_cast<int32_t>(id);
    }
}

bool ComputeLutOf(int32_t id, double levelK, double rangeK, uint8_t** lut) {
    auto& table = CrvnTempAlgTable();
    // The 65,536 temperatures are made as a reader, so that conversions of this handle go on
    // meanwhile; only the short fill of the table holds them off.
    if (!table.Read(id, [](const CrvnTempAlg& alg) { alg.Temperature(0); })) return false;
    return table.Write(id, [&](CrvnTempAlg& alg) {
        alg.ComputeLut(levelK, rangeK);
        if (lut != nullptr) *lut = alg.Lut.get();
    });
}

}  // namespace corvane
