// The image pipeline of TGrabber. Every step works in place on the caller's buffer and first
// checks that what it reads and writes lies inside the buffer (and, where it takes pixels from
// the grabbed frame, inside that frame); a step that would not fit is skipped.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "grabber/core/ld_qel.h"
#include "grabber/core/o_grabber.h"
#include "platform/bytes.h"

namespace ulxgrab {

namespace {

// Byte offsets into QelParams, each holding a little-endian 32-bit value. RunQelFilter reads the
// sizes and steps and writes back only the two origins.
constexpr size_t kQelWidth = 4, kQelHeight = 8;
constexpr size_t kQelOriginX = 56, kQelOriginY = 60, kQelStepX = 64, kQelStepY = 68;

// The byte count of non-negative factors, or nothing when a factor is negative or the count
// could not be the size of any buffer.
std::optional<size_t> Extent(std::initializer_list<int64_t> factors) {
    // Dividing the limit before each multiplication keeps the product at or below 2^56, so the
    // 64-bit result cannot wrap. A zero factor gives 0, but a negative factor after it is still
    // rejected.
    constexpr uint64_t kLimit = uint64_t{1} << 56;
    uint64_t result = 1;
    for (int64_t f : factors) {
        if (f < 0) return std::nullopt;
        if (f != 0 && result > kLimit / static_cast<uint64_t>(f)) return std::nullopt;
        result *= static_cast<uint64_t>(f);
    }
    return static_cast<size_t>(result);
}

// An absent extent counts as not fitting, so callers can pass the result of Extent straight in,
// and a negative size skips their step.
bool Fits(std::optional<size_t> extent, size_t capacity) {
    return extent && *extent <= capacity;
}

// Storage of a grabbed pixel: bytes up to 8 bits, words up to 16, 32-bit values up to 32.
int FramePixelBytes(int32_t bpp) {
    // A result of 0 marks an unsupported depth and makes the caller skip its step. Depths 17 to 32
    // take 4 bytes here, so a 24-bit pixel is 4 bytes in the frame but 3 in ImagePixelBytes.
    if (bpp < 0 || bpp > 32) return 0;
    return bpp <= 8 ? 1 : bpp <= 16 ? 2 : 4;
}

// Storage of an image pixel, as the line size counts it: 1, 2, 3 or 4 bytes for 1..32 bits.
int ImagePixelBytes(int32_t bpp) {
    return (bpp < 1 || bpp > 32) ? 0 : (bpp + 7) / 8;
}

// Reads a little-endian pixel zero-extended to 32 bits. Sizes other than 1, 2 and 3 are read as 4
// bytes, so a size of 0 has to be ruled out by the caller.
uint32_t LoadPixel(const uint8_t* p, int bytes) {
    switch (bytes) {
        case 1:
            return p[0];
        case 2:
            return platform::LoadLE16(p);
        case 3:
            return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
        default:
            return platform::LoadLE32(p);
    }
}

// Counterpart of LoadPixel: it keeps the low bytes of v and drops the higher bits without
// clamping.
void StorePixel(uint8_t* p, int bytes, uint32_t v) {
    switch (bytes) {
        case 1:
            p[0] = static_cast<uint8_t>(v);
            break;
        case 2:
            platform::StoreLE16(p, static_cast<uint16_t>(v));
            break;
        case 3:
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v >> 16);
            break;
        default:
            platform::StoreLE32(p, v);
            break;
    }
}

// For 9, 2 and 5 the inner terms are min(9, 2) = 2 and min(9, 5) = 5, and the larger of them, 5,
// is the median.
uint32_t Median3(uint32_t a, uint32_t b, uint32_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Reverses `count` pixels of `bytes` bytes each, in place.
void ReversePixels(uint8_t* line, int64_t count, int bytes) {
    // Two indexes close in from both ends and swap whole pixels, so the bytes inside a pixel keep
    // their order. A count of 0 or 1 does nothing, and the middle pixel of an odd count stays put.
    for (int64_t i = 0, j = count - 1; i < j; ++i, --j)
        std::swap_ranges(line + i * bytes, line + (i + 1) * bytes, line + j * bytes);
}

}  // namespace

// The order matters: dead pixels are located by grabbed-frame coordinates, so they are corrected
// before any step changes the depth or layout. The mirror, median, line-doubling and rotation
// steps then work on the layout that DeviceStep leaves.
void TGrabber::ProcessImage(uint8_t* buffer, size_t capacity) {
    if (!buffer) return;
    try {
        if (DeadPixelCorr && !DeadPixels.empty()) CorrectDeadPixels(buffer, capacity);
        RunQelFilter(buffer, capacity);
        // Only samples of 9 to 16 bits are narrowed here; 32-bit frames are converted in
        // DeviceStep instead.
        if (GrabBPP >= 9 && GrabBPP <= 16 && ImgBPP == 8) To8Bit(buffer, capacity);
        if (DoubleHeight) DoubleImageHeight(buffer, capacity);
        DeviceStep(buffer, capacity);
        if (ILShift != 0) ShiftInterlaced(buffer, capacity);
        if (RectifyVal1 != RectifyVal2) Rectify(buffer, capacity);
        if (MirrorVert) FlipVertical(buffer, capacity);
        if (MedianImage) ApplyMedian(buffer, capacity);
        if (DoubleLine) DoubleLines(buffer, capacity);
        if (Rotate == 1) RotateRight(buffer, capacity);
        if (Rotate == 2) RotateLeft(buffer, capacity);
    } catch (const std::bad_alloc&) {
        // A working copy that cannot be had leaves the rest of the image as it is.
    }
}

// Replaces each listed pixel with the mean of its neighbours in buffer order. Pixels are handled
// in list order and in place, so a dead pixel beside an earlier one averages the value already
// corrected.
void TGrabber::CorrectDeadPixels(uint8_t* buffer, size_t capacity) {
    const int pb = FramePixelBytes(GrabBPP);
    const auto pixels = Extent({GrabWidth, GrabHeight});
    if (pb == 0 || !pixels || !Fits(Extent({GrabWidth, GrabHeight, pb}), capacity)) return;
    const auto n = static_cast<int64_t>(*pixels);
    for (TDeadPixel& dead : DeadPixels) {
        if (dead.X < 0 || dead.Y < 0 || dead.X >= GrabWidth || dead.Y >= GrabHeight) continue;
        if (dead.Mode != 0) {
            // A non-zero Mode postpones the correction and counts up once per image: from -2 it
            // goes to -1, then 0, and the third image is corrected. The unsigned addition keeps
            // the wrap at the top of the range defined.
            dead.Mode = static_cast<int32_t>(static_cast<uint32_t>(dead.Mode) + 1u);
            continue;
        }
        // The position is linear, so at column 0 the left neighbour is the last pixel of the line
        // above. The 64-bit product cannot overflow for large frames.
        const int64_t at = int64_t{dead.Y} * GrabWidth + dead.X;
        const bool hasLeft = at > 0, hasRight = at + 1 < n;
        if (!hasLeft && !hasRight) continue;
        // At the frame's first and last pixel the one neighbour there is stands for both.
        const uint32_t left = LoadPixel(buffer + (hasLeft ? at - 1 : at + 1) * pb, pb);
        const uint32_t right = LoadPixel(buffer + (hasRight ? at + 1 : at - 1) * pb, pb);
        // Four-byte pixels contribute only their low 16 bits, halved before adding, so 7 and 9
        // give 3 + 4 = 7. Narrower pixels are added first and give 8; their sum fits easily in 32
        // bits.
        const uint32_t value =
            pb == 4 ? (left & 0xFFFF) / 2 + (right & 0xFFFF) / 2 : (left + right) / 2;
        StorePixel(buffer + at * pb, pb, value);
    }
}

// QelLiveBuf doubles as the state: while it is empty the next image goes to startprocessLive, and
// once it exists images go to processLive. Whenever QelUsed ends up false, the buffer is released
// and the origin zeroed in the same call.
void TGrabber::RunQelFilter(uint8_t* buffer, size_t capacity) {
    uint8_t* q = QelParams.data();
    if (QelUsed) {
        const auto width = static_cast<int32_t>(platform::LoadLE32(q + kQelWidth));
        const auto height = static_cast<int32_t>(platform::LoadLE32(q + kQelHeight));
        const auto workBytes = Extent({width, height});
        const QelEntries& qel = Qel();
        QelParamBlock block;
        // An empty or negative size switches the filter off, and the reset at the end of the
        // method then runs at once.
        if (!workBytes || *workBytes == 0) {
            QelUsed = false;
        } else if (!Fits(Extent({width, height, 2}), capacity)) {
            // The filter would read past this buffer: this image stays unfiltered.
        } else if (!QelLiveBuf) {
            // The work buffer has one byte per pixel and must exist before the start call, which
            // receives it. If the entry is unbound or returns non-zero, QelUsed turns false and
            // the buffer is dropped again below.
            QelLiveBuf.reset(new uint8_t[*workBytes]);
            std::memcpy(block.bytes, q, sizeof block.bytes);
            QelUsed =
                qel.startprocessLive && qel.startprocessLive(block, buffer, QelLiveBuf.get()) == 0;
        } else {
            auto field = [&](size_t at) {
                return static_cast<int32_t>(platform::LoadLE32(q + at));
            };
            auto store = [&](size_t at, int64_t v) {
                platform::StoreLE32(q + at, static_cast<uint32_t>(static_cast<int32_t>(v)));
            };
            // The origin moves one step per image, in reading order. With width 100 and step 40, x
            // runs 0, 40, 80 and then back to 0, when y advances by its own step; y returns to 0
            // on reaching height. The 64-bit sums cannot overflow.
            int64_t x = int64_t{field(kQelOriginX)} + field(kQelStepX);
            int64_t y = field(kQelOriginY);
            if (x >= width) {
                x = 0;
                y += field(kQelStepY);
                if (y >= height) y = 0;
            }
            store(kQelOriginX, x);
            store(kQelOriginY, y);
            // Input and output are the same buffer, so each cycle filters the result of the one
            // before. The block is copied afresh every time, so changes made to it do not carry
            // over into QelParams. With no cycles, QelUsed stays set.
            for (int32_t cycle = 0; cycle < QelFilterCycles; ++cycle) {
                std::memcpy(block.bytes, q, sizeof block.bytes);
                QelUsed = qel.processLive && qel.processLive(block, buffer, buffer) == 0;
            }
        }
    }
    if (!QelUsed) {
        // Switched off (or failed): the next switch-on starts afresh.
        QelLiveBuf.reset();
        platform::StoreLE32(q + kQelOriginX, 0);
        platform::StoreLE32(q + kQelOriginY, 0);
    }
}

// Keeps the top 8 of GrabBPP bits: at 12 bits the shift is 4 and 0xABC becomes 0xAB. The result is
// packed into the first half of the 16-bit image's space.
void TGrabber::To8Bit(uint8_t* buffer, size_t capacity) {
    const auto n = Extent({ImgWidth, ImgHeight});
    if (!n || !Fits(Extent({ImgWidth, ImgHeight, 2}), capacity)) return;
    const int shift = GrabBPP - 8;
    // Going forwards works in place because byte i is written no later in the buffer than word i
    // at 2 * i, so samples still to be read stay intact.
    for (size_t i = 0; i < *n; ++i)
        buffer[i] = static_cast<uint8_t>((platform::LoadLE16(buffer + 2 * i) >> shift) & 255);
}

void TGrabber::DoubleImageHeight(uint8_t* buffer, size_t capacity) {
    const auto line = static_cast<size_t>(LineSize());
    if (line == 0 || ImgHeight <= 0 || !Fits(Extent({ImgHeight, 2, LineSize()}), capacity)) return;
    for (int64_t y = ImgHeight - 1; y >= 0; --y) {
        const auto from = static_cast<size_t>(y) * line;
        std::memmove(buffer + 2 * from, buffer + from, line);
        std::memcpy(buffer + 2 * from + line, buffer + 2 * from, line);
    }
}

// Brings the buffer to the image's layout according to the kind of device: mirroring, depth
// conversion and cutting the window out of the grabbed frame. The result of CutWindow is ignored,
// so a window that does not fit leaves the pixels as they are.
void TGrabber::DeviceStep(uint8_t* buffer, size_t capacity) {
    switch (DeviceKind) {
        case ToInt(DeviceKind::Simul):
        case ToInt(DeviceKind::Corvane):
        case ToInt(DeviceKind::Bitflow):
        case ToInt(DeviceKind::Bitflow45):
        case ToInt(DeviceKind::Crvn2):
            if (ImgBPP == 8) {
                if (MirrorHoriz) MirrorLines8(buffer, capacity);
            } else if (ImgBPP == 16) {
                if (MirrorHoriz) MirrorLines16(buffer, capacity);
                CutWindow(buffer, capacity, ImgHeight != GrabHeight);
            }
            break;
        case ToInt(DeviceKind::Itex):
        case ToInt(DeviceKind::Fg9800):
        case ToInt(DeviceKind::Tessel):
            // The mirrored conversion reverses the lines itself, so MirrorLines16 is not called as
            // well on this path.
            if (GrabBPP == 32 && ImgBPP == 16) {
                if (MirrorHoriz)
                    Convert32To16Mirrored(buffer, capacity);
                else
                    Convert32To16(buffer, capacity);
            } else if (ImgBPP == 8) {
                if (MirrorHoriz) MirrorLines8(buffer, capacity);
            } else if (ImgBPP >= 9 && ImgBPP <= 16) {
                if (MirrorHoriz) MirrorLines16(buffer, capacity);
            }
            // With ImgY0 at 0 the wanted lines already start the buffer, so no vertical move is
            // requested; a narrower image is still cut horizontally.
            if (ImgBPP == 16) CutWindow(buffer, capacity, ImgHeight != GrabHeight && ImgY0 > 0);
            break;
        case ToInt(DeviceKind::Falcon):  // and the base kind
            if (ImgBPP == 8) {
                if (MirrorHoriz) MirrorLines8(buffer, capacity);
            } else if (ImgBPP == 16) {
                // Widening comes first because MirrorLines16 swaps two-byte pixels.
                if (GrabBPP == 8) Widen8To16(buffer, capacity);
                if (MirrorHoriz) MirrorLines16(buffer, capacity);
            }
            break;
        case ToInt(DeviceKind::Vpp):
            // This kind is flipped whatever MirrorVert says. If MirrorVert is set too,
            // ProcessImage flips once more, which restores the line order when no step between
            // changes the image.
            FlipVertical(buffer, capacity);
            break;
        default:
            break;
    }
}

void TGrabber::MirrorLines8(uint8_t* buffer, size_t capacity) {
    if (!Fits(Extent({ImgWidth, ImgHeight}), capacity)) return;
    // Lines are taken as packed, ImgWidth pixels apart with no padding.
    for (int64_t r = 0; r < ImgHeight; ++r) ReversePixels(buffer + r * ImgWidth, ImgWidth, 1);
}

void TGrabber::MirrorLines16(uint8_t* buffer, size_t capacity) {
    if (!Fits(Extent({ImgWidth, ImgHeight, 2}), capacity)) return;
    for (int64_t r = 0; r < ImgHeight; ++r) ReversePixels(buffer + r * ImgWidth * 2, ImgWidth, 2);
}

// Keeps the low 16 bits of each value, so 0x12345 becomes 0x2345 rather than being clamped. Word i
// is written at 2 * i, never past its source at 4 * i, so a forward pass needs no copy.
void TGrabber::Convert32To16(uint8_t* buffer, size_t capacity) {
    const auto n = Extent({GrabWidth, GrabHeight});
    if (!n || !Fits(Extent({GrabWidth, GrabHeight, 4}), capacity)) return;
    for (size_t i = 0; i < *n; ++i)
        platform::StoreLE16(buffer + 2 * i,
                            static_cast<uint16_t>(platform::LoadLE32(buffer + 4 * i)));
}

void TGrabber::Convert32To16Mirrored(uint8_t* buffer, size_t capacity) {
    if (ImgWidth <= 0 || !Fits(Extent({ImgWidth, ImgHeight, 4}), capacity)) return;
    const auto w = static_cast<size_t>(ImgWidth);
    // The first 16-bit line overlaps its own 32-bit source, so each line goes through a copy.
    std::vector<uint8_t> line(w * 4);
    for (int64_t r = 0; r < ImgHeight; ++r) {
        std::memcpy(line.data(), buffer + static_cast<size_t>(r) * w * 4, w * 4);
        uint8_t* out = buffer + static_cast<size_t>(r) * w * 2;
        for (size_t c = 0; c < w; ++c)
            platform::StoreLE16(out + 2 * c,
                                static_cast<uint16_t>(platform::LoadLE32(&line[(w - 1 - c) * 4])));
    }
}

void TGrabber::Widen8To16(uint8_t* buffer, size_t capacity) {
    const auto n = Extent({ImgWidth, ImgHeight});
    if (!n || !Fits(Extent({ImgWidth, ImgHeight, 2}), capacity)) return;
    // The copy is needed because word i covers bytes 2i and 2i + 1, which a forward pass has not
    // read yet.
    const std::vector<uint8_t> bytes(buffer, buffer + *n);
    // ImgOffset is added to every sample and the sum is cut to 16 bits: 10 with an offset of 100
    // gives 110, and a sum of -1 is stored as 65535.
    for (size_t i = 0; i < *n; ++i)
        platform::StoreLE16(buffer + 2 * i, static_cast<uint16_t>(bytes[i] + ImgOffset));
}

// Packs the ImgWidth by ImgHeight window at ImgX0, ImgY0 to the front of a 16-bit frame. Returns
// true when it was cut or there was nothing to cut, and false, with the buffer untouched, when the
// window does not lie inside the frame.
bool TGrabber::CutWindow(uint8_t* buffer, size_t capacity, bool vertical) {
    const bool horizontal = GrabWidth > ImgWidth;
    if (!vertical && !horizontal) return true;
    if (ImgWidth < 0 || ImgHeight < 0 || !Fits(Extent({GrabWidth, GrabHeight, 2}), capacity))
        return false;
    if (vertical && (ImgY0 < 0 || int64_t{ImgY0} + ImgHeight > GrabHeight)) return false;
    // Without a vertical move the rows are read from the top of the frame, so ImgHeight has to be
    // checked against GrabHeight here too.
    if (horizontal &&
        (ImgX0 < 0 || int64_t{ImgX0} + ImgWidth > GrabWidth || ImgHeight > GrabHeight))
        return false;
    const auto gw = static_cast<size_t>(GrabWidth), w = static_cast<size_t>(ImgWidth);
    // Whole grabbed lines slide up first. The horizontal pass below therefore counts rows from 0
    // and still steps by the grabbed width.
    if (vertical)
        std::memmove(buffer, buffer + static_cast<size_t>(ImgY0) * gw * 2,
                     static_cast<size_t>(ImgHeight) * gw * 2);
    // Rows go in ascending order, since each target lies before the sources of later rows. With
    // GrabWidth 8, ImgWidth 4 and ImgX0 2, row 1 moves from pixel 10 to pixel 4.
    if (horizontal)
        for (size_t r = 0; r < static_cast<size_t>(ImgHeight); ++r)
            std::memmove(buffer + r * w * 2, buffer + (r * gw + static_cast<size_t>(ImgX0)) * 2,
                         w * 2);
    return true;
}

// Splits each grabbed 16-bit line into two image lines: the first from column 0, the second from
// column ImgWidth + ILShift. The output has 2 * GrabHeight lines of ImgWidth pixels, so both it
// and the frame must fit. Shifts beyond 20 either way skip the step.
void TGrabber::ShiftInterlaced(uint8_t* buffer, size_t capacity) {
    if (ILShift < -20 || ILShift > 20 || GrabWidth <= 0 || GrabHeight <= 0 || ImgWidth <= 0) return;
    if (!Fits(Extent({GrabWidth, GrabHeight, 2}), capacity) ||
        !Fits(Extent({GrabHeight, 2, ImgWidth, 2}), capacity))
        return;
    const auto gw = static_cast<int64_t>(GrabWidth), w = static_cast<int64_t>(ImgWidth);
    // The grabbed frame is read from a copy, so any geometry works in place; pixels the shifted
    // half would take from beyond its grabbed line repeat that line's edge pixel.
    const std::vector<uint8_t> frame(buffer, buffer + gw * GrabHeight * 2);
    auto pixel = [&](int64_t r, int64_t k) {
        return platform::LoadLE16(&frame[(r * gw + std::clamp<int64_t>(k, 0, gw - 1)) * 2]);
    };
    for (int64_t r = 0; r < GrabHeight; ++r) {
        uint8_t* even = buffer + 2 * r * w * 2;
        uint8_t* odd = even + w * 2;
        for (int64_t j = 0; j < w; ++j) {
            platform::StoreLE16(even + j * 2, pixel(r, j));
            // With GrabWidth 8, ImgWidth 4 and ILShift 1 the second line takes columns 5, 6, 7
            // and, clamped, 7 again.
            platform::StoreLE16(odd + j * 2, pixel(r, w + ILShift + j));
        }
    }
}

// Stretches the image by repeating lines or pixels while keeping its size, so whatever is pushed
// past the bottom or right edge is lost. The smaller of the two values chooses the direction and
// sets how often a repeat occurs.
bool TGrabber::Rectify(uint8_t* buffer, size_t capacity) {
    if (RectifyVal1 == 0 || RectifyVal2 == 0) return true;  // no factor to stretch by
    if (ImgBPP < 8 || ImgBPP > 32 || ImgWidth <= 0 || ImgHeight <= 0) return true;
    const auto line = static_cast<size_t>(LineSize());
    const int pb = ImagePixelBytes(ImgBPP);
    if (!Fits(Extent({ImgHeight, LineSize()}), capacity)) return true;
    // Stretched output runs ahead of the source, so writing in place without this copy would
    // destroy lines not yet read.
    const std::vector<uint8_t> source(buffer, buffer + line * static_cast<size_t>(ImgHeight));
    if (RectifyVal1 < RectifyVal2) {
        int64_t n = 1;
        for (size_t i = 0; n - 1 < ImgHeight; ++i) {
            std::memcpy(buffer + static_cast<size_t>(n - 1) * line, &source[i * line], line);
            ++n;
            if (n % RectifyVal1 == 0 && n <= ImgHeight) {
                std::memcpy(buffer + static_cast<size_t>(n - 1) * line, &source[i * line], line);
                ++n;
            }
        }
    } else {
        for (size_t r = 0; r < static_cast<size_t>(ImgHeight); ++r) {
            const uint8_t* from = &source[r * line];
            uint8_t* to = buffer + r * line;
            // Here n counts source pixels, not output ones. With RectifyVal2 3 and width 6, the
            // third output pixel is source pixel 2 taken early, and the line becomes 0, 1, 2, 2,
            // 3, 4. Because j is at least i + 1 after the first copy, the check on j also keeps i
            // + 1 inside the line.
            int64_t n = 1;
            for (int64_t i = 0, j = 0; j < ImgWidth; ++i) {
                std::memcpy(to + j++ * pb, from + i * pb, static_cast<size_t>(pb));
                ++n;
                if (n % RectifyVal2 == 0 && j < ImgWidth)
                    std::memcpy(to + j++ * pb, from + (i + 1) * pb, static_cast<size_t>(pb));
            }
        }
    }
    return true;
}

void TGrabber::FlipVertical(uint8_t* buffer, size_t capacity) {
    if (ImgBPP < 8 || ImgBPP > 32 || !Fits(Extent({ImgHeight, LineSize()}), capacity)) return;
    const auto line = static_cast<size_t>(LineSize());
    // Stopping at half the height matters, as going on would swap the lines back. The middle line
    // of an odd height stays in place.
    for (int64_t i = 0; i < ImgHeight / 2; ++i)
        std::swap_ranges(buffer + static_cast<size_t>(i) * line,
                         buffer + static_cast<size_t>(i + 1) * line,
                         buffer + static_cast<size_t>(ImgHeight - 1 - i) * line);
}

// Replaces each pixel with the median of itself, one horizontal and one vertical neighbour, which
// removes single spikes: 200 beside 10 and 12 becomes 12. Depths other than 8 to 16 bits are left
// alone.
void TGrabber::ApplyMedian(uint8_t* buffer, size_t capacity) {
    const int pb = ImgBPP == 8 ? 1 : (ImgBPP >= 9 && ImgBPP <= 16) ? 2 : 0;
    if (pb == 0 || !Fits(Extent({ImgWidth, ImgHeight, pb}), capacity)) return;
    const int64_t w = ImgWidth, h = ImgHeight;
    auto at = [&](int64_t x, int64_t y) { return buffer + (y * w + x) * pb; };
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            const uint32_t self = LoadPixel(at(x, y), pb);
            // Right neighbour, on the last column the (filtered) left one; below, on the last
            // line the (filtered) one above; a neighbour that does not exist is the pixel itself.
            const uint32_t across = x + 1 < w ? LoadPixel(at(x + 1, y), pb)
                                    : x > 0   ? LoadPixel(at(x - 1, y), pb)
                                              : self;
            const uint32_t down = y + 1 < h ? LoadPixel(at(x, y + 1), pb)
                                  : y > 0   ? LoadPixel(at(x, y - 1), pb)
                                            : self;
            StorePixel(at(x, y), pb, Median3(self, across, down));
        }
    }
}

void TGrabber::DoubleLines(uint8_t* buffer, size_t capacity) {
    const auto line = static_cast<size_t>(LineSize());
    if (!Fits(Extent({ImgHeight, LineSize()}), capacity)) return;
    // Each odd line is overwritten by the even line above it, so the height stays the same, unlike
    // in DoubleImageHeight. With an odd height the last line has no partner and is kept.
    for (int64_t y = 0; y + 1 < ImgHeight; y += 2)
        std::memcpy(buffer + static_cast<size_t>(y + 1) * line,
                    buffer + static_cast<size_t>(y) * line, line);
}

void TGrabber::RotateRight(uint8_t* buffer, size_t capacity) {
    Rotate90(buffer, capacity, true);
}
void TGrabber::RotateLeft(uint8_t* buffer, size_t capacity) {
    Rotate90(buffer, capacity, false);
}

void TGrabber::Rotate90(uint8_t* buffer, size_t capacity, bool clockwise) {
    // The working copy holds pixels of the image's own depth, so 8-bit images rotate as bytes.
    const int pb = ImagePixelBytes(ImgBPP);
    // Only square images are turned, because width, height and line size then stay valid for the
    // result.
    if (ImgWidth != ImgHeight || ImgWidth <= 0 || pb == 0 ||
        !Fits(Extent({ImgWidth, ImgHeight, pb}), capacity))
        return;
    const auto n = static_cast<size_t>(ImgWidth);
    const std::vector<uint8_t> source(buffer, buffer + n * n * static_cast<size_t>(pb));
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            // With n = 3, the top-left pixel goes to index 2, the top right, when turning
            // clockwise, and to index 6, the bottom left, otherwise.
            const size_t to = clockwise ? c * n + (n - 1 - r) : (n - 1 - c) * n + r;
            std::memcpy(buffer + to * pb, &source[(r * n + c) * pb], static_cast<size_t>(pb));
        }
    }
}

// Returns a new 16-bit image of twice the width and height and leaves the source unchanged. The
// result is empty when the image is null, has no pixels or does not fit in capacity. The factor 8
// is two bytes for each of four output pixels.
std::vector<uint8_t> TGrabber::Enlarge2x(const uint8_t* image, size_t capacity) const {
    if (!image || ImgWidth <= 0 || ImgHeight <= 0 ||
        !Fits(Extent({ImgWidth, ImgHeight, 2}), capacity) || !Extent({ImgWidth, ImgHeight, 8}))
        return {};
    const int64_t w = ImgWidth, h = ImgHeight, ow = 2 * w, oh = 2 * h;
    std::vector<uint8_t> out(static_cast<size_t>(ow * oh * 2), 0);
    auto get = [&](int64_t x, int64_t y) -> uint32_t {
        return platform::LoadLE16(&out[static_cast<size_t>((y * ow + x) * 2)]);
    };
    auto set = [&](int64_t x, int64_t y, uint32_t v) {
        platform::StoreLE16(&out[static_cast<size_t>((y * ow + x) * 2)], static_cast<uint16_t>(v));
    };
    // Source pixels land on the even coordinates; the passes below fill the gaps from them.
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            set(2 * x, 2 * y, platform::LoadLE16(image + (y * w + x) * 2));
    // Each cell averages its four corners: 10, 20 over 30, 40 gives 15 on top, 20 left, 25 in the
    // centre, 30 right and 35 below. Corners sit on even coordinates, which this loop does not
    // overwrite, so the order of cells does not affect the result.
    for (int64_t y = 0; y < oh - 2; y += 2) {
        for (int64_t x = 0; x < ow - 2; x += 2) {
            const uint32_t a = get(x, y), b = get(x + 2, y), c = get(x, y + 2),
                           d = get(x + 2, y + 2);
            set(x + 1, y, (a + b) >> 1);
            set(x, y + 1, (a + c) >> 1);
            set(x + 1, y + 1, (a + b + c + d) >> 2);
            set(x + 2, y + 1, (b + d) >> 1);
            set(x + 1, y + 2, (c + d) >> 1);
        }
        // The last column has no source pixel to its right, so it repeats the column before it.
        // This must follow the inner loop, which fills that column's odd rows.
        for (int64_t k = 0; k < 3; ++k) set(ow - 1, y + k, get(ow - 2, y + k));
    }
    // The bottom row likewise repeats the row above it, up to column ow - 2. The remaining corner
    // pixel is then the mean of its three finished neighbours, so it has to come last.
    for (int64_t x = 0; x < ow - 2; x += 2)
        for (int64_t k = 0; k < 3; ++k) set(x + k, oh - 1, get(x + k, oh - 2));
    set(ow - 1, oh - 1, (get(ow - 2, oh - 2) + get(ow - 1, oh - 2) + get(ow - 2, oh - 1)) / 3);
    return out;
}

}  // namespace ulxgrab
