/*
 * Builds visible-light image records from a mosaic that arrives in one of two ways.
 * GetVisibleIsochron gathers two fields from the running stream, applies gamma and on some
 * pictures lets an exposure or white balance step reprogram the sensor. VisibleImageTransfer
 * freezes the camera, reads the mosaic as one block and then sends the commands that put the
 * camera back. Both end in WriteRecord, which writes raw bytes, a half-size colour image, a full
 * one made by InterpolateBayer, or a bare head. One picture counter, shared by all slots, spaces
 * out the sensor steps.
 */
#include "camera-link/visible_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera-link/cam_slots.h"
#include "camera-link/camera_commands.h"
#include "camera-link/config.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/receive_picture.h"
#include "camera-link/vis_sensor.h"
#include "colour-pipeline/color_pipeline.h"
#include "corvane.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace corvane {

namespace {

// Atomic because a call holds only its own slot's lock, while the pictures of every slot count
// together.
std::atomic<uint32_t> g_visCallCounter{0};

constexpr int kHalfWidth = kVisibleWidth / 2;
constexpr int kHalfHeight = kVisibleHeight / 2;
constexpr int32_t kCommandTimeoutMs = 1000;

// What an export writes for an image type.
enum class Output { Mosaic, Half, Full, HeadOnly };
struct RecordKind {
    // A type that no branch of the callers picks up keeps this default and yields a head without
    // pixels.
    Output output = Output::HeadOnly;
    bool correctHalf = false;  // colour correction of the half-resolution image
    DemosaicMode mode = DemosaicMode::Plain;
};

// With an odd count the last byte stays where it is.
void SwapPairs(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// The record of `kind` for the mosaic at dst; nothing is written when the colour image cannot
// be made.
int32_t WriteRecord(const uint8_t* mosaic, const RecordKind& kind, const ColourSnapshot& colour,
                    uint8_t* dst) {
    // The caller's buffer must hold the head and the pixels of the chosen output, 272 + 921,600 =
    // 921,872 bytes for a full image.
    uint8_t* image = dst + kVisHeaderBytes;
    switch (kind.output) {
        case Output::Mosaic:
            WriteVisHeader(dst, kVisKindMosaic, kVisibleWidth, kVisibleHeight);
            std::memcpy(image, mosaic, kVisibleMosaicBytes);
            return LINK_OK;
        case Output::Half: {
            WriteVisHeader(dst, kVisKindColour, kHalfWidth, kHalfHeight);
            // The caller's wish and the setting must both be there. Only type 1 of
            // GetVisibleIsochron asks for it, so the half image of a block transfer stays
            // uncorrected.
            const bool correct = kind.correctHalf && colour.settings.FarbKorr != 0;
            const ColourCorrector corrector(colour);
            for (int y = 0; y < kHalfHeight; ++y) {
                for (int x = 0; x < kHalfWidth; ++x) {
                    // One 2 x 2 cell becomes one pixel: green lies top left and bottom right, red
                    // top right, blue bottom left. Greens of 200 and 101 average to 150.
                    const uint8_t* cell = mosaic + (2 * y) * kVisibleWidth + 2 * x;
                    uint8_t r = cell[1];
                    uint8_t g = static_cast<uint8_t>((cell[0] + cell[kVisibleWidth + 1]) / 2);
                    uint8_t b = cell[kVisibleWidth];
                    if (correct) corrector.Apply(r, g, b);
                    uint8_t* out = image + 3 * (y * kHalfWidth + x);
                    out[0] = r;
                    out[1] = g;
                    out[2] = b;
                }
            }
            return LINK_OK;
        }
        case Output::Full: {
            // The colour image is made in separate planes and interleaved afterwards. The head
            // waits until they exist, so a failure leaves dst as it was.
            std::vector<uint8_t> planes(3 * static_cast<size_t>(kVisibleMosaicBytes));
            uint8_t* red = planes.data();
            uint8_t* green = red + kVisibleMosaicBytes;
            uint8_t* blue = green + kVisibleMosaicBytes;
            const int32_t result = InterpolateBayer(mosaic, red, green, blue, kind.mode, colour);
            if (result != LINK_OK) return result;
            WriteVisHeader(dst, kVisKindColour, kVisibleWidth, kVisibleHeight);
            for (uint32_t i = 0; i < kVisibleMosaicBytes; ++i) {
                image[3 * i] = red[i];
                image[3 * i + 1] = green[i];
                image[3 * i + 2] = blue[i];
            }
            return LINK_OK;
        }
        case Output::HeadOnly:
            WriteVisHeader(dst, 0, 0, 0);
            return LINK_OK;
    }
    return LINK_ERR_FAILED;
}

// Takes frames from the running stream until the first half of the mosaic (a field with bit
// 0x4000) and then its second half (0x2000) arrived; damaged frames and thermal frames are
// dropped. False when `timeoutMs` ran out first.
bool CollectFields(CrvnDev& dev, uint8_t* mosaic, uint32_t timeoutMs) {
    const uint32_t start = platform::TickCount();
    bool haveFirst = false;
    std::vector<uint8_t> taken(kThermalFrameBytes);
    const uint8_t* frame = taken.data();
    for (;;) {
        // Checked before each take, so a timeoutMs of 0 returns false at once and a run of damaged
        // frames cannot keep the loop going.
        if (platform::TickCount() - start >= timeoutMs) return false;
        if (dev.Picture().TakeLatestFrame(taken.data(), kThermalFrameBytes) != CamStatus::Ok) {
            platform::SleepMs(1);
            continue;
        }
        const uint16_t headerInd = FramePrefix::HeaderInd.Get(frame);
        if (FramePrefix::FrameStatus.Get(frame) != 0) continue;
        const uint8_t* pixels = frame + FramePrefix::kBytes;
        // Until a first half is held, second halves are dropped, because the start of their
        // picture was missed. After that, further first halves are passed over and the stored one
        // is kept.
        if (!haveFirst) {
            if ((headerInd & FramePrefix::kVisibleFirstHalf) != 0) {
                std::memcpy(mosaic, pixels, kVisibleFieldBytes);
                haveFirst = true;
            }
            continue;
        }
        if ((headerInd & FramePrefix::kVisibleSecondHalf) != 0) {
            std::memcpy(mosaic + kVisibleFieldBytes, pixels, kVisibleFieldBytes);
            return true;
        }
    }
}

}  // namespace

void WriteVisHeader(uint8_t* dst, int32_t kind, int32_t width, int32_t height) {
    // Clearing first leaves everything behind the four fields at zero. The numbers are
    // little-endian: a width of 640 is stored as 80 02 00 00.
    std::memset(dst, 0, kVisHeaderBytes);
    dst[0] = 0x73;
    dst[1] = 0x69;
    dst[2] = 0x76;
    dst[3] = 0xFF;
    platform::StoreLE32(dst + 4, static_cast<uint32_t>(kind));
    platform::StoreLE32(dst + 8, static_cast<uint32_t>(width));
    platform::StoreLE32(dst + 12, static_cast<uint32_t>(height));
}

int32_t InterpolateBayer(const uint8_t* bayer, uint8_t* red, uint8_t* green, uint8_t* blue,
                         DemosaicMode mode, const ColourSnapshot& colour) {
    if (bayer == nullptr || red == nullptr || green == nullptr || blue == nullptr) {
        return LINK_ERR_FAILED;
    }
    // Exceptions, such as a failed allocation, become an error code here and do not reach the
    // caller.
    try {
        std::unique_ptr<colour::ColorPipeline> engine = colour::CreateColorPipeline(255);
        if (!engine) return LINK_ERR_FAILED;
        const int noInts[10] = {};
        const double noDoubles[10] = {};
        engine->SetParam(colour::PIPE_ANTIMOIRE_SWITCH, noInts, noDoubles);

        const size_t n = kVisibleMosaicBytes;
        // The stage writes every output sample of the region.
        const auto samples = std::make_unique_for_overwrite<uint16_t[]>(4 * n);
        // One block holds the source and the three outputs one after another, n samples each. The
        // bytes are widened because the planes carry 16-bit samples.
        uint16_t* source = samples.get();
        for (size_t i = 0; i < n; ++i) source[i] = bayer[i];
        const colour::ImagePlane sourcePlane(kVisibleHeight, kVisibleWidth, source);
        colour::ImagePlane out1(kVisibleHeight, kVisibleWidth, source + n);
        colour::ImagePlane out2(kVisibleHeight, kVisibleWidth, source + 2 * n);
        colour::ImagePlane out3(kVisibleHeight, kVisibleWidth, source + 3 * n);
        colour::ImageRegion region;
        // The region's last row and column are inclusive, hence the minus one.
        region.bottom = kVisibleHeight - 1;
        region.right = kVisibleWidth - 1;
        region.bayerPhase = 1;
        const int code =
            mode == DemosaicMode::Visible ? colour::PIPE_DEMOSAIC_2038 : colour::PIPE_DEMOSAIC_2018;
        // A failed pass leaves planes that are no image: the caller hears of it.
        if (engine->Process(code, &region, &sourcePlane, &out1, &out2, &out3) != colour::PIPE_OK) {
            return LINK_ERR_FAILED;
        }
        // The caller's planes are first written here, after the pass has succeeded. Larger samples
        // are held to 255, since a plain cast would turn 256 into 0.
        for (size_t i = 0; i < n; ++i) {
            red[i] = static_cast<uint8_t>(std::min<uint16_t>(out1.pixels[i], 255));
            green[i] = static_cast<uint8_t>(std::min<uint16_t>(out2.pixels[i], 255));
            blue[i] = static_cast<uint8_t>(std::min<uint16_t>(out3.pixels[i], 255));
        }
        if (colour.settings.FarbKorr != 0) {
            const ColourCorrector corrector(colour);
            for (size_t i = 0; i < n; ++i) corrector.Apply(red[i], green[i], blue[i]);
        }
        return LINK_OK;
    } catch (...) {
        return LINK_ERR_FAILED;
    }
}

int32_t GetVisibleIsochron(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t type,
                           uint32_t timeoutMs) {
    // The camera sends its visible image on the thermal stream.
    if (slot.Grab.load() == 0 || dst == nullptr) return LINK_ERR_FAILED;
    std::vector<uint8_t> mosaic(kVisibleMosaicBytes);
    if (!CollectFields(dev, mosaic.data(), timeoutMs)) return LINK_ERR_TIMEOUT;
    // The swap has to come before measuring and demosaicing, because both tell the colours apart
    // by a byte's place in its cell.
    if (Config().RotPos.load() == 0) SwapPairs(mosaic.data(), mosaic.size());

    // One snapshot serves the whole call, so a setting changed meanwhile cannot give one picture
    // two different treatments.
    const ColourSnapshot colour = TakeColourSnapshot();
    const ColourSettings& s = colour.settings;
    uint32_t count = g_visCallCounter.load();
    // Pictures taken with both controls off do not count, so switching one on continues the rhythm
    // where it stopped.
    if (s.BelZeitAbgl != 0 || s.WeissAbgl != 0) count = ++g_visCallCounter;
    const GammaCurve gamma = MakeGammaCurve(s.Gamma);
    // Gamma goes into the mosaic itself, so the exposure and white balance steps below measure the
    // corrected values.
    if (gamma.active) {
        for (uint8_t& v : mosaic) v = gamma.table[v];
    }
    // Exposure runs on counts 1, 4, 7 and white balance on 3, 9, 15, so the two never fall on the
    // same picture. They send commands to the camera but leave this mosaic and the return value
    // alone.
    if (s.BelZeitAbgl != 0 && count % 3 == 1) AdjustExposure(dev, mosaic.data());
    if (s.WeissAbgl != 0 && count % 6 == 3) AdjustWhiteBalance(dev, mosaic.data());

    RecordKind kind;
    // Type 3 selects the Visible mode, while 2 and anything above 3 use the plain one. A negative
    // type matches no branch and keeps HeadOnly.
    if (type == 0) {
        kind.output = Output::Mosaic;
    } else if (type == 1) {
        kind.output = Output::Half;
        kind.correctHalf = true;
    } else if (type >= 2) {
        kind.output = Output::Full;
        kind.mode = type == 3 ? DemosaicMode::Visible : DemosaicMode::Plain;
    }
    return WriteRecord(mosaic.data(), kind, colour, dst);
}

int32_t VisibleImageTransfer(CameraSlot& slot, CrvnDev& dev, int32_t type, int32_t flag,
                             uint8_t* dst) {
    if (flag != 0 || dst == nullptr) return LINK_ERR_FAILED;
    // The camera's address quadlet, then the mosaic as 76,800 quadlets.
    std::vector<uint32_t> block(1 + kVisibleMosaicBytes / 4);
    bool switchBack = false;
    std::optional<std::string> freeze;
    int32_t result = LINK_OK;
    // The steps run in order; the first that fails ends them, and the camera is put back below.
    [&] {
        // A return in here leaves only the lambda, so the restoring commands behind it run after a
        // failed step too.
        const Exchange cam = Command(dev, "?cam", kCommandTimeoutMs);
        if ((result = cam.result) != LINK_OK) return;
        if (std::strcmp(cam.answer, "!cam vis") != 0) {
            // Noted before the switch is tried, so the way back is also taken when the switch
            // reports a failure. Only a camera that answered ir is sent back.
            switchBack = std::strcmp(cam.answer, "!cam ir") == 0;
            const Exchange toVis = Command(dev, ":cam vis", kCommandTimeoutMs);
            if ((result = toVis.result) != LINK_OK) return;
            if (std::strcmp(toVis.answer, "!cam vis") != 0) {
                result = LINK_ERR_FAILED;
                return;
            }
            platform::SleepMs(500);
        }
        const Exchange frozen = Command(dev, "?freeze", kCommandTimeoutMs);
        if ((result = frozen.result) != LINK_OK) return;
        // Whatever the camera answers, the value goes back into one command.
        freeze = AnswerWord(frozen.answer, "!freeze", 49);
        // The earlier freeze word has to be read before this command overwrites it. If the answer
        // held none, no freeze command is sent at the end.
        if ((result = Command(dev, ":freeze on", kCommandTimeoutMs).result) != LINK_OK) return;
        platform::SleepMs(200);
        const Exchange address = Command(dev, "?visadr", kCommandTimeoutMs);
        if ((result = address.result) != LINK_OK) return;
        const std::optional<int> camAddress = AnswerInt(address.answer, "!visadr");
        if (!camAddress) {
            result = LINK_ERR_FAILED;
            return;
        }
        const Exchange take = Command(dev, ":imgtestcmd 192", kCommandTimeoutMs);
        if ((result = take.result) != LINK_OK) return;
        if (std::strcmp(take.answer, "!OK") != 0 &&
            std::strcmp(take.answer, "!imgtestcmd 192") != 0) {
            result = LINK_ERR_FAILED;
            return;
        }
        const uint32_t start = platform::TickCount();
        // The wait ends when the camera answers 0 or once 5000 ms have passed; the read follows in
        // both cases.
        for (;;) {
            const Exchange busy = Command(dev, "?imgtestcmd", 2000);
            if ((result = busy.result) != LINK_OK) return;
            if (std::strcmp(busy.answer, "!imgtestcmd 0") == 0) break;
            if (platform::TickCount() - start >= 5000) break;
        }
        // The first element carries the address into ReadData and the pixels are taken from the
        // second on, which is why block is one longer than the count passed.
        block[0] = static_cast<uint32_t>(*camAddress);
        uint8_t status = 0;
        result = static_cast<int32_t>(dev.ReadData(slot.GuidHi.load(), slot.GuidLo.load(),
                                                   block.data(), kVisibleMosaicBytes / 4,
                                                   kTransferTypeRegisterBlock, 0, 5000, &status));
    }();
    // Undone in reverse order, freeze before camera mode. The answers are ignored, so the result
    // stays that of the transfer.
    if (freeze) Command(dev, ":freeze " + *freeze, kCommandTimeoutMs);
    if (switchBack) Command(dev, ":cam ir", kCommandTimeoutMs);
    if (result != LINK_OK) return result;

    uint8_t* mosaic = reinterpret_cast<uint8_t*>(block.data() + 1);
    // Unlike the stream path, the swap here does not depend on RotPos, and neither gamma nor the
    // sensor steps are applied.
    SwapPairs(mosaic, kVisibleMosaicBytes);
    RecordKind kind;
    if (type == 0) kind.output = Output::Mosaic;
    if (type == 1) kind.output = Output::Half;
    if (type == 2) kind.output = Output::Full;
    return WriteRecord(mosaic, kind, TakeColourSnapshot(), dst);
}

uint32_t VisCallCounter() {
    return g_visCallCounter.load();
}

void ResetVisibleImageState() {
    // The next counted picture becomes number 1, which takes an exposure step if that control is
    // on.
    g_visCallCounter = 0;
}

}  // namespace corvane
