#include "platform/bus_backends.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/trace.h"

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
    const char* forced = std::getenv("CORVANE_BUS");
    if (forced != nullptr && *forced == '\0') forced = nullptr;
    bool named = false;
    for (int i = 0; i < g_backendCount; ++i) {
        if (forced != nullptr && std::strcmp(forced, order[i]->name) != 0) continue;
        named = true;
        if (std::shared_ptr<Bus> bus = order[i]->open()) {
            if (name != nullptr) *name = order[i]->name;
            return bus;
        }
    }
    if (forced != nullptr && !named)
        DebugOutF("CORVANE_BUS=%s names no bus backend: no bus is taken\n", forced);
    return nullptr;
}

}  // namespace platform::bus1394
