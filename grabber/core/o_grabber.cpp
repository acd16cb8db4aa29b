/*
 * Supplies the default device operations, reads the settings of an ini section and works out the
 * buffer sizes that follow from them. The base operations touch no device, and many simply report
 * success, so a device class replaces the ones it needs. ReadMainSettings has to run before the
 * size functions reflect the configured geometry; it also fills the filter record and loads the
 * filter library. Sizes go through one saturating product, and the number in DeviceKind selects
 * the frame formula and decides in AllocFrameBuffers whether memory is taken.
 */
#include "grabber/core/o_grabber.h"

#include <algorithm>
#include <limits>
#include <new>

#include "grabber/core/ld_qel.h"
#include "grabber/util/native_path.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "grabber/util/xhlp_sys.h"
#include "platform/bytes.h"
#include "platform/ui.h"

namespace ulxgrab {

namespace {

// Offsets of the filter's parameter record.
constexpr size_t kQelSize = 0, kQelWidth = 4, kQelHeight = 8, kQelStages = 12;
// Each stage is five 4-byte fields, 20 bytes: the first fills 16 to 35, the second 36 to 55, and
// the origin follows at 56.
constexpr size_t kQelStage1 = 16, kQelStage2 = 36;  // width, height, limit, morph, cycles
constexpr size_t kQelOriginX = 56, kQelOriginY = 60, kQelStepX = 64, kQelStepY = 68;

// Offsets of the virtual grabber's parameter record that the frame size reads.
constexpr size_t kTesselCount = 32, kTesselWidth = 44, kTesselHeight = 48;

constexpr int64_t kSizeLimit = kBufferSizeLimit;

// Product of the factors; 0 when one is negative; saturated far above any real buffer.
int64_t Product(std::initializer_list<int64_t> factors) {
    int64_t result = 1;
    for (int64_t f : factors) {
        if (f < 0) return 0;
        // Dividing the limit instead of multiplying first keeps the 64-bit product from
        // overflowing; a zero factor skips the division and makes the result 0.
        if (f != 0 && result > kSizeLimit / f) return kSizeLimit;
        result *= f;
    }
    return result;
}

// Bytes per pixel of an image depth: 1..8, 9..16, 17..24, 25..32 bits.
int64_t BytesPerImagePixel(int32_t bpp) {
    if (bpp < 1 || bpp > 32) return 0;
    // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
    return (bpp + 7) / 8;
}

bool KindIn(uint8_t kind, std::initializer_list<DeviceKind> kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [&](DeviceKind k) { return ToInt(k) == kind; });
}

}  // namespace

TGrabber::TGrabber() {
    platform::StoreLE32(&TesselParams[24], 8);
    // With these defaults of one 320 x 240 frame, FrameSizeOf gives a Tessel grabber 320 * 240 * 1
    // * 2 + 3000 = 156600 bytes before anything else is configured.
    platform::StoreLE32(&TesselParams[kTesselCount], 1);
    platform::StoreLE32(&TesselParams[kTesselWidth], 320);
    platform::StoreLE32(&TesselParams[kTesselHeight], 240);
    platform::StoreLE32(&QelParams[kQelSize], kQelParamsSize);
}

// Frees the buffers the object owns but does not call CloseGrabber; closing the device is a
// separate step.
TGrabber::~TGrabber() = default;

// ---- virtual operations: the base behaviour ----

bool TGrabber::CheckError(int32_t code, int32_t okCode, const std::string& message) {
    if (code == okCode) return true;
    // ShowErrMsg, which ReadConf sets, only controls the message box; the result is False for a
    // wrong code either way.
    if (ShowErrMsg) {
        ShowGrabberMessage(message, platform::ui::Icon::Error);
    }
    return false;
}

bool TGrabber::ReadConf(int32_t /*handle*/, const std::string& fileName,
                        const std::string& section) {
    TXIniFile ini(NativePath(fileName));
    ShowErrMsg = ini.ReadBool(section, "ShowErrMsg", false);
    return true;
}

bool TGrabber::GetGrabbing() {
    return Grabbing;
}
void TGrabber::SetGrabbing(bool value) {
    Grabbing = value;
}
void TGrabber::SetAcqModulo(int32_t n) {
    AcqModulo = n;
}
bool TGrabber::AcqHook() {
    return true;
}
int32_t TGrabber::WaitForDevice(int32_t /*timeoutMs*/) {
    return 1;
}
int32_t TGrabber::GetSeqPos() {
    return 0;
}
void TGrabber::SetSeqPos(int32_t /*pos*/) {}
void TGrabber::GetSeqFile(int32_t /*index*/, std::string& name) {
    name.clear();
}
int32_t TGrabber::GetParam() {
    return Param;
}
void TGrabber::SetParam(int32_t value) {
    Param = value;
}

bool TGrabber::DLLInit() {
    DLLLoaded = true;
    return true;
}

bool TGrabber::InitGrabber(int32_t /*param*/) {
    return true;
}
bool TGrabber::ReInitGrabber(int32_t /*handle*/) {
    return true;
}
bool TGrabber::SnapPicture(uint8_t* /*buffer*/) {
    return true;
}

bool TGrabber::SnapFullPicture(uint8_t* buffer, int32_t /*param*/) {
    if (!buffer || !SnapPicture(buffer) || ImgBPP != 2) return false;
    const int64_t imageBytes = Product({ImgWidth, ImgHeight, 2});
    const std::vector<uint8_t> enlarged = Enlarge2x(buffer, static_cast<size_t>(imageBytes));
    if (enlarged.empty()) return false;
    std::copy_n(enlarged.begin(), static_cast<size_t>(Product({ImgWidth, ImgHeight, 4})), buffer);
    return true;
}

bool TGrabber::StartGrabber() {
    return true;
}
bool TGrabber::GrabPicture(uint8_t* buffer, int32_t /*frameSelector*/) {
    // Succeeds without writing a byte, so a caller must not take True from the base class as proof
    // of an image.
    return buffer != nullptr;
}

bool TGrabber::GrabFrame(uint8_t* buffer, int32_t /*frameSelector*/, uint16_t /*flag*/) {
    return buffer != nullptr;
}

bool TGrabber::GetCalib(uint8_t* buffer, uint16_t& flag) {
    flag = 0;
    return buffer != nullptr;
}

bool TGrabber::StopGrabber() {
    return true;
}
bool TGrabber::CloseGrabber() {
    return true;
}
bool TGrabber::DeviceHook() {
    return true;
}

void TGrabber::SendCommand(const std::string& /*command*/, int32_t /*timeoutMs*/,
                           std::string& answer) {
    answer = "ERROR";
}

void TGrabber::RecvMessage(std::string& message) {
    message.clear();
}
bool TGrabber::WaitTrigger(uint8_t* /*buffer*/) {
    return false;
}
bool TGrabber::TriggerOn() {
    return true;
}
bool TGrabber::TriggerOff() {
    return true;
}
int32_t TGrabber::GetHeader(uint8_t* /*buffer*/) {
    return 0;
}
bool TGrabber::Reconnect() {
    return false;
}
int32_t TGrabber::ReadCamBlock(uint8_t* /*buffer*/) {
    return 0;
}
int32_t TGrabber::Remote() {
    return 0;
}

// ---- configuration ----

bool TGrabber::ReadGrabMode(const std::string& iniFile, const std::string& section) {
    TXIniFile ini(iniFile);
    // Only the low 8 bits are kept, so 256 reads as 0.
    GrabMode = static_cast<uint8_t>(ini.ReadInteger(section, "GrabMode", 0));
    Conf = ini.ReadString(section, "Conf", iniFile);
    ConfSection = ini.ReadString(section, "ConfSection", section);
    return true;
}

void TGrabber::ReadGrabModeWithClassConf(const std::string& classConfFile) {
    // IniPath and IniSection must be set before this call. The two tests below matter only for
    // keys that are present but empty, since missing keys already take the defaults of
    // ReadGrabMode.
    ReadGrabMode(IniPath, IniSection);
    if (Conf.empty()) Conf = "./" + classConfFile;
    if (ConfSection.empty()) ConfSection = "DEFAULT";
}

bool TGrabber::ReadMainSettings(const std::string& iniFile, const std::string& section) {
    TXIniFile ini(iniFile);
    auto readInt = [&](const char* key, int32_t def) { return ini.ReadInteger(section, key, def); };
    auto readBool = [&](const char* key, bool def) { return ini.ReadBool(section, key, def); };

    // The order of these reads matters, because a value just read is the default of the next:
    // GrabBPP=16 alone also gives ImgBPP 16 and ImgBytePP 2.
    GrabBPP = readInt("GrabBPP", 8);
    ImgBPP = readInt("ImgBPP", GrabBPP);
    ImgBytePP = readInt("ImgBytePP", ImgBPP / 8);
    // The grab size falls back on the image size held so far, and the image size then on the grab
    // size just read. GrabHeight=1024 alone makes both 1024; ImgHeight=512 alone on a new object
    // leaves GrabHeight at 640.
    GrabHeight = readInt("GrabHeight", ImgHeight);
    GrabWidth = readInt("GrabWidth", ImgWidth);
    ImgHeight = readInt("ImgHeight", GrabHeight);
    ImgWidth = readInt("ImgWidth", GrabWidth);
    TriggerTO = readInt("TriggerTO", 30000);
    GrabberTO = readInt("GrabberTO", 2000);
    RectifyVal1 = readInt("RectifyVal1", 1);
    RectifyVal2 = readInt("RectifyVal2", 1);
    ILShift = readInt("ILShift", 0);
    // ReadDeadPixels sets the field from the ini switch, and its result then replaces it, so the
    // correction stays on only when at least one pixel is listed.
    DeadPixelCorr = ReadDeadPixels(ini, section);
    MirrorHoriz = readBool("MirrorHoriz", false);
    MirrorVert = readBool("MirrorVert", false);
    MedianImage = readBool("MedianImage", false);
    Rotate = static_cast<uint8_t>(readInt("Rotate", 0));
    DoubleLine = readBool("DoubleLine", false);
    DoubleHeight = readBool("DoubleHeight", false);
    ImgX0 = readInt("ImgX0", 0);
    ImgY0 = readInt("ImgY0", 0);
    SleepIntv = readInt("SleepIntv", 0);
    FreezePict = readInt("FreezePict", 0);
    ImgOffset = readInt("ImgOffset", 0);
    AcqModulo = readInt("AcqModulo", 1);
    QelUsed = readBool("QelUsed", false);
    QelFilterCycles = readInt("QelFilterCycles", 1);

    // The record is rebuilt from zero so that nothing of an earlier read survives, which also
    // wipes the size the constructor stored. It needs the final ImgWidth and ImgHeight, so it
    // comes after the geometry.
    QelParams.fill(0);
    uint8_t* q = QelParams.data();
    platform::StoreLE32(q + kQelSize, kQelParamsSize);
    platform::StoreLE32(q + kQelWidth, static_cast<uint32_t>(ImgWidth));
    platform::StoreLE32(q + kQelHeight, static_cast<uint32_t>(ImgHeight));
    platform::StoreLE32(q + kQelStages, 2);
    for (int stage = 1; stage <= 2; ++stage) {
        uint8_t* s = q + (stage == 1 ? kQelStage1 : kQelStage2);
        const std::string prefix = "QelFilter" + std::to_string(stage);
        platform::StoreLEFloat(s + 0,
                               static_cast<float>(ini.ReadFloatPt(section, prefix + "Width", 7.0)));
        platform::StoreLEFloat(
            s + 4, static_cast<float>(ini.ReadFloatPt(section, prefix + "Height", 5.0)));
        // The limit is an integer in the ini file but a float in the record, unlike the morph and
        // cycles fields, which are stored as integers.
        platform::StoreLEFloat(s + 8,
                               static_cast<float>(ini.ReadInteger(section, prefix + "Limit", 40)));
        platform::StoreLE32(s + 12,
                            static_cast<uint32_t>(ini.ReadInteger(section, prefix + "Morph", 3)));
        platform::StoreLE32(s + 16,
                            static_cast<uint32_t>(ini.ReadInteger(section, prefix + "Cycles", 1)));
    }
    platform::StoreLE32(q + kQelOriginX, 0);
    platform::StoreLE32(q + kQelOriginY, 0);
    // Integer division: an image 640 wide gives a step of 128.
    platform::StoreLE32(q + kQelStepX, static_cast<uint32_t>(ImgWidth / 5));
    platform::StoreLE32(q + kQelStepY, static_cast<uint32_t>(ImgHeight / 5));
    // The library is loaded whether or not QelUsed was on; a missing entry point switches the
    // filter off without failing the read.
    if (!LoadQel()) QelUsed = false;
    FailReason = GeometryProblem();
    if (!FailReason.empty()) FailReason += " in [" + section + "] of \"" + iniFile + "\"";
    return FailReason.empty();
}

// Reports the first bad size in table order. The grab sizes come first because the image sizes
// default to them: GrabWidth=0 without an ImgWidth makes both 0, and the message names GrabWidth.
std::string TGrabber::GeometryProblem() const {
    const struct {
        const char* key;
        int32_t value;
    } sizes[] = {{"GrabWidth", GrabWidth},
                 {"GrabHeight", GrabHeight},
                 {"ImgWidth", ImgWidth},
                 {"ImgHeight", ImgHeight}};
    for (const auto& size : sizes) {
        if (size.value <= 0)
            return std::string(size.key) + " is " + std::to_string(size.value) +
                   ": an image needs a width and a height of 1 or more";
    }
    return {};
}

bool TGrabber::ReadDeadPixels(TXIniFile& ini, const std::string& section) {
    // Cleared even when the correction is off, so a second read neither adds to the old list nor
    // keeps it.
    DeadPixels.clear();
    DeadPixelCorr = ini.ReadBool(section, "DeadPixelCorr", false);
    if (DeadPixelCorr) {
        for (int n = 0;; ++n) {
            const std::string index = std::to_string(n);
            TDeadPixel pixel;
            pixel.X = ini.ReadInteger(section, "DPX" + index, -1);
            // The list is numbered from 0 without gaps: the first missing or negative DPX ends it,
            // so with DPX0, DPX1 and DPX3 only two pixels are read. A missing DPY does not end it
            // and is stored as -1.
            if (pixel.X < 0) break;
            pixel.Y = ini.ReadInteger(section, "DPY" + index, -1);
            pixel.Mode = ini.ReadInteger(section, "DPM" + index, 0);
            DeadPixels.push_back(pixel);
        }
    }
    return !DeadPixels.empty();
}

// ---- sizes ----

int64_t TGrabber::ImageSize() const {
    if (ImgBPP < 0 || ImgBPP > 32) return 0;
    // A depth of 0 counts as one byte per pixel here, whereas LineSize gives 0 for it. A 640 x 480
    // image of 12 bits takes 640 * 480 * 2 = 614400 bytes.
    return Product({ImgWidth, ImgHeight, ImgBPP == 0 ? 1 : BytesPerImagePixel(ImgBPP)});
}

int64_t TGrabber::LineSize() const {
    return Product({ImgWidth, BytesPerImagePixel(ImgBPP)});
}

int64_t TGrabber::FrameSize() const {
    return FrameSizeOf(GrabWidth, GrabHeight, GrabBPP, AcqModulo);
}

int64_t TGrabber::DeviceFrameBytes() const {
    return FrameSize();
}

int64_t TGrabber::GrabFrameReach() const {
    // The base GrabFrame succeeds without writing anything, so no extent can be promised; a class
    // that overrides this must keep its answer in step with its own GrabFrame.
    return -1;
}

int64_t TGrabber::GrabPictureReach() const {
    return -1;
}

int64_t TGrabber::FrameSizeOf(int32_t width, int32_t height, int32_t bpp, int32_t acqModulo) const {
    const int64_t pixels = Product({width, height});
    // The field and the enum share the name DeviceKind; in front of :: the compiler looks up only
    // namespaces and types, so both uses work side by side.
    if (DeviceKind == ToInt(DeviceKind::Itex)) {
        if (bpp >= 1 && bpp <= 8) return pixels;
        if (bpp >= 9 && bpp <= 15) return Product({pixels, 2});
        if (bpp >= 17 && bpp <= 24) return Product({pixels, 3});
        return Product({pixels, 4});  // 16 bits and everything outside 1..32 as well
    }
    if (DeviceKind == ToInt(DeviceKind::Tessel)) {
        const auto field = [&](size_t at) {
            return static_cast<int32_t>(platform::LoadLE32(&TesselParams[at]));
        };
        // The virtual grabber's size comes from its parameter record, not from the settings. A
        // zero or negative field makes the product 0, and the geometry passed in is used instead;
        // 3000 bytes are added in both cases.
        int64_t bytes =
            Product({field(kTesselWidth), field(kTesselHeight), field(kTesselCount), 2});
        if (bytes == 0) bytes = Product({pixels, 2, acqModulo});
        return bytes + 3000;
    }
    if (bpp >= 1 && bpp <= 8) return pixels;
    // Only this depth range multiplies by acqModulo: 640 x 480 at 12 bits with 2 frames gives 640
    // * 480 * 2 * 2 = 1228800 bytes.
    if (bpp >= 9 && bpp <= 16) return Product({pixels, 2, acqModulo});
    if (bpp >= 17 && bpp <= 24) return Product({pixels, 3});
    if (bpp >= 25 && bpp <= 32) return Product({pixels, 4});
    return 0;
}

int64_t TGrabber::PipelineBufferSize() const {
    // Depths above 16 bits count as 4 bytes, so a 24-bit frame gets more room here than the 3
    // bytes per pixel of FrameSizeOf.
    const int64_t grabPixelBytes = GrabBPP <= 8 ? 1 : GrabBPP <= 16 ? 2 : 4;
    int64_t size = std::max(ImageSize(), Product({GrabWidth, GrabHeight, grabPixelBytes}));
    if (DoubleHeight) size = std::max(size, Product({ImageSize(), 2}));
    // Mixes the grabbed height with the image width: GrabHeight 512 and ImgWidth 640 need 512 * 2
    // * 640 * 2 = 1310720 bytes.
    if (ILShift != 0) size = std::max(size, Product({GrabHeight, 2, ImgWidth, 2}));
    return size;
}

int64_t TGrabber::FrameHeaderBytes() const {
    if (KindIn(DeviceKind, {DeviceKind::Corvane, DeviceKind::Crvn2}))
        return static_cast<int64_t>(corvane::kUlxHeaderSize);
    return DeviceKind == ToInt(DeviceKind::Hadrel) ? kUlxHeader744Size : 0;
}

int64_t TGrabber::ImageRoomBytes() const {
    // DeviceFrameBytes is virtual, so a class with larger device frames raises this too. The
    // header room is not included; FrameHeaderBytes gives it separately.
    return std::max({DeviceFrameBytes(), PipelineBufferSize(), ImageSize()});
}

bool TGrabber::AllocFrameBuffers(int32_t count, int64_t size) {
    // Stays -1 for kinds that only record the count and size and keep FrameBuffers[0] as it is.
    // Kinds named in none of the lists return earlier with nothing changed.
    int64_t bytes = -1;  // no new buffer
    if (count <= 1) {
        if (!KindIn(DeviceKind, {DeviceKind::Itex, DeviceKind::Falcon, DeviceKind::PcDig,
                                 DeviceKind::Corvane, DeviceKind::UEye, DeviceKind::Crvn2}))
            return true;
        bytes = size;
        count = 1;
    } else if (KindIn(DeviceKind, {DeviceKind::Itex, DeviceKind::PcDig, DeviceKind::Fg9800})) {
        // One block holds all the frames: 4 frames of 614400 bytes take 2457600, while BufferSize
        // stays the size of one frame.
        bytes = Product({count, size});
    } else if (KindIn(DeviceKind, {DeviceKind::Corvane, DeviceKind::Crvn2})) {
        // One frame's memory is enough here whatever the count, though BufferCount still records
        // the count asked for.
        bytes = size;
    } else if (!KindIn(DeviceKind, {DeviceKind::Falcon, DeviceKind::Bitflow, DeviceKind::UEye,
                                    DeviceKind::Bitflow45, DeviceKind::Tessel})) {
        return true;
    }
    BufferCount = count;
    BufferSize = static_cast<int32_t>(std::clamp<int64_t>(size, std::numeric_limits<int32_t>::min(),
                                                          std::numeric_limits<int32_t>::max()));
    if (bytes < 0) return true;
    // The old block goes before the new one is requested, so both never exist at once and a
    // failure leaves the pointer null. BufferCount and BufferSize already hold the new values by
    // then.
    FrameBuffers[0].reset();
    // Refuses an empty size and a saturated product, which stands for a size too large to be real.
    if (bytes < 1 || bytes >= kSizeLimit) return false;
    // The nothrow form reports a lack of memory as null, which becomes False instead of an
    // exception.
    FrameBuffers[0].reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    return FrameBuffers[0] != nullptr;
}

bool IntInputQuery(const std::string& caption, const std::string& prompt, int32_t& value,
                   int32_t min, int32_t max) {
    for (;;) {
        // std::clamp requires that the upper bound is not below the lower one, hence the inner
        // max. The caller's value is changed here even if the dialog is then cancelled; an answer
        // of 500 with a max of 100 comes back as 100 in the next round.
        value = std::clamp(value, min, std::max(min, max));
        std::string text = std::to_string(value);
        if (!platform::ui::InputQuery(caption, prompt, text)) return false;
        int32_t answer;
        if (TryStrToInt(text, answer) && answer >= min && answer <= max) {
            value = answer;
            return true;
        }
        // Not an integer counts as min - 1, which the next round clamps to min.
        value = TryStrToInt(text, answer) ? answer : min;
    }
}

}  // namespace ulxgrab
