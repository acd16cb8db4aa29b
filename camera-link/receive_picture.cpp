/*
 * Receives the camera's isochronous picture stream into a ring of frame buffers supplied by the
 * caller and lends out the frames. StartRec computes the geometry, cuts the ring into one request
 * per frame, lets the waiting receive thread queue them, and only then tells the camera to send.
 * The thread walks the ring, publishes the newest usable frame in latest_ and queues older buffers
 * again. Readers get a FrameLease, and a leased buffer is not queued again until its lease count
 * is 0. lock_ guards latest_, the lease counts and the state of the requests. One thread serves
 * one stream, so a restart after FinishRec needs a new thread.
 */
#include "camera-link/receive_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/host_addr_allocator.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace corvane {

namespace bus = platform::bus1394;

// On false, g may be partly filled and must not be used. A ring smaller than one frame, a frame
// smaller than one packet, and more than 65535 packets in the ring are all refused.
bool PrepareGeometry(uint32_t ringBytes, uint32_t frameBytes, StreamGeometry& g) {
    if (frameBytes == 0) return false;
    g.framesInRing = ringBytes / frameBytes;
    // The isochronous bus sends 8000 packets a second, so the rate is divided by that, rounded up,
    // and then raised to a multiple of 4. A rate of 10,000,000 bytes would give 1250 and then
    // 1252.
    g.packetSize = ((ReceivePicture::kDataRate + 7999) / 8000 + 3) & ~3u;
    if (frameBytes == kDisplayFrameBytes) g.packetSize = kDisplayPacketBytes;
    g.packetsPerFrame = frameBytes / g.packetSize;
    const uint64_t total = static_cast<uint64_t>(g.framesInRing) * g.packetsPerFrame;
    if (g.framesInRing == 0 || g.packetsPerFrame == 0 || total > 0xFFFF) return false;
    g.totalPackets = static_cast<uint32_t>(total);
    // This is the offset of the ring's last packet, less one frame, plus 4098. Two frames of 10
    // packets of 100 bytes give 1900 - 1000 + 4098 = 4998. With a single frame the difference
    // drops below 0, and the unsigned addition brings it back: 900 - 1000 + 4098 = 3998.
    g.endWord = (g.totalPackets - 1) * g.packetSize - frameBytes + 4098;
    return true;
}

// The packet the data rate gives is the one the camera sends its thermal frames in.
static_assert((((ReceivePicture::kDataRate + 7999) / 8000 + 3) & ~3u) == kThermalPacketBytes);

ReceivePicture::ReceivePicture(CrvnDev& owner, CameraSlot& slot) : owner_(owner), slot_(slot) {}

ReceivePicture::~ReceivePicture() {
    Close();
}

bool ReceivePicture::Connect() {
    // The range is a 4-byte window in host memory into which the camera writes its confirmations.
    // It is enabled before the camera learns its address, so that a write finds it ready. A
    // failure here does not fail Connect; kFlagFrameRange is set only when all three steps worked.
    rangeHandle_ = owner_.OpenInterfaceHandle();
    if (rangeHandle_) {
        range_ = bus::RangeSpec{};
        range_.mode = bus::RangeMode::DriverMemory;
        range_.length = 4;
        range_.access = bus::kAccessWrite;
        range_.notifyFlags = 32;
        TheHostAddrAllocator().Allocate(range_, *rangeHandle_);
        if (rangeHandle_->CreateRange(range_) == bus::kOk &&
            rangeHandle_->EnableRange(true) == bus::kOk &&
            owner_.WriteHostAddress(reg::kFrameAddress, range_.offset) == bus::kOk) {
            owner_.SetFlag(CrvnDev::kFlagFrameRange);
        }
    }
    iso_ = owner_.OpenInterfaceHandle();
    if (!iso_) return false;
    owner_.SetFlag(CrvnDev::kFlagIsoHandle);
    // Close leaves this event set, which could send a new thread past its wait before any ring has
    // been set up.
    startEvent_.Reset();
    StartThread();
    return true;
}

// Blocks until the leases are given back, so the calling thread must not hold one itself.
void ReceivePicture::Close() {
    if (rangeHandle_) {
        if (owner_.HasFlag(CrvnDev::kFlagFrameRange)) rangeHandle_->EnableRange(false);
        rangeHandle_->DeleteRange();
        rangeHandle_.reset();
        owner_.ClearFlag(CrvnDev::kFlagFrameRange);
    }
    // Set before the start event, so that a thread still waiting for its start wakes up, sees the
    // stop and skips its loop. The join comes before the resources and iso_ go, because the thread
    // uses both.
    stop_ = true;
    if (iso_) iso_->AbortRequests();  // a stream that was never stopped ends its walk too
    startEvent_.Set();
    JoinThread();
    if (iso_ && owner_.HasFlag(CrvnDev::kFlagIsoResources)) {
        iso_->IsoFreeResources();
        owner_.ClearFlag(CrvnDev::kFlagIsoResources);
    }
    iso_.reset();
    owner_.ClearFlag(CrvnDev::kFlagIsoHandle);
    {
        std::unique_lock<std::mutex> guard(lock_);
        WaitNoLeases(guard);
        requests_.clear();
        latest_ = -1;
    }
    cutRing_ = nullptr;
    cutTotalPackets_ = 0;
    started_ = false;
}

void ReceivePicture::StartThread() {
    // Assigning to a std::thread that is still joinable would terminate the program. The join also
    // means that this must not be called while the old thread still waits for its start event.
    JoinThread();
    stop_ = false;
    threadEnded_ = false;
    // Set here and not in the thread, so that StartRec sees the thread as waiting even before it
    // has run.
    waitingForStart_ = true;
    thread_ = std::thread([this] { ThreadRoutine(); });
}

void ReceivePicture::JoinThread() {
    if (thread_.joinable()) thread_.join();
}

// Cuts the ring into requests and allocates the bus resources for them. It must run before the
// start event is set, while the receive thread is not walking the requests.
bus::Status ReceivePicture::IsoSetup(uint8_t* ring, uint32_t packetSize, uint32_t totalPackets,
                                     uint32_t packetsPerBuffer, uint32_t buffers, uint32_t channel,
                                     uint32_t speedCode, uint32_t strip) {
    if (owner_.HasFlag(CrvnDev::kFlagIsoResources)) return bus::kIsoResourcesHeld;
    if (ring == nullptr) return bus::kNoBuffer;
    const uint32_t bufferBytes = packetSize * packetsPerBuffer;
    if (bufferBytes == 0 || channel > 63 || !iso_) return bus::kBadParameter;
    uint32_t count = buffers;
    uint32_t lastBytes = bufferBytes;
    // Packets left over get a shorter buffer of their own: 25 packets at 10 per buffer with
    // buffers = 2 give a third buffer of 5 packets. StartRec passes a product of whole frames, so
    // nothing is left over there.
    if (packetsPerBuffer != 0 && totalPackets % packetsPerBuffer != 0) {
        ++count;
        lastBytes = (totalPackets % packetsPerBuffer) * packetSize;
    }
    {
        // No frame of the old cut is out on lease while the ring is cut anew.
        std::unique_lock<std::mutex> guard(lock_);
        WaitNoLeases(guard);
        latest_ = -1;
        // An unchanged cut keeps its requests and their whole marks, so frames from the last
        // stream can still be leased by address. New requests have no buffer yet; clearing
        // cutRing_ forces the assignment below, since ring is not null here.
        if (count != requests_.size() || totalPackets != cutTotalPackets_) {
            requests_.clear();
            for (uint32_t i = 0; i < count; ++i) requests_.push_back(std::make_unique<Request>());
            cutRing_ = nullptr;
        }
        if (ring != cutRing_ || bufferBytes != bufferBytes_) {
            for (uint32_t i = 0; i < count; ++i) {
                requests_[i]->frame = ring + static_cast<size_t>(i) * bufferBytes;
                requests_[i]->bytes = i + 1 == count ? lastBytes : bufferBytes;
                requests_[i]->whole = false;
            }
            cutRing_ = ring;
        }
    }
    cutTotalPackets_ = totalPackets;
    bufferBytes_ = bufferBytes;
    packetSize_ = packetSize;
    channel_ = channel;

    bus::IsoParams params;
    params.flags = 0x22;
    params.channel = channel;
    params.speedCode = speedCode;
    params.bytesPerPacket = packetSize;
    params.bufferCount = count;
    params.bufferSize = bufferBytes;
    params.quadletsToStrip = strip;
    const bus::Status status = iso_->IsoAllocateResources(params);
    if (status != bus::kOk) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Without requests and with the cut forgotten, the next setup has to build both again.
            // The thread has not been started yet and keeps waiting for a later attempt.
            requests_.clear();
        }
        cutRing_ = nullptr;
        cutTotalPackets_ = 0;
        platform::DebugOut("*** Error IsoAllocResources\n");
    } else {
        owner_.SetFlag(CrvnDev::kFlagIsoEverAllocated | CrvnDev::kFlagIsoResources);
    }
    // Cleared before the start event is set, so that WaitReady cannot take the signal of an
    // earlier stream for this one.
    readyEvent_.Reset();
    shortFrames_ = 0;
    return status;
}

// The caller holds lock_ and has made sure that the request has no lease, because from here on the
// driver may overwrite the buffer. The whole mark is left as it is; pending alone keeps
// LeaseFrameAt away until Settle has judged the result.
void ReceivePicture::Attach(Request& request) {
    request.pending = true;
    request.io.Arm(request.frame, request.bytes);
    iso_->IsoAttachBuffer(request.io);
}

// Turns a finished transfer into the request's pending and whole marks, under lock_. A request
// that is already settled or still running is left alone, so the thread and FinishRec can both
// call this for the same one.
void ReceivePicture::Settle(Request& request) {
    if (!request.pending || !request.io.Done()) return;
    request.pending = false;
    const uint32_t received = request.io.transferred();
    if (request.io.status() == bus::kOk && received >= request.bytes) {
        request.whole = true;
    } else if (received > 0) {
        // The buffer now mixes new bytes with the old frame, or its transfer failed, so it no
        // longer counts as a frame.
        request.whole = false;
    }
    // Nothing received: the buffer still holds what it held when it was queued.
}

void ReceivePicture::SettleCompleted() {
    for (auto& request : requests_) Settle(*request);
}

// The wait gives up lock_ while it sleeps, so whatever was read under the lock before may have
// changed afterwards.
void ReceivePicture::WaitUnleased(std::unique_lock<std::mutex>& guard, const Request& request) {
    unleased_.wait(guard, [&] { return request.leases == 0; });
}

void ReceivePicture::WaitNoLeases(std::unique_lock<std::mutex>& guard) {
    for (const auto& request : requests_) WaitUnleased(guard, *request);
}

void ReceivePicture::Unlease(uint16_t position) {
    std::lock_guard<std::mutex> guard(lock_);
    // The ring is not cut anew while a lease lives, so its position still names its request.
    if (position < requests_.size() && requests_[position]->leases > 0)
        --requests_[position]->leases;
    // All waiters are woken because they share one condition variable but may be waiting for
    // different requests.
    unleased_.notify_all();
}

void ReceivePicture::Publish(int index) {
    std::lock_guard<std::mutex> guard(lock_);
    latest_ = index;
}

// Runs on the receive thread after its loop. Clearing the slot's grab mark is how others, such as
// PremiumImage, learn that the stream has ended by itself; nothing is sent to the camera.
void ReceivePicture::GiveUp() {
    gaveUp_ = true;
    platform::DebugOutF("*** %u kurze Bilder in Folge: Bildstrom angehalten ***\n",
                        kDamagedRunLimit);
    if (owner_.StreamMode.load() == kStreamDisplay) {
        slot_.DcamGrab = 0;
    } else {
        slot_.Grab = 0;
    }
}

FrameLease& FrameLease::operator=(FrameLease&& other) noexcept {
    if (this != &other) {
        // The lease held so far is given back first. The other's lease then changes hands without
        // touching the count, and emptying the other keeps it from being given back twice.
        Release();
        owner_ = other.owner_;
        frame_ = other.frame_;
        position_ = other.position_;
        other.owner_ = nullptr;
        other.frame_ = nullptr;
        other.position_ = 0xFFFF;
    }
    return *this;
}

void FrameLease::Release() {
    if (owner_ != nullptr) owner_->Unlease(position_);
    owner_ = nullptr;
    frame_ = nullptr;
    position_ = 0xFFFF;
}

void ReceivePicture::ThreadRoutine() {
    owner_.ClearFlag(CrvnDev::kFlagReceiveEnded);
    startEvent_.Wait();
    // From here on this thread belongs to the current stream, and StartRec has to create a new one
    // for the next.
    waitingForStart_ = false;
    bool listening = false;
    bool gaveUp = false;
    // A pass queues every buffer and then walks the ring until the stream ends. Only a transfer
    // error with complete data leads to another pass, and the bus keeps listening in between.
    while (!stop_ && !requests_.empty()) {
        const uint32_t count = static_cast<uint32_t>(requests_.size());
        {
            std::unique_lock<std::mutex> guard(lock_);
            for (auto& request : requests_) {
                WaitUnleased(guard, *request);
                Attach(*request);
            }
        }
        if (!listening) {
            // Listening begins only once every buffer is queued. If it fails, readyEvent_ stays
            // unset, and WaitReady learns of the end from threadEnded_.
            if (iso_->IsoListen() != bus::kOk) break;
            owner_.ClearFlag(CrvnDev::kFlagReceiveEnded);
            owner_.SetFlag(CrvnDev::kFlagListening);
            listening = true;
            readyEvent_.Set();
        }
        Publish(-1);
        // With very small rings the delay shrinks so that a buffer is always re-queued.
        const uint32_t delay = count > kReattachDelay ? kReattachDelay : count - 1;
        bool errorEnd = false;
        uint32_t completed = 0;
        shortFrames_ = 0;
        for (uint32_t k = 0;; k = (k + 1) % count) {
            Request& request = *requests_[k];
            request.io.Wait();
            const Outcome outcome = OnFrameComplete(request);
            // A request that did not complete normally was aborted (the stream stops) or
            // failed; a short frame that did is damaged and dropped.
            const bool failed = request.io.status() != bus::kOk;
            // Counts damaged frames in a row: short, short, whole, short gives 1, 2, 0, 1. Failed
            // requests do not count.
            if (!failed) shortFrames_ = outcome == Outcome::Whole ? 0 : shortFrames_ + 1;
            std::unique_lock<std::mutex> guard(lock_);
            Settle(request);
            if (failed) {
                // A failed request that still carries all its bytes restarts the walk; a failed
                // short one, as after an abort, ends the stream.
                errorEnd = outcome == Outcome::Whole;
                break;
            }
            if (shortFrames_ >= kDamagedRunLimit) {
                gaveUp = true;
                break;
            }
            ++completed;
            // Buffers are queued again some frames late, which leaves readers time to lease them.
            // With 8 buffers and a delay of 2, the first two completions queue nothing, the third
            // (k = 2) queues buffer 0, and later k = 0 queues buffer (0 + 8 - 2) % 8 = 6.
            if (completed > delay) {
                Request& back = *requests_[(k + count - delay) % count];
                // A frame out on lease is being copied: it is queued once the copy is done.
                WaitUnleased(guard, back);
                // Withdrawn after the wait and under the same hold of lock_ as the queueing, so no
                // reader can lease the buffer in between.
                if (latest_ == static_cast<int>((k + count - delay) % count)) latest_ = -1;
                Attach(back);
            }
            // A short frame leaves latest_ alone, so the previous good frame stays available until
            // its buffer is queued again.
            if (outcome != Outcome::Whole) continue;
            const uint32_t headerInd = headerInd_.load();
            const bool synthetic = slot_.SynthState.load() > 0;
            const bool displayAll =
                owner_.StreamMode.load() == kStreamDisplay && owner_.OnlyValid.load() == 0;
            // Without a valid header a frame counts only on a synthetic slot or in a display
            // stream that accepts all frames. Otherwise latest_ becomes -1, which withdraws the
            // older frame as well.
            latest_ = displayAll || (headerInd & FramePrefix::kNoValidHeader) == 0 || synthetic
                          ? static_cast<int>(k)
                          : -1;
        }
        Publish(-1);
        if (errorEnd && !stop_) {
            // Requests still queued are taken back before all of them are attached again.
            iso_->AbortRequests();
            // Each transfer has to be over before the next pass arms the same request again.
            for (auto& request : requests_) request->io.Wait();
            std::lock_guard<std::mutex> guard(lock_);
            SettleCompleted();
            continue;
        }
        break;
    }
    if (listening) iso_->IsoStop();
    {
        std::lock_guard<std::mutex> guard(lock_);
        SettleCompleted();
    }
    if (gaveUp) GiveUp();
    owner_.ClearFlag(CrvnDev::kFlagListening);
    stop_ = true;
    owner_.SetFlag(CrvnDev::kFlagReceiveEnded);
    // Set last, after the flags, so that whoever sees it finds them in their final state.
    threadEnded_ = true;
}

// Runs on the receive thread without lock_, before the request is settled. It judges by length
// alone, so a failed transfer with all its bytes is still Whole, which the caller uses to choose
// between restart and end. Short frames add to the byte total but leave the slot's last data tick
// and header value unchanged.
ReceivePicture::Outcome ReceivePicture::OnFrameComplete(Request& request) {
    const uint32_t received = request.io.transferred();
    totalBytes_ += received;
    if (received < request.bytes) {
        if (request.io.status() == bus::kRequestAborted) owner_.SetFlag(CrvnDev::kFlagReceiveEnded);
        return Outcome::Short;
    }
    const uint16_t headerInd = FramePrefix::HeaderInd.Get(request.frame);
    headerInd_ = headerInd;
    slot_.LastDataTick = platform::TickCount();
    slot_.LastHeaderInd = headerInd;
    if (owner_.StreamMode.load() == kStreamDisplay) {
        // Display frames carry their frame number where thermal frames carry HeaderInd.
        const int number = headerInd & kDisplayFrameNumber;
        // The number wraps at 8 bits, so 255 is followed by 0. The start value of -1 keeps the
        // first frame from counting as a loss, and displayLoss_ stays set until the next StartRec.
        if (lastDisplayNumber_ >= 0 && number != ((lastDisplayNumber_ + 1) & 0xFF))
            displayLoss_ = true;
        lastDisplayNumber_ = number;
        return Outcome::Whole;
    }
    // A header value above the expected index is only traced, with the first six words and the
    // position of the first zero word, or -1 if there is none. The frame still counts as whole.
    if ((headerInd & ~FramePrefix::kNoValidHeader) > FramePrefix::kHeaderIndex) {
        uint16_t w[6];
        for (int i = 0; i < 6; ++i) w[i] = platform::LoadLE16(request.frame + 2 * i);
        int firstZero = -1;
        for (uint32_t i = 0; i < request.bytes / 2; ++i) {
            if (platform::LoadLE16(request.frame + 2 * i) == 0) {
                firstZero = static_cast<int>(i);
                break;
            }
        }
        platform::DebugOutF("HI=%d %d %d %d %d %d (%d)\n", w[0], w[1], w[2], w[3], w[4], w[5],
                            firstZero);
    }
    return Outcome::Whole;
}

CamStatus ReceivePicture::TakeLatestFrame(uint8_t* dst, uint32_t bytes) {
    FrameLease lease;
    // Flag 2 takes the frame, so a second call gets NoFrame until a new one is published. The copy
    // below runs under the lease and not under lock_, so the receive thread waits only if it needs
    // this very buffer.
    const CamStatus status = GetLatestFrame(&lease, 2);
    if (status != CamStatus::Ok) return status;
    // The ring is not cut anew while the lease lives, so its position still names its request.
    const uint32_t frameBytes = requests_[lease.Position()]->bytes;
    std::memcpy(dst, lease.Frame(), std::min(bytes, frameBytes));
    return CamStatus::Ok;
}

CamStatus ReceivePicture::GetLatestFrame(FrameLease* lease, int flags) {
    // Must come before the lock: giving a lease back takes lock_ itself, and a std::mutex cannot
    // be locked twice by one thread. A null lease is allowed and just asks whether a frame is
    // there, or discards it with flag 2.
    if (lease != nullptr) lease->Release();
    std::lock_guard<std::mutex> guard(lock_);
    if (latest_ < 0 || static_cast<size_t>(latest_) >= requests_.size()) return CamStatus::NoFrame;
    if (lease != nullptr) {
        Request& request = *requests_[static_cast<size_t>(latest_)];
        ++request.leases;
        lease->owner_ = this;
        lease->frame_ = request.frame;
        lease->position_ = static_cast<uint16_t>(latest_);
    }
    if ((flags & 2) != 0) latest_ = -1;
    return CamStatus::Ok;
}

// Finds a frame by the start address of its buffer in the ring, independently of latest_. A buffer
// that is queued or only partly filled gives NoFrame.
CamStatus ReceivePicture::LeaseFrameAt(const uint8_t* frame, FrameLease& lease) {
    lease.Release();
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < requests_.size(); ++i) {
        Request& request = *requests_[i];
        if (request.frame != frame) continue;
        if (request.pending || !request.whole) return CamStatus::NoFrame;
        ++request.leases;
        lease.owner_ = this;
        lease.frame_ = request.frame;
        lease.position_ = static_cast<uint16_t>(i);
        return CamStatus::Ok;
    }
    return CamStatus::NoFrame;
}

bool ReceivePicture::WriteControlBlock() {
    std::array<uint8_t, kGrabControlBytes> bytes{};
    for (size_t i = 0; i < control_.size(); ++i)
        platform::StoreBE32(bytes.data() + 4 * i, control_[i]);
    const bus::AsyncRequest request{reg::kGrabControl, reg::kOffsetHigh, kGrabControlBytes, 16};
    return iso_ && iso_->AsyncWrite(request, bytes.data(), bus::kNoTimeout) == bus::kOk;
}

// Must be called before the control block is written, because the camera may confirm at once. The
// event and its request are members since the driver fills them after this has returned.
bool ReceivePicture::QueueConfirmationWait() {
    if (!rangeHandle_) return false;
    confirmation_ = bus::AddressEvent{};
    confirmationRequest_.Arm(confirmation_.data.data(), bus::AddressEvent::kDataBytes);
    return rangeHandle_->QueueAddressEventWait(confirmation_, confirmationRequest_) == bus::kOk;
}

bool ReceivePicture::WaitConfirmation(uint32_t& value, uint32_t& length) {
    confirmationRequest_.Wait();
    if (confirmationRequest_.status() != bus::kOk) return false;
    length = confirmation_.length();
    // A confirmation that is too short gives the value 0, which could pass for a channel; callers
    // therefore check the length as well.
    value = length >= 4 ? platform::LoadBE32(confirmation_.data.data()) : 0;
    return true;
}

bool ReceivePicture::SendAndPoll(const char* command, char* answer) {
    // Held over the command and all its polls, so that no other exchange under this lock can come
    // between a command and its answer.
    auto exchange = owner_.LockExchange();
    answer[0] = '\0';
    if (owner_.SendCommand(command) != CamStatus::Ok) return false;
    const uint32_t start = platform::TickCount();
    for (;;) {
        if (owner_.RecvAnswer(answer) == CamStatus::Ok) return true;
        if (platform::TickCount() - start > 2000) return false;
        platform::SleepMs(30);
    }
}

bool ReceivePicture::WaitReady() {
    // The thread signals once it listens; a thread that ended without listening never will.
    while (!readyEvent_.Wait(50)) {
        if (threadEnded_.load()) return false;
    }
    return true;
}

bool ReceivePicture::StartRec(uint8_t* ring, uint32_t ringBytes, uint32_t frameBytes) {
    if (!PrepareGeometry(ringBytes, frameBytes, geometry_)) return false;
    if (started_.load()) FinishRec();
    lastDisplayNumber_ = -1;
    displayLoss_ = false;
    gaveUp_ = false;
    startEvent_.Reset();
    // A thread still ending after the last stop is waited for, so that the new start finds a
    // thread waiting for its start event.
    if (!waitingForStart_.load()) StartThread();

    control_.fill(0);
    control_[0] = geometry_.totalPackets;
    // The packet size fills the upper 16 bits and the packets per frame the lower: 1252 and 124
    // give 0x04E4007C.
    control_[1] = (geometry_.packetSize << 16) | (geometry_.packetsPerFrame & 0xFFFF);
    control_[2] = 0;
    control_[3] = geometry_.endWord;

    const int mode = owner_.StreamMode.load();
    if (mode == kStreamGrabControl) {
        // The first control block carries 0 in its third word, and the camera's confirmation names
        // the channel. The start word follows in a second write, once the thread is listening, so
        // that the first frame finds its buffers queued.
        if (!QueueConfirmationWait()) return false;
        if (!WriteControlBlock()) return false;
        uint32_t channel = 0;
        uint32_t length = 0;
        if (!WaitConfirmation(channel, length) || length != 4) return false;
        if (IsoSetup(ring, geometry_.packetSize, geometry_.totalPackets, geometry_.packetsPerFrame,
                     geometry_.framesInRing, channel, 4, kStripCount) != bus::kOk) {
            return false;
        }
        startEvent_.Set();
        if (!WaitReady()) return AbandonStart();
        control_[2] = kGrabStartWord;
        if (!WriteControlBlock()) return AbandonStart();
    } else {
        char answer[2048];
        if (!SendAndPoll(":dcam aa", answer)) return false;
        unsigned first = 0;
        unsigned second = 0;
        unsigned channel = 0;
        if (std::sscanf(answer, "!dcam %x %x,%x", &first, &second, &channel) < 3 || first != 0xAA) {
            return false;
        }
        // Keeps the lower six bits, since channels run from 0 to 63: 66 becomes 2.
        if (channel > 63) channel &= 63;
        platform::SleepMs(100);
        if (IsoSetup(ring, geometry_.packetSize, geometry_.totalPackets, geometry_.packetsPerFrame,
                     geometry_.framesInRing, channel, 4, kStripCount) != bus::kOk) {
            return false;
        }
        startEvent_.Set();
        if (!WaitReady()) return AbandonStart();
        const char* go = mode == kStreamDisplay ? ":dcam 4" : ":dcam 1";
        if (!SendAndPoll(go, answer)) return AbandonStart();
        int echoed = -1;
        // The echoed number is compared with the stream mode itself, so the mode constants have to
        // equal the numbers sent in the commands.
        if (std::sscanf(answer, "!dcam %d", &echoed) != 1 || echoed != mode) return AbandonStart();
    }
    started_ = true;
    return true;
}

// A start that failed after the reception was set up gives its resources back, so that the
// next start can allocate them again.
bool ReceivePicture::AbandonStart() {
    // The abort ends a walk that is waiting for a frame, so that the join can return; the
    // resources are freed only after the thread is gone.
    if (iso_) iso_->AbortRequests();
    JoinThread();
    if (iso_ && owner_.HasFlag(CrvnDev::kFlagIsoResources)) {
        iso_->IsoFreeResources();
        owner_.ClearFlag(CrvnDev::kFlagIsoResources);
    }
    return false;
}

// Returns whether the camera confirmed the stop. The local side is torn down either way, and the
// thread is not joined here; the next StartRec or Close does that.
bool ReceivePicture::FinishRec() {
    if (!owner_.HasFlag(CrvnDev::kFlagConnected)) return true;
    bool confirmed = false;
    if (owner_.StreamMode.load() == kStreamGrabControl) {
        control_[0] = 1;
        control_[1] = 1;
        control_[2] = kGrabStopWord;
        control_[3] = 1;
        if (QueueConfirmationWait() && WriteControlBlock()) {
            uint32_t value = 0;
            uint32_t length = 0;
            confirmed =
                WaitConfirmation(value, length) && length == 4 && value == kGrabStopConfirmation;
        }
    } else {
        char answer[2048];
        // Any answer counts as confirmation; its text is not examined.
        confirmed = SendAndPoll(":dcam 0", answer);
    }
    if (iso_) iso_->AbortRequests();
    if (iso_ && owner_.HasFlag(CrvnDev::kFlagIsoResources)) {
        iso_->IsoFreeResources();
        owner_.ClearFlag(CrvnDev::kFlagIsoResources);
    }
    {
        // Buffers taken back unfilled still hold the frames they held; nothing writes any more.
        std::lock_guard<std::mutex> guard(lock_);
        SettleCompleted();
    }
    started_ = false;
    return confirmed;
}

}  // namespace corvane
