// Readers that announce the object they read with plain stores, for objects that a writer frees
// or changes only once no reader holds them. A reader stores the object's address into a record
// of its own thread, then checks that the object is still there; a writer first takes the object
// out of reach, then makes every reader's store visible with one process-wide barrier (the
// kernel's membarrier) and waits until no record names the object. The reader's side needs no
// atomic read-modify-write, no fence and no call: a per-pixel conversion stays a few loads and
// stores. Where the kernel has no expedited membarrier, no thread gets a record and readers
// protect themselves otherwise (TempAlgArray counts them in). The thread sanitizer sees neither
// the barrier nor the reasoning: there announcements are seq_cst stores, which with the seq_cst
// loads on both sides keep reader and writer from missing each other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvane {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSeqCstAnnouncements = true;
#else
inline constexpr bool kSeqCstAnnouncements = false;
#endif

// One thread's announcement: the object it reads, or null. A thread's record is found from its
// thread pointer, without thread-local storage (whose access from a library loaded at run time
// is a call into the dynamic loader per read); a thread whose place another one holds protects
// itself otherwise. Records are in static storage and never freed (a writer may be scanning
// them); a thread gives its record back when it ends.
struct alignas(64) ReaderRecord {
    std::atomic<uintptr_t> owner{0};  // the thread pointer of its thread, 0 when free
    std::atomic<const void*> reading{nullptr};
};

inline constexpr size_t kReaderRecords = 256;
extern ReaderRecord g_readerRecords[kReaderRecords] __attribute__((visibility("hidden")));

inline uintptr_t ThisThread() {
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
}

// Thread pointers lie a stack apart; the multiplication spreads them over the records.
inline ReaderRecord& HomeRecord(uintptr_t thread) {
    return g_readerRecords[(thread * 0x9E3779B97F4A7C15ull) >> 56];
}

// The calling thread's slot when its record is its own and announces nothing yet, else null (a
// first read, a read inside another one, no record). Makes no call, so that a caller's road
// through it needs no stack frame.
inline std::atomic<const void*>* FreeSlot() {
    const uintptr_t me = ThisThread();
    ReaderRecord& record = HomeRecord(me);
    // Only this thread sets its own pointer as the owner, so a relaxed load tells.
    if (record.owner.load(std::memory_order_relaxed) != me ||
        record.reading.load(std::memory_order_relaxed) != nullptr)
        return nullptr;
    return &record.reading;
}

// Takes the calling thread's record when it is free and threads get records; true when the
// thread holds it (also from before).
[[gnu::cold]] bool ClaimReaderRecord();

// Called by a writer after it took `object` out of reach with a seq_cst store: returns once no
// thread announces it. Readers check the object with a seq_cst load after their announcement.
void WaitForAnnouncedReaders(const void* object);

// Announces `object` in a free slot: a plain store that the writer's membarrier makes visible
// before the writer looks. Release as well: whatever a writer reads of the slot, the reader's
// earlier reads happened before it. The compiler keeps the store before the check that follows.
inline void Announce(std::atomic<const void*>& slot, const void* object) {
    if constexpr (kSeqCstAnnouncements) {
        slot.store(object, std::memory_order_seq_cst);
    } else {
        slot.store(object, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

// Ends the announcement of the slot.
inline void Unannounce(std::atomic<const void*>& slot) {
    slot.store(nullptr, std::memory_order_release);
}

// The calling thread's announcement of one object for its life. A thread announces one object
// at a time: a read inside another one, or by a thread without a record, is not announced
// (held() false) and has to protect itself otherwise.
class ReadAnnouncement {
  public:
    explicit ReadAnnouncement(const void* object) {
        slot_ = FreeSlot();
        if (slot_ == nullptr) [[unlikely]] {
            if (!ClaimReaderRecord()) return;
            slot_ = FreeSlot();
            if (slot_ == nullptr) return;
        }
        Announce(*slot_, object);
    }
    ~ReadAnnouncement() {
        if (slot_ != nullptr) Unannounce(*slot_);
    }
    ReadAnnouncement(const ReadAnnouncement&) = delete;
    ReadAnnouncement& operator=(const ReadAnnouncement&) = delete;

    bool held() const { return slot_ != nullptr; }

  private:
    std::atomic<const void*>* slot_ = nullptr;
};

}  // namespace corvane
