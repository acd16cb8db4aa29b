// TUlxBase: the main header and the index of a thermogram file (UlxFile), with its continuation
// blocks. Every number in the file is untrusted: an index that does not fit the file marks the
// file damaged instead of being followed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace ulxgrab {

inline constexpr size_t kUlxMainHeaderSize = 64;
inline constexpr size_t kUlxIndexEntrySize = 32;
inline constexpr size_t kUlxEmptyIndexCount = 14;
inline constexpr size_t kUlxEmptyFileSize =
    kUlxMainHeaderSize + kUlxEmptyIndexCount * kUlxIndexEntrySize;  // 512
inline constexpr uint32_t kUlxFormatVersion = 100;
// The byte FF, "ULX" and a zero byte.
inline constexpr std::array<uint8_t, 5> kUlxMagic{0xFF, 'U', 'L', 'X', 0x00};

// Main header fields.
namespace ulxfile {
inline constexpr platform::HeaderText Creator{5, 16};
inline constexpr platform::HeaderField<uint32_t> FormatVersion{21};
inline constexpr platform::HeaderField<uint32_t> IndexOffset{25};
inline constexpr platform::HeaderField<uint32_t> IndexCount{29};
inline constexpr platform::HeaderField<uint32_t> Reserved33{33};
}  // namespace ulxfile

// Kinds of index entries.
inline constexpr uint16_t kUlxEntryEmpty = 0;
inline constexpr uint16_t kUlxEntryImage = 1;
inline constexpr uint16_t kUlxEntryContinuation = 4;

// One 32-byte index entry, parsed from and stored to its bytes.
struct UlxIndexEntry {
    uint16_t Kind = kUlxEntryEmpty;
    uint16_t SubKind = 0;
    // Layout of the image header: 0 or 100 the 744-byte header, 101 a UlxHeader.
    uint32_t EntryVersion = 100;
    uint32_t Ident = 0;
    uint32_t Offset = 0;
    uint32_t Size = 0;
    std::array<uint8_t, 12> Reserved{};

    static UlxIndexEntry Parse(const uint8_t* bytes);
    void Store(uint8_t* bytes) const;
    bool operator==(const UlxIndexEntry&) const = default;
};

// The entry of unoccupied index places: all zero but EntryVersion 100.
inline constexpr UlxIndexEntry kUlxEmptyEntry{};

using TUlxIndexArray = std::vector<UlxIndexEntry>;

// A read-only file opened only for the duration of one operation; reads are exact or fail.
class UlxStream {
  public:
    UlxStream() = default;
    ~UlxStream();
    UlxStream(const UlxStream&) = delete;
    UlxStream& operator=(const UlxStream&) = delete;

    // False unless `name` is a regular file that can be read.
    bool Open(const std::string& name);
    uint64_t Size() const { return size_; }
    void Seek(uint64_t position) { position_ = position; }
    uint64_t Position() const { return position_; }
    // Reads exactly n bytes at the position and advances; False (position unchanged) when the
    // file ends before or a read fails.
    bool Read(void* destination, size_t n);
    // Whether n bytes from `offset` lie inside the file (no overflow).
    bool Holds(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

class TUlxBase {
  public:
    // Reads the index when the file exists; a missing file leaves an object with no file name
    // and no index.
    explicit TUlxBase(const std::string& fileName);
    virtual ~TUlxBase() = default;
    TUlxBase(const TUlxBase&) = delete;
    TUlxBase& operator=(const TUlxBase&) = delete;

    // ---- fields, in declaration order ----
    bool MultiImage = false;
    int32_t ImageCount = 0;
    int32_t IndexCount = 0;
    TUlxIndexArray Index;
    std::string FileName;
    std::array<uint8_t, kUlxMainHeaderSize> Header{};
    // Set by ReadIndex when the index is broken: not held by the file, or looping.
    bool Damaged = false;

    // FileName := name, then ReadIndex.
    virtual int32_t Open(const std::string& fileName);

    // Reads main header, index and continuation blocks. Result: the index count; -1 for a
    // damaged file (an index or continuation block past the end of the file, or more entries
    // than the file has room for), which then reads as a container without images. A file
    // shorter than the main header reads as one empty entry. A continuation that leads back to
    // a block already read is not followed again: the chain is cut there, the entries read so
    // far stay, and Damaged is set.
    int32_t ReadIndex();
    // The same from a stream of FileName that the caller opened (`opened`: whether it could).
    int32_t ReadIndex(UlxStream& stream, bool opened);

    // Entry i, or the empty entry when i is out of range.
    UlxIndexEntry GetIndexEntry(int32_t i) const;
    // The first entry with that Ident (0: any), Kind (-1: any) and SubKind (-1: any); an entry
    // whose Ident is 0 when none matches.
    UlxIndexEntry FindEntry(int32_t ident, int32_t kind, int32_t subKind) const;
    // The place of that entry in the index, -1 when none matches.
    int32_t FindEntryIndex(int32_t ident, int32_t kind, int32_t subKind) const;
    void SetIndexLength(int32_t n);

    // Positions the stream at an unsigned 32-bit file offset.
    static void SeekTo(UlxStream& stream, uint32_t offset) { stream.Seek(offset); }

  protected:
    // For classes that decide themselves whether the file is read.
    TUlxBase() = default;
    // The existing-file road of the public constructor.
    void CreateFrom(const std::string& fileName);

  private:
    void ResetIndex();
};

}  // namespace ulxgrab
