/*
 * Sets the processor affinity of the process and keeps a power state, with both calls routed
 * through a handler that can be swapped at run time. Without one set, a process-wide default
 * Handler answers. Counting the allowed processors bypasses the handler and asks the system
 * directly.
 */
#include "platform/process.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/immortal.h"

namespace platform::process {
namespace {

Handler& SystemHandler() {
    return platform::Immortal<Handler>();
}
std::atomic<Handler*> g_handler{nullptr};
std::atomic<int32_t> g_powerState{0};

Handler& Current() {
    // Loaded once, so a concurrent SetHandler(nullptr) cannot slip between the test and the use.
    // The handler is not owned and must outlive the calls made on it.
    Handler* h = g_handler.load();
    return h != nullptr ? *h : SystemHandler();
}

}  // namespace

uint64_t Handler::OnSetAffinityMask(uint64_t mask) {
    cpu_set_t before;
    CPU_ZERO(&before);
    uint64_t previous = 0;
    if (sched_getaffinity(0, sizeof before, &before) == 0) {
        for (int cpu = 0; cpu < 64; ++cpu) {
            // Bit n stands for processor n: with 0 and 2 allowed, the result is 1 + 4 = 5.
            if (CPU_ISSET(cpu, &before)) previous |= uint64_t{1} << cpu;
        }
    }
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    for (int cpu = 0; cpu < 64; ++cpu) {
        if ((mask >> cpu) & 1) CPU_SET(cpu, &wanted);
    }
    // The mask is per thread on Linux: apply it to every thread the process has now; threads
    // made later inherit it from their creator.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            // The entries "." and ".." become 0 in atoi and are skipped; 0 would mean the calling
            // thread.
            if (tid > 0) sched_setaffinity(tid, sizeof wanted, &wanted);
        }
        closedir(tasks);
    } else {
        sched_setaffinity(0, sizeof wanted, &wanted);
    }
    return previous;
}

int32_t Handler::OnPowerState(int32_t state) {
    return g_powerState.exchange(state);
}

void SetHandler(Handler* handler) {
    g_handler.store(handler);
}
uint64_t SetAffinityMask(uint64_t mask) {
    return Current().OnSetAffinityMask(mask);
}
int AllowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    const int count = CPU_COUNT(&allowed);
    return count > 0 ? count : 1;
}
int32_t PowerState(int32_t state) {
    return Current().OnPowerState(state);
}

}  // namespace platform::process
