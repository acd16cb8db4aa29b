// Temperature conversion of one Corvane header (the object behind a crvn_tempalg handle), and
// the TempAlgTable that maps the 32-bit conversion handles of the camera link to their objects.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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

// One family's array of the TempAlgTable: up to 100 objects, each under its id. An id is found
// at its own place (ids run on, so live ones rarely share one), and a reader of a handle counts
// itself in at that place only: a close from another thread waits until the readers there are
// done instead of freeing the object under them, and readers of other handles never meet it.
template <class Alg>
class TempAlgArray {
  public:
    static constexpr size_t kCapacity = 100;

    TempAlgArray() = default;
    TempAlgArray(const TempAlgArray&) = delete;
    TempAlgArray& operator=(const TempAlgArray&) = delete;

    // Registers `alg` and returns its id; 0 (and `alg` is freed) when the array is full.
    int32_t Add(std::unique_ptr<Alg> alg) {
        if (alg == nullptr) return 0;
        std::lock_guard lock(mutex_);
        if (count_.load(std::memory_order_relaxed) >= kCapacity) return 0;
        int32_t id;
        do {
            id = NextTempAlgId();
        } while (FindPlace(id) != nullptr);
        // There is a free place: at most kCapacity of the kPlaces are taken.
        Place* place = &places_[Home(id)];
        while (place->id.load(std::memory_order_relaxed) != 0) place = &places_[Next(place)];
        Exclusive(*place, [&] {
            place->alg = std::move(alg);
            place->id.store(id, std::memory_order_relaxed);
        });
        count_.fetch_add(1, std::memory_order_relaxed);
        return id;
    }

    // Frees the object once no reader holds it.
    bool Remove(int32_t id) {
        std::unique_ptr<Alg> doomed;
        std::lock_guard lock(mutex_);
        Place* place = FindPlace(id);
        if (place == nullptr) return false;
        Exclusive(*place, [&] {
            place->id.store(0, std::memory_order_relaxed);
            doomed = std::move(place->alg);
        });
        count_.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    // Runs fn(const Alg&) while no writer holds the object; false (fn not run) when the id is
    // unknown. Takes no lock of the array.
    template <class Fn>
    bool Read(int32_t id, Fn&& fn) const {
        if (id == 0) return false;
        size_t at = Home(id);
        for (size_t probe = 0; probe < kPlaces; ++probe, at = (at + 1) % kPlaces) {
            const Place& place = places_[at];
            if (place.id.load(std::memory_order_relaxed) != id) continue;
            const Reader reader(place);
            // Checked again inside: the place may have been emptied or taken meanwhile.
            if (place.id.load(std::memory_order_relaxed) != id) continue;
            std::forward<Fn>(fn)(static_cast<const Alg&>(*place.alg));
            return true;
        }
        return false;
    }

    // Runs fn(Alg&) with no reader in the object; false when the id is unknown.
    template <class Fn>
    bool Write(int32_t id, Fn&& fn) {
        std::lock_guard lock(mutex_);
        Place* place = FindPlace(id);
        if (place == nullptr) return false;
        Exclusive(*place, [&] { std::forward<Fn>(fn)(*place->alg); });
        return true;
    }

    size_t Count() const { return count_.load(std::memory_order_relaxed); }

    // Frees every object (library start-up empties the table).
    void Clear() {
        std::lock_guard lock(mutex_);
        for (Place& place : places_) {
            std::unique_ptr<Alg> doomed;
            Exclusive(place, [&] {
                place.id.store(0, std::memory_order_relaxed);
                doomed = std::move(place.alg);
            });
        }
        count_.store(0, std::memory_order_relaxed);
    }

  private:
    static constexpr size_t kPlaces = 128;
    // users: twice the readers inside, plus 1 while a writer holds the place.
    static constexpr uint32_t kWriter = 1, kOneReader = 2;

    // A place of its own cache line, so that readers of one handle do not slow another's.
    struct alignas(64) Place {
        std::atomic<int32_t> id{0};
        mutable std::atomic<uint32_t> users{0};
        std::unique_ptr<Alg> alg;
    };

    // Counts a reader in for its life, once no writer holds the place.
    class Reader {
      public:
        explicit Reader(const Place& place) : place_(place) {
            uint32_t users = place_.users.load(std::memory_order_relaxed);
            for (;;) {
                if (users & kWriter) {
                    std::this_thread::yield();
                    users = place_.users.load(std::memory_order_relaxed);
                } else if (place_.users.compare_exchange_weak(users, users + kOneReader,
                                                              std::memory_order_acquire,
                                                              std::memory_order_relaxed)) {
                    return;
                }
            }
        }
        ~Reader() { place_.users.fetch_sub(kOneReader, std::memory_order_release); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

      private:
        const Place& place_;
    };

    static size_t Home(int32_t id) { return static_cast<uint32_t>(id) % kPlaces; }
    size_t Next(const Place* place) const {
        return (static_cast<size_t>(place - places_.data()) + 1) % kPlaces;
    }

    // Runs fn with the place held against readers: new ones wait, those inside are waited for.
    // Writers are one at a time (mutex_).
    template <class Fn>
    static void Exclusive(Place& place, Fn&& fn) {
        place.users.fetch_or(kWriter, std::memory_order_acquire);
        while (place.users.load(std::memory_order_acquire) != kWriter) std::this_thread::yield();
        struct Release {
            Place& place;
            ~Release() { place.users.store(0, std::memory_order_release); }
        } release{place};
        std::forward<Fn>(fn)();
    }

    // The place of a live id; needs mutex_.
    Place* FindPlace(int32_t id) {
        if (id == 0) return nullptr;
        size_t at = Home(id);
        for (size_t probe = 0; probe < kPlaces; ++probe, at = (at + 1) % kPlaces)
            if (places_[at].id.load(std::memory_order_relaxed) == id) return &places_[at];
        return nullptr;
    }

    std::mutex mutex_;  // writers
    std::array<Place, kPlaces> places_;
    std::atomic<size_t> count_{0};
};

// The Corvane family of the TempAlgTable.
TempAlgArray<CrvnTempAlg>& CrvnTempAlgTable();

// Builds the lookup table of the Corvane handle `id` (CrvnTempAlg::ComputeLut) and gives its
// address to `lut` when that is not null; false for an unknown handle.
bool ComputeLutOf(int32_t id, double levelK, double rangeK, uint8_t** lut);

}  // namespace corvane
