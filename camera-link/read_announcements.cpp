#include "camera-link/read_announcements.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace corvane {

ReaderRecord g_readerRecords[kReaderRecords];

namespace {

long Membarrier(int command) {
    return syscall(SYS_membarrier, command, 0U, 0);
}

// Registered once, at load, before any reader runs: a thread that gets a record can be sure
// that every writer uses the barrier.
bool RegisterMembarrier() {
    const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

// True when threads get records: writers use membarrier, or, under the thread sanitizer, the
// announcements are seq_cst stores (see Announce).
const bool g_recordsGiven = kSeqCstAnnouncements || RegisterMembarrier();

// A thread gives its record back when it ends, through a thread-key destructor (see
// platform/messages.cpp for why not a thread_local object with a destructor).
std::atomic<bool> g_keyMade{false};
std::atomic<bool> g_keyGone{false};

pthread_key_t RecordKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void* record) {
            static_cast<ReaderRecord*>(record)->owner.store(0, std::memory_order_release);
        });
        g_keyMade = true;
        return k;
    }();
    return key;
}

// The key's destructor goes with the library that carries it; threads that end later keep
// their records (nothing can use them any more).
__attribute__((destructor(101))) void ForgetRecordKeyAtUnload() {
    if (!g_keyMade.load()) return;
    g_keyGone = true;
    pthread_key_delete(RecordKey());
}

}  // namespace

bool ClaimReaderRecord() {
    const uintptr_t me = ThisThread();
    ReaderRecord& record = HomeRecord(me);
    uintptr_t owner = record.owner.load(std::memory_order_relaxed);
    if (owner == me) return true;
    if (owner != 0 || !g_recordsGiven || g_keyGone.load()) return false;
    if (!record.owner.compare_exchange_strong(owner, me, std::memory_order_acquire)) return false;
    pthread_setspecific(RecordKey(), &record);
    return true;
}

void WaitForAnnouncedReaders(const void* object) {
    if (g_recordsGiven && !kSeqCstAnnouncements) {
        // Registered at load, so it cannot fail; were it to, no announcement could be trusted.
        if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) std::abort();
    }
    for (const ReaderRecord& record : g_readerRecords)
        while (record.reading.load() == object) std::this_thread::yield();
}

}  // namespace corvane
