#include "platform/bus_backends.h"

#include <type_traits>

namespace platform::bus1394 {

namespace {

// Filled before main and before any load hook, read afterwards: constant-initialised and
// trivially destructible, so neither the order of static initialisers nor that of the static
// destructors at exit can touch it.
static_assert(std::is_trivially_destructible_v<BusBackend>);
constinit BusBackend g_backends[kMaxBusBackends] = {};
constinit int g_backendCount = 0;

}  // namespace

bool RegisterBusBackend(const BusBackend& backend) {
    if (backend.open == nullptr || g_backendCount >= kMaxBusBackends) return false;
    g_backends[g_backendCount++] = backend;
    return true;
}

std::shared_ptr<Bus> OpenRegisteredBus(const char** name) {
    const BusBackend* order[kMaxBusBackends] = {};
    for (int i = 0; i < g_backendCount; ++i) {
        int at = i;
        while (at > 0 && order[at - 1]->rank > g_backends[i].rank) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = &g_backends[i];
    }
    for (int i = 0; i < g_backendCount; ++i) {
        if (std::shared_ptr<Bus> bus = order[i]->open()) {
            if (name != nullptr) *name = order[i]->name;
            return bus;
        }
    }
    return nullptr;
}

}  // namespace platform::bus1394
