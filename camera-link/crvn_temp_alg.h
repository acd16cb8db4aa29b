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

#include "camera-link/read_announcements.h"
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

    // The table behind Temperature, or null while it is not made yet.
    const double* MadeTemperatures() const { return temperatures_.load(std::memory_order_acquire); }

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
// at its own place (ids run on, so live ones rarely share one). A reader announces the place in
// a record of its own thread (camera-link/read_announcements.h) with plain stores only, or, in
// a read inside another one, counts itself in at the place: a close or a change from another
// thread takes the place out of reach and waits until no reader holds it instead of freeing or
// changing the object under them, and readers of other handles never meet it.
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
        // There is a free place: at most kCapacity of the kPlaces are taken. No reader uses the
        // object of a free place.
        Place* place = &places_[Home(id)];
        while (place->key.load(std::memory_order_relaxed) != 0) place = &places_[Next(place)];
        place->alg = std::move(alg);
        place->key.store(static_cast<uint32_t>(id), std::memory_order_release);
        count_.fetch_add(1, std::memory_order_relaxed);
        return id;
    }

    // Frees the object once no reader holds it.
    bool Remove(int32_t id) {
        std::unique_ptr<Alg> doomed;
        std::lock_guard lock(mutex_);
        Place* place = FindPlace(id);
        if (place == nullptr) return false;
        Empty(*place, doomed);
        count_.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    // Runs fn(const Alg&) while no writer holds the object; false (fn not run) when the id is
    // unknown. Takes no lock of the array, and writes nothing shared but the thread's own
    // record (a read inside another one: the place's count).
    template <class Fn>
    bool Read(int32_t id, Fn&& fn) const {
        const Place* place = FindPlace(id);
        if (place == nullptr) return false;
        const auto key = static_cast<uint32_t>(id);
        for (;;) {
            {
                const ReadAnnouncement announced(place);
                const Counted counted(*place, !announced.held());
                // Checked again once held: the place may have been emptied, taken or held by a
                // writer meanwhile.
                const uint32_t now = place->key.load(std::memory_order_seq_cst);
                if (now == key) [[likely]] {
                    std::forward<Fn>(fn)(static_cast<const Alg&>(*place->alg));
                    return true;
                }
                if (now != (key | kWriting)) return false;
            }
            WaitForWriter(*place, key | kWriting);
        }
    }

    // Read's light road, for callers whose every call counts (a conversion per pixel): runs
    // fn(const Alg&) -> bool when the thread can announce itself, the id sits at its own place
    // and no writer holds it. False when fn was not run or gave false: the caller then takes
    // Read. Makes no call but fn, so that a caller's road through it needs no stack frame when
    // fn makes none either.
    template <class Fn>
    bool ReadLight(int32_t id, Fn&& fn) const {
        std::atomic<const void*>* slot = FreeSlot();
        if (slot == nullptr) [[unlikely]]
            return false;
        // Ids below 1 go to a place whose key none of them is.
        const Place& place = id > 0 ? places_[Home(id)] : noPlace_;
        Announce(*slot, &place);
        const bool done = place.key.load(std::memory_order_seq_cst) == static_cast<uint32_t>(id) &&
                          std::forward<Fn>(fn)(static_cast<const Alg&>(*place.alg));
        Unannounce(*slot);
        return done;
    }

    // Runs fn(Alg&) with no reader in the object; false when the id is unknown.
    template <class Fn>
    bool Write(int32_t id, Fn&& fn) {
        std::lock_guard lock(mutex_);
        Place* place = FindPlace(id);
        if (place == nullptr) return false;
        const auto key = static_cast<uint32_t>(id);
        place->key.store(key | kWriting, std::memory_order_seq_cst);
        WaitForReaders(*place);
        struct Release {
            Place& place;
            uint32_t key;
            ~Release() { place.key.store(key, std::memory_order_release); }
        } release{*place, key};
        std::forward<Fn>(fn)(*place->alg);
        return true;
    }

    size_t Count() const { return count_.load(std::memory_order_relaxed); }

    // Frees every object (library start-up empties the table).
    void Clear() {
        std::lock_guard lock(mutex_);
        for (Place& place : places_) {
            std::unique_ptr<Alg> doomed;
            Empty(place, doomed);
        }
        count_.store(0, std::memory_order_relaxed);
    }

  private:
    static constexpr size_t kPlaces = 128;
    // Set in a place's key while a writer holds it (ids are positive, so the bit is free).
    static constexpr uint32_t kWriting = 0x80000000u;

    // A place of its own cache line, so that a writer's changes to one handle, or the counts
    // of nested readers, do not slow readers of another.
    struct alignas(64) Place {
        std::atomic<uint32_t> key{0};              // the id, 0 when free
        mutable std::atomic<uint32_t> counted{0};  // readers inside without an announcement
        std::unique_ptr<Alg> alg;
    };

    // A reader that cannot announce itself counts itself in at the place for its life.
    class Counted {
      public:
        Counted(const Place& place, bool needed) : place_(needed ? &place : nullptr) {
            if (place_ != nullptr) [[unlikely]]
                place_->counted.fetch_add(1, std::memory_order_seq_cst);
        }
        ~Counted() {
            if (place_ != nullptr) [[unlikely]]
                place_->counted.fetch_sub(1, std::memory_order_release);
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;

      private:
        const Place* place_;
    };

    static size_t Home(int32_t id) { return static_cast<uint32_t>(id) % kPlaces; }
    size_t Next(const Place* place) const {
        return (static_cast<size_t>(place - places_.data()) + 1) % kPlaces;
    }

    // Called once the place is out of reach (a seq_cst store of its key): returns when no
    // reader holds it.
    static void WaitForReaders(const Place& place) {
        WaitForAnnouncedReaders(&place);
        while (place.counted.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }

    // Takes the place out of reach and its object into `doomed` once no reader holds it; needs
    // mutex_.
    static void Empty(Place& place, std::unique_ptr<Alg>& doomed) {
        if (place.key.load(std::memory_order_relaxed) == 0) return;
        place.key.store(0, std::memory_order_seq_cst);
        WaitForReaders(place);
        doomed = std::move(place.alg);
    }

    // The place of `id`, also while a writer holds it (readers check it again once held). An
    // id is at its home place unless another one took it first.
    const Place* FindPlace(int32_t id) const {
        if (id <= 0) return nullptr;
        const auto key = static_cast<uint32_t>(id);
        const Place& home = places_[Home(id)];
        if ((home.key.load(std::memory_order_relaxed) & ~kWriting) == key) [[likely]]
            return &home;
        return ProbeFrom(Home(id), key);
    }
    [[gnu::noinline]] const Place* ProbeFrom(size_t home, uint32_t key) const {
        for (size_t probe = 1; probe < kPlaces; ++probe) {
            const Place& place = places_[(home + probe) % kPlaces];
            if ((place.key.load(std::memory_order_relaxed) & ~kWriting) == key) return &place;
        }
        return nullptr;
    }
    // The same for writers, which hold mutex_ (so no other writer holds the place).
    Place* FindPlace(int32_t id) { return const_cast<Place*>(std::as_const(*this).FindPlace(id)); }

    // A reader waits, holding nothing, until the writer that holds the place is done.
    [[gnu::noinline, gnu::cold]] static void WaitForWriter(const Place& place, uint32_t held) {
        while (place.key.load(std::memory_order_relaxed) == held) std::this_thread::yield();
    }

    std::mutex mutex_;  // writers
    std::array<Place, kPlaces> places_;
    const Place noPlace_{{1}, {0}, nullptr};
    std::atomic<size_t> count_{0};
};

// The Corvane family of the TempAlgTable: made before any code runs and never destroyed (see
// platform/immortal.h why), without the guard of a function-local object, which every
// conversion call would pass.
union CrvnTempAlgTableStorage {
    constexpr CrvnTempAlgTableStorage() : table() {}
    ~CrvnTempAlgTableStorage() {}
    TempAlgArray<CrvnTempAlg> table;
};
extern constinit CrvnTempAlgTableStorage g_crvnTempAlgTable __attribute__((visibility("hidden")));
inline TempAlgArray<CrvnTempAlg>& CrvnTempAlgTable() {
    return g_crvnTempAlgTable.table;
}

// Builds the lookup table of the Corvane handle `id` (CrvnTempAlg::ComputeLut) and gives its
// address to `lut` when that is not null; false for an unknown handle.
bool ComputeLutOf(int32_t id, double levelK, double rangeK, uint8_t** lut);

}  // namespace corvane
