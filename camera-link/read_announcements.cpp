#include "camera-link/read_announcements.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <thread>

namespace corvane {

constinit ReaderRecord g_unclaimedRecord{&g_unclaimedRecord};
constinit ReaderRecord g_noRecord{&g_noRecord};

// Aligned as platform/messages.cpp says why.
alignas(64) constinit thread_local ReaderRecord* t_readerRecord
    __attribute__((tls_model("initial-exec"), visibility("hidden"))) = &g_unclaimedRecord;

namespace {

// In static storage: nothing is left on the heap when the library is unloaded. A program with
// more threads reading at once than these has the others count themselves in instead.
constexpr size_t kRecords = 256;
ReaderRecord g_records[kRecords];
// Records handed out so far (may run past kRecords); writers look at these.
std::atomic<size_t> g_recordsUsed{0};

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

// A thread gives its record back when it ends, through a thread-key destructor rather than a
// thread_local object with a destructor (see platform/messages.cpp for why). A read the thread
// makes after that counts itself in.
std::atomic<bool> g_keyMade{false};
std::atomic<bool> g_keyGone{false};

pthread_key_t RecordKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void* record) {
            t_readerRecord = &g_noRecord;
            static_cast<ReaderRecord*>(record)->taken.store(false, std::memory_order_release);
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

ReaderRecord* ClaimReaderRecord() {
    t_readerRecord = &g_noRecord;
    if (!g_recordsGiven || g_keyGone.load()) return t_readerRecord;
    ReaderRecord* record = nullptr;
    const size_t used = std::min(g_recordsUsed.load(), kRecords);
    for (size_t i = 0; i < used && record == nullptr; ++i) {
        bool expected = false;
        if (!g_records[i].taken.load(std::memory_order_relaxed) &&
            g_records[i].taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
            record = &g_records[i];
    }
    if (record == nullptr) {
        const size_t at = g_recordsUsed.fetch_add(1);
        if (at >= kRecords) return t_readerRecord;
        record = &g_records[at];
        record->taken.store(true, std::memory_order_relaxed);
    }
    t_readerRecord = record;
    pthread_setspecific(RecordKey(), record);
    return record;
}

void WaitForAnnouncedReaders(const void* object) {
    if (g_recordsGiven && !kSeqCstAnnouncements) {
        // Registered at load, so it cannot fail; were it to, no announcement could be trusted.
        if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) std::abort();
    }
    const size_t used = std::min(g_recordsUsed.load(), kRecords);
    for (size_t i = 0; i < used; ++i)
        while (g_records[i].reading.load() == object) std::this_thread::yield();
}

}  // namespace corvane
