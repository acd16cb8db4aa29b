/*
 * Reads a thermogram file's main header and index into memory and answers searches over the
 * entries. ReadIndex takes the first index block from the header's offset and count, then walks
 * the growing list and appends the block behind each continuation entry it meets. Every block is
 * checked against the file size before it is allocated or read, through UlxStream, whose reads
 * deliver all requested bytes or fail. The searches work on the entries in memory and do not touch
 * the file again.
 */
#include "grabber/files/o_ulx_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "grabber/util/xhlp_div.h"
#include "platform/bytes.h"

namespace ulxgrab {

namespace {

namespace entry {
inline constexpr platform::HeaderField<uint16_t> Kind{0};
inline constexpr platform::HeaderField<uint16_t> SubKind{2};
inline constexpr platform::HeaderField<uint32_t> EntryVersion{4};
inline constexpr platform::HeaderField<uint32_t> Ident{8};
inline constexpr platform::HeaderField<uint32_t> Offset{12};
inline constexpr platform::HeaderField<uint32_t> Size{16};
// The fields above fill 20 bytes; with the 12 reserved ones an entry comes to 32.
inline constexpr size_t kReservedOffset = 20;
}  // namespace entry

// Reads n whole entries at the stream's position and appends them to `index`.
bool AppendEntries(UlxStream& stream, uint64_t n, TUlxIndexArray& index) {
    // n must already be checked against the file size, as ReadIndex does with Holds, since it sets
    // the size of this allocation.
    std::vector<uint8_t> bytes(n * kUlxIndexEntrySize);
    if (!stream.Read(bytes.data(), bytes.size())) return false;
    index.reserve(index.size() + n);
    for (uint64_t i = 0; i < n; ++i)
        index.push_back(UlxIndexEntry::Parse(bytes.data() + i * kUlxIndexEntrySize));
    return true;
}

}  // namespace

UlxIndexEntry UlxIndexEntry::Parse(const uint8_t* bytes) {
    UlxIndexEntry e;
    e.Kind = entry::Kind.Get(bytes);
    e.SubKind = entry::SubKind.Get(bytes);
    e.EntryVersion = entry::EntryVersion.Get(bytes);
    e.Ident = entry::Ident.Get(bytes);
    e.Offset = entry::Offset.Get(bytes);
    e.Size = entry::Size.Get(bytes);
    std::memcpy(e.Reserved.data(), bytes + entry::kReservedOffset, e.Reserved.size());
    return e;
}

void UlxIndexEntry::Store(uint8_t* bytes) const {
    entry::Kind.Set(bytes, Kind);
    entry::SubKind.Set(bytes, SubKind);
    entry::EntryVersion.Set(bytes, EntryVersion);
    entry::Ident.Set(bytes, Ident);
    entry::Offset.Set(bytes, Offset);
    entry::Size.Set(bytes, Size);
    // The reserved bytes go back as Parse took them, so an entry survives a round trip unchanged.
    std::memcpy(bytes + entry::kReservedOffset, Reserved.data(), Reserved.size());
}

UlxStream::~UlxStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool UlxStream::Open(const std::string& name) {
    // A stream can be opened again; the earlier descriptor is released first.
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    // Opening a directory read-only can succeed, and only a regular file has a size that the range
    // checks can rely on.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        // Keeps the destructor and a later Open from closing the descriptor a second time.
        fd_ = -1;
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    position_ = 0;
    return true;
}

bool UlxStream::Read(void* destination, size_t n) {
    if (fd_ < 0 || !Holds(position_, n)) return false;
    auto* d = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < n) {
        // pread takes its offset from position_, so Seek needs no system call and the descriptor's
        // own file position plays no part.
        const ssize_t got = ::pread(fd_, d + done, n - done, static_cast<off_t>(position_ + done));
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 means that the file has become shorter since Open measured it.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    position_ += n;
    return true;
}

TUlxBase::TUlxBase(const std::string& fileName) {
    CreateFrom(fileName);
}

void TUlxBase::CreateFrom(const std::string& fileName) {
    ImageCount = 0;
    // Returns before FileName is set; Open, by contrast, stores the name first and leaves one
    // empty entry for a missing file.
    if (!FileExistsFF(fileName)) return;
    ResetIndex();
    FileName = fileName;
    ReadIndex();
}

int32_t TUlxBase::Open(const std::string& fileName) {
    FileName = fileName;
    ResetIndex();
    return ReadIndex();
}

void TUlxBase::ResetIndex() {
    Index.assign(1, kUlxEmptyEntry);
    IndexCount = 1;
}

int32_t TUlxBase::ReadIndex() {
    UlxStream stream;
    const bool opened = stream.Open(FileName);
    return ReadIndex(stream, opened);
}

int32_t TUlxBase::ReadIndex(UlxStream& stream, bool opened) {
    ImageCount = 0;
    MultiImage = false;
    Damaged = false;
    ResetIndex();

    if (!opened || stream.Size() < kUlxMainHeaderSize) return IndexCount;
    if (!stream.Read(Header.data(), Header.size())) return IndexCount;

    // Drops everything read so far. IndexCount is then 1, for the single empty entry, although the
    // result is -1.
    const auto damaged = [this] {
        ResetIndex();
        ImageCount = 0;
        Damaged = true;
        return -1;
    };

    // A file of n bytes has room for n / 32 entries in all its index blocks together, so no
    // count it announces can make the index larger than the file.
    const uint64_t room = stream.Size() / kUlxIndexEntrySize;
    const uint32_t indexOffset = ulxfile::IndexOffset.Get(Header.data());
    // Held in 64 bits so that the largest count times 32 cannot overflow.
    const uint64_t count = ulxfile::IndexCount.Get(Header.data());
    if (!stream.Holds(indexOffset, count * kUlxIndexEntrySize)) return damaged();
    Index.clear();
    SeekTo(stream, indexOffset);
    if (!AppendEntries(stream, count, Index)) return damaged();

    // Blocks already read: a continuation back to one of them would repeat the index forever.
    std::set<uint32_t> blocksRead{indexOffset};
    // Index grows inside the loop, so continuation entries in appended blocks are followed as
    // well.
    for (size_t i = 0; i < Index.size(); ++i) {
        // A copy, because AppendEntries may reallocate Index and leave a reference dangling.
        const UlxIndexEntry e = Index[i];
        if (e.Kind == kUlxEntryImage) {
            ++ImageCount;
        } else if (e.Kind == kUlxEntryContinuation && e.Offset < stream.Size()) {
            if (!blocksRead.insert(e.Offset).second) {
                // Only this link is dropped: the loop goes on with the remaining entries and the
                // normal count is returned.
                Damaged = true;
                continue;
            }
            // A partial entry at the end is ignored: a Size of 100 gives 3 entries.
            const uint64_t more = e.Size / kUlxIndexEntrySize;
            if (!stream.Holds(e.Offset, more * kUlxIndexEntrySize)) return damaged();
            // Blocks at different offsets may overlap and each pass the check above, so the total
            // is limited too. A 512-byte file has room for 16 entries: 14 plus 3 more is refused.
            if (Index.size() + more > room) return damaged();
            SeekTo(stream, e.Offset);
            if (!AppendEntries(stream, more, Index)) return damaged();
        }
    }
    IndexCount = static_cast<int32_t>(Index.size());
    MultiImage = ImageCount > 1;
    return IndexCount;
}

UlxIndexEntry TUlxBase::GetIndexEntry(int32_t i) const {
    // Index and IndexCount are public and can be changed separately, so both limit the access.
    if (i < 0 || i >= IndexCount || static_cast<size_t>(i) >= Index.size()) return kUlxEmptyEntry;
    return Index[static_cast<size_t>(i)];
}

int32_t TUlxBase::FindEntryIndex(int32_t ident, int32_t kind, int32_t subKind) const {
    const size_t n = std::min(Index.size(), static_cast<size_t>(IndexCount < 0 ? 0 : IndexCount));
    for (size_t i = 0; i < n; ++i) {
        const UlxIndexEntry& e = Index[i];
        // Compared as unsigned, so a negative ident matches the stored value with the same 32
        // bits.
        if (ident != 0 && e.Ident != static_cast<uint32_t>(ident)) continue;
        if (kind != -1 && e.Kind != kind) continue;
        if (subKind != -1 && e.SubKind != subKind) continue;
        return static_cast<int32_t>(i);
    }
    return -1;
}

// A matching entry may itself have Ident 0, so only FindEntryIndex tells a match from none in
// every case.
UlxIndexEntry TUlxBase::FindEntry(int32_t ident, int32_t kind, int32_t subKind) const {
    const int32_t i = FindEntryIndex(ident, kind, subKind);
    if (i < 0) {
        UlxIndexEntry none = kUlxEmptyEntry;
        none.Ident = 0;
        return none;
    }
    return Index[static_cast<size_t>(i)];
}

void TUlxBase::SetIndexLength(int32_t n) {
    if (n < 0) n = 0;
    // Shortening drops entries from the end and lengthening adds empty ones; ImageCount and
    // MultiImage are not recounted.
    Index.resize(static_cast<size_t>(n), kUlxEmptyEntry);
    IndexCount = n;
}

}  // namespace ulxgrab
