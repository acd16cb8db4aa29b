/*
 * Computes a fixed test picture from coordinates alone, with no stored image or state. The scene
 * function gives a full colour for each position, the channel function says which of its three
 * parts the sensor keeps there, and the mosaic builder combines both into one byte per pixel.
 */
#include "sim/visible_scene.h"

namespace sim {

namespace {

// White, yellow, cyan, green, magenta, red, blue, black at three quarters of full scale.
constexpr Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                          {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
constexpr int kBarRows = 320;
// The grey patch: columns [kPatchLeft, kPatchRight), rows [kPatchTop, kPatchBottom).
constexpr int kPatchLeft = 280;
constexpr int kPatchRight = 360;
constexpr int kPatchTop = 200;
constexpr int kPatchBottom = 280;
constexpr uint8_t kPatchGrey = 116;

}  // namespace

Rgb VisibleSceneColour(int x, int y) {
    // Tested before the bars because the patch's rows 200 to 279 lie within theirs.
    if (x >= kPatchLeft && x < kPatchRight && y >= kPatchTop && y < kPatchBottom) {
        return {kPatchGrey, kPatchGrey, kPatchGrey};
    }
    // Each bar is 80 columns wide: x = 79 gives bar 0 and x = 80 gives bar 1. x must lie in 0 to
    // 639 to stay inside the table.
    if (y < kBarRows) return kBars[(x * 8) / kVisibleWidth];
    // Dividing by 639 makes the ramp reach exactly 0 and 255 at its ends; x = 320 gives 127.
    const uint8_t grey = static_cast<uint8_t>((x * 255) / (kVisibleWidth - 1));
    return {grey, grey, grey};
}

BayerChannel BayerChannelAt(int x, int y) {
    if ((x & 1) == (y & 1)) return BayerChannel::Green;
    return (y & 1) == 0 ? BayerChannel::Red : BayerChannel::Blue;
}

std::vector<uint8_t> VisibleSceneMosaic() {
    std::vector<uint8_t> mosaic(kVisibleMosaicBytes);
    for (int y = 0; y < kVisibleHeight; ++y) {
        for (int x = 0; x < kVisibleWidth; ++x) {
            const Rgb c = VisibleSceneColour(x, y);
            const BayerChannel channel = BayerChannelAt(x, y);
            mosaic[static_cast<size_t>(y) * kVisibleWidth + x] = channel == BayerChannel::Red ? c.r
                                                                 : channel == BayerChannel::Green
                                                                     ? c.g
                                                                     : c.b;
        }
    }
    return mosaic;
}

}  // namespace sim
