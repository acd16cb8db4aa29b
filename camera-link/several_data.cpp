/*
 * Fetches a data block from the camera and keeps a copy alive until the application gives its
 * address back. GetSeveralData asks by text command where the block lies and how long it is, reads
 * it through crvn_read_data, drops the leading address and hands a zero-padded copy to the
 * process-wide table. The table owns that memory. Its mutex covers single table operations and is
 * not held during the command or the transfer.
 */
#include "camera-link/several_data.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "camera-link/cam_receiver.h"
#include "camera-link/link_ops.h"
#include "corvane.h"
#include "platform/immortal.h"
#include "platform/trace.h"

namespace corvane {

// The answer can be out of date once the lock is released, so Append tests the count again under
// its own lock.
bool DataBlockTable::Full() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_ >= kMaxBlocks;
}

int DataBlockTable::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

void* DataBlockTable::Append(std::unique_ptr<uint32_t[]> memory) {
    if (!memory) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ >= kMaxBlocks) return nullptr;
    entries_[count_] = std::move(memory);
    return entries_[count_++].get();
}

bool DataBlockTable::Free(const void* data) {
    if (data == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // Entries below count_ stay packed: with three held, freeing entry 0 moves 1 to 0 and 2 to 1.
    // Only the owning pointers move, so addresses already handed out stay valid.
    for (int i = 0; i < count_; ++i) {
        if (entries_[i].get() != data) continue;
        entries_[i].reset();
        for (int j = i + 1; j < count_; ++j) entries_[j - 1] = std::move(entries_[j]);
        --count_;
        return true;
    }
    return false;
}

DataBlockTable& TheDataBlockTable() {
    return platform::Immortal<DataBlockTable>();
}

std::unique_ptr<uint32_t[]> AllocateDataBlock(size_t bytes) {
    const size_t quadlets = bytes / 4 + (bytes % 4 != 0 ? 1 : 0);
    return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[quadlets == 0 ? 1 : quadlets]());
}

namespace {

constexpr int32_t kTransferTimeoutMs = 5000;
constexpr int32_t kRegisterBlock = kTransferTypeRegisterBlock;

}  // namespace

int32_t GetSeveralData(CrvnDev& dev, int32_t handle, void** data, int32_t kind, int32_t timeoutMs,
                       const char* name, int32_t* length) {
    DataBlockTable& table = TheDataBlockTable();
    // A full table is refused here, before any exchange with the camera.
    if (data == nullptr || table.Full() || kind < 0 || kind > 2) return LINK_ERR_FAILED;
    if (kind == 2 && (name == nullptr || name[0] == '\0')) return LINK_ERR_FAILED;

    const std::string command =
        kind == 2 ? platform::Format(":gd %d,%s", kind, name) : platform::Format(":gd %d", kind);
    char answer[CamReceiver::kBlockBytes];
    if (OperateCommand(dev, command.c_str(), answer, timeoutMs) != LINK_OK) return LINK_ERR_FAILED;
    int address = 0;
    int bytes = 0;
    if (std::sscanf(answer, "!gd %d,%d", &address, &bytes) != 2 || address == 0 || bytes <= 0) {
        return LINK_ERR_FAILED;
    }

    // The transfer's count leaves out the address quadlet that leads the block.
    const int32_t quadlets = static_cast<int32_t>((static_cast<int64_t>(bytes) + 3) / 4);
    std::vector<uint32_t> block;
    try {
        // One quadlet more than the data: 10 bytes need 3 quadlets, so 4 are allocated.
        block.assign(static_cast<size_t>(quadlets) + 1, 0);
    } catch (const std::bad_alloc&) {
        return LINK_ERR_FAILED;
    }
    block[0] = static_cast<uint32_t>(address);
    // Through the export, so that the transfer runs in the frame and under the lock of any other.
    const int32_t read =
        crvn_read_data(handle, block.data(), quadlets, kRegisterBlock, 0, kTransferTimeoutMs);
    // The transfer's own code goes back to the caller, with *data and *length untouched.
    if (read != 0) return read;

    std::unique_ptr<uint32_t[]> memory = AllocateDataBlock(static_cast<size_t>(quadlets) * 4);
    if (!memory) return LINK_ERR_FAILED;
    // Skips the address quadlet; for 10 bytes the last 2 of the 12 allocated stay zero.
    std::memcpy(memory.get(), block.data() + 1, static_cast<size_t>(bytes));
    void* held = table.Append(std::move(memory));
    if (held == nullptr) return LINK_ERR_FAILED;  // another caller took the last entry meanwhile
    *data = held;
    *length = bytes;
    return LINK_OK;
}

}  // namespace corvane
