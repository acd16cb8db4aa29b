// Movable memory blocks as a library hands them to its caller by handle: the library allocates,
// the caller locks the handle to reach the bytes, unlocks and frees it. A handle is a block from
// the C heap that records its own size, so that a caller can check what it reads against the
// block and either side may free it, whichever library it lives in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace platform {

using HGlobal = void*;

namespace globalmem_detail {

// Ahead of the bytes; 16 bytes keep the bytes as aligned as the heap's blocks.
struct Header {
    uint64_t size;
    uint64_t locks;
};
static_assert(sizeof(Header) == 16);

inline Header* HeaderOf(HGlobal handle) {
    return static_cast<Header*>(handle);
}

}  // namespace globalmem_detail

// A block of `bytes` bytes, zeroed; null when it cannot be had.
inline HGlobal GlobalAlloc(size_t bytes) {
    using globalmem_detail::Header;
    if (bytes > SIZE_MAX - sizeof(Header)) return nullptr;
    void* block = std::calloc(1, sizeof(Header) + bytes);
    if (!block) return nullptr;
    static_cast<Header*>(block)->size = bytes;
    return block;
}

// The block's bytes; null for a null handle.
inline void* GlobalLock(HGlobal handle) {
    if (!handle) return nullptr;
    ++globalmem_detail::HeaderOf(handle)->locks;
    return globalmem_detail::HeaderOf(handle) + 1;
}

// False when the block was not locked.
inline bool GlobalUnlock(HGlobal handle) {
    if (!handle || globalmem_detail::HeaderOf(handle)->locks == 0) return false;
    --globalmem_detail::HeaderOf(handle)->locks;
    return true;
}

// The bytes the block holds; 0 for a null handle.
inline size_t GlobalSize(HGlobal handle) {
    return handle ? static_cast<size_t>(globalmem_detail::HeaderOf(handle)->size) : 0;
}

// Null when freed (the handle is then invalid).
inline HGlobal GlobalFree(HGlobal handle) {
    std::free(handle);
    return nullptr;
}

}  // namespace platform
