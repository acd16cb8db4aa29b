/*
 * Builds a complete 1728-byte header from constants, field by field through the accessors of
 * namespace ulx, and on request a horizontal ramp as the picture to go with it. The bytes are
 * zeroed first, so a header field that gets no value here reads as zero. Picture and table fit
 * together: LookupTempTable turns the ramp's first value, 20000, into entry 78 plus 32/256, which
 * is 301.275 K.
 */
#include "protocol/ulx_header.h"

#include <bit>

namespace corvane {

namespace {

// Words that no reader interprets but that a made-up header still carries with fixed values.
constexpr platform::HeaderField<float> kReserved1172{1172};
constexpr platform::HeaderField<uint16_t> kReserved1636{1636};
constexpr platform::HeaderField<uint8_t> kReserved1727{1727};

// 2001-03-08 11:16:58 as days since 1899-12-30.
constexpr double kSyntheticDateTime = 36958.0 + 40618.0 / 86400.0;

}  // namespace

// The buffers belong to the caller and their sizes are not checked: `image` needs room for 320 x
// 240 = 76800 values.
int SyntheticHeader(uint8_t* header, uint16_t* image) {
    if (header == nullptr) return -1;
    std::memset(header, 0, kUlxHeaderSize);

    ulx::PixelFormat.Set(header, 2);
    ulx::Width.Set(header, kSyntheticImageWidth);
    ulx::Height.Set(header, kSyntheticImageHeight);
    // The last column and row are indices counted from 0, so they are 319 and 239 here.
    ulx::LastColumn.Set(header, kSyntheticImageWidth - 1);
    ulx::LastRow.Set(header, kSyntheticImageHeight - 1);
    ulx::Emissivity.Set(header, 1.0f);
    ulx::Distance.Set(header, 2.0f);
    ulx::EnvTemp.Set(header, 293.15f);
    ulx::Absorption.Set(header, 0.0f);
    ulx::PathTemp.Set(header, 293.15f);
    // Neither 100 nor 101: the grabber library treats such a header as of unknown layout.
    ulx::HeaderVersion.Set(header, std::bit_cast<uint32_t>(1.0f));
    ulx::LambdaSP.Set(header, 12.0f);
    ulx::deltaLambda.Set(header, 4.0f);
    ulx::CalibKind.Set(header, 9);
    ulx::CalibCount.Set(header, kTempTableEntries);
    for (int i = 0; i < kTempTableEntries; ++i) {
        // Entry i is i + 223.15 K, up to 479.15 K at entry 256. That last entry is needed as the
        // upper neighbour for raw values from 0xFF00.
        ulx::TempTable.Set(header, i, static_cast<float>(i + 273.15 - 50));
    }
    ulx::CamTemp.Set(header, 293.15f);
    for (size_t k = 0; k < ulx::InnerTemps.Count(); ++k) {
        // Each value differs from the next by 1 K, from 294.15 to 298.15.
        ulx::InnerTemps.Set(header, k, static_cast<float>(293.15 + static_cast<double>(k + 1)));
    }
    kReserved1172.Set(header, 20.0f);
    ulx::RangeMin.Set(header, 253.15f);
    ulx::RangeMax.Set(header, 433.15f);
    ulx::CameraName.Set(header, "Corvane");
    ulx::CameraType.Set(header, "crvn");
    ulx::CameraSerial.Set(header, "00000");
    ulx::LensName.Set(header, "lens");
    ulx::LensText.Set(header, " ");
    ulx::LensSerial.Set(header, "00000");
    ulx::LensValue1.Set(header, 30.0f);
    ulx::LensValue2.Set(header, 20.0f);
    ulx::FilterName.Set(header, "filter");
    ulx::FilterText.Set(header, " ");
    ulx::FilterSerial.Set(header, "00000");
    ulx::ApertureName.Set(header, "apert");
    ulx::ApertureText.Set(header, " ");
    ulx::ApertureSerial.Set(header, "00000");
    ulx::CalibName.Set(header, "dummy");
    ulx::CalibVersion.Set(header, "0.5");
    ulx::CalibDate.Set(header, "2002-06-28");
    ulx::RangeText.Set(header, "-20...160");
    // Level is the middle of the display window and Range its full width: 281.15 to 309.15 K.
    ulx::Level.Set(header, 295.15f);
    ulx::Range.Set(header, 28.0f);
    ulx::DateTime.Set(header, kSyntheticDateTime);
    kReserved1636.Set(header, 1);
    ulx::MakerText.Set(header, "Brennholt K.V.M.");
    kReserved1727.Set(header, 1);

    if (image != nullptr) {
        for (int r = 0; r < kSyntheticImageHeight; ++r) {
            uint16_t* row = image + static_cast<size_t>(r) * kSyntheticImageWidth;
            for (int c = 0; c < kSyntheticImageWidth; ++c) {
                // Ten raw steps per column are 10/256, about 0.04 K, with this table.
                row[c] = static_cast<uint16_t>(20000 + 10 * c);
            }
        }
    }
    return 0;
}

}  // namespace corvane
