#include "camera-link/several_data.h"

#include <new>
#include <utility>

#include "platform/immortal.h"

namespace corvane {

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

}  // namespace corvane
