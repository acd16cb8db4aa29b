/*
 * Supplies what the board classes share, steered by the BoardTraits row each one passes in:
 * defaults, library loading, conf reading, frame selection and the host ring. DLLInit comes first,
 * as it settles Conf and DLLLoaded, and CloseForDestruction later relies on DLLLoaded. The ring
 * lives in FrameBuffers[0] with its size in ringBytes_, and the two are changed together so that
 * range checks match the allocation.
 */
#include "grabber/devices/boards/o_board_grabber.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "grabber/core/exports.h"
#include "grabber/util/native_path.h"
#include "grabber/util/x_ini_file.h"

namespace ulxgrab {

TBoardGrabber::TBoardGrabber(const BoardTraits& traits) : traits_(traits) {
    DeviceKind = ToInt(traits.kind);
    ImgWidth = traits.imgWidth;
    ImgHeight = traits.imgHeight;
    ImgBPP = traits.imgBPP;
    GrabBPP = traits.grabBPP;
    ImgOffset = 0;
    DeviceHandle = traits.deviceHandle;
    BoardHandle = traits.boardHandle;
    BufferCount = traits.bufferCount;
}

bool TBoardGrabber::DLLInit() {
    if (traits_.confAtInit)
        ReadGrabMode(IniPath, IniSection);
    else
        ReadGrabModeWithClassConf(traits_.confFile);
    Conf = NativePath(Conf);
    // A class without a load function needs no library and counts as loaded.
    DLLLoaded = traits_.load ? traits_.load() : true;
    return DLLLoaded;
}

bool TBoardGrabber::DeviceHook() {
    return true;
}

size_t TBoardGrabber::Capacity() const {
    return static_cast<size_t>(DeliveryBytes(*this));
}

int64_t TBoardGrabber::DeviceFrameBytes() const {
    return DeviceFrameBytesOf(GrabWidth, GrabHeight);
}

int64_t TBoardGrabber::DeviceFrameBytesOf(int32_t width, int32_t height) const {
    // The larger size wins, so settings cannot shrink a frame below the class's own depth: with 16
    // bits in the traits and GrabBPP set to 8, room for 16 remains.
    return std::max(FrameSizeOf(width, height, GrabBPP, AcqModulo),
                    FrameSizeOf(width, height, traits_.grabBPP, std::max(AcqModulo, 1)));
}

void TBoardGrabber::CloseForDestruction() {
    // When the library did not load, CloseGrabber would call through entries that were never
    // bound.
    if (traits_.load && !DLLLoaded) return;
    switch (traits_.destroyClose) {
        case DestroyClose::Always:
            CloseGrabber();
            break;
        case DestroyClose::WhileOpen:
            if (DeviceOpen()) CloseGrabber();
            break;
        case DestroyClose::Never:
            break;
    }
}

bool TBoardGrabber::DeviceOpen() const {
    return true;
}

void TBoardGrabber::ApplyClassConf() {
    if (Conf.empty()) Conf = traits_.confFile;
    if (ConfSection.empty()) ConfSection = "DEFAULT";
    Conf = NativePath(Conf);
}

bool TBoardGrabber::ReadConfKeysOf(const std::string& fileName, const std::string& section,
                                   std::span<const ConfKey> keys) {
    TXIniFile ini(NativePath(fileName));
    // The empty callback means that the values are only stored and nothing is sent to the board.
    ReadConfKeys(ini, section, keys, [](int) {});
    return true;
}

int32_t TBoardGrabber::ReadConfKey(TXIniFile& ini, const std::string& section, const ConfKey& key) {
    if (key.flag) {
        this->*key.flag = ini.ReadBool(section, key.key, key.def != 0);
        return this->*key.flag ? 1 : 0;
    }
    // defField is read at this moment, so its key must stand earlier in the table: an ImgHeight
    // just read as 288 becomes the default of GrabHeight.
    const int32_t def = key.defField ? this->*key.defField : key.def;
    const int32_t value = ini.ReadInteger(section, key.key, def);
    if (key.field) this->*key.field = value;
    return value;
}

bool TBoardGrabber::SequenceWants(int32_t seq, int32_t n) {
    const SequenceRule& rule = traits_.sequence;
    const bool repeat = rule.refusesRepeat && seq == LastSeqNum;
    bool deliver;
    if (n == -3)
        deliver = true;
    else if (n == -2)
        deliver = !repeat;
    else
        deliver = !repeat && int64_t{n} + rule.numberBase == seq;
    // A refused frame is recorded as seen too; only a named delivery under namedKeepsLast leaves
    // LastSeqNum alone.
    const bool keep = deliver && rule.namedKeepsLast && n != -2 && n != -3;
    if (rule.refusesRepeat && !keep) LastSeqNum = seq;
    return deliver;
}

void TBoardGrabber::AdvanceCounter() {
    // With 4 buffers the counter goes from 3 back to 0; without buffers it stays 0, which avoids a
    // division by zero.
    FrameCounter =
        BufferCount > 0 ? static_cast<int32_t>((int64_t{FrameCounter} + 1) % BufferCount) : 0;
}

bool TBoardGrabber::CopyFrame(uint8_t* dst, size_t capacity, const uint8_t* src, int64_t bytes) {
    if (bytes < 0 || static_cast<uint64_t>(bytes) > capacity) return false;
    // An empty copy succeeds even with null pointers, hence the order of the tests.
    if (bytes == 0) return true;
    if (!dst || !src) return false;
    std::memcpy(dst, src, static_cast<size_t>(bytes));
    return true;
}

bool TBoardGrabber::AllocateRing(int64_t frames, int64_t frameBytes) {
    FrameBuffers[0].reset();
    ringBytes_ = 0;
    // Dividing the limit avoids an overflowing product: for a limit of 1000 and 3 frames,
    // frameBytes may be at most 332.
    if (frames <= 0 || frameBytes <= 0 || frameBytes >= kBufferSizeLimit / frames) return false;
    const int64_t bytes = frames * frameBytes;
    FrameBuffers[0].reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!FrameBuffers[0]) return false;
    ringBytes_ = bytes;
    return true;
}

bool TBoardGrabber::EnsureRing(int64_t frames, int64_t frameBytes) {
    // A ring that is large enough keeps its address and contents; otherwise the old one is freed.
    if (Ring() && frames > 0 && frameBytes > 0 && frameBytes < kBufferSizeLimit / frames &&
        frames * frameBytes <= ringBytes_)
        return true;
    return AllocateRing(frames, frameBytes);
}

bool TBoardGrabber::RingHolds(const uint8_t* frame, int64_t bytes) const {
    const uint8_t* ring = Ring();
    if (!ring || !frame || bytes < 0 || bytes > ringBytes_) return false;
    const auto at = reinterpret_cast<uintptr_t>(frame);
    const auto begin = reinterpret_cast<uintptr_t>(ring);
    // Comparing offsets avoids overflow at the end: in a ring of 1000 bytes, a frame of 400 may
    // start at 600 at the latest.
    return at >= begin && at - begin <= static_cast<uint64_t>(ringBytes_ - bytes);
}

}  // namespace ulxgrab
