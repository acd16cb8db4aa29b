/*
 * Keeps the shared colour settings behind a mutex, converts them to and from a fixed little-endian
 * block, and turns them into the numbers that pixel correction needs. TakeColourSnapshot copies
 * the settings under the lock and MakeSnapshot derives the contrast matrix from that copy, so an
 * image working from a snapshot does not see later changes. ApplyColorMatrix computes one pixel
 * straight from the snapshot, while ColourCorrector spreads the same products into tables. The
 * gamma curve is a separate table that depends on gamma alone.
 */
#include "camera-link/vis_colour.h"

#include <cmath>
#include <mutex>

#include "platform/bytes.h"
#include "platform/immortal.h"

namespace corvane {

namespace {

struct ColourStore {
    std::mutex lock;
    ColourSettings settings;
};

ColourStore& Store() {
    return platform::Immortal<ColourStore>();
}

}  // namespace

VisColorBlock EncodeColourSettings(const ColourSettings& s) {
    VisColorBlock block{};
    uint8_t* b = block.data();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // The matrix is stored row by row in 8-byte doubles: row 1, column 2 lies 8 * (3 + 2)
            // = 40 bytes in. DecodeColourSettings must use the same layout.
            platform::StoreLEDouble(b + vis::kMatrixOffset + 8 * (3 * row + col),
                                    s.FarbKorrMatrix[row][col]);
        }
        platform::StoreLEDouble(b + vis::kOffsetOffset + 8 * row, s.FarbOffset[row]);
    }
    platform::StoreLEDouble(b + vis::kKontrastOffset, s.FarbKontrast);
    platform::StoreLE32(b + vis::kFarbKorrOffset, static_cast<uint32_t>(s.FarbKorr));
    platform::StoreLE32(b + vis::kWeissAbglOffset, static_cast<uint32_t>(s.WeissAbgl));
    platform::StoreLE32(b + vis::kBelZeitAbglOffset, static_cast<uint32_t>(s.BelZeitAbgl));
    platform::StoreLEDouble(b + vis::kGammaOffset, s.Gamma);
    return block;
}

ColourSettings DecodeColourSettings(const uint8_t* b) {
    ColourSettings s;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            s.FarbKorrMatrix[row][col] =
                platform::LoadLEDouble(b + vis::kMatrixOffset + 8 * (3 * row + col));
        }
        s.FarbOffset[row] = platform::LoadLEDouble(b + vis::kOffsetOffset + 8 * row);
    }
    s.FarbKontrast = platform::LoadLEDouble(b + vis::kKontrastOffset);
    s.FarbKorr = static_cast<int32_t>(platform::LoadLE32(b + vis::kFarbKorrOffset));
    s.WeissAbgl = static_cast<int32_t>(platform::LoadLE32(b + vis::kWeissAbglOffset));
    s.BelZeitAbgl = static_cast<int32_t>(platform::LoadLE32(b + vis::kBelZeitAbglOffset));
    s.Gamma = platform::LoadLEDouble(b + vis::kGammaOffset);
    return s;
}

ColourSnapshot MakeSnapshot(const ColourSettings& settings) {
    ColourSnapshot snapshot;
    snapshot.settings = settings;
    const double c = settings.FarbKontrast;
    for (int row = 0; row < 3; ++row) {
        double offDiagonal = 0.0;
        for (int col = 0; col < 3; ++col) {
            if (col == row) continue;
            offDiagonal += settings.FarbKorrMatrix[row][col];
            snapshot.ContrastMatrix[row][col] = settings.FarbKorrMatrix[row][col] * c;
        }
        // With the default row 0 and c = 1.2, the off-diagonal sum is -0.727, so the diagonal
        // becomes 1.727 + 0.2 * 0.727 = 1.8724; the scaled others add up to -0.8724 and the row
        // still sums to 1.
        snapshot.ContrastMatrix[row][row] =
            settings.FarbKorrMatrix[row][row] - (c - 1.0) * offDiagonal;
    }
    return snapshot;
}

ColourSnapshot TakeColourSnapshot() {
    ColourSettings settings;
    {
        // Only the copy needs the lock; the matrix is worked out after it is released.
        std::lock_guard<std::mutex> guard(Store().lock);
        settings = Store().settings;
    }
    return MakeSnapshot(settings);
}

void SetColourSettings(const ColourSettings& settings) {
    std::lock_guard<std::mutex> guard(Store().lock);
    Store().settings = settings;
}

void SwitchExposureOff() {
    std::lock_guard<std::mutex> guard(Store().lock);
    // Changes the one field in place, so a replacement made by another thread just before is not
    // overwritten with older values.
    Store().settings.BelZeitAbgl = 0;
}

void ApplyColorMatrix(const ColourSnapshot& colour, uint8_t& r, uint8_t& g, uint8_t& b) {
    const double* offset = colour.settings.FarbOffset;
    const double x[3] = {r + offset[0], g + offset[1], b + offset[2]};
    uint8_t out[3];
    for (int k = 0; k < 3; ++k) {
        const double* m = colour.ContrastMatrix[k];
        double v = m[0] * x[0] + m[1] * x[1] + m[2] * x[2];
        // Written as a negated comparison because every ordered comparison with not-a-number is
        // false.
        if (!(v >= 0.0)) v = 0.0;  // also not a number
        if (v > 255.0) v = 255.0;
        // Adding 0.5 before truncation rounds to nearest; the limit of 255 above keeps the sum at
        // 255.5 or less, which still fits the byte.
        out[k] = static_cast<uint8_t>(v + 0.5);
    }
    r = out[0];
    g = out[1];
    b = out[2];
}

ColourCorrector::ColourCorrector(const ColourSnapshot& colour) {
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 3; ++j) {
            for (int v = 0; v < 256; ++v) {
                // The offset is folded into the table index's value, so Apply needs just three
                // lookups and two additions per channel.
                const double x = v + colour.settings.FarbOffset[j];
                products_[k][j][v] = colour.ContrastMatrix[k][j] * x;
            }
        }
    }
}

GammaCurve MakeGammaCurve(double gamma) {
    GammaCurve curve;
    // Not-a-number fails the first comparison and leaves the curve inactive; the table is then the
    // identity.
    curve.active = gamma > 0.01 && gamma != 1.0;
    for (int v = 0; v < 256; ++v) {
        double value = v;
        if (curve.active) {
            value = 255.0 * std::pow(v / 255.0, 1.0 / gamma);
            if (value > 255.0) value = 255.0;
            // The cast below truncates, so this small addition keeps a result such as 99.9999 from
            // dropping to 99. It does not round: gamma 2 takes 64 to about 127.75, then 127.85,
            // stored as 127.
            value += 0.1;
        }
        curve.table[static_cast<size_t>(v)] = static_cast<uint8_t>(value);
    }
    return curve;
}

}  // namespace corvane
