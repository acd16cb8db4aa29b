// The data blocks that crvn_getseveraldata_async handed to the application and that wait for
// crvn_getseveraldata_free: the address the application holds and the memory behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane {

class DataBlockTable {
  public:
    static constexpr int kMaxBlocks = 10;

    bool Full() const;
    int Count() const;
    // Takes the memory and returns the address the application receives, or null when the
    // table is full (the memory is then released).
    void* Append(std::unique_ptr<uint32_t[]> memory);
    // Releases the block at `data` and moves the later entries down; false when it is not held.
    bool Free(const void* data);

  private:
    mutable std::mutex lock_;
    std::unique_ptr<uint32_t[]> entries_[kMaxBlocks];
    int count_ = 0;
};

// The one table of the process; blocks still held when the library unloads stay allocated.
DataBlockTable& TheDataBlockTable();

// Zero-filled memory for `bytes` bytes rounded up to whole quadlets; null when there is none.
std::unique_ptr<uint32_t[]> AllocateDataBlock(size_t bytes);

class CrvnDev;

// crvn_getseveraldata_async on the camera of `handle`: asks it with ":gd" for the block of
// `kind` (2 with a name), reads the block and keeps it in the table; *data receives its address
// and *length its size. A LINK_* code.
int32_t GetSeveralData(CrvnDev& dev, int32_t handle, void** data, int32_t kind, int32_t timeoutMs,
                       const char* name, int32_t* length);

}  // namespace corvane
