// The library's colour correction of the visible image: the settings read from [VIS] of
// Corvane.ini (and set through crvn_setvisbild_farbkorr), the 124-byte block the exports trade
// them in, the contrast-scaled matrix derived from them, ApplyColorMatrix and the gamma curve.
// The settings are shared by every caller: each image takes one snapshot of them.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane {

struct ColourSettings {
    int FarbKorr = 1;     // apply the colour correction
    int BelZeitAbgl = 0;  // automatic exposure
    int WeissAbgl = 0;    // automatic white balance
    double Gamma = 1.0;
    double FarbKontrast = 1.0;
    // Row 0 makes red, row 1 green, row 2 blue; columns red, green, blue.
    double FarbKorrMatrix[3][3] = {
        {1.727, -0.508, -0.219}, {-0.418, 1.516, -0.098}, {-0.230, -0.266, 1.496}};
    double FarbOffset[3] = {-16.0, -16.0, -16.0};
};

// VisColorSettings: the block as the exports hand it over (little-endian, no padding; Gamma
// lies unaligned at 116).
constexpr size_t kVisColorSettingsBytes = 124;
namespace vis {
constexpr size_t kMatrixOffset = 0;   // 9 doubles
constexpr size_t kOffsetOffset = 72;  // 3 doubles
constexpr size_t kKontrastOffset = 96;
constexpr size_t kFarbKorrOffset = 104;
constexpr size_t kWeissAbglOffset = 108;
constexpr size_t kBelZeitAbglOffset = 112;
constexpr size_t kGammaOffset = 116;
}  // namespace vis
using VisColorBlock = std::array<uint8_t, kVisColorSettingsBytes>;
VisColorBlock EncodeColourSettings(const ColourSettings& settings);
ColourSettings DecodeColourSettings(const uint8_t* block);

// One image's view of the settings, with the ContrastMatrix: off-diagonal entries times the
// contrast c, each diagonal entry less (c - 1) times the two off-diagonal entries of its row,
// so that every row keeps its sum and grey stays grey.
struct ColourSnapshot {
    ColourSettings settings;
    double ContrastMatrix[3][3] = {};
};
ColourSnapshot MakeSnapshot(const ColourSettings& settings);

// The library's settings: a snapshot, a replacement, and the exposure control switching itself
// off; safe from any thread.
ColourSnapshot TakeColourSnapshot();
void SetColourSettings(const ColourSettings& settings);
void SwitchExposureOff();

// The colour correction of three bytes in place: offsets, then the contrast matrix, each result
// held to 0..255 (not-a-number results become 0) and rounded.
void ApplyColorMatrix(const ColourSnapshot& colour, uint8_t& r, uint8_t& g, uint8_t& b);

// ApplyColorMatrix for a whole image: the nine products of the matrix with each offset byte
// value come from tables made once, then summed in the same order, so every byte comes out as
// ApplyColorMatrix gives it.
class ColourCorrector {
  public:
    explicit ColourCorrector(const ColourSnapshot& colour);
    void Apply(uint8_t& r, uint8_t& g, uint8_t& b) const {
        const unsigned red = r, green = g, blue = b;
        const uint8_t outRed = Channel(0, red, green, blue);
        const uint8_t outGreen = Channel(1, red, green, blue);
        const uint8_t outBlue = Channel(2, red, green, blue);
        r = outRed;
        g = outGreen;
        b = outBlue;
    }

  private:
    uint8_t Channel(int k, unsigned r, unsigned g, unsigned b) const {
        const double v = products_[k][0][r] + products_[k][1][g] + products_[k][2][b];
        // Held to 0..255 without branches, which a picture's colours would keep mispredicting:
        // the processor's maximum gives its second operand for not-a-number, so that becomes 0
        // as well.
        const __m128d held =
            _mm_min_sd(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()), _mm_set_sd(255.0));
        return static_cast<uint8_t>(_mm_cvttsd_si32(_mm_add_sd(held, _mm_set_sd(0.5))));
    }

    double products_[3][3][256];
};

// The gamma curve of the isochronous image as a table of the 256 byte values; `active` is false
// when it leaves every byte as it is (gamma 1, at most 0.01, or not a number).
struct GammaCurve {
    bool active = false;
    std::array<uint8_t, 256> table{};
};
GammaCurve MakeGammaCurve(double gamma);

}  // namespace corvane
