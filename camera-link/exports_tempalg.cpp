// The crvn_tempalg_* exports: handle checks, presets and the exception boundary around
// CrvnTempAlg.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "camera-link/crvn_temp_alg.h"
#include "corvane.h"

namespace {

using corvane::CrvnTempAlg;
using corvane::CrvnTempAlgTable;

// Runs the export body; nothing thrown crosses into the caller.
template <class Body>
int32_t Guarded(int32_t onThrow, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onThrow;
    }
}

// Runs fn(const CrvnTempAlg&) -> result for a registered handle, else -125.
template <class Fn>
int32_t WithHandle(int32_t handle, Fn&& fn) {
    int32_t result = LINK_ERR_BAD_TEMPALG;
    CrvnTempAlgTable().Read(handle, [&](const CrvnTempAlg& alg) { result = fn(alg); });
    return result;
}

// As WithHandle, for the exports that read the lookup table.
template <class Fn>
int32_t WithLut(int32_t handle, Fn&& fn) {
    return WithHandle(handle, [&](const CrvnTempAlg& alg) {
        return alg.HasLut() ? fn(alg) : static_cast<int32_t>(LINK_ERR_NO_LUT);
    });
}

// The full road of crvn_tempalg_gettemp_frompixel; the answer is written once it is known, the
// presets only when there is none (the same bytes in the end).
[[gnu::noinline]] int32_t GetTempFromPixel(int32_t handle, uint16_t value, int32_t* flag,
                                           double* tempK) noexcept {
    const auto refuse = [&](int32_t result) {
        if (flag != nullptr) *flag = -1;
        if (tempK != nullptr) *tempK = 0.0;
        return result;
    };
    try {
        double temp = 0.0;
        if (!CrvnTempAlgTable().Read(
                handle, [&](const CrvnTempAlg& alg) { temp = alg.Temperature(value); }))
            return refuse(LINK_ERR_BAD_TEMPALG);
        if (flag == nullptr || tempK == nullptr) return refuse(LINK_ERR_FAILED);
        *tempK = temp;
        *flag = 0;
        return LINK_OK;
    } catch (...) {
        return refuse(LINK_ERR_FAILED);
    }
}

}  // namespace

extern "C" {

CRVN_API int32_t CRVN_CALL crvn_tempalg_init(const void* header) {
    return Guarded(0, [&] {
        if (header == nullptr) return 0;
        std::unique_ptr<CrvnTempAlg> alg(new (std::nothrow)
                                             CrvnTempAlg(static_cast<const uint8_t*>(header)));
        return CrvnTempAlgTable().Add(std::move(alg));
    });
}

CRVN_API int32_t CRVN_CALL crvn_tempalg_close_handle(int32_t handle) {
    return Guarded(LINK_ERR_FAILED, [&] {
        return CrvnTempAlgTable().Remove(handle) ? LINK_OK : LINK_ERR_BAD_TEMPALG;
    });
}

// Called once per pixel by applications that convert whole frames. Its common road, a handle at
// its place with its table made, runs without a stack frame; everything else goes the full road.
CRVN_API int32_t CRVN_CALL crvn_tempalg_gettemp_frompixel(int32_t handle, int32_t raw,
                                                          int32_t* flag, double* tempK) {
    // The table has entries for 16-bit values only.
    const auto value = static_cast<uint16_t>(std::clamp(raw, 0, 65535));
    double temp;
    // One test for both pointers: every branch of this road costs.
    if (((flag != nullptr) & (tempK != nullptr)) &&
        CrvnTempAlgTable().ReadLight(handle, [&](const CrvnTempAlg& alg) {
            const double* table = alg.MadeTemperatures();
            if (table == nullptr) return false;
            temp = table[value];
            return true;
        })) [[likely]] {
        *tempK = temp;
        *flag = 0;
        return LINK_OK;
    }
    return GetTempFromPixel(handle, value, flag, tempK);
}

CRVN_API int32_t CRVN_CALL crvn_tempalg_getpixel_fromtemp(int32_t handle, double tempK,
                                                          int32_t* raw) {
    if (raw != nullptr) *raw = 0;
    return Guarded(LINK_ERR_FAILED, [&] {
        return WithHandle(handle, [&](const CrvnTempAlg& alg) -> int32_t {
            if (raw == nullptr) return LINK_ERR_FAILED;
            *raw = alg.TempToValue(tempK);
            return LINK_OK;
        });
    });
}

CRVN_API int32_t CRVN_CALL crvn_tempalg_getpixel8_fromtemp(int32_t handle, double tempK,
                                                           uint8_t* value) {
    if (value != nullptr) *value = 0;
    return Guarded(LINK_ERR_FAILED, [&] {
        return WithLut(handle, [&](const CrvnTempAlg& alg) -> int32_t {
            if (value == nullptr) return LINK_ERR_FAILED;
            *value = alg.Lut[alg.TempToValue(tempK)];
            return LINK_OK;
        });
    });
}

CRVN_API int32_t CRVN_CALL crvn_tempalg_gettemp_frompixel8(int32_t handle, uint8_t value,
                                                           double* tempK) {
    if (tempK != nullptr) *tempK = -273.15;
    return Guarded(LINK_ERR_FAILED, [&] {
        return WithLut(handle, [&](const CrvnTempAlg& alg) -> int32_t {
            if (tempK == nullptr) return LINK_ERR_FAILED;
            const int32_t raw = alg.RawOfLutValue(value);
            if (raw < 0) return LINK_ERR_FAILED;
            *tempK = alg.Temperature(static_cast<uint16_t>(raw));
            return LINK_OK;
        });
    });
}

CRVN_API int32_t CRVN_CALL crvn_tempalg_compute_lut(int32_t handle, double levelK, double rangeK,
                                                    uint8_t** lut) {
    return Guarded(LINK_ERR_FAILED, [&] {
        return corvane::ComputeLutOf(handle, levelK, rangeK, lut) ? LINK_OK : LINK_ERR_BAD_TEMPALG;
    });
}

CRVN_API int32_t CRVN_CALL crvn_tempalg_image16bit_tovideoimage(int32_t handle,
                                                                VideoImageRec* image,
                                                                int32_t /*reserved*/) {
    return Guarded(LINK_ERR_FAILED, [&] {
        return WithLut(handle, [&](const CrvnTempAlg& alg) -> int32_t {
            if (image == nullptr || image->Source == nullptr || image->Destination == nullptr) {
                return LINK_ERR_FAILED;
            }
            alg.MapImage(image->Source, image->Destination);
            return LINK_OK;
        });
    });
}

CRVN_API int32_t CRVN_CALL crvn_tempalg_img16bit_tovideoimage(int32_t handle,
                                                              const uint16_t* pixels,
                                                              uint8_t* destination) {
    return Guarded(LINK_ERR_FAILED, [&] {
        return WithLut(handle, [&](const CrvnTempAlg& alg) -> int32_t {
            if (pixels == nullptr || destination == nullptr) return LINK_ERR_FAILED;
            alg.MapImage(pixels, destination);
            return LINK_OK;
        });
    });
}

}  // extern "C"
