// The hdz_tempalg_* exports: handle checks, presets and the exception boundary around
// HdzTempAlg.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "camera-link/cam_slots.h"
#include "camera-link/hdz_temp_alg.h"
#include "corvane.h"

namespace {

using corvane::GuardExport;
using corvane::HdzTempAlg;
using corvane::HdzTempAlgTable;

// Preset for temperature results in °C; it stays in the caller's variable when a conversion is
// refused.
constexpr double kAbsoluteZeroC = -273.15;

// Runs fn(const HdzTempAlg&) -> result for a registered handle, else -125.
template <class Fn>
int32_t WithHandle(int32_t handle, Fn&& fn) {
    // Read runs the lambda only for a registered handle, so this value survives exactly when the
    // handle is unknown.
    int32_t result = LINK_ERR_BAD_TEMPALG;
    HdzTempAlgTable().Read(handle, [&](const HdzTempAlg& alg) { result = fn(alg); });
    return result;
}

// As WithHandle, for the exports that read the lookup table.
template <class Fn>
int32_t WithLut(int32_t handle, Fn&& fn) {
    // The table test and fn share one Read call, so both see the same object.
    return WithHandle(handle, [&](const HdzTempAlg& alg) {
        return alg.HasLut() ? fn(alg) : static_cast<int32_t>(LINK_ERR_NO_LUT);
    });
}

// Converts without limiting raw to 16 bits. The flag is -1 below the second calibration point, 1
// above the last and 0 between them; the temperature is computed in all three cases, by
// extrapolation where needed.
int32_t TempCOfRaw(const HdzTempAlg& alg, int32_t raw, int32_t* rangeFlag, double* tempC) {
    if (rangeFlag == nullptr || tempC == nullptr) return LINK_ERR_FAILED;
    *tempC = alg.ValueToTempC(static_cast<float>(raw));
    *rangeFlag = alg.RangeFlag(raw);
    return LINK_OK;
}

}  // namespace

extern "C" {

// The result is a handle, so a null header, a failed allocation, an unusable calibration and an
// exception are all reported as 0. The header must hold 744 bytes and may be released after the
// call.
CRVN_API int32_t CRVN_CALL hdz_tempalg_init(const void* header) {
    try {
        if (header == nullptr) return 0;
        std::unique_ptr<HdzTempAlg> alg(new (std::nothrow)
                                            HdzTempAlg(static_cast<const uint8_t*>(header)));
        // The conversions rely on this test. With a single point LastPoint is 0 and the interval
        // search would return index -1; two points with equal raw values would divide by zero and
        // make Gain infinite. Both are refused here.
        if (alg == nullptr || !alg->Usable()) return 0;
        return HdzTempAlgTable().Add(std::move(alg));
    } catch (...) {
        return 0;
    }
}

CRVN_API int32_t CRVN_CALL hdz_tempalg_close_handle(int32_t handle) {
    return GuardExport(
        [&] { return HdzTempAlgTable().Remove(handle) ? LINK_OK : LINK_ERR_BAD_TEMPALG; });
}

CRVN_API int32_t CRVN_CALL hdz_tempalg_gettemp_frompixel(int32_t handle, int32_t raw,
                                                         int32_t* rangeFlag, double* tempC) {
    // The presets are written before the handle is looked up, so an unknown handle leaves -1 and
    // -273.15 behind. Because the pointers are tested later, an unknown handle takes precedence
    // over a null pointer in the result.
    if (rangeFlag != nullptr) *rangeFlag = -1;
    if (tempC != nullptr) *tempC = kAbsoluteZeroC;
    return GuardExport([&] {
        return WithHandle(
            handle, [&](const HdzTempAlg& alg) { return TempCOfRaw(alg, raw, rangeFlag, tempC); });
    });
}

CRVN_API int32_t CRVN_CALL hdz_tempalg_getpixel_fromtemp(int32_t handle, double tempC,
                                                         int32_t* raw) {
    if (raw != nullptr) *raw = 0;
    return GuardExport([&] {
        return WithHandle(handle, [&](const HdzTempAlg& alg) -> int32_t {
            if (raw == nullptr) return LINK_ERR_FAILED;
            *raw = HdzTempAlg::ToPixel(alg.TempToValue(static_cast<float>(tempC)) + 0.5f);
            return LINK_OK;
        });
    });
}

// Looks up the entry of the truncated raw value, without the 0.5 used by
// hdz_tempalg_getpixel_fromtemp: 1000.6 selects entry 1000. ToPixel keeps the index inside the
// table.
CRVN_API int32_t CRVN_CALL hdz_tempalg_getpixel8_fromtemp(int32_t handle, double tempC,
                                                          uint8_t* value) {
    if (value != nullptr) *value = 0;
    return GuardExport([&] {
        return WithLut(handle, [&](const HdzTempAlg& alg) -> int32_t {
            if (value == nullptr) return LINK_ERR_FAILED;
            *value = alg.Lut[static_cast<size_t>(
                HdzTempAlg::ToPixel(alg.TempToValue(static_cast<float>(tempC))))];
            return LINK_OK;
        });
    });
}

CRVN_API int32_t CRVN_CALL hdz_tempalg_gettemp_frompixel8(int32_t handle, uint8_t value,
                                                          double* tempC) {
    if (tempC != nullptr) *tempC = kAbsoluteZeroC;
    return GuardExport([&] {
        return WithLut(handle, [&](const HdzTempAlg& alg) -> int32_t {
            if (tempC == nullptr) return LINK_ERR_FAILED;
            const int32_t raw = corvane::RawOfLutValue(alg.Lut.get(), value);
            // A negative value means that no raw value was found for this entry; the preset of
            // -273.15 then stays in tempC.
            if (raw < 0) return LINK_ERR_FAILED;
            int32_t rangeFlag = 0;
            return TempCOfRaw(alg, raw, &rangeFlag, tempC);
        });
    });
}

// Must run before the exports that use WithLut, which otherwise return LINK_ERR_NO_LUT. A level of
// 293.15 K with a range of 20 spans 10 to 30 °C. It goes through Write because it changes the
// object; a further call refills the same table.
CRVN_API int32_t CRVN_CALL hdz_tempalg_compute_lut(int32_t handle, double levelK, double range,
                                                   int32_t /*reserved*/) {
    return GuardExport([&] {
        const bool found = HdzTempAlgTable().Write(
            handle, [&](HdzTempAlg& alg) { alg.ComputeLut(levelK, range); });
        return found ? LINK_OK : LINK_ERR_BAD_TEMPALG;
    });
}

CRVN_API int32_t CRVN_CALL hdz_tempalg_image16bit_tovideoimage(int32_t handle, VideoImageRec* image,
                                                               uint8_t* clearDestination) {
    return GuardExport([&] {
        return WithLut(handle, [&](const HdzTempAlg& alg) -> int32_t {
            if (image == nullptr) return LINK_ERR_FAILED;
            // This export takes the size from the record's own head, not from the handle.
            const size_t pixels = static_cast<size_t>(corvane::ulx::Width.Get(image->Head)) *
                                  corvane::ulx::Height.Get(image->Head);
            // An empty image succeeds before the buffer pointers are looked at, so they may be
            // null in that case.
            if (pixels == 0) return LINK_OK;
            if (clearDestination == nullptr || image->Source == nullptr ||
                image->Destination == nullptr) {
                return LINK_ERR_FAILED;
            }
            // One byte per pixel is set, so a head of 320 by 240 needs 76800 bytes here. Filling
            // comes before mapping, so the mapped image survives if both pointers name the same
            // buffer.
            std::memset(clearDestination, 0xFF, pixels);
            corvane::MapThroughLut(alg.Lut.get(), image->Source, image->Destination, pixels);
            return LINK_OK;
        });
    });
}

// The size comes from the header given to hdz_tempalg_init. Both buffers must hold Width times
// Height pixels, 16-bit in the source and 8-bit in the destination.
CRVN_API int32_t CRVN_CALL hdz_tempalg_img16bit_tovideoimage(int32_t handle, const uint16_t* pixels,
                                                             uint8_t* destination) {
    return GuardExport([&] {
        return WithLut(handle, [&](const HdzTempAlg& alg) -> int32_t {
            if (pixels == nullptr || destination == nullptr) return LINK_ERR_FAILED;
            corvane::MapThroughLut(
                alg.Lut.get(), pixels, destination,
                static_cast<size_t>(alg.Width) * static_cast<size_t>(alg.Height));
            return LINK_OK;
        });
    });
}

}  // extern "C"
