// Temperature conversion of one Corvane header (the object behind a crvn_tempalg handle), and
// the TempAlgTable that maps the 32-bit conversion handles of the camera link to their objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "protocol/ulx_header.h"

namespace corvane {

// Raw values to kelvin and back through the header's table and a Planck model of emissivity,
// atmosphere and reflected ambient radiation; 8-bit display values through a lookup table.
// Fields are set once by the constructor; only the lookup table changes afterwards.
class CrvnTempAlg {
  public:
    static constexpr int kRawValues = 65536;

    // `header` holds a whole UlxHeader; it is not kept.
    explicit CrvnTempAlg(const uint8_t* header);

    double PlanckRadiance(double tempK) const;
    double PlanckTemperature(double radiance) const;

    // Object temperature (K) of a raw value, computed from the model.
    double ValueToTemp(uint16_t raw) const;
    // Raw value of an object temperature; always within 0..65535 (see the .cpp for the clamps).
    uint16_t TempToValue(double tempK) const;

    // ValueToTemp through a table of all 65,536 results, made on first use and kept for the
    // object's life: whole frames convert with one read per pixel, bit for bit the same.
    double Temperature(uint16_t raw) const {
        const double* table = temperatures_.load(std::memory_order_acquire);
        if (table == nullptr) table = MakeTemperatures();
        return table != nullptr ? table[raw] : ValueToTemp(raw);
    }

    // Builds `Lut` over [levelK - rangeK/2, levelK + rangeK/2]: 0 below, 1..255 inside, 255 above.
    void ComputeLut(double levelK, double rangeK);
    bool HasLut() const { return Lut != nullptr; }

    // The raw value that the crvn_tempalg_gettemp_frompixel8 export stands an 8-bit value for,
    // or -1 when none qualifies (never 0). Needs the lookup table.
    int32_t RawOfLutValue(uint8_t value) const;

    // destination[i] = Lut[source[i]] for the Width x Height pixels of the header. Needs the
    // lookup table.
    void MapImage(const uint16_t* source, uint8_t* destination) const;

    double Table[kTempTableEntries];
    double Emissivity;
    double Transmission;
    double AmbientRadiance;
    double PathRadiance;
    double Lambda;
    double RadianceOffset;
    double ReflectedTerm;
    double PathTerm;
    double Gain;
    int C2;
    int Intervals;
    std::unique_ptr<uint8_t[]> Lut;
    int Height;
    int Width;

  private:
    const double* MakeTemperatures() const;

    mutable std::once_flag temperaturesMade_;
    mutable std::unique_ptr<double[]> temperaturesOwner_;
    mutable std::atomic<const double*> temperatures_{nullptr};
};

// Lookup-table rules shared by every conversion family.
// The 8-bit entry of temperature `t` in a table over [lo, hi]: 0 below, 1..255 inside, 255 above.
uint8_t LutEntry(double t, double lo, double hi);
// The raw value that an 8-bit value stands for in the 65,536-entry `lut`, or -1 when none
// qualifies (never 0).
int32_t RawOfLutValue(const uint8_t* lut, uint8_t value);
// destination[i] = lut[source[i]] for `pixels` pixels.
void MapThroughLut(const uint8_t* lut, const uint16_t* source, uint8_t* destination, size_t pixels);

// Issues the 32-bit ids of every conversion family: non-zero, positive, and unique across the
// families, so that a handle of one family is never found in another's array.
int32_t NextTempAlgId();

// One family's array of the TempAlgTable: up to 100 objects in the order they were registered,
// each under its id. Readers of a handle hold the array's lock shared for the whole operation, so
// a close from another thread waits until they are done instead of freeing the object under them.
template <class Alg>
class TempAlgArray {
  public:
    static constexpr size_t kCapacity = 100;

    // Registers `alg` and returns its id; 0 (and `alg` is freed) when the array is full.
    int32_t Add(std::unique_ptr<Alg> alg) {
        if (alg == nullptr) return 0;
        std::unique_lock lock(mutex_);
        if (entries_.size() >= kCapacity) return 0;
        int32_t id;
        do {
            id = NextTempAlgId();
        } while (FindLocked(id) != nullptr);
        entries_.emplace_back(id, std::move(alg));
        return id;
    }

    // Frees the object and moves the later entries down, keeping their order.
    bool Remove(int32_t id) {
        std::unique_ptr<Alg> doomed;
        std::unique_lock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == id) {
                doomed = std::move(it->second);
                entries_.erase(it);
                return true;
            }
        }
        return false;
    }

    // Runs fn(const Alg&) under the shared lock; false (fn not run) when the id is unknown.
    template <class Fn>
    bool Read(int32_t id, Fn&& fn) const {
        std::shared_lock lock(mutex_);
        const Alg* alg = FindLocked(id);
        if (alg == nullptr) return false;
        std::forward<Fn>(fn)(*alg);
        return true;
    }

    // Runs fn(Alg&) under the exclusive lock; false when the id is unknown.
    template <class Fn>
    bool Write(int32_t id, Fn&& fn) {
        std::unique_lock lock(mutex_);
        Alg* alg = FindLocked(id);
        if (alg == nullptr) return false;
        std::forward<Fn>(fn)(*alg);
        return true;
    }

    size_t Count() const {
        std::shared_lock lock(mutex_);
        return entries_.size();
    }

    // Frees every object (library start-up empties the table).
    void Clear() {
        std::vector<std::pair<int32_t, std::unique_ptr<Alg>>> doomed;
        std::unique_lock lock(mutex_);
        doomed.swap(entries_);
    }

  private:
    Alg* FindLocked(int32_t id) const {
        for (const auto& entry : entries_) {
            if (entry.first == id) return entry.second.get();
        }
        return nullptr;
    }

    mutable std::shared_mutex mutex_;
    std::vector<std::pair<int32_t, std::unique_ptr<Alg>>> entries_;
};

// The Corvane family of the TempAlgTable.
TempAlgArray<CrvnTempAlg>& CrvnTempAlgTable();

// Builds the lookup table of the Corvane handle `id` (CrvnTempAlg::ComputeLut) and gives its
// address to `lut` when that is not null; false for an unknown handle.
bool ComputeLutOf(int32_t id, double levelK, double rangeK, uint8_t** lut);

}  // namespace corvane
