// Test images for the colour pipeline: owned planes, mosaics built from a sample rule, mirror
// padding, and a plain index-by-index statement of the 2018 cell kernel to hold the stage to.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "colour-pipeline/image_plane.h"
#include "colour-pipeline/pipeline_codes.h"
#include "colour-pipeline/pipeline_stage.h"
#include "colour-pipeline/timing_log.h"

namespace colour::test {

struct Image {
    Image(int rows, int cols, uint16_t fill = 0)
        : samples(static_cast<size_t>(rows) * cols, fill), plane(rows, cols, samples.data()) {}
    Image(const Image& other)
        : samples(other.samples), plane(other.plane.rows, other.plane.cols, samples.data()) {}
    Image& operator=(const Image&) = delete;
    uint16_t& operator()(int r, int c) { return samples[static_cast<size_t>(r) * plane.cols + c]; }
    uint16_t operator()(int r, int c) const {
        return samples[static_cast<size_t>(r) * plane.cols + c];
    }
    int rows() const { return plane.rows; }
    int cols() const { return plane.cols; }
    bool operator==(const Image& other) const {
        return plane.rows == other.plane.rows && plane.cols == other.plane.cols &&
               samples == other.samples;
    }

    std::vector<uint16_t> samples;
    ImagePlane plane;
};

struct Rgb {
    Rgb(int rows, int cols) : p{Image(rows, cols), Image(rows, cols), Image(rows, cols)} {}
    Image p[3];
    bool operator==(const Rgb& o) const {
        return p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2];
    }
};

// Each entry of a step log as "step text".
inline std::vector<std::string> Texts(const TimingLog& log) {
    std::vector<std::string> texts;
    for (int i = 0; i < log.Count(); ++i)
        texts.push_back(std::to_string(log.Step(i)) + " " + log.Text(i));
    return texts;
}

inline Image MakeImage(int rows, int cols, const std::function<int(int, int)>& rule) {
    Image image(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image(r, c) = static_cast<uint16_t>(rule(r, c));
    return image;
}

inline Image RandomImage(int rows, int cols, unsigned seed, int maxValue) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(0, maxValue);
    return MakeImage(rows, cols, [&](int, int) { return value(generator); });
}

inline ImageRegion WholeRegion(int rows, int cols, int phase) {
    ImageRegion region;
    region.bottom = rows - 1;
    region.right = cols - 1;
    region.bayerPhase = phase;
    return region;
}

// Colour of a mosaic site: 0 first colour, 1 green, 2 third colour.
inline int SiteColour(int r, int c, int phase) {
    const int dr = (r - ((phase >> 1) & 1)) & 1, dc = (c - (phase & 1)) & 1;
    return dr == dc ? (dr == 0 ? 0 : 2) : 1;
}

// Mirror padding about the edge sample, as the border bands see the image.
inline Image MirrorPad(const Image& image, int pad) {
    auto mirror = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); };
    return MakeImage(image.rows() + 2 * pad, image.cols() + 2 * pad, [&](int r, int c) {
        return image(mirror(r - pad, image.rows()), mirror(c - pad, image.cols()));
    });
}

inline Image Crop(const Image& image, int top, int left, int rows, int cols) {
    return MakeImage(rows, cols, [&](int r, int c) { return image(top + r, left + c); });
}

inline Image FlipColumns(const Image& image) {
    return MakeImage(image.rows(), image.cols(),
                     [&](int r, int c) { return image(r, image.cols() - 1 - c); });
}

inline Image FlipRows(const Image& image) {
    return MakeImage(image.rows(), image.cols(),
                     [&](int r, int c) { return image(image.rows() - 1 - r, c); });
}

// Bayer phase of a mosaic of `cols` columns (`rows` rows) after FlipColumns (FlipRows).
inline int FlipColumnsPhase(int phase, int cols) {
    return ((cols - 1 - (phase & 1)) & 1) | (phase & 2);
}
inline int FlipRowsPhase(int phase, int rows) {
    return (phase & 1) | (((rows - 1 - ((phase >> 1) & 1)) & 1) << 1);
}

// One run of a stage over the mosaic padded by `pad` mirrored samples, cropped back to the
// image: what the engine's core pass and border bands together are to give.
inline Rgb PaddedRun(MosaicStage& stage, const Image& source, int phase, int pad) {
    const Image padded = MirrorPad(source, pad);
    Rgb whole(padded.rows(), padded.cols());
    const ImageRegion region =
        WholeRegion(padded.rows(), padded.cols(), CutOutPhase(phase, -pad, -pad));
    EXPECT_EQ(
        stage.Execute(region, padded.plane, whole.p[0].plane, whole.p[1].plane, whole.p[2].plane),
        PIPE_OK);
    Rgb out(source.rows(), source.cols());
    for (int k = 0; k < 3; ++k) {
        const Image part = Crop(whole.p[k], pad, pad, source.rows(), source.cols());
        std::copy(part.samples.begin(), part.samples.end(), out.p[k].samples.begin());
    }
    return out;
}

// The 2018 cell kernel written out index by index over a whole region walk, in walk order,
// without the ring shrink: every sample the walk writes, nothing else.
inline void ReferenceWalk2018(const Image& s, int phase, int fullScale, Rgb& out) {
    auto clamp = [fullScale](int v) { return v < 0 ? 0 : (v > fullScale ? fullScale : v); };
    auto S = [&](int r, int c) { return static_cast<int>(s(r, c)); };
    Image& O1 = out.p[0];
    Image& O2 = out.p[1];
    Image& O3 = out.p[2];
    const int top = (phase >> 1) & 1, left = phase & 1;
    const int rows = (s.rows() - top) & ~1, cols = (s.cols() - left) & ~1;
    for (int r = top + 2; r < top + rows - 2; r += 2) {
        for (int c = left + 2; c < left + cols - 2; c += 2) {
            const int d = S(r, c), g1 = S(r, c + 1), g2 = S(r + 1, c), e = S(r + 1, c + 1);
            O1(r, c) = d, O2(r, c + 1) = g1, O2(r + 1, c) = g2, O3(r + 1, c + 1) = e;
            int dh = 2 * d - S(r, c + 2) - S(r, c - 2), dv = 2 * d - S(r - 2, c) - S(r + 2, c);
            const int G = clamp(std::abs(dh) < std::abs(dv) ? (S(r, c - 1) + g1) / 2 + dh / 4
                                                            : (S(r - 1, c) + g2) / 2 + dv / 4);
            O2(r, c) = G;
            dh = 2 * e - S(r + 1, c + 3) - S(r + 1, c - 1);
            dv = 2 * e - S(r - 1, c + 1) - S(r + 3, c + 1);
            const int G3 = clamp(std::abs(dh) < std::abs(dv) ? (g2 + S(r + 1, c + 2)) / 2 + dh / 4
                                                             : (g1 + S(r + 2, c + 1)) / 2 + dv / 4);
            O2(r + 1, c + 1) = G3;
            const int D1 = d - G, D3 = e - G3;
            auto diff = [&](int rr, int cc) { return S(rr, cc) - O2(rr, cc); };
            O1(r, c - 1) = clamp(O2(r, c - 1) + (diff(r, c - 2) + D1) / 2);
            O1(r - 1, c) = clamp(O2(r - 1, c) + (diff(r - 2, c) + D1) / 2);
            O1(r - 1, c - 1) = clamp(
                O2(r - 1, c - 1) + (diff(r - 2, c - 2) + diff(r - 2, c) + diff(r, c - 2) + D1) / 4);
            const int A = diff(r - 1, c + 1), Bv = diff(r + 1, c - 1);
            O3(r, c + 1) = clamp(g1 + (A + D3) / 2);
            O3(r + 1, c) = clamp(g2 + (Bv + D3) / 2);
            O3(r, c) = clamp(G + (diff(r - 1, c - 1) + Bv + A + D3) / 4);
        }
    }
}

// Runs a stage opened for tests (RunOn(region, source, out) and the valid-output accessors) on
// flat images of 1, 100 and 9000 in all four phases: every sample it writes keeps the value.
// `check` sees the stage after each run, for what one stage adds to that.
template <class OpenStage, class Check>
void ExpectFlatStaysFlat(int rows, int cols, Check&& check) {
    for (int value : {1, 100, 9000})
        for (int phase = 0; phase < 4; ++phase) {
            const Image source(rows, cols, static_cast<uint16_t>(value));
            OpenStage stage;
            Rgb out(rows, cols);
            ASSERT_EQ(stage.RunOn(WholeRegion(rows, cols, phase), source, out), PIPE_OK);
            ASSERT_GT(stage.ValidRows(), 0);
            check(stage);
            for (int r = stage.OutTop(); r < stage.OutTop() + stage.ValidRows(); ++r)
                for (int c = stage.OutLeft(); c < stage.OutLeft() + stage.ValidCols(); ++c)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(out.p[k](r, c), value) << value << " " << phase << " " << r;
        }
}

template <class OpenStage>
void ExpectFlatStaysFlat(int rows, int cols) {
    ExpectFlatStaysFlat<OpenStage>(rows, cols, [](const OpenStage&) {});
}

}  // namespace colour::test
