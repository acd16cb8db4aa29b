/*
 * Moves one block of quadlets between host and camera by way of host memory that the camera itself
 * reads or writes. RunTransfer drives the sequence: ClearReady, then Transfer to open both ranges
 * and write the descriptor, a poll of Ready until the message or the time-out, CopyData for a
 * read, and Close. The ready message arrives through the DataSlave callback, which touches only
 * readyFlag_ and readyMsg_, both guarded by lock_. WriteData and ReadData use the same
 * CamWriteData object, so one transfer must have closed before the next begins.
 */
#include "camera-link/cam_write_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "camera-link/cam_receiver.h"
#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/host_addr_allocator.h"
#include "camera-link/link_ops.h"
#include "corvane.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace corvane {

namespace bus = platform::bus1394;

namespace {

constexpr uint32_t kTableQueryTimeoutMs = 2000;
// The ready receiver must have its buffers queued before the camera can answer.
constexpr uint32_t kReadySettleMs = 20;
// Larger blocks cannot be described: the byte count is one quadlet.
constexpr uint32_t kMaxQuadlets =
    (std::numeric_limits<uint32_t>::max() - CamWriteData::kReadyBytes) / 4;

// Swaps in place, so a second call with the same count restores the block; RunTransfer relies on
// this to hand a written block back.
void SwapBlock(uint32_t* block, uint32_t quadlets) {
    platform::SwapQuadlets(block, block, static_cast<size_t>(quadlets) * 4);
}

}  // namespace

CamWriteData::CamWriteData(CrvnDev& owner) : owner_(owner) {}

CamWriteData::~CamWriteData() {
    Close();
}

// kTypeOffsetTable never reaches the descriptor: it is replaced by the table type. The direction
// marker still follows the caller's direction, unlike in ExpectedReadyWord0.
uint32_t CamWriteData::DescriptorWord0(uint8_t type, Direction direction) {
    const uint8_t toward =
        direction == Direction::HostToCamera ? kTransferToCamera : kTransferToHost;
    return TransferWord0(toward, type == kTypeOffsetTable ? kTransferTypeTable : type);
}

// For the offset table the expected marker is kReadyToHost whichever direction was asked for, so
// even a HostToCamera transfer of it is matched against that answer.
uint32_t CamWriteData::ExpectedReadyWord0(uint8_t type, uint8_t argument, Direction direction) {
    if (type == kTypeOffsetTable) return ReadyWord0(kReadyToHost, 0, kTransferTypeTable, argument);
    const uint8_t marker = direction == Direction::HostToCamera ? kReadyToCamera : kReadyToHost;
    return ReadyWord0(marker, 0, type, argument);
}

void CamWriteData::Place(bus::RangeSpec& range, bus::Device& handle) {
    // Counted from the cursor's move rather than from the range's length: a search that found
    // nothing moved it not at all, one that skipped used addresses moved it further.
    HostAddrAllocator& allocator = TheHostAddrAllocator();
    // A cursor that goes from 0x1000 to 0x1800 adds 0x800 even for a range of 0x400 bytes. The
    // data range and the ready range add to the same sum, which Close gives back in one piece.
    const uint64_t before = allocator.Cursor();
    allocator.Allocate(range, handle);
    const uint64_t after = allocator.Cursor();
    if (after > before) allocatedBytes_ += after - before;
}

// Asks the camera by text command where the table lies. The answer is a decimal number, so
// "!gainadr 4096" gives 0x1000; on false `address` is left unchanged.
bool CamWriteData::TableAddress(uint8_t type, uint32_t& address) {
    const bool gain = type == kTypeGainTable;
    char answer[CamReceiver::kBlockBytes];
    if (OperateCommand(owner_, gain ? "?gainadr" : "?offadr", answer, kTableQueryTimeoutMs) !=
        LINK_OK) {
        return false;
    }
    // sscanf needs a terminated string, and an answer may fill the block to its last byte.
    answer[sizeof answer - 1] = '\0';
    int value = 0;
    if (std::sscanf(answer, gain ? "!gainadr %d" : "!offadr %d", &value) != 1) return false;
    address = static_cast<uint32_t>(value);
    return true;
}

// The descriptor write comes last because it tells the camera where to go; by then the data, both
// ranges and the queued ready buffers must be in place. A false return leaves whatever was already
// opened, so the caller has to call Close in either case.
bool CamWriteData::Transfer(uint32_t* block, uint32_t quadlets, uint8_t type, uint8_t argument,
                            Direction direction) {
    // The upper limit keeps quadlets * 4 within 32 bits, for dataBytes_ here and for the byte
    // count in the descriptor.
    if (block == nullptr || quadlets == 0 || quadlets > kMaxQuadlets) return false;
    const bool toCamera = direction == Direction::HostToCamera;
    const bool registerBlock = type == kTypeRegisterBlock;

    if (!dataHandle_) dataHandle_ = owner_.OpenInterfaceHandle();
    if (!dataHandle_) return false;
    // In a register block quadlet 0 is the camera address and the data starts at quadlet 1. With
    // quadlets = 8 the caller's block holds 9 quadlets and dataBytes_ is 32.
    dataRequest_ = block + (registerBlock ? 1 : 0);
    dataBytes_ = quadlets * 4;

    dataRange_ = bus::RangeSpec{};
    dataRange_.mode = bus::RangeMode::DriverMemory;
    dataRange_.length = dataBytes_;
    // Access is seen from the camera: for a transfer to the camera it reads host memory, for one
    // to the host it writes there.
    dataRange_.access = toCamera ? bus::kAccessRead : bus::kAccessWrite;
    dataRange_.notifyFlags = 0;
    Place(dataRange_, *dataHandle_);
    if (dataHandle_->CreateRange(dataRange_) != bus::kOk) return false;
    dataRangeUp_ = true;
    if (dataHandle_->EnableRange(true) != bus::kOk) return false;
    if (toCamera && dataHandle_->WriteRangeMemory(0, dataRequest_, dataBytes_) != bus::kOk)
        return false;

    readyHandle_ = owner_.OpenInterfaceHandle();
    if (!readyHandle_) return false;
    readyRange_ = bus::RangeSpec{};
    readyRange_.mode = bus::RangeMode::QueuedBuffers;
    readyRange_.length = kReadyBytes;
    readyRange_.access = bus::kAccessWrite;
    readyRange_.notifyFlags = 32;
    Place(readyRange_, *readyHandle_);

    uint32_t address = 0;
    if (registerBlock) {
        address = block[0];
    } else if (type == kTypeGainTable || type == kTypeOffsetTable) {
        if (!TableAddress(type, address)) return false;
    }
    // Each host address goes in as its low quadlet followed by its upper 16 bits: 0x000123456789
    // becomes 0x23456789 and 0x0001.
    const std::array<uint32_t, kDescriptorQuadlets> descriptor = {
        DescriptorWord0(type, direction),
        dataBytes_,
        static_cast<uint32_t>(dataRange_.offset),
        static_cast<uint32_t>((dataRange_.offset >> 32) & 0xFFFF),
        static_cast<uint32_t>(readyRange_.offset),
        static_cast<uint32_t>((readyRange_.offset >> 32) & 0xFFFF),
        address,
        0,
    };
    (void)argument;  // the camera returns it in its ReadyMsg; the descriptor has no room for it

    owner_.SetFlag(CrvnDev::kFlagReadyRange);
    if (readyHandle_->CreateRange(readyRange_) != bus::kOk) return false;
    readyRangeUp_ = true;
    if (readyHandle_->EnableRange(true) != bus::kOk) return false;
    if (!slave_.Start(*readyHandle_, *this, kReadyRequests, kReadyBytes)) return false;
    platform::SleepMs(kReadySettleMs);
    return owner_.WriteQuadlets(reg::kTransfer, descriptor.data(), kDescriptorQuadlets) == bus::kOk;
}

// The slave stops first because it receives on readyHandle_, which is released below. The two
// range flags tell how far Transfer got, so a transfer that failed half-way is undone only as far
// as it was set up.
void CamWriteData::Close() {
    slave_.Stop();
    if (readyHandle_ && readyRangeUp_) {
        // Disabling the ready range depends on both flags, but deleting it does not: the range
        // goes away even when the connection is already marked as ended.
        if (owner_.HasFlag(CrvnDev::kFlagConnected) && owner_.HasFlag(CrvnDev::kFlagReadyRange)) {
            readyHandle_->EnableRange(false);
        }
        readyHandle_->DeleteRange();
    }
    readyRangeUp_ = false;
    owner_.ClearFlag(CrvnDev::kFlagReadyRange);
    if (dataHandle_ && dataRangeUp_) {
        dataHandle_->EnableRange(false);
        dataHandle_->DeleteRange();
    }
    dataRangeUp_ = false;
    dataHandle_.reset();
    readyHandle_.reset();
    // The next transfer reuses the same host addresses.
    if (allocatedBytes_ > 0) {
        // The sum is kept in 64 bits and clamped here, so that the conversion to 32 bits cannot
        // wrap to a small number.
        TheHostAddrAllocator().GiveBack(static_cast<uint32_t>(
            std::min<uint64_t>(allocatedBytes_, std::numeric_limits<uint32_t>::max())));
    }
    allocatedBytes_ = 0;
    dataRequest_ = nullptr;
    dataBytes_ = 0;
}

// Has to run before the descriptor is written. OnRequestComplete drops messages while readyFlag_
// is set, so a leftover message would be taken for the answer to the new transfer.
void CamWriteData::ClearReady() {
    std::lock_guard<std::mutex> guard(lock_);
    readyFlag_ = false;
    readyMsg_ = {};
}

// Copies the words under the same lock as the flag, so both belong to one message. After
// ClearReady they are zero until a message arrives.
bool CamWriteData::Ready(std::array<uint32_t, 2>& readyMsg) const {
    std::lock_guard<std::mutex> guard(lock_);
    readyMsg = readyMsg_;
    return readyFlag_;
}

// Valid only between a successful Transfer and Close, which drops the handle and sets dataBytes_
// to 0. Asking for fewer quadlets than were transferred is allowed, for more is not.
bool CamWriteData::CopyData(uint32_t* dst, uint32_t quadlets) {
    if (!dataHandle_ || !dataRangeUp_ || dst == nullptr || quadlets * 4 > dataBytes_) return false;
    return dataHandle_->ReadRangeMemory(0, dst, quadlets * 4) == bus::kOk;
}

bool CamWriteData::OnBeforeQueue(bus::IoRequest&) {
    // Arming the request cleared its transferred length and status.
    return true;
}

// The first good message wins: failed completions and messages that come after it return false and
// leave the stored words as they are.
bool CamWriteData::OnRequestComplete(bus::IoRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    if (readyFlag_ || request.status() != bus::kOk) return false;
    // The zeroed buffer covers short messages. If only 4 bytes arrive, the second word is 0 and
    // cannot match the byte count RunTransfer expects, which is at least 4.
    uint8_t words[kReadyBytes] = {};
    std::memcpy(words, request.buffer(),
                std::min<uint32_t>({request.transferred(), request.size(), kReadyBytes}));
    readyMsg_ = {platform::LoadBE32(words), platform::LoadBE32(words + 4)};
    readyFlag_ = true;
    return true;
}

namespace {

// Timeout means only that no ready message came. Failed covers bad arguments, a set-up that did
// not complete, an answer other than the expected one and a failed copy. `status` may be null;
// otherwise it is 0 unless a ready message arrived.
CamStatus RunTransfer(CamWriteData& transfer, uint32_t* block, int32_t quadlets, uint8_t type,
                      uint8_t argument, int32_t timeoutMs, uint8_t* status,
                      CamWriteData::Direction direction) {
    const bool toCamera = direction == CamWriteData::Direction::HostToCamera;
    transfer.ClearReady();
    if (status != nullptr) *status = 0;
    // Checked before the swap, so this early return leaves the caller's block untouched and has
    // nothing to close.
    if (block == nullptr || quadlets <= 0 || static_cast<uint32_t>(quadlets) > kMaxQuadlets) {
        return CamStatus::Failed;
    }
    const uint32_t count = static_cast<uint32_t>(quadlets);
    const uint32_t swapped = count + (type == CamWriteData::kTypeRegisterBlock ? 1 : 0);
    if (toCamera) SwapBlock(block, swapped);

    CamStatus result = CamStatus::Failed;
    if (transfer.Transfer(block, count, type, argument, direction)) {
        std::array<uint32_t, 2> readyMsg{};
        bool ready = false;
        const uint32_t start = platform::TickCount();
        for (;;) {
            ready = transfer.Ready(readyMsg);
            if (ready) break;
            // Compared in 64 bits so that a negative time-out stays negative: -1 gives up after
            // the first look at Ready instead of waiting for a huge unsigned time.
            if (static_cast<int64_t>(platform::TickCount() - start) >
                static_cast<int64_t>(timeoutMs))
                break;
            platform::SleepMs(toCamera ? 1 : 0);
        }
        if (!ready) {
            result = CamStatus::Timeout;
        } else {
            // Reported even when the message does not match, so the caller can see what the camera
            // said. Bits 16 to 23 are taken: 0x12345678 gives 0x34.
            if (status != nullptr) *status = static_cast<uint8_t>(readyMsg[0] >> 16);
            if (toCamera) {
                platform::DebugOutF("ReadyMsg[0]=0x%x ReadyMsg[1]=%d\n", readyMsg[0],
                                    static_cast<int>(readyMsg[1]));
            }
            // Both words must match: the first for marker, type and argument, the second for the
            // bytes moved. A block of 256 quadlets needs 1024 there.
            const bool matches =
                readyMsg[0] == CamWriteData::ExpectedReadyWord0(type, argument, direction) &&
                readyMsg[1] == count * 4;
            result = matches ? CamStatus::Ok : CamStatus::Failed;
            if (matches && !toCamera) {
                uint32_t* data = block + (type == CamWriteData::kTypeRegisterBlock ? 1 : 0);
                // The copy has to happen before Close deletes the range. Only the data quadlets
                // are swapped to host order; the address quadlet of a register block stays as the
                // caller set it.
                if (transfer.CopyData(data, count)) {
                    SwapBlock(data, count);
                } else {
                    result = CamStatus::Failed;
                }
            }
        }
    }
    transfer.Close();
    // The caller gets its block back as it gave it, whatever became of the transfer.
    if (toCamera) SwapBlock(block, swapped);
    return result;
}

}  // namespace

// The first two arguments are not used: the block goes to the camera this object is connected to.
CamStatus CrvnDev::WriteData(uint32_t, uint32_t, uint32_t* block, int32_t quadlets, uint8_t type,
                             uint8_t argument, int32_t timeoutMs, uint8_t* status) {
    return RunTransfer(*writeData_, block, quadlets, type, argument, timeoutMs, status,
                       CamWriteData::Direction::HostToCamera);
}

// For a register block the caller puts the address in block[0] and finds the data from block[1]
// on, so the buffer needs quadlets + 1 entries.
CamStatus CrvnDev::ReadData(uint32_t, uint32_t, uint32_t* block, int32_t quadlets, uint8_t type,
                            uint8_t argument, int32_t timeoutMs, uint8_t* status) {
    return RunTransfer(*writeData_, block, quadlets, type, argument, timeoutMs, status,
                       CamWriteData::Direction::CameraToHost);
}

}  // namespace corvane
