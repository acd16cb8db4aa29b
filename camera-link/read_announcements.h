// Readers that announce the object they read with plain stores, for objects that a writer frees
// or changes only once no reader holds them. A reader stores the object's address into a record
// of its own thread, then checks that the object is still there; a writer first takes the object
// out of reach, then makes every reader's store visible with one process-wide barrier (the
// kernel's membarrier) and waits until no record names the object. The reader's side needs no
// atomic read-modify-write and no fence: a per-pixel conversion stays a few loads and stores.
// Where the kernel has no expedited membarrier, no thread gets a record and readers protect
// themselves otherwise (TempAlgArray counts them in). The thread sanitizer sees neither the
// barrier nor the reasoning: there announcements are seq_cst stores, which with the seq_cst
// loads on both sides keep reader and writer from missing each other.
#pragma once

#include <atomic>

namespace corvane {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSeqCstAnnouncements = true;
#else
inline constexpr bool kSeqCstAnnouncements = false;
#endif

// One thread's announcement: the object it reads, or null. Threads reuse the records of ended
// ones; records are never freed (a writer may be scanning them).
struct alignas(64) ReaderRecord {
    constexpr ReaderRecord() = default;
    // A record that is always busy.
    constexpr explicit ReaderRecord(const void* busy) : reading(busy) {}

    std::atomic<const void*> reading{nullptr};
    std::atomic<bool> taken{false};
};

// What a thread's record stands at before its first read (ClaimReaderRecord then) and when it
// cannot have one. Both are always busy, so that one check tells a free record.
extern constinit ReaderRecord g_unclaimedRecord __attribute__((visibility("hidden")));
extern constinit ReaderRecord g_noRecord __attribute__((visibility("hidden")));

// The calling thread's record. Initial-exec: one load relative to the thread pointer, also in
// libCorvane.so, instead of a call into the dynamic loader per read.
extern constinit thread_local ReaderRecord* t_readerRecord
    __attribute__((tls_model("initial-exec"), visibility("hidden")));

// Claims a record for the calling thread (its first read), or gives g_noRecord when reads are
// not light or every record is taken.
[[gnu::cold]] ReaderRecord* ClaimReaderRecord();

// Called by a writer after it took `object` out of reach with a seq_cst store: returns once no
// thread announces it. Readers check the object with a seq_cst load after their announcement.
void WaitForAnnouncedReaders(const void* object);

// The calling thread's slot; it is free when it holds null (not free: a first read, a read
// inside another one, no record). Makes no call, so that a caller's road through it needs no
// stack frame.
inline std::atomic<const void*>& MySlot() {
    return t_readerRecord->reading;
}
inline bool IsFree(const std::atomic<const void*>& slot) {
    return slot.load(std::memory_order_relaxed) == nullptr;
}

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
        if (t_readerRecord == &g_unclaimedRecord) [[unlikely]]
            ClaimReaderRecord();
        std::atomic<const void*>& slot = MySlot();
        if (!IsFree(slot)) return;
        slot_ = &slot;
        Announce(slot, object);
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
