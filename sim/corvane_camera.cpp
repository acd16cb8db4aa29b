/*
 * Simulates a camera on the bus. Register accesses arrive through Read and Write and run under
 * lock_; they change state at once but queue anything that must call the bus. The camera's own
 * thread, in Run, carries out those tasks and sends the frames with lock_ released. lock_ is not
 * recursive: the register functions, RenderCurrent, HeaderBlock, FrameHeaderIndex, Ready, Schedule
 * and StartStream rely on the caller for it, while the sending methods and command handlers take
 * it themselves. OnAttach starts the thread, OnDetach joins it.
 */
#include "sim/corvane_camera.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace sim {

namespace reg = corvane::reg;
using corvane::FramePrefix;
using corvane::kCommandBlockBytes;
using corvane::kDisplayPacketBytes;
using corvane::kDisplayPackets;
using corvane::kGrabControlBytes;
using corvane::kGrabStartWord;
using corvane::kGrabStopConfirmation;
using corvane::kGrabStopWord;
using corvane::kHandshakeClose;
using corvane::kHandshakeNotReady;
using corvane::kHandshakeReady;
using corvane::kHeaderBlockBytes;
using corvane::kHeaderBlockHeaderOffset;
using corvane::kLumetraLineBytes;
using corvane::kMaxBlockBytes;
using corvane::kReadyToCamera;
using corvane::kReadyToHost;
using corvane::kThermalPacketBytes;
using corvane::kThermalPackets;
using corvane::kTransferDescriptorBytes;
using corvane::kTransferMarker;
using corvane::kTransferToCamera;
using corvane::kTransferToHost;
using corvane::kTransferTypeRegisterBlock;
using corvane::kTransferTypeTable;

namespace {

constexpr uint32_t kMaxPacketBytes = 4096;
constexpr uint32_t kMaxPacketsPerFrame = 4096;
constexpr uint8_t kHeaderBlockFiller = 0xA5;

// The limits are tested before the product, which therefore stays at or below 4096 * 4096 = 16 MiB
// and cannot overflow 32 bits. The last condition leaves room for the frame prefix that SendFrame
// writes.
bool ValidGeometry(uint32_t packetBytes, uint32_t packets) {
    return packetBytes >= 4 && packetBytes <= kMaxPacketBytes && packetBytes % 4 == 0 &&
           packets >= 1 && packets <= kMaxPacketsPerFrame &&
           packetBytes * packets >= FramePrefix::kBytes;
}

// The quadlets 0x00001000 and 0x0000FFFF give 0xFFFF00001000. The upper half of the second quadlet
// is dropped.
uint64_t LoadAddress(const uint8_t* data) {
    // Low quadlet first, then the high 16 bits in the low half of the second quadlet.
    return (static_cast<uint64_t>(platform::LoadBE32(data + 4) & 0xFFFF) << 32) |
           platform::LoadBE32(data);
}

// The inverse of LoadAddress. An address the host has not written yet reads back as zero.
void StoreAddress(uint8_t* data, const std::optional<uint64_t>& address) {
    const uint64_t a = address.value_or(0);
    platform::StoreBE32(data, static_cast<uint32_t>(a));
    platform::StoreBE32(data + 4, static_cast<uint32_t>(a >> 32));
}

// A text as a zero-terminated block of whole quadlets.
std::vector<uint8_t> TextBlock(std::string_view text) {
    // Cutting one byte short of the limit keeps room for the terminating zero. The size then
    // rounds up to whole quadlets: 3 characters take 4 bytes, but 4 characters take 8.
    text = text.substr(0, kMaxBlockBytes - 1);
    std::vector<uint8_t> block((text.size() + 1 + 3) / 4 * 4, 0);
    std::memcpy(block.data(), text.data(), text.size());
    return block;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Tells whether one of the faults that `faultFrames` counts down is switched on. It has to cover
// the same fields as ClearFrameFaults, or a fault would be counted but not cleared.
bool FrameFaulty(const CorvaneCamera::Faults& f) {
    return f.invalidHeader || f.headerFlag || f.frameStatus != 0 || f.shortFramePackets != 0 ||
           f.headerInd.has_value();
}

void ClearFrameFaults(CorvaneCamera::Faults& f) {
    f.invalidHeader = false;
    f.headerFlag = false;
    f.frameStatus = 0;
    f.shortFramePackets = 0;
    f.headerInd.reset();
}

}  // namespace

const platform::Guid& CameraInterfaceGuid(CameraLine line) {
    // Constants, not dynamically initialised objects: cameras attach while the camera link
    // loads, before the initialisers of this file would have run.
    return line == CameraLine::Lumetra ? corvane::kLumetraInterface : corvane::kCorvaneInterface;
}

// The header must be stored first, because RenderCurrent looks it up with at(), which throws for a
// missing index. No lock is needed yet: the thread starts in OnAttach. The channel is the serial
// number modulo 64, so serial 1234 starts on channel 18.
CorvaneCamera::CorvaneCamera(uint16_t serial, CameraLine line)
    : serial_(serial), line_(line), channel_(serial % 64) {
    headers_[currentHeader_] = MakeCameraHeader(serial_, line_ == CameraLine::Lumetra, {});
    RenderCurrent();
    InstallRegisters();
    InstallCommands();
}

// The thread uses the members, so it has to be joined before they are destroyed.
CorvaneCamera::~CorvaneCamera() {
    OnDetach();
}

// FindCamera composes the same value from line and serial number, so a change here has to be made
// there too.
uint32_t CorvaneCamera::GuidHi() const {
    return (line_ == CameraLine::Lumetra ? kLumetraProductBits : kCorvaneProductBits) | serial_;
}

int CorvaneCamera::Width() const {
    return line_ == CameraLine::Lumetra ? 256 : 320;
}
int CorvaneCamera::Height() const {
    return line_ == CameraLine::Lumetra ? 256 : 240;
}

uint64_t CorvaneCamera::UniqueId() const {
    return (static_cast<uint64_t>(GuidHi()) << 32) | GuidLo();
}

platform::Guid CorvaneCamera::InterfaceClass() const {
    return CameraInterfaceGuid(line_);
}

std::string CorvaneCamera::InterfaceName() const {
    return platform::Format("\\\\?\\1394#%s&%08x&%08x#%s",
                            line_ == CameraLine::Lumetra ? "lumetra" : "corvane", GuidHi(),
                            GuidLo(), InterfaceClass().ToString().c_str());
}

// ---- switches ----

void CorvaneCamera::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> guard(lock_);
    faults_ = faults;
}

CorvaneCamera::Faults CorvaneCamera::GetFaults() const {
    std::lock_guard<std::mutex> guard(lock_);
    return faults_;
}

// Sets two independent conditions, and the camera is ready once both are over: `ms` milliseconds
// have passed and the handshake register has been read `reads` times.
void CorvaneCamera::SetNotReady(uint32_t ms, uint32_t reads) {
    std::lock_guard<std::mutex> guard(lock_);
    notReadyTimed_ = ms > 0;
    notReadyUntil_ = platform::TickCount() + ms;
    notReadyReads_ = reads;
}

void CorvaneCamera::SetChannel(uint32_t channel) {
    std::lock_guard<std::mutex> guard(lock_);
    // Keeps the low six bits, so the channel stays within 0..63 and 64 becomes 0.
    channel_ = channel & 63;
}

uint32_t CorvaneCamera::Channel() const {
    std::lock_guard<std::mutex> guard(lock_);
    return channel_;
}

void CorvaneCamera::SetGreeting(std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    // Takes effect at the next write of the message address register. An empty text means no
    // greeting.
    greeting_ = std::move(text);
}

void CorvaneCamera::SetFrameRate(double hz) {
    std::lock_guard<std::mutex> guard(lock_);
    // The lower bound keeps the period that Run computes finite, at most 100 s before time
    // scaling. A frame that is already due at a set time keeps it; the new rate counts from that
    // frame on.
    frameRateHz_ = hz > 0.01 ? hz : 0.01;
    wake_.notify_all();
}

// Replaces a built-in handler of the same word as well. An empty handler removes the entry, and
// the word then falls through to the settings table. A handler that is just running is not
// disturbed, since RunCommand works on a copy.
void CorvaneCamera::SetCommandHandler(const std::string& word, CommandHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    if (handler) {
        commands_[word] = std::move(handler);
    } else {
        commands_.erase(word);
    }
}

// Needs lock_. The signed difference survives the wrap of the tick counter: with the deadline at
// 0x10 and the time at 0xFFFFFFF0 it is -32, so the camera is still waiting.
bool CorvaneCamera::Ready() {
    if (notReadyTimed_ && static_cast<int32_t>(platform::TickCount() - notReadyUntil_) < 0) {
        return false;
    }
    // Once the deadline has passed the timer is switched off for good. Otherwise the same
    // comparison would turn negative again about 25 days later.
    notReadyTimed_ = false;
    return notReadyReads_ == 0;
}

// ---- headers and scene ----

void CorvaneCamera::SetHeader(uint8_t index, const corvane::UlxHeader& header) {
    std::lock_guard<std::mutex> guard(lock_);
    headers_[index] = header;
    // Forgetting that this index was sent makes SendFrame deliver the new contents before the next
    // thermal frame that names it.
    headersSent_.erase(index);
    if (index == currentHeader_) RenderCurrent();
}

void CorvaneCamera::UseHeader(uint8_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    // An index without a header of its own starts as a copy of the current one, so that the
    // lookups with at() cannot fail.
    if (headers_.count(index) == 0) headers_[index] = headers_.at(currentHeader_);
    currentHeader_ = index;
    RenderCurrent();
}

uint8_t CorvaneCamera::CurrentHeaderIndex() const {
    std::lock_guard<std::mutex> guard(lock_);
    return currentHeader_;
}

corvane::UlxHeader CorvaneCamera::Header(uint8_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = headers_.find(index);
    return it != headers_.end() ? it->second : headers_.at(currentHeader_);
}

// Needs lock_, except in the constructor. Renders the raw picture and, from it, the payload of
// both streams. It must run whenever the current header changes, because SendFrame only copies the
// finished buffers.
void CorvaneCamera::RenderCurrent() {
    const uint8_t* header = headers_.at(currentHeader_).data();
    const int w = Width();
    const int h = Height();
    raw_ = RenderScene(header, w, h);

    const bool lumetra = line_ == CameraLine::Lumetra;
    // Distance in bytes from one line to the next. Lumetra lines have a fixed length of their own;
    // the other line's follow without a gap, 320 * 2 = 640 bytes apart.
    const size_t line = lumetra ? kLumetraLineBytes : static_cast<size_t>(w) * 2;
    // The prefix is left out of the size because SendFrame writes it anew for each frame. Bytes
    // that no pixel covers stay zero.
    thermalFrame_.assign(kThermalPacketBytes * kThermalPackets - FramePrefix::kBytes, 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* out = thermalFrame_.data() + y * line;
        for (int x = 0; x < w; ++x) platform::StoreLE16(out + 2 * x, raw_[y * w + x]);
    }

    // The display picture as the camera shows it: the header's Level and Range over 0..255.
    const double range = std::max(1e-3, static_cast<double>(corvane::ulx::Range.Get(header)));
    // Lower edge of the display window. Level 300 and Range 20 give 290 K, so a pixel at 295 K
    // becomes 5 / 20 * 255 = 63.75, stored as 63. The floor on the range prevents a division by
    // zero.
    const double low = corvane::ulx::Level.Get(header) - range / 2;
    displayFrame_.assign(kDisplayPacketBytes * kDisplayPackets, 0);
    for (size_t i = 0; i < raw_.size() && i < displayFrame_.size(); ++i) {
        const double t = corvane::LookupTempTable(header, raw_[i]);
        // Clamped before the conversion, since a double outside 0..255 cannot be converted to
        // uint8_t with a defined result.
        displayFrame_[i] = static_cast<uint8_t>(std::clamp((t - low) / range * 255.0, 0.0, 255.0));
    }
}

uint16_t CorvaneCamera::RawValue(int x, int y) const {
    std::lock_guard<std::mutex> guard(lock_);
    // A position outside the picture gives 0 instead of reading past the buffer.
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    return raw_[static_cast<size_t>(y) * Width() + x];
}

double CorvaneCamera::ExpectedTemperatureK(int x, int y) const {
    // RawValue takes lock_ itself, so it has to be called before this method locks. For a position
    // outside the picture the result is the first table entry.
    const uint16_t raw = RawValue(x, y);
    std::lock_guard<std::mutex> guard(lock_);
    return corvane::LookupTempTable(headers_.at(currentHeader_).data(), raw);
}

// Needs lock_. The block consists of the index byte, filler up to the header offset, and the
// header. An index without a header gets the current one.
std::vector<uint8_t> CorvaneCamera::HeaderBlock(uint8_t index) const {
    auto it = headers_.find(index);
    corvane::UlxHeader header = it != headers_.end() ? it->second : headers_.at(currentHeader_);
    const auto& cycle = faults_.cycleHeaders;
    if (std::find(cycle.begin(), cycle.end(), index) != cycle.end()) {
        // Cycled headers share the current calibration and differ in the maker text alone. The
        // picture, rendered once from the current header, thus stays right under each of them.
        header = headers_.at(currentHeader_);
        corvane::ulx::MakerText.Set(header.data(), platform::Format("header %u", index));
    }
    std::vector<uint8_t> block(kHeaderBlockBytes, 0);
    block[0] = index;
    std::fill(block.begin() + 1, block.begin() + kHeaderBlockHeaderOffset, kHeaderBlockFiller);
    std::memcpy(block.data() + kHeaderBlockHeaderOffset, header.data(), header.size());
    return block;
}

uint8_t CorvaneCamera::FrameHeaderIndex() const {
    const auto& cycle = faults_.cycleHeaders;
    if (stream_.kind != StreamKind::Thermal || cycle.empty()) return currentHeader_;
    // With the cycle 3, 7 frame 0 names header 3, frame 1 header 7 and frame 2 header 3 again. The
    // count goes up only after a frame is sent, so both calls within SendFrame get the same index.
    return cycle[framesSent_ % cycle.size()];
}

// ---- blocks to the host ----

bus::Status CorvaneCamera::WriteBlock(uint64_t address, const uint8_t* logical, uint32_t length) {
    // The shared pointer is copied under the lock and used after releasing it. The port therefore
    // outlives a detach that happens meanwhile, and the bus is not called with lock_ held.
    std::shared_ptr<BusPort> port;
    {
        std::lock_guard<std::mutex> guard(lock_);
        port = port_;
    }
    bus::Status s = bus::kDeviceGone;
    if (port) {
        // Rounds up to whole quadlets and pads with zeros: 5 bytes become 8. The swap then
        // reverses the bytes within each quadlet for the wire, and leaves the caller's block
        // untouched.
        std::vector<uint8_t> wire((length + 3) / 4 * 4, 0);
        std::memcpy(wire.data(), logical, length);
        platform::SwapQuadlets(wire.data(), wire.data(), wire.size());
        s = port->WriteToHost(address, wire.data(), static_cast<uint32_t>(wire.size()));
    }
    if (s != bus::kOk) {
        std::lock_guard<std::mutex> guard(lock_);
        ++failedWrites_;
    }
    return s;
}

bool CorvaneCamera::SendBlock(bool toAnswers, const uint8_t* logical, uint32_t length) {
    std::optional<uint64_t> address;
    {
        std::lock_guard<std::mutex> guard(lock_);
        address = toAnswers ? answerAddress_ : messageAddress_;
        if (!address) {
            // A missing address is counted here because WriteBlock, which counts the other
            // failures, is not reached.
            ++failedWrites_;
            return false;
        }
    }
    const bus::Status s = WriteBlock(*address, logical, length);
    if (s != bus::kOk) {
        platform::DebugOutF("sim camera %u: %s block not delivered (0x%x)\n",
                            static_cast<unsigned>(serial_), toAnswers ? "answer" : "message", s);
    }
    return s == bus::kOk;
}

bool CorvaneCamera::SendMessage(std::string_view text) {
    // A text that is too long is refused here; TextBlock would shorten it silently.
    if (text.size() >= kMaxBlockBytes) return false;
    const std::vector<uint8_t> block = TextBlock(text);
    return SendBlock(false, block.data(), static_cast<uint32_t>(block.size()));
}

bool CorvaneCamera::SendHeader(uint8_t index) {
    std::vector<uint8_t> block;
    {
        std::lock_guard<std::mutex> guard(lock_);
        block = HeaderBlock(index);
    }
    // The index is marked as sent only after delivery, so that after a failure SendFrame tries
    // again before the next frame.
    if (!SendBlock(false, block.data(), static_cast<uint32_t>(block.size()))) return false;
    std::lock_guard<std::mutex> guard(lock_);
    headersSent_.insert(index);
    return true;
}

// Writes one big-endian quadlet to the frame address, in reply to a grab control block. It
// bypasses WriteBlock because the wrong-length fault needs a write of 2 bytes, which WriteBlock
// would round up to 4.
void CorvaneCamera::Confirm(uint32_t value) {
    std::optional<uint64_t> address;
    std::shared_ptr<BusPort> port;
    bool wrongLength;
    {
        std::lock_guard<std::mutex> guard(lock_);
        address = frameAddress_;
        port = port_;
        wrongLength = faults_.confirmWrongLength;
    }
    uint8_t bytes[4];
    platform::StoreBE32(bytes, value);
    // Without an address or without a port the result is the same as for a device that has gone,
    // and it counts as a failed write.
    const bus::Status s = address && port ? port->WriteToHost(*address, bytes, wrongLength ? 2 : 4)
                                          : bus::kDeviceGone;
    if (s != bus::kOk) {
        std::lock_guard<std::mutex> guard(lock_);
        ++failedWrites_;
    }
}

// ---- registers ----

void CorvaneCamera::InstallRegisters() {
    // The host id travels with its high quadlet first, the reverse of the address registers below,
    // so LoadAddress and StoreAddress do not fit here.
    registers_[reg::kHostId] = {8,
                                [this](uint8_t* d, uint32_t) {
                                    platform::StoreBE32(d, static_cast<uint32_t>(hostId_ >> 32));
                                    platform::StoreBE32(d + 4, static_cast<uint32_t>(hostId_));
                                },
                                [this](const uint8_t* d, uint32_t n) {
                                    if (n != 8) return bus::kErrorGeneric;
                                    hostId_ = (static_cast<uint64_t>(platform::LoadBE32(d)) << 32) |
                                              platform::LoadBE32(d + 4);
                                    return bus::kOk;
                                }};
    registers_[reg::kHandshake] = {
        4,
        [this](uint8_t* d, uint32_t) {
            uint32_t value = kHandshakeNotReady;
            if (Ready()) {
                value = faults_.handshake.value_or(kHandshakeReady);
            } else if (notReadyReads_ > 0) {
                // Each read that finds the camera not ready uses up one of the refused reads, also
                // while the timed wait is running. With 2 set and no timer, the third read answers
                // ready.
                --notReadyReads_;
            }
            platform::StoreBE32(d, value);
        },
        [this](const uint8_t* d, uint32_t n) { return WriteHandshake(d, n); }};
    // Builds the register for one of the three host addresses. The member pointer selects which
    // one is read and written, so they share one rule for length and quadlet order.
    auto address = [this](std::optional<uint64_t> CorvaneCamera::*field) {
        return Register{8, [this, field](uint8_t* d, uint32_t) { StoreAddress(d, this->*field); },
                        [this, field](const uint8_t* d, uint32_t n) {
                            if (n != 8) return bus::kErrorGeneric;
                            this->*field = LoadAddress(d);
                            return bus::kOk;
                        }};
    };
    registers_[reg::kFrameAddress] = address(&CorvaneCamera::frameAddress_);
    registers_[reg::kMessageAddress] = address(&CorvaneCamera::messageAddress_);
    // Once it knows where to, the camera reports that it is ready (after the host had the time
    // to queue its receive buffers).
    {
        // The plain write function is copied before it is replaced. The new one calls this copy;
        // going through registers_ would make it call itself.
        auto write = registers_[reg::kMessageAddress].write;
        registers_[reg::kMessageAddress].write = [this, write](const uint8_t* d, uint32_t n) {
            const bus::Status status = write(d, n);
            if (status == bus::kOk && !greeting_.empty()) {
                // Queued because SendMessage takes lock_, which Access holds during this write.
                // The text is copied now, so a later SetGreeting does not alter a greeting already
                // on its way.
                Schedule(50, [this, text = greeting_] { SendMessage(text); });
            }
            return status;
        };
    }
    registers_[reg::kAnswerAddress] = address(&CorvaneCamera::answerAddress_);
    registers_[reg::kGrabControl] = {
        kGrabControlBytes,
        [this](uint8_t* d, uint32_t) { std::memcpy(d, grabBlock_.data(), grabBlock_.size()); },
        [this](const uint8_t* d, uint32_t n) { return WriteGrabControl(d, n); }};
    registers_[reg::kCommand] = {
        kCommandBlockBytes,
        [this](uint8_t* d, uint32_t) {
            std::memcpy(d, commandBlock_.data(), commandBlock_.size());
        },
        [this](const uint8_t* d, uint32_t n) { return WriteCommand(d, n); }};
    // The descriptor reads back as the host last wrote it.
    registers_[reg::kTransfer] = {
        kTransferDescriptorBytes,
        [this](uint8_t* d, uint32_t) {
            // Before the first transfer the value stays all zero, as Read prepared it.
            if (transfers_.empty()) return;
            for (size_t i = 0; i < 8; ++i) platform::StoreBE32(d + 4 * i, transfers_.back()[i]);
        },
        [this](const uint8_t* d, uint32_t n) { return WriteTransfer(d, n); }};
}

Reply CorvaneCamera::Read(uint64_t offset48, uint8_t* data, uint32_t length) {
    return Access(offset48, length, false, [&](const Register& r, uint32_t at) {
        // Reads may take any part of one register.
        std::vector<uint8_t> value(r.size, 0);
        // The whole register is evaluated first and the requested part cut out after that. Reading
        // 4 bytes at offset 4 of an 8-byte register gives its second quadlet. Access has already
        // checked that the part fits.
        r.read(value.data(), r.size);
        std::memcpy(data, value.data() + at, length);
        return bus::kOk;
    });
}

Reply CorvaneCamera::Write(uint64_t offset48, const uint8_t* data, uint32_t length) {
    return Access(offset48, length, true,
                  [&](const Register& r, uint32_t) { return r.write(data, length); });
}

// Shared path of both directions: applies the fault switches, finds the register, checks the range
// and then calls `run` with lock_ held. The functions in registers_ may therefore change state and
// call Schedule, but must not call a method that locks.
Reply CorvaneCamera::Access(uint64_t offset48, uint32_t length, bool write,
                            const std::function<bus::Status(const Register&, uint32_t)>& run) {
    std::lock_guard<std::mutex> guard(lock_);
    Reply reply;
    reply.silent = faults_.silent;
    reply.delayMs = faults_.responseDelayMs;
    // A silent camera leaves before the register is touched, so the access has no effect and does
    // not use up a refused handshake read.
    if (reply.silent) return reply;
    reply.status = bus::kErrorGeneric;
    const uint32_t low = static_cast<uint32_t>(offset48);
    // upper_bound finds the first register that starts behind the address, and the one before it
    // is the candidate. With registers at 0x10 and 0x20, address 0x14 leads to 0x20 and back to
    // 0x10, at offset 4.
    auto it = registers_.upper_bound(low);
    if ((offset48 >> 32) != reg::kOffsetHigh || it == registers_.begin() || length == 0) {
        return reply;
    }
    --it;
    const uint32_t at = low - it->first;
    // Writes start at a register; no access runs past its end.
    if ((write && at != 0) || static_cast<uint64_t>(at) + length > it->second.size) return reply;
    // A camera that is still starting refuses every write but the handshake.
    if (write && low != reg::kHandshake && !Ready()) return reply;
    reply.status = run(it->second, at);
    return reply;
}

bus::Status CorvaneCamera::WriteHandshake(const uint8_t* data, uint32_t length) {
    if (length != 4) return bus::kErrorGeneric;
    const uint32_t value = platform::LoadBE32(data);
    // Each value of the right length is recorded, also those that the camera does not react to.
    handshakeWrites_.push_back(value);
    // The host's closing handshake ends whatever the camera was streaming to it.
    if (value == kHandshakeClose) stream_.kind = StreamKind::Off;
    return bus::kOk;
}

// Decides by the third quadlet: the stop word ends the stream, the start word begins a thermal
// stream, and zero asks which channel the camera uses. A block that fits none of these is stored
// and logged, and the bus still reports success.
bus::Status CorvaneCamera::WriteGrabControl(const uint8_t* data, uint32_t length) {
    if (length < 16 || length % 4 != 0) return bus::kErrorGeneric;
    // Access limits the length to the register size. A shorter block leaves the rest of the stored
    // one as it was.
    std::memcpy(grabBlock_.data(), data, length);
    const uint32_t w0 = platform::LoadBE32(data);
    const uint32_t w1 = platform::LoadBE32(data + 4);
    const uint32_t w2 = platform::LoadBE32(data + 8);
    const uint32_t w3 = platform::LoadBE32(data + 12);
    // The second quadlet holds the packet size above the packet count: 0x0A000040 means 64 packets
    // of 2560 bytes.
    const uint32_t packetBytes = w1 >> 16;
    const uint32_t packets = w1 & 0xFFFF;
    if (w0 == 1 && w1 == 1 && w2 == kGrabStopWord && w3 == 1) {
        stream_.kind = StreamKind::Off;
        // Confirm takes lock_ and calls the bus, so it has to wait until this register write has
        // returned.
        Schedule(0, [this] { Confirm(kGrabStopConfirmation); });
    } else if (w2 == kGrabStartWord && ValidGeometry(packetBytes, packets)) {
        StartStream(StreamKind::Thermal, packetBytes, packets);
    } else if (w2 == 0 && ValidGeometry(packetBytes, packets)) {
        const uint32_t channel = channel_;
        Schedule(0, [this, channel] { Confirm(channel); });
    } else {
        platform::DebugOutF("sim camera %u: grab control %x %x %x %x ignored\n",
                            static_cast<unsigned>(serial_), w0, w1, w2, w3);
    }
    return bus::kOk;
}

bus::Status CorvaneCamera::WriteTransfer(const uint8_t* data, uint32_t length) {
    if (length != kTransferDescriptorBytes) return bus::kErrorGeneric;
    std::array<uint32_t, 8> words{};
    for (size_t i = 0; i < words.size(); ++i) words[i] = platform::LoadBE32(data + 4 * i);
    // Recorded before the checks, so a refused descriptor also shows up in Transfers and when the
    // register is read back.
    transfers_.push_back(words);
    // The first quadlet packs the direction into bits 28..31, the marker into bits 16..27 and the
    // type into bits 8..15.
    const uint32_t direction = words[0] >> 28;
    const uint32_t bytes = words[1];
    // A descriptor the camera cannot carry out is refused, so that the host sees it at once.
    if ((direction != kTransferToCamera && direction != kTransferToHost) ||
        ((words[0] >> 16) & 0xFFF) != kTransferMarker || bytes == 0 || bytes % 4 != 0 ||
        bytes > kMaxTransferBytes) {
        return bus::kErrorGeneric;
    }
    Schedule(0, [this, words] { RunTransfer(words); });
    return bus::kOk;
}

// Runs as a task on the camera's thread, without lock_. It collects outgoing data under the lock,
// moves the block over the bus unlocked, stores incoming data and reports the result with a ready
// message. The message has to come last, since it tells the host that the data has been moved.
void CorvaneCamera::RunTransfer(const std::array<uint32_t, 8>& descriptor) {
    const bool toCamera = (descriptor[0] >> 28) == kTransferToCamera;
    const uint8_t type = static_cast<uint8_t>(descriptor[0] >> 8);
    const uint32_t bytes = descriptor[1];
    const uint64_t dataAddress =
        (static_cast<uint64_t>(descriptor[3] & 0xFFFF) << 32) | descriptor[2];
    const uint64_t readyAddress =
        (static_cast<uint64_t>(descriptor[5] & 0xFFFF) << 32) | descriptor[4];
    // The host swaps a register block it writes together with its address quadlet, so that
    // address arrives in the opposite byte order from the one of a block it reads.
    const uint32_t address = toCamera && type == kTransferTypeRegisterBlock
                                 ? __builtin_bswap32(descriptor[6])
                                 : descriptor[6];
    // Register blocks and tables live in memory_ under their byte address; data of another type is
    // kept as one whole set per type.
    const bool addressed = type == kTransferTypeRegisterBlock || type == kTransferTypeTable;
    const uint32_t quadlets = bytes / 4;

    std::shared_ptr<BusPort> port;
    std::vector<uint8_t> wire(bytes, 0);
    {
        std::lock_guard<std::mutex> guard(lock_);
        port = port_;
        if (!toCamera) {
            const auto set = dataSets_.find(type);
            for (uint32_t i = 0; i < quadlets; ++i) {
                // A quadlet without a stored value is sent as zero, so the host gets the length it
                // asked for even from a short or missing set.
                uint32_t value = 0;
                if (addressed) {
                    const auto it = memory_.find(address + 4 * i);
                    if (it != memory_.end()) value = it->second;
                } else if (set != dataSets_.end() && i < set->second.size()) {
                    value = set->second[i];
                }
                platform::StoreBE32(wire.data() + 4 * static_cast<size_t>(i), value);
            }
        }
    }
    // A camera unplugged in the meantime drops the transfer without counting a failure.
    if (!port) return;
    const bus::Status moved = toCamera ? port->ReadFromHost(dataAddress, wire.data(), bytes)
                                       : port->WriteToHost(dataAddress, wire.data(), bytes);
    Faults faults;
    {
        std::lock_guard<std::mutex> guard(lock_);
        faults = faults_;
        if (moved != bus::kOk) {
            // Nothing arrived: the camera does not report the transfer ready.
            ++failedWrites_;
            return;
        }
        if (toCamera) {
            std::vector<uint32_t> values(quadlets);
            for (uint32_t i = 0; i < quadlets; ++i)
                values[i] = platform::LoadBE32(wire.data() + 4 * static_cast<size_t>(i));
            if (addressed) {
                for (uint32_t i = 0; i < quadlets; ++i) memory_[address + 4 * i] = values[i];
            } else {
                // Replaces the whole set, so a shorter one leaves nothing of its predecessor. In
                // memory_, by contrast, just the addressed quadlets change.
                dataSets_[type] = std::move(values);
            }
        }
    }
    // This fault suppresses the message alone: the data has already been moved and stored.
    if (faults.noReadyMsg) return;
    // The offset table is reported with the to-host marker even when the host has sent it; other
    // blocks are marked by their real direction.
    const bool offsetTable = type == kTransferTypeTable && address == kOffsetTableAddress;
    const uint8_t marker = offsetTable || !toCamera ? kReadyToHost : kReadyToCamera;
    const uint32_t word0 =
        corvane::ReadyWord0(marker, faults.readyStatus, type, faults.readyArgument);
    uint8_t ready[8];
    platform::StoreBE32(ready, word0);
    platform::StoreBE32(ready + 4, bytes);
    // Counted before the write: a host that has the message can rely on the count.
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++readyMessagesSent_;
    }
    const bus::Status s = port->WriteToHost(readyAddress, ready, sizeof ready);
    if (s != bus::kOk) {
        std::lock_guard<std::mutex> guard(lock_);
        // Takes back the count made in advance, as the message did not arrive.
        --readyMessagesSent_;
        ++failedWrites_;
    }
}

bus::Status CorvaneCamera::WriteCommand(const uint8_t* data, uint32_t length) {
    // Clearing first keeps the end of a longer earlier command from showing behind a shorter one.
    commandBlock_.fill(0);
    std::memcpy(commandBlock_.data(), data, length);
    const auto* chars = reinterpret_cast<const char*>(commandBlock_.data());
    // The text ends at the first zero byte, or at the end of the block when a command fills it
    // completely.
    std::string command(chars, std::find(chars, chars + commandBlock_.size(), '\0'));
    commandLog_.push_back(command);
    Schedule(0, [this, command] { RunCommand(command); });
    return bus::kOk;
}

// ---- commands ----

void CorvaneCamera::InstallCommands() {
    // RunCommand calls these handlers without lock_, so each one that touches shared state takes
    // it itself. A word listed here has precedence over the same word in the settings table.
    commands_["?ver"] = [](CorvaneCamera& c, std::string_view) { return c.AnswerVersion(); };
    commands_["?ulx"] = [](CorvaneCamera& c, std::string_view) { return c.AnswerUlx(); };
    commands_["?dcam"] = [](CorvaneCamera& c, std::string_view) { return c.AnswerDcamQuery(); };
    commands_[":dcam"] = [](CorvaneCamera& c, std::string_view args) { return c.AnswerDcam(args); };
    commands_["?gainadr"] = [](CorvaneCamera&, std::string_view) {
        return std::optional<std::string>(
            platform::Format("!gainadr %d", static_cast<int>(kGainTableAddress)));
    };
    commands_["?offadr"] = [](CorvaneCamera&, std::string_view) {
        return std::optional<std::string>(
            platform::Format("!offadr %d", static_cast<int>(kOffsetTableAddress)));
    };
    commands_[":gd"] = [](CorvaneCamera& c, std::string_view args) {
        return c.AnswerSeveralData(args);
    };
    // A test aid with no counterpart in the camera: answers the text after the word as it stands,
    // so that a test reaching the camera only through the libraries can choose an answer.
    commands_["?echo"] = [](CorvaneCamera&, std::string_view args) {
        return std::optional<std::string>(std::string(args));
    };
    // The same kind of aid: ":simfault <switch> <value>" sets one of the fault switches that
    // a test reaching the camera only through the libraries needs (see AnswerSimFault).
    commands_[":simfault"] = [](CorvaneCamera& c, std::string_view args) {
        return c.AnswerSimFault(args);
    };
    InstallVisibleCommands();
}

std::optional<std::string> CorvaneCamera::AnswerSimFault(std::string_view args) {
    const size_t blank = args.find(' ');
    const std::string_view name = args.substr(0, blank);
    // strtoul needs a terminated text, which a string_view does not promise, hence the copy.
    const std::string value(blank == std::string_view::npos ? "" : Trim(args.substr(blank + 1)));
    // Base 0 accepts decimal, 0x and octal numbers, so "0x10" is 16 but "010" is 8. Text that is
    // no number gives 0, which switches damageEvery and resetEvery off.
    auto number = [&] { return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0)); };
    std::lock_guard<std::mutex> guard(lock_);
    if (name == "damageEvery") {
        faults_.damageEvery = number();
    } else if (name == "resetEvery") {
        faults_.resetEvery = number();
    } else if (name == "resetBurst") {
        faults_.resetBurst = number();
    } else if (name == "cycleHeaders") {
        // The old list is dropped first, so the word without a value ends the cycling.
        faults_.cycleHeaders.clear();
        for (size_t at = 0; at < value.size();) {
            char* end = nullptr;
            const unsigned long index = std::strtoul(value.c_str() + at, &end, 0);
            // When no digit was consumed the position would not move on. Leaving the loop here
            // prevents an endless one and keeps the numbers read so far: "3,0x05,x" gives 3 and 5.
            if (end == value.c_str() + at) break;
            faults_.cycleHeaders.push_back(static_cast<uint8_t>(index));
            at = static_cast<size_t>(end - value.c_str());
            if (at < value.size() && value[at] == ',') ++at;
        }
    } else {
        return std::string("!ERR,1");
    }
    return std::string("!simfault");
}

// Splits the text at the first blank, finds an answer and sends it to the host's answer address.
// Runs on the camera's thread without lock_; switches and handler are copied so that a handler can
// take the lock itself.
void CorvaneCamera::RunCommand(const std::string& text) {
    const std::string_view view(text);
    const size_t blank = view.find(' ');
    const std::string_view word = view.substr(0, blank);
    const std::string_view args =
        blank == std::string_view::npos ? std::string_view{} : Trim(view.substr(blank + 1));
    Faults faults;
    CommandHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        faults = faults_;
        auto it = commands_.find(word);
        if (it != commands_.end()) handler = it->second;
    }
    // The handler is not called either, so a command that stays unanswered also has no effect. The
    // same holds for rejected commands below.
    if (faults.noAnswer) return;
    std::optional<std::string> answer;
    if (faults.rejectCommands) {
        answer = "!ERR,2";
    } else if (handler) {
        answer = handler(*this, args);
    } else {
        // Words without a handler go to the settings table, and what that does not know is
        // answered with an error.
        answer = words_.Answer(word, args);
        if (!answer) answer = "!ERR,1";
    }
    // A handler can return no value to leave a command unanswered.
    if (!answer) return;
    // The block is built now and owned by the closure, because `answer` no longer exists when a
    // delayed send runs.
    auto send = [this, block = TextBlock(*answer)] {
        SendBlock(true, block.data(), static_cast<uint32_t>(block.size()));
    };
    if (faults.answerDelayMs == 0) {
        send();
        return;
    }
    // Schedule needs the lock. The undelayed path above must not hold it, since SendBlock takes
    // it.
    std::lock_guard<std::mutex> guard(lock_);
    Schedule(faults.answerDelayMs, send);
}

std::optional<std::string> CorvaneCamera::AnswerVersion() const {
    std::lock_guard<std::mutex> guard(lock_);
    // In this variant the figures in brackets differ from those in front of them; in the normal
    // answer each pair agrees.
    if (faults_.inconsistentVersion) {
        return std::string(
            "!ver C:2.100000,F:1.12(1.13),I:2.400000(2.300000),K:1.500000(1.600000),"
            "O:1.300000(1.400000)");
    }
    return std::string(
        "!ver C:2.100000,F:1.12(1.12),I:2.400000(2.400000),K:1.500000(1.500000),"
        "O:1.300000(1.300000)");
}

std::optional<std::string> CorvaneCamera::AnswerUlx() {
    std::vector<uint8_t> indices;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& h : headers_) indices.push_back(h.first);
    }
    // SendHeader locks for itself, so the indices were collected beforehand. The headers go out
    // before the "!ulx" answer, which RunCommand sends after this returns.
    for (uint8_t i : indices) SendHeader(i);
    return std::string("!ulx");
}

std::optional<std::string> CorvaneCamera::AnswerDcamQuery() const {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t caps = faults_.dcamState;
    // The mode uses the numbers that ":dcam" takes: 1 for thermal, 4 for display and 0 for no
    // stream.
    const uint32_t mode = stream_.kind == StreamKind::Thermal   ? 1u
                          : stream_.kind == StreamKind::Display ? 4u
                                                                : 0u;
    return platform::Format("!dcam %x,%x", caps, mode);
}

std::optional<std::string> CorvaneCamera::AnswerDcam(std::string_view args) {
    std::lock_guard<std::mutex> guard(lock_);
    // Reports the state word and the channel without touching the stream. The other arguments
    // start or stop it.
    if (args == "aa" || args == "AA") {
        return platform::Format("!dcam aa %x,%x", faults_.dcamState, channel_);
    }
    if (args == "1") {
        StartStream(StreamKind::Thermal, kThermalPacketBytes, kThermalPackets);
        return std::string("!dcam 1");
    }
    if (args == "4") {
        StartStream(StreamKind::Display, kDisplayPacketBytes, kDisplayPackets);
        return std::string("!dcam 4");
    }
    if (args == "0") {
        stream_.kind = StreamKind::Off;
        return std::string("!dcam 0");
    }
    return std::string("!ERR,1");
}

// ---- the camera's thread ----

void CorvaneCamera::Schedule(uint32_t delayMs, std::function<void()> run) {
    // Needs lock_. The time scale shortens the wait: 50 ms at a scale of 2 are 25 ms of real time.
    // The running number keeps tasks with the same due time in the order in which they were
    // queued.
    const auto delay = std::chrono::duration<double, std::milli>(delayMs / platform::TimeScale());
    tasks_.push_back({Clock::now() + std::chrono::duration_cast<Clock::duration>(delay),
                      taskOrder_++, std::move(run)});
    wake_.notify_all();
}

// Needs lock_. The first frame is due at once. framesSent_ runs on across streams, so WaitFrames
// and the fault intervals do not start over.
void CorvaneCamera::StartStream(StreamKind kind, uint32_t packetBytes, uint32_t packets) {
    stream_ = {kind, packetBytes, packets};
    nextFrame_ = Clock::now();
    // Every stream start sends the headers afresh before the first frame that names them.
    headersSent_.clear();
    wake_.notify_all();
}

// Does one thing per pass and then looks at the clock again. Due tasks come before a due frame, so
// confirmations and answers are not held up by the stream. The lock is held except while a task or
// frame runs.
void CorvaneCamera::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        auto next =
            std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
                return a.due < b.due || (a.due == b.due && a.order < b.order);
            });
        if (next != tasks_.end() && next->due <= now) {
            // Moved out and erased before unlocking: while the lock is free another thread may add
            // tasks, which can invalidate `next`.
            auto run = std::move(next->run);
            tasks_.erase(next);
            guard.unlock();
            run();
            guard.lock();
            continue;
        }
        if (stream_.kind != StreamKind::Off && nextFrame_ <= now) {
            const auto period = std::chrono::duration<double, std::milli>(1000.0 / frameRateHz_ /
                                                                          platform::TimeScale());
            // Counted from the planned time and not from now, so that small delays do not add up.
            // At 50 Hz frames stay on a 20 ms grid before scaling.
            nextFrame_ += std::chrono::duration_cast<Clock::duration>(period);
            // A camera that fell behind does not send a burst to catch up.
            if (nextFrame_ < now) nextFrame_ = now;
            guard.unlock();
            SendFrame();
            guard.lock();
            continue;
        }
        Clock::time_point wake = Clock::time_point::max();
        if (next != tasks_.end()) wake = next->due;
        if (stream_.kind != StreamKind::Off) wake = std::min(wake, nextFrame_);
        // With neither task nor stream there is no deadline, and the thread sleeps until Schedule,
        // StartStream, SetFrameRate or OnDetach wakes it. A wake-up without cause does no harm, as
        // the loop checks everything again.
        if (wake == Clock::time_point::max()) {
            wake_.wait(guard);
        } else {
            wake_.wait_until(guard, wake);
        }
    }
}

// Sends one frame, or in its place a header that the host still lacks. The frame is put together
// under the lock and sent without it. Because SendHeader locks in between, the second section
// checks stream and port again.
void CorvaneCamera::SendFrame() {
    uint8_t headerIndex;
    bool sendHeader = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stream_.kind == StreamKind::Off || !port_) return;
        headerIndex = FrameHeaderIndex();
        // With a forced header word the frame no longer names this index, so no header is sent for
        // it.
        sendHeader = stream_.kind == StreamKind::Thermal && !faults_.headerInd &&
                     headersSent_.count(headerIndex) == 0;
    }
    // A header goes out one frame period before the first frame that names it, so that the
    // host has stored it when the frame arrives. A header that could not be delivered does not
    // hold the stream up: the host asks for it again.
    if (sendHeader && SendHeader(headerIndex)) return;

    Stream stream;
    uint32_t channel;
    uint32_t packets;
    std::shared_ptr<BusPort> port;
    std::vector<uint8_t> frame;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stream_.kind == StreamKind::Off || !port_) return;
        stream = stream_;
        channel = channel_;
        port = port_;
        // A forced value replaces the index, but the two flag faults are still added to it.
        uint16_t headerInd = faults_.headerInd.value_or(FrameHeaderIndex());
        if (faults_.headerFlag) headerInd |= FramePrefix::kHeaderFlagBit8;
        if (faults_.invalidHeader) headerInd |= FramePrefix::kNoValidHeader;
        uint16_t status = faults_.frameStatus;
        packets = stream.packets;
        if (faults_.shortFramePackets != 0) packets = std::min(packets, faults_.shortFramePackets);
        const uint32_t every = faults_.damageEvery;
        // With damageEvery 5 the frames counted 4, 9 and 14 are hit. They alternate between being
        // cut to 10 packets and carrying status 1, so both kinds of damage occur.
        if (stream.kind == StreamKind::Thermal && every != 0 && framesSent_ % every == every - 1) {
            if (damaged_++ % 2 == 0) {
                packets = std::min<uint32_t>(packets, 10);
            } else {
                status = 1;
            }
        }
        // Only a frame that has one of these faults uses up the count. When it reaches zero the
        // switches are cleared, but this frame has its faulty values already and still goes out
        // with them. A count of 0 from the start leaves the faults on without limit.
        if (faults_.faultFrames > 0 && FrameFaulty(faults_) && --faults_.faultFrames == 0) {
            ClearFrameFaults(faults_);
        }

        frame.assign(static_cast<size_t>(stream.packetBytes) * stream.packets, 0);
        if (stream.kind == StreamKind::Thermal) {
            const uint16_t fieldBits = NextFieldBits();
            FramePrefix::HeaderInd.Set(frame.data(), headerInd | fieldBits);
            FramePrefix::FrameStatus.Set(frame.data(), status);
            platform::StoreLE32(frame.data() + 4, framesSent_);  // a frame counter the host ignores
            FillFramePixels(frame.data() + FramePrefix::kBytes, frame.size() - FramePrefix::kBytes,
                            fieldBits, status != 0);
            // While headers cycle, the first pixel of each line carries the low 16 bits of the
            // frame count, on frames without field bits. It overwrites the picture copied just
            // before.
            if (!faults_.cycleHeaders.empty() && fieldBits == 0) {
                const size_t line = line_ == CameraLine::Lumetra ? kLumetraLineBytes
                                                                 : static_cast<size_t>(Width()) * 2;
                for (int y = 0; y < Height(); ++y) {
                    platform::StoreLE16(frame.data() + FramePrefix::kBytes + y * line,
                                        static_cast<uint16_t>(framesSent_));
                }
            }
        } else {
            std::memcpy(frame.data(), displayFrame_.data(),
                        std::min(frame.size(), displayFrame_.size()));
            // The display frame carries its number in its first 15 bits, over the picture; the
            // camera counts its frames modulo 256.
            platform::StoreLE16(frame.data(), static_cast<uint16_t>(displayNumber_ & 0xFF));
            displayNumber_ = (displayNumber_ + 1) & 0xFF;
        }
    }

    // Header quadlet: data length, tag 1, channel, tcode 0xA; sy 1 on a frame's first packet.
    std::vector<uint8_t> packet(4 + stream.packetBytes);
    // For 2560 bytes on channel 5 this gives 0x0A0045A0, and 0x0A0045A1 for the first packet.
    const uint32_t header = (stream.packetBytes << 16) | (1u << 14) | (channel << 8) | 0xA0;
    for (uint32_t p = 0; p < packets; ++p) {
        platform::StoreBE32(packet.data(), header | (p == 0 ? 1u : 0u));
        std::memcpy(packet.data() + 4, frame.data() + static_cast<size_t>(p) * stream.packetBytes,
                    stream.packetBytes);
        // The channel is the one copied with the frame, so SetChannel cannot split a frame between
        // two channels.
        port->SendIsoPacket(channel, packet.data(), static_cast<uint32_t>(packet.size()));
    }
    // Needed only for a frame cut short by a fault; a full one ends with its last packet.
    if (packets < stream.packets) port->EndIsoFrame(channel);
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++framesSent_;
        const uint32_t every = faults_.resetEvery;
        if (every != 0 && framesSent_ % every == 0) {
            // Queued as tasks, so the bus is not called under lock_. A burst of 3 resets the bus
            // after 0, 30 and 60 ms.
            for (uint32_t i = 0; i < faults_.resetBurst; ++i)
                Schedule(30 * i, [port] { port->ResetBus(); });
        }
    }
    framesChanged_.notify_all();
}

// ---- bus events ----

void CorvaneCamera::OnAttach(std::shared_ptr<BusPort> port) {
    // Ends an earlier thread first: assigning to a std::thread that is still joinable would
    // terminate the program. Headers, fault switches, memory and counters survive the new
    // attachment.
    OnDetach();
    std::lock_guard<std::mutex> guard(lock_);
    // A camera that is plugged in starts afresh: no host addresses, no stream.
    port_ = std::move(port);
    hostId_ = 0;
    frameAddress_.reset();
    messageAddress_.reset();
    answerAddress_.reset();
    grabBlock_.fill(0);
    stream_ = {};
    headersSent_.clear();
    tasks_.clear();
    stop_ = false;
    // Started last, with the lock still held, so Run sees the finished state and a cleared stop_.
    thread_ = std::thread([this] { Run(); });
}

// The lock is released before the join, because Run needs it to see stop_ and leave. Port and
// tasks are dropped afterwards, when nothing on that thread can use them. A second call finds no
// thread to join. It must not be called from the camera's own thread, which cannot join itself.
void CorvaneCamera::OnDetach() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        stream_.kind = StreamKind::Off;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    port_.reset();
    tasks_.clear();
}

void CorvaneCamera::OnBusReset() {
    std::lock_guard<std::mutex> guard(lock_);
    // After a reset the camera waits for the host to start its stream again.
    stream_.kind = StreamKind::Off;
}

// ---- observation ----

void CorvaneCamera::SetMemory(uint32_t address, const std::vector<uint32_t>& quadlets) {
    // `address` counts bytes, so consecutive quadlets are stored 4 apart, as RunTransfer looks
    // them up.
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < quadlets.size(); ++i)
        memory_[address + 4 * static_cast<uint32_t>(i)] = quadlets[i];
}

std::vector<uint32_t> CorvaneCamera::Memory(uint32_t address, uint32_t count) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Addresses that hold nothing read as zero, like in a transfer to the host.
    std::vector<uint32_t> out(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const auto it = memory_.find(address + 4 * i);
        if (it != memory_.end()) out[i] = it->second;
    }
    return out;
}

void CorvaneCamera::SetDataSet(uint8_t type, std::vector<uint32_t> quadlets) {
    std::lock_guard<std::mutex> guard(lock_);
    dataSets_[type] = std::move(quadlets);
}

void CorvaneCamera::SetSeveralData(const std::string& args, std::vector<uint8_t> bytes) {
    // The key is the exact argument text of ":gd", after RunCommand has trimmed it.
    std::lock_guard<std::mutex> guard(lock_);
    severalData_[args] = std::move(bytes);
}

// Puts the bytes into memory_ and answers with their address and length, for the host to fetch
// with a transfer. Each call uses the same address, so it overwrites the data of the one before.
std::optional<std::string> CorvaneCamera::AnswerSeveralData(std::string_view args) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = severalData_.find(args);
    if (it == severalData_.end() || it->second.empty()) return std::string("!gd 0,0");
    // The host keeps the quadlets in its own order and hands their bytes out as they lie.
    std::vector<uint8_t> padded = it->second;
    // The padding fills the last quadlet but is not counted in the answer: 5 bytes occupy 8 and
    // are announced as 5.
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < padded.size(); i += 4) {
        // Little-endian, so the bytes 01 02 03 04 become the quadlet 0x04030201.
        memory_[kSeveralDataAddress + static_cast<uint32_t>(i)] =
            platform::LoadLE32(padded.data() + i);
    }
    return platform::Format("!gd %u,%d", kSeveralDataAddress, static_cast<int>(it->second.size()));
}

std::vector<uint32_t> CorvaneCamera::DataSet(uint8_t type) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = dataSets_.find(type);
    return it != dataSets_.end() ? it->second : std::vector<uint32_t>{};
}

std::vector<std::array<uint32_t, 8>> CorvaneCamera::Transfers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return transfers_;
}

uint32_t CorvaneCamera::ReadyMessagesSent() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readyMessagesSent_;
}

std::vector<uint32_t> CorvaneCamera::HandshakeWrites() const {
    std::lock_guard<std::mutex> guard(lock_);
    return handshakeWrites_;
}

uint64_t CorvaneCamera::HostUniqueId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hostId_;
}

uint64_t CorvaneCamera::FrameAddress() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Zero stands for an address that the host has not written since the camera was attached.
    return frameAddress_.value_or(0);
}

uint64_t CorvaneCamera::MessageAddress() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messageAddress_.value_or(0);
}

uint64_t CorvaneCamera::AnswerAddress() const {
    std::lock_guard<std::mutex> guard(lock_);
    return answerAddress_.value_or(0);
}

std::vector<std::string> CorvaneCamera::Commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commandLog_;
}

StreamKind CorvaneCamera::Streaming() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stream_.kind;
}

uint32_t CorvaneCamera::FramesSent() const {
    std::lock_guard<std::mutex> guard(lock_);
    return framesSent_;
}

uint32_t CorvaneCamera::FailedWrites() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failedWrites_;
}

bool CorvaneCamera::WaitFrames(uint32_t count, uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // Counts from the moment of the call, so frames sent earlier do not help. The timeout is
    // scaled like the camera's own delays, and the result is false when it runs out first.
    const uint32_t target = framesSent_ + count;
    return framesChanged_.wait_for(
        guard, std::chrono::duration<double, std::milli>(ms / platform::TimeScale()),
        [&] { return framesSent_ >= target; });
}

std::shared_ptr<CorvaneCamera> FindCamera(SimBus& bus, uint16_t serial, CameraLine line) {
    const uint32_t hi =
        (line == CameraLine::Lumetra ? kLumetraProductBits : kCorvaneProductBits) | serial;
    const SimBus::DeviceId id = bus.FindDevice((static_cast<uint64_t>(hi) << 32) | kCameraGuidLo);
    // Gives null both when no device has this id and when the device found is of another class.
    return id != 0 ? std::dynamic_pointer_cast<CorvaneCamera>(bus.Device(id)) : nullptr;
}

}  // namespace sim
