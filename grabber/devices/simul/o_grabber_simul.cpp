#include "grabber/devices/simul/o_grabber_simul.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <system_error>
#include <vector>

#include "grabber/files/o_ulx_acs.h"
#include "grabber/util/native_path.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/trace.h"
#include "protocol/ulx_header.h"
#include "protocol/ulx_header744.h"

namespace ulxgrab {

namespace {

namespace fs = std::filesystem;
namespace ulx = corvane::ulx;
using corvane::kHeader744Size;
using corvane::kHeaderVersion744;
using corvane::kHeaderVersionUlx;

// Images smaller than this hold no header and are not delivered.
constexpr int64_t kMinImageSize = 32;
// Characters of the image number behind "|" that are looked at.
constexpr size_t kImageNumberChars = 20;

bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// The names of the files of `folder`, directories left out, in name order so that a scanned
// folder plays the same sequence on every file system.
std::vector<std::string> FilesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes of a test pattern: ImgWidth x ImgHeight x ImgBytePP, never more than the buffer holds.
size_t PatternBytes(const TGrabber& g, size_t capacity) {
    if (g.ImgWidth <= 0 || g.ImgHeight <= 0 || g.ImgBytePP <= 0) return 0;
    const uint64_t bytes = uint64_t(g.ImgWidth) * uint64_t(g.ImgHeight) * uint64_t(g.ImgBytePP);
    return static_cast<size_t>(std::min<uint64_t>(bytes, capacity));
}

// The replay falls back to test patterns, as the original did, but not without saying why.
void TracePatterns(const std::string& why) {
    platform::DebugOut("simul: " + why + ": test patterns instead of thermograms\n");
}

size_t BufferCapacity(const TGrabber& g) {
    return static_cast<size_t>(std::max<int64_t>(g.PipelineBufferSize(), 0));
}

std::minstd_rand& PatternRandom() {
    thread_local std::minstd_rand generator;
    return generator;
}

}  // namespace

TGrabberSimul::TGrabberSimul() {
    ImgWidth = 256;
    ImgHeight = 256;
    ImgBPP = 16;
    GrabBPP = 16;
    ImgOffset = 0;
    DeviceKind = ToInt(DeviceKind::Simul);
    FileList.clear();
    SeqCount = 0;
}

bool TGrabberSimul::DLLInit() {
    ReadGrabModeWithClassConf("simul.ini");
    DLLLoaded = true;
    return true;
}

bool TGrabberSimul::InitGrabber(int32_t /*param*/) {
    const std::string conf = NativePath(Conf);
    std::string list;
    IniReadStr(conf, ConfSection, "SimulList", list);
    ReadSequence(ExpandDotPath(NativePath(list.empty() ? ".\\grabseq.ini" : list)));
    TXIniFile confIni(conf);
    ImgHeight = confIni.ReadInteger(ConfSection, "ImgHeight", 480);
    ImgWidth = confIni.ReadInteger(ConfSection, "ImgWidth", 640);
    return ReadMainSettings(IniPath, IniSection);
}

void TGrabberSimul::ReadSequence(const std::string& path) {
    const auto list = platform::ProfileDocument::LoadFile(path);
    if (!list) {
        TracePatterns("sequence list \"" + path + "\" cannot be read");
        return;
    }
    const auto text = [&](const char* section, const std::string& key) {
        return list->Read(section, key).value_or("");
    };
    const auto number = [&](const char* key, int32_t def) {
        return StrToIntDef(text("Sequence", key), def);
    };
    Folder = text("Sequence", "Folder");
    SeqDelay = number("Delay", 500);
    SeqCount = number("SeqCount", -1);
    SeqEnd = number("SeqEnd", SeqCount);
    SeqBeginning = number("SeqBeginning", 0);
    SeqMask = text("Sequence", "SeqMask");
    SeqPos = SeqBeginning;
    FileList.clear();

    const std::string folder = NativePath(Folder);
    if (!IsDirectory(folder)) {
        TracePatterns("Folder=" + Folder + " of \"" + path + "\" is no folder");
        SeqCount = 0;
        return;
    }
    if (SeqCount > kMaxSeqCount) {
        TracePatterns("SeqCount=" + IntToStr(SeqCount) + " of \"" + path + "\" is more than " +
                      IntToStr(kMaxSeqCount));
        SeqCount = 0;
        return;
    }
    if (SeqCount < 0) {
        FileList = FilesOf(folder);
        SeqCount = static_cast<int32_t>(
            std::min<size_t>(FileList.size(), std::numeric_limits<int32_t>::max()));
        SeqBeginning = 0;
        SeqEnd = SeqCount - 1;
        if (SeqCount == 0) TracePatterns("folder \"" + folder + "\" holds no file");
        return;
    }
    // The list names SeqCount + 1 entries, S0 up to and including S<SeqCount>.
    FileList.reserve(static_cast<size_t>(SeqCount) + 1);
    for (int32_t i = 0; i <= SeqCount; ++i) {
        if (SeqMask.empty())
            FileList.push_back(text("Files", "S" + IntToStr(i)));
        else
            FileList.push_back(FormatFloat(SeqMask, i) + ".ulx");
    }
}

void TGrabberSimul::EntryAt(int32_t pos, std::string& path, int32_t& imageNumber) const {
    path.clear();
    imageNumber = -1;
    if (pos < 0 || static_cast<size_t>(pos) >= FileList.size()) return;
    path = NativePath(Folder + FileList[static_cast<size_t>(pos)]);
    const size_t bar = path.find('|');
    if (bar == std::string::npos) return;
    imageNumber = StrToIntSafe(std::string_view(path).substr(bar + 1, kImageNumberChars));
    path.erase(bar);
}

TGrabberSimul::EntryRead TGrabberSimul::ReadEntry(uint8_t* buffer, size_t capacity, bool keepHeader,
                                                  size_t& filled) {
    filled = 0;
    std::string path;
    int32_t imageNumber;
    EntryAt(SeqPos, path, imageNumber);
    // Tested before the file is opened: opening a missing name would create an empty container.
    if (path.empty() || !FileExistsFF(path)) {
        platform::DebugOut("simul: sequence entry " + IntToStr(SeqPos) + " \"" + path +
                           "\" does not exist\n");
        return EntryRead::NoFile;
    }

    // One open and one read of the image, its pixels straight into the buffer, which is made
    // for the configured image, not for the file's.
    std::array<uint8_t, corvane::kUlxHeaderSize> header;
    int32_t headerSize = 0;
    uint64_t pixelBytes = 0;
    if (!TUlxAccess::ReadSelected(path, imageNumber, header.data(), buffer, capacity, readScratch_,
                                  headerSize, pixelBytes))
        return EntryRead::Failed;
    if (static_cast<uint64_t>(headerSize) + pixelBytes < kMinImageSize) return EntryRead::Failed;
    filled = static_cast<size_t>(std::min<uint64_t>(pixelBytes, capacity));

    if (keepHeader) {
        if (static_cast<size_t>(headerSize) == kHeader744Size) {
            std::copy_n(header.begin(), kHeader744Size, CamHeader744.begin());
            // CamHeader's version says which of the two buffers holds the current header.
            ulx::HeaderVersion.Set(CamHeader.data(), kHeaderVersion744);
        } else {
            const uint16_t compression = ulx::Compression.Get(header.data());
            if (compression != kUlxRawPixels && compression != kUlxPackedPixels)
                return EntryRead::Failed;
            std::copy_n(header.begin(), corvane::kUlxHeaderSize, CamHeader.begin());
            ulx::HeaderVersion.Set(CamHeader.data(), kHeaderVersionUlx);
        }
    }
    return EntryRead::Done;
}

void TGrabberSimul::Advance() {
    SeqPos = SeqPos >= SeqEnd ? SeqBeginning : SeqPos + 1;
}

bool TGrabberSimul::SnapPicture(uint8_t* buffer) {
    if (!buffer) return false;
    const size_t capacity = BufferCapacity(*this);
    if (SeqCount == 0) {
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const size_t n = PatternBytes(*this, capacity);
        for (size_t i = 0; i < n; ++i)
            buffer[i] = static_cast<uint8_t>(std::lround(uniform(PatternRandom()) * 255.0));
        return true;
    }
    size_t filled;
    if (ReadEntry(buffer, capacity, false, filled) == EntryRead::Failed) return false;
    ProcessImage(buffer, capacity);
    return true;
}

bool TGrabberSimul::StartGrabber() {
    SeqPos = SeqBeginning;
    return true;
}

bool TGrabberSimul::GrabPicture(uint8_t* buffer, int32_t /*frameSelector*/) {
    if (!buffer) return false;
    const size_t capacity = BufferCapacity(*this);
    if (SeqCount == 0) {
        const size_t n = PatternBytes(*this, capacity);
        for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(i);
        std::memset(buffer + n, 0, capacity - n);
        ProcessImage(buffer, capacity);
        return true;
    }
    size_t filled;
    const bool read = ReadEntry(buffer, capacity, true, filled) == EntryRead::Done;
    // A bad entry is passed over like a good one: the next call plays the next file, at the
    // same pace.
    Advance();
    if (SeqDelay > 0) platform::SleepMs(static_cast<uint32_t>(SeqDelay));
    if (!read) return false;
    // The buffer is handed over uncleared: what a smaller image leaves must read as zero, not
    // as an earlier frame, also to the pipeline steps that look at it.
    std::memset(buffer + filled, 0, capacity - filled);
    ProcessImage(buffer, capacity);
    return true;
}

int64_t TGrabberSimul::GrabPictureReach() const {
    return static_cast<int64_t>(BufferCapacity(*this));
}

bool TGrabberSimul::StopGrabber() {
    return true;
}
bool TGrabberSimul::CloseGrabber() {
    return true;
}
bool TGrabberSimul::DeviceHook() {
    return true;
}
bool TGrabberSimul::WaitTrigger(uint8_t* /*buffer*/) {
    return false;
}
bool TGrabberSimul::TriggerOn() {
    return false;
}
bool TGrabberSimul::TriggerOff() {
    return false;
}

int32_t TGrabberSimul::GetHeader(uint8_t* buffer) {
    switch (ulx::HeaderVersion.Get(CamHeader.data())) {
        case kHeaderVersion744:
            if (buffer) std::copy(CamHeader744.begin(), CamHeader744.end(), buffer);
            return static_cast<int32_t>(kHeader744Size);
        case kHeaderVersionUlx:
            if (buffer) std::copy(CamHeader.begin(), CamHeader.end(), buffer);
            return static_cast<int32_t>(corvane::kUlxHeaderSize);
        default:
            return 0;
    }
}

int32_t TGrabberSimul::GetSeqPos() {
    return static_cast<int32_t>(int64_t{SeqPos} - SeqBeginning);
}

void TGrabberSimul::SetSeqPos(int32_t pos) {
    if (pos >= 0 && pos < SeqCount) SeqPos = static_cast<int32_t>(int64_t{pos} + SeqBeginning);
}

void TGrabberSimul::GetSeqFile(int32_t index, std::string& name) {
    name.clear();
    if (index >= 0 && index < SeqCount && static_cast<size_t>(index) < FileList.size())
        name = FileList[static_cast<size_t>(index)];
}

}  // namespace ulxgrab
