// hUdpVid, the network stream's codec for 16-bit frames: the low bytes of all pixels, then runs
// of (count, high byte); and an 80 x 60 8-bit preview of a frame through its UlxHeader. The
// routines sit in a table chosen at library load by processor features.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulxgrab {

inline constexpr int kUdpVidPreviewWidth = 80;
inline constexpr int kUdpVidPreviewHeight = 60;

// The most bytes an encoding of width x height pixels can take: every pixel a run of its own.
int64_t UdpVidMaxEncodedSize(int32_t width, int32_t height);

// Writes the stream of width x height pixels to `destination` and returns its length; 0 (nothing
// written) when the size is not positive or the stream might not fit `capacity` bytes.
int64_t UdpVidEncode(const uint16_t* pixels, uint8_t* destination, size_t capacity, int32_t width,
                     int32_t height);

// Decodes a stream of `length` bytes into width x height pixels, stopping at the stream's end or
// when every pixel is written, also inside a run; a run count of 0 stands for 256. Returns the
// pixels written; pixels without a run stay as they were.
int64_t UdpVidDecode(const uint8_t* stream, size_t length, uint16_t* destination, int32_t width,
                     int32_t height);

// The 80 x 60 preview of a 16-bit frame of `pixelBytes` bytes whose geometry, display level and
// range and temperature table come from the 1728-byte header. Writes nothing (and returns False)
// for another header layout, a range of 0, a frame narrower than 80 or lower than 60 pixels, or
// pixels too few for the samples; values outside the display range keep their low 8 bits.
bool UdpVidPreview(const uint8_t* header, const uint8_t* pixels, size_t pixelBytes,
                   uint8_t* destination);

// The table of the three routines.
struct UdpVidRoutines {
    enum class Family { Plain, Mmx, Sse2 };
    Family family = Family::Plain;  // what the processor test chose
    decltype(&UdpVidEncode) Encode = UdpVidEncode;
    decltype(&UdpVidDecode) Decode = UdpVidDecode;
    decltype(&UdpVidPreview) Preview = UdpVidPreview;
};

// Asks CpuHasSSE2, and CpuHasMMX only when that says no, as the library's load does; the plain
// routines serve every family, since they write the same streams and previews.
void SelectUdpVidRoutines();
const UdpVidRoutines& UdpVid();

}  // namespace ulxgrab
