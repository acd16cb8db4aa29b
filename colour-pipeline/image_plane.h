// The two value types every image of the colour pipeline travels in: a view of one plane of
// 16-bit samples, and the inclusive rectangle to process with the Bayer phase of its mosaic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace colour {

// A view of rows x cols packed samples; whoever sets `pixels` owns the buffer.
class ImagePlane {
  public:
    ImagePlane() = default;
    ImagePlane(int rows, int cols, uint16_t* pixels) : rows(rows), cols(cols), pixels(pixels) {}
    ImagePlane(const ImagePlane&) = default;
    ImagePlane& operator=(const ImagePlane&) = default;
    virtual ~ImagePlane() = default;  // leaves the buffer to its owner

    size_t SampleCount() const {
        return rows > 0 && cols > 0 ? static_cast<size_t>(rows) * static_cast<size_t>(cols) : 0;
    }
    uint16_t* Row(int r) const { return pixels + static_cast<ptrdiff_t>(r) * cols; }
    uint16_t& At(int r, int c) const { return Row(r)[c]; }

    int rows = 0;
    int cols = 0;  // also the row stride in samples
    uint16_t* pixels = nullptr;
};

// Inclusive rectangle with the phase of the 2 x 2 Bayer cell: bit 0 is the column parity and
// bit 1 the row parity of the first-colour sample, in the coordinates of the plane it lies in.
struct ImageRegion {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    uint8_t absoluteOutput = 0;  // 0: outputs are indexed from the region's top-left corner
    int32_t bayerPhase = 0;

    int Height() const { return bottom - top + 1; }
    int Width() const { return right - left + 1; }
    void ClearCorners() { top = left = bottom = right = 0; }
    // True when the rectangle is not empty and lies wholly inside a rows x cols plane.
    bool LiesIn(int rows, int cols) const {
        return top >= 0 && left >= 0 && top <= bottom && left <= right && bottom < rows &&
               right < cols;
    }
};

// Bayer phase of a plane cut out of another at (top, left): a bit is 1 where the parity of the
// new origin differs from the old phase bit, for negative coordinates too.
constexpr int CutOutPhase(int phase, int top, int left) {
    const int colBit = ((phase & 1) ^ (left & 1));
    const int rowBit = (((phase >> 1) & 1) ^ (top & 1));
    return colBit | (rowBit << 1);
}

// The 2 x 2 cells a region walks: whole cells with their first-colour sample at the top left,
// from the region's first sample of that parity, kept inside a rows x cols plane by whole cells.
struct CellWalk {
    int top, left, rows, cols;
};

inline CellWalk RegionCells(const ImageRegion& r, int rows, int cols) {
    const int64_t T = r.top, L = r.left;
    const int64_t H = int64_t{r.bottom} - r.top + 1, W = int64_t{r.right} - r.left + 1;
    int64_t top = T - (T % 2) + ((r.bayerPhase >> 1) & 1);
    if (top < T) top += 2;
    int64_t left = L - (L % 2) + (r.bayerPhase & 1);
    if (left < L) left += 2;
    int64_t nRows = H - (H & 1), nCols = W - (W & 1);
    if (top + nRows > T + H) nRows -= 2;
    if (left + nCols > L + W) nCols -= 2;
    int64_t lastRow = top + nRows - 1, lastCol = left + nCols - 1;
    if (top < 0) top += 2 * ((1 - top) / 2);
    if (left < 0) left += 2 * ((1 - left) / 2);
    if (lastRow >= rows) lastRow -= 2 * ((lastRow - rows) / 2 + 1);
    if (lastCol >= cols) lastCol -= 2 * ((lastCol - cols) / 2 + 1);
    auto fit = [](int64_t v, int64_t low) {
        return static_cast<int>(std::clamp<int64_t>(v, low, INT32_MAX));
    };
    return {fit(top, INT32_MIN), fit(left, INT32_MIN), fit(lastRow - top + 1, 0),
            fit(lastCol - left + 1, 0)};
}

// A zeroed sample buffer with a plane over it: the engine's and the tiler's temporaries.
class OwnedPlane {
  public:
    OwnedPlane() = default;
    // Throws std::bad_alloc when the samples cannot be had.
    OwnedPlane(int rows, int cols) { Allocate(rows, cols); }
    void Allocate(int rows, int cols) {
        samples_.assign(
            static_cast<size_t>(rows > 0 ? rows : 0) * static_cast<size_t>(cols > 0 ? cols : 0), 0);
        plane_ = ImagePlane(rows, cols, samples_.data());
    }
    void Release() {
        std::vector<uint16_t>().swap(samples_);
        plane_ = ImagePlane();
    }
    // A plane of rows x cols whose samples are whatever the storage held (zero where it grew):
    // for temporaries that every run writes before it reads. Keeps the storage of earlier runs.
    void Reshape(int rows, int cols) {
        samples_.resize(static_cast<size_t>(rows > 0 ? rows : 0) *
                        static_cast<size_t>(cols > 0 ? cols : 0));
        plane_ = ImagePlane(rows, cols, samples_.data());
    }
    // No plane, the storage and its samples kept for the next Reshape, which then fills
    // nothing it does not grow.
    void Vacate() { plane_ = ImagePlane(); }
    ImagePlane& Plane() { return plane_; }
    const ImagePlane& Plane() const { return plane_; }
    bool Empty() const { return plane_.pixels == nullptr; }
    // Every sample (none of a plane that has none).
    void Fill(uint16_t value) { std::fill_n(samples_.data(), plane_.SampleCount(), value); }

  private:
    std::vector<uint16_t> samples_;
    ImagePlane plane_;
};

}  // namespace colour
